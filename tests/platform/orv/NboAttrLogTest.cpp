// The attribute log: format, limits, transport, flow-out and the base adapter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "AttrLogFixture.h"
#include "support/AttrLogSupport.h"

namespace {

using attrlogsupport::expectRefused;
using attrlogsupport::pump;

using namespace attrlogtest;
using Log::Connection;
using Log::FormatException;
using Log::In;
using Log::MsgHeader;
using Log::Out;
using Orv::AttrLogEntityException;
using Orv::Dir;

// The body of the one frame an Out holds (its length prefix checked and dropped).
std::vector<std::uint8_t> frameBody(const Out& o) {
  auto p = o.pending();
  EXPECT_GE(p.size(), 4u);
  const std::size_t len = (std::size_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  EXPECT_EQ(len + 4, p.size());
  return {p.begin() + 4, p.end()};
}

// An entity reference item.
std::vector<std::uint8_t> refItem(std::uint64_t v) {
  std::vector<std::uint8_t> r{Log::tokenEntityRef};
  for (int i = 7; i >= 0; --i) r.push_back(std::uint8_t(v >> (8 * i)));
  return r;
}

// A string item (at most 255 bytes here).
std::vector<std::uint8_t> stringItem(std::string_view t) {
  std::vector<std::uint8_t> r(5 + t.size());
  r[0] = Log::tokenString;
  r[4] = std::uint8_t(t.size());
  std::copy(t.begin(), t.end(), r.begin() + 5);
  return r;
}

// The body of a message with header h whose payload holds items between its
// begin and end tokens.
std::vector<std::uint8_t> bodyWith(const MsgHeader& h, const std::vector<std::uint8_t>& items) {
  Ptr<Out> o = new Out;
  o->msgBegin(h);
  o->msgEnd();
  std::vector<std::uint8_t> body = frameBody(*o);
  body.insert(body.end() - 1, items.begin(), items.end());
  return body;
}

// The Holder the peer announced under the root's name.
struct Rebuilt {
  std::vector<Ptr<Orv::Entity>> roots;
  void attach(Connection& c) {
    c.demux()->orphanHandlerIs(
        [this](const Ptr<Orv::Entity>& e, const Ptr<Orv::Entity::OrvNboAttrLogSa>&) {
          roots.push_back(e);
        });
  }
  Ptr<Holder> holder(const char* name) const {
    for (const auto& e : roots)
      if (e->name() == name) return Orv::ptrCast<Holder>(e);
    return nullptr;
  }
};

class AttrLog : public ::testing::Test {
 protected:
  void SetUp() override {
    registerHolder();
    Connection::socketPair(a, b);
    rebuilt.attach(*b);
  }
  Ptr<Holder::OrvNboAttrLogSa> stream(const Ptr<Holder>& h) {
    return Log::adapterIs<Holder::OrvNboAttrLogSa>(h.get(), Log::kNotificationMask, 0, a->out(),
                                                   nullptr);
  }
  Ptr<Connection> a, b;
  Rebuilt rebuilt;
};

// A flow-out's dirty flags follow a set of ids whatever the order of the
// changes: ids of the adapter's rows (every other id from 0x100, more rows
// than are kept as bits too) and ids of no row alike, past the few kept
// inline; a new flow-out starts with its rows from the start id on dirty; the
// first dirty id is the least.
TEST(AttrLogFlowOut, DirtyFlagsFollowASetOfIds) {
  struct Case {
    std::size_t rows;
    Orv::AttributeId dirtyFrom;
  };
  const Case cases[] = {{0, 0}, {6, 0x104}, {6, 0}, {Log::FlowOut::kRows + 4, 0x10a}};
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    std::vector<Log::StreamedAttr> rows;
    for (std::size_t i = 0; i < c.rows; ++i)
      rows.push_back({static_cast<Orv::AttributeId>(0x100 + 2 * i), 0, false});
    for (int round = 0; round < 20; ++round) {
      Ptr<Log::FlowOut> f = new Log::FlowOut(nullptr, "", false, 0);
      f->rowsIs(rows, c.dirtyFrom);
      std::set<Orv::AttributeId> model;
      for (const Log::StreamedAttr& r : rows)
        if (r.id >= c.dirtyFrom) model.insert(r.id);
      for (int step = 0; step < 200; ++step) {
        const Orv::AttributeId id = 0x100 + rng() % (round < 10 ? 6 : 48);
        const bool on = rng() % 3 != 0;
        // By id, or through a row given by the caller, which may hold another id.
        if (const std::size_t row = rng() % (rows.size() + 2); rng() % 2)
          f->dirtyAtIs(row, id, on);
        else
          f->dirtyIs(id, on);
        if (on)
          model.insert(id);
        else
          model.erase(id);
        ASSERT_EQ(f->hasDirtyAttributes(), !model.empty()) << c.rows;
        ASSERT_EQ(f->firstDirty(), model.empty() ? 0 : *model.begin()) << c.rows;
        for (Orv::AttributeId a = 0x100; a < 0x100 + 48; ++a)
          ASSERT_EQ(f->dirty(a), model.count(a) != 0) << c.rows << " " << std::hex << a;
        for (std::size_t i = 0; i < rows.size(); ++i)
          ASSERT_EQ(f->dirtyAt(i, rows[i].id), model.count(rows[i].id) != 0) << c.rows << " " << i;
      }
    }
  }
}

TEST(AttrLogFormat, HeaderAndItemsRoundTripInNetworkByteOrder) {
  Ptr<Out> out = new Out;
  Ptr<In> in = new In;
  const MsgHeader h{0x0102030405060708ull, 0xfffffdfd, 1, 0x11223344, 0x97, 2};
  out->msgBegin(h);
  out->word32(0xdeadbeef);
  out->word64(0x0123456789abcdefull);
  out->string("Ethernet1/1");
  out->string("");
  out->msgEnd();
  const std::vector<std::uint8_t> body = frameBody(*out);
  // Big-endian on the wire: the entity id's first byte is its top byte.
  ASSERT_GE(body.size(), Log::kHeaderSize);
  EXPECT_EQ(body[0], 0x01);
  EXPECT_EQ(body[7], 0x08);
  EXPECT_EQ(body[8], 0xff);
  EXPECT_EQ(body[12], 1);
  EXPECT_EQ(body[Log::kHeaderSize], Log::tokenBegin);

  in->feed(out->pending());
  ASSERT_TRUE(in->nextFrame());
  EXPECT_EQ(in->header(), h);
  in->token(Log::tokenBegin);
  EXPECT_EQ(in->word32(), 0xdeadbeefu);
  EXPECT_EQ(in->word64(), 0x0123456789abcdefull);
  EXPECT_EQ(in->nextString(), "Ethernet1/1");
  EXPECT_EQ(in->nextString(), "");
  in->token(Log::tokenEnd);
  EXPECT_TRUE(in->atEnd());
  EXPECT_FALSE(in->nextFrame());
}

TEST(AttrLogFormat, FramesArriveWholeWhateverTheSplit) {
  Ptr<Out> out = new Out;
  for (std::uint32_t i = 0; i < 3; ++i) {
    out->msgBegin({i + 2, 0x102});
    out->word32(i);
    out->msgEnd();
  }
  const std::vector<std::uint8_t> bytes(out->pending().begin(), out->pending().end());
  // Copied in by feed, or received in place; one byte at a time, or in uneven pieces
  // that end in the middle of a frame (each frame is read where it was received).
  for (const bool inPlace : {false, true}) {
    for (const std::size_t piece : {std::size_t(1), std::size_t(7), bytes.size()}) {
      SCOPED_TRACE(std::string(inPlace ? "in place" : "fed") + ", pieces of " +
                   std::to_string(piece));
      Ptr<In> in = new In;
      std::uint32_t seen = 0;
      for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t n = std::min(piece, bytes.size() - at);
        if (inPlace) {
          std::memcpy(in->receiveSpace(Log::kReceiveChunk), bytes.data() + at, n);
          in->received(n);
        } else {
          in->feed({bytes.data() + at, n});
        }
        while (in->nextFrame()) {
          EXPECT_EQ(in->header().entityId, seen + 2);
          in->token(Log::tokenBegin);
          EXPECT_EQ(in->word32(), seen++);
        }
      }
      EXPECT_EQ(seen, 3u);
      EXPECT_EQ(in->buffered(), 0u);
    }
  }
}

TEST(AttrLogFormat, LimitsAreRefused) {
  // A length prefix over the frame limit is refused before anything is allocated for it.
  Ptr<In> in = new In;
  const std::uint32_t big = Log::kMaxFrame + 1;
  const std::uint8_t prefix[4] = {std::uint8_t(big >> 24), std::uint8_t(big >> 16),
                                  std::uint8_t(big >> 8), std::uint8_t(big)};
  EXPECT_THROW(in->feed(prefix), FormatException);
  Ptr<In> direct = new In;
  std::memcpy(direct->receiveSpace(sizeof prefix), prefix, sizeof prefix);
  EXPECT_THROW(direct->received(sizeof prefix), FormatException);
  // More bytes committed than were made room for would have been written past it.
  Ptr<In> over = new In;
  over->receiveSpace(4);
  EXPECT_THROW(over->received(5), Orv::Exception);
  // An orphan announcement lists at most kMaxTypeNames type names.
  EXPECT_THROW(Log::TypeNames({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n",
                               "o", "p", "q"}),
               Orv::Exception);

  // A string length over the string limit, inside a frame that is small.
  Ptr<Out> out = new Out;
  out->msgBegin({2, 0x103});
  out->msgEnd();
  std::vector<std::uint8_t> body = frameBody(*out);
  body.pop_back();  // the end token
  const std::uint32_t len = Log::kMaxString + 1;
  for (std::uint8_t c : {std::uint8_t(Log::tokenString), std::uint8_t(len >> 24),
                         std::uint8_t(len >> 16), std::uint8_t(len >> 8), std::uint8_t(len)})
    body.push_back(c);
  Ptr<In> in2 = new In;
  in2->frameIs(body);
  in2->header();
  in2->token(Log::tokenBegin);
  expectRefused<FormatException>([&] { in2->nextString(); }, "over the limit");

  // The writer refuses the same, word for word, and what it cannot write.
  const auto exact = [](auto&& write, const std::string& text) {
    try {
      write();
      ADD_FAILURE() << "nothing refused; expected: " << text;
    } catch (const FormatException& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  };
  out->msgBegin({2, 0x103});
  exact([&] { out->string(std::string(Log::kMaxString + 1, 'x')); },
        "string of 4097 bytes over the limit of 4096");
  out->msgBegin({2, 0x103});
  exact([&] { out->section(Log::tokenWord32); }, "not a section token: 16");
  out->msgBegin({2, 0x103});
  Ptr<Dir> dir = new Dir("d");
  exact([&] { out->entityRef(dir.get()); }, "entity reference on an output without a connection");
  out->msgBegin({2, 0x103});
  for (int i = 0; i < 20; ++i) out->string(std::string(Log::kMaxString, 'x'));
  exact([&] { out->msgEnd(); }, "message of 82044 bytes over the frame limit");
}

TEST(AttrLogFormat, AMessageThatCannotBeFramedLeavesTheFramedOnesAsTheyAre) {
  // Each case builds one message after a first one that fits; the first stays
  // pending byte for byte, the second is refused or dropped.
  enum class Ends { full, overLimit, closed, noBegin };
  for (const Ends c : {Ends::full, Ends::overLimit, Ends::closed, Ends::noBegin}) {
    SCOPED_TRACE(static_cast<int>(c));
    Ptr<Out> out = new Out(Log::kMaxFrame + 4);
    auto big = [&](int strings) {
      out->msgBegin({2, 0x102});
      for (int i = 0; i < strings; ++i) out->string(std::string(Log::kMaxString, 'x'));
    };
    big(15);
    out->msgEnd();
    const std::vector<std::uint8_t> first(out->pending().begin(), out->pending().end());
    switch (c) {
      case Ends::full:  // the slack beyond the capacity holds one more frame, not two
        big(15);
        out->msgEnd();
        big(15);
        EXPECT_THROW(out->msgEnd(), Log::BufferFullException);
        out->consumed(first.size());
        break;
      case Ends::overLimit:
        big(17);
        EXPECT_THROW(out->msgEnd(), FormatException);
        break;
      case Ends::closed:
        big(1);
        out->closedIs();
        out->msgEnd();
        EXPECT_TRUE(out->pending().empty());
        continue;
      case Ends::noBegin:
        EXPECT_THROW(out->msgEnd(), Orv::Exception);
        break;
    }
    if (c == Ends::full) {
      // What is left is the second frame, whole; the refused one is gone.
      EXPECT_EQ(out->pending().size(), first.size());
    } else {
      EXPECT_EQ(std::vector<std::uint8_t>(out->pending().begin(), out->pending().end()), first);
    }
    // The output goes on with the next message.
    out->emptyMsg({2, 0x103});
    Ptr<In> in = new In;
    in->feed(out->pending());
    ASSERT_TRUE(in->nextFrame());
    ASSERT_TRUE(in->nextFrame());
    EXPECT_EQ(in->header().attrId, 0x103u);
    EXPECT_FALSE(in->nextFrame());
  }
}

TEST(AttrLogFormat, AReferenceInAMessageThatDidNotFitIsAnnouncedWithTheNextOne) {
  Ptr<Out> out = new Out(Log::kMaxFrame + 4);
  Ptr<In> in = new In;
  Ptr<Log::Demux> d = new Log::Demux(out.get(), in.get(), false);
  Ptr<Dir> dir = new Dir("dir");
  // Fill the buffer to its slack, then a message naming a new entity does not fit.
  auto filler = [&] {
    out->msgBegin({2, 0x102});
    for (int i = 0; i < 15; ++i) out->string(std::string(Log::kMaxString, 'x'));
  };
  filler();
  out->msgEnd();
  ASSERT_FALSE(out->hasBufferSpace());
  filler();
  out->msgEnd();
  const std::size_t whole = out->pending().size();
  filler();
  out->entityRef(dir.get());
  EXPECT_EQ(out->pending().size(), whole);  // a message being built is not pending
  expectRefused<Log::BufferFullException>([&] { out->msgEnd(); },
                                          "the output to peer lacks buffer space");
  EXPECT_EQ(d->entityId(dir.get()), 0u);
  EXPECT_EQ(out->pending().size(), whole);
  out->consumed(out->pending().size());
  // Sent later, the message is preceded by the reference announcement.
  out->msgBegin({2, 0x102});
  out->entityRef(dir.get());
  out->msgEnd();
  in->feed(out->pending());
  ASSERT_TRUE(in->nextFrame());
  const MsgHeader h = in->header();
  EXPECT_EQ(h.entityId, Log::kRuntimeEntityId);
  EXPECT_EQ(h.attrId, Log::kReferenceAttrId);
  ASSERT_TRUE(in->nextFrame());
  EXPECT_EQ(in->header().attrId, 0x102u);
  d->clear();
}

TEST(AttrLogFormat, TruncatedFrameIsRefusedWithItsOffset) {
  Ptr<Out> out = new Out;
  out->msgBegin({2, 0x102});
  out->word64(7);
  out->msgEnd();
  std::vector<std::uint8_t> body = frameBody(*out);
  body.resize(Log::kHeaderSize + 4);  // begin, the word64 token and three of its bytes
  Ptr<In> in = new In;
  in->frameIs(body);
  in->header();
  in->token(Log::tokenBegin);
  expectRefused<FormatException>([&] { in->word64(); }, "truncated frame");
  // A frame too short for its header.
  in->frameIs(std::span(body.data(), 5));
  EXPECT_THROW(in->header(), FormatException);
}

// Every item reader at the edges of its item: a whole item ending the frame is
// read, one byte less or a wrong token is refused with the text of the first
// check that fails, and the cursor lands after the item.
TEST(AttrLogFormat, EachItemReaderTakesItsWholeItemAndRefusesOneByteLess) {
  using Bytes = std::vector<std::uint8_t>;
  using Read = std::function<std::string(In&)>;
  const Read w32 = [](In& in) { return std::to_string(in.word32()); };
  const Read w64 = [](In& in) { return std::to_string(in.word64()); };
  const Read ref = [](In& in) { return std::to_string(in.entityId()); };
  const Read str = [](In& in) { return std::string(in.nextStringView()); };
  // A peek consumes nothing: the token stays at the cursor.
  const Read peek = [](In& in) {
    const std::string t = std::to_string(in.peekToken());
    in.token(static_cast<Log::Token>(std::stoi(t)));
    return t;
  };
  auto longString = [](std::uint32_t n, char c) {
    Bytes b{Log::tokenString, std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8),
            std::uint8_t(n)};
    b.insert(b.end(), std::min<std::size_t>(n, Log::kMaxString + 1), std::uint8_t(c));
    return b;
  };
  struct Case {
    const char* what;
    Bytes bytes;
    Read read;
    std::string result;  // the value read, or the refusal's text
  };
  const std::vector<Case> cases = {
      {"word32", {0x10, 0, 0, 1, 2}, w32, "258"},
      {"word32 short",
       {0x10, 0, 0, 1},
       w32,
       "truncated frame: 4 more bytes needed at offset 1 of 4"},
      {"word32 wrong token", {0x11, 0, 0, 0, 1}, w32, "token 17 where 16 was expected at offset 0"},
      {"word32 at the end", {}, w32, "truncated frame: 1 more bytes needed at offset 0 of 0"},
      {"word64", {0x11, 1, 0, 0, 0, 0, 0, 0, 2}, w64, "72057594037927938"},
      {"word64 short",
       {0x11, 1, 0, 0, 0, 0, 0, 0},
       w64,
       "truncated frame: 8 more bytes needed at offset 1 of 8"},
      {"reference", {0x13, 0, 0, 0, 0, 0, 0, 1, 0}, ref, "256"},
      {"reference short",
       {0x13, 0, 0, 0, 0, 0, 0, 1},
       ref,
       "truncated frame: 8 more bytes needed at offset 1 of 8"},
      {"reference wrong token",
       {0x11, 0, 0, 0, 0, 0, 0, 1, 0},
       ref,
       "token 17 where 19 was expected at offset 0"},
      {"string", {0x12, 0, 0, 0, 3, 'a', 'b', 'c'}, str, "abc"},
      {"empty string", {0x12, 0, 0, 0, 0}, str, ""},
      {"string short",
       {0x12, 0, 0, 0, 3, 'a', 'b'},
       str,
       "truncated frame: 3 more bytes needed at offset 5 of 7"},
      {"string length short",
       {0x12, 0, 0, 3},
       str,
       "truncated frame: 4 more bytes needed at offset 1 of 4"},
      {"string wrong token", {0x10, 0, 0, 0, 0}, str, "token 16 where 18 was expected at offset 0"},
      {"string at the limit", longString(Log::kMaxString, 'x'), str,
       std::string(Log::kMaxString, 'x')},
      {"string over the limit", longString(Log::kMaxString + 1, 'x'), str,
       "string of 4097 bytes over the limit of 4096"},
      {"string over the limit, the frame short", longString(0xffffffffu, 'x'), str,
       "string of 4294967295 bytes over the limit of 4096"},
      {"peek", {0x12}, peek, "18"},
      {"peek at the end", {}, peek, "truncated frame: 1 more bytes needed at offset 0 of 0"},
      {"string then word32",
       {0x12, 0, 0, 0, 1, 'z', 0x10, 0, 0, 0, 5},
       [&](In& in) {
         const std::string first = str(in);
         return first + "," + w32(in);
       },
       "z,5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ptr<In> in = new In;
    in->frameIs(c.bytes);
    std::string got;
    try {
      got = c.read(*in);
      EXPECT_TRUE(in->atEnd());
    } catch (const FormatException& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.result);
  }
}

// The connection's id table against std::map: inserts, erases (which shift
// entries back over the hole, across the end of the array too) and growth, on
// keys dense enough that their home slots collide.
TEST(AttrLogIdMap, FollowsAReferenceMapThroughInsertsErasesAndGrowth) {
  std::mt19937_64 rng(12);
  // Many small tables first, some with runs that wrap around the end, then growth.
  for (int round = 0; round < 400; ++round) {
    const std::size_t keys = round < 399 ? 5 + round % 3 : 200;
    Log::detail::IdMap<std::uint64_t> m;
    std::map<std::uint64_t, std::uint64_t> ref;
    std::vector<std::uint64_t> pool;
    while (pool.size() < keys) pool.push_back(rng() | 1);
    for (std::uint64_t step = 0; step < (keys < 10 ? 60 : 4000); ++step) {
      const std::uint64_t k = pool[rng() % keys];
      if (rng() % 3 == 0) {
        EXPECT_EQ(m.erase(k), ref.erase(k) == 1) << "erase " << k;
      } else {
        m[k] = step;
        ref[k] = step;
      }
      ASSERT_EQ(m.size(), ref.size());
      for (const std::uint64_t q : pool) {
        const std::uint64_t* v = m.find(q);
        ASSERT_EQ(v != nullptr, ref.count(q) == 1) << "key " << q << " at step " << step;
        if (v) {
          EXPECT_EQ(*v, ref.at(q));
        }
      }
    }
    std::size_t seen = 0;
    m.forEach([&](std::uint64_t k, std::uint64_t v) {
      ++seen;
      EXPECT_EQ(ref.at(k), v);
    });
    EXPECT_EQ(seen, ref.size());
    EXPECT_FALSE(m.contains(0));
    EXPECT_THROW(m[0], Orv::InternalException);
  }
}

// Ids a peer picks so that a multiply-shift hash sends them all to one or two
// slots: multiples of 2^48 (any multiplier keeps their low bits zero), here
// also times the inverse of the old fixed multiplier. With that hash,
// inserting them took seconds: every insert walked one run of all the keys.
TEST(AttrLogIdMap, IdsChosenToCollideUnderAFixedHashStillSpread) {
  constexpr std::uint64_t fixed = 0x9e3779b97f4a7c15ull;
  std::uint64_t inverse = fixed;  // Newton's iteration for the inverse mod 2^64
  for (int i = 0; i < 6; ++i) inverse *= 2 - fixed * inverse;
  ASSERT_EQ(fixed * inverse, 1u);
  Log::detail::IdMap<std::uint64_t> m;
  constexpr std::uint64_t n = 40000;
  for (std::uint64_t j = 1; j <= n; ++j) m[inverse * (j << 48)] = j;
  EXPECT_EQ(m.size(), n);
  // Keys that share a few home slots lie in a few runs, each in the order the
  // keys came, so in slot order a key sits next to one inserted just before
  // it. Spread over the table, hardly any does.
  std::uint64_t previous = 0, nextToANeighbour = 0;
  m.forEach([&](std::uint64_t, std::uint64_t j) {
    nextToANeighbour += j > previous ? j - previous <= 8 : previous - j <= 8;
    previous = j;
  });
  EXPECT_LT(nextToANeighbour, n / 100);
}

TEST_F(AttrLog, StreamsAnEntityTreeAndRebuildsItByTypeName) {
  Ptr<Dir> slices = new Dir("slices");
  Ptr<Holder> top = new Holder("top");
  Ptr<Holder> kid = new Holder("kid");
  top->dirIs(slices);
  top->noteIs("hello");
  kid->noteIs("inner");
  top->childIs(kid);
  auto sa = stream(top);
  pump(*a, *b);

  Ptr<Holder> mirror = rebuilt.holder("top");
  ASSERT_TRUE(mirror);
  EXPECT_EQ(b->frameErrors(), 0u) << b->lastFrameError();
  EXPECT_EQ(mirror->note(), "hello");
  ASSERT_TRUE(mirror->dir());
  EXPECT_EQ(mirror->dir()->name(), "slices");  // a stand-in of the referenced directory
  ASSERT_TRUE(mirror->child());
  EXPECT_EQ(mirror->child()->note(), "inner");
  EXPECT_EQ(mirror->child()->parent(), mirror.get());
  EXPECT_EQ(rebuilt.roots.size(), 2u);  // the child came as an orphan first
  EXPECT_EQ(b->frameErrors(), 0u) << b->lastFrameError();

  // Later changes follow, the child's included; removing the child removes it there.
  kid->noteIs("changed");
  top->childDel();
  pump(*a, *b);
  EXPECT_EQ(rebuilt.holder("kid")->note(), "changed");
  EXPECT_FALSE(mirror->child());
  EXPECT_EQ(b->frameErrors(), 0u) << b->lastFrameError();
}

// A type record whose stream hook makes the entity (counting its calls), and
// an adapter announcing a name the receiver lacks before the one it has.
struct HookedType : Log::StreamTypeRecord {
  using StreamTypeRecord::StreamTypeRecord;
  int calls = 0;
  bool failing = false;

 protected:
  Ptr<Orv::Entity> fromStream(In& in) override {
    ++calls;
    if (failing) Orv::throwTypeException("the hook refused " + in.nextString().stringValue());
    return new Holder("hooked " + in.nextString().stringValue());
  }
};
struct ChainSa : Holder::OrvNboAttrLogSa {
  using Holder::OrvNboAttrLogSa::OrvNboAttrLogSa;
  Log::TypeNames orvTypeNames() const override {
    return {"Test::NotHere", "Test::Hooked", "Test::Holder"};
  }
};

// A leaked entity type record of class T under Test::<name>, whose entities
// the peer announces get Holder adapters.
template <class T>
T* holderTypeRecord(const char* name) {
  auto* t = new T(name, nullptr, Orv::OrvType::type("Orv::Entity"), Orv::OrvTypeFlags());
  t->leakedIs();
  t->isEntityIs(true);
  t->typeNodeIs(std::string("Test::") + name);
  Log::adapterTypeIs(std::string("Test::") + name,
                     &Log::makeAdapter<Holder, Holder::OrvNboAttrLogSa>);
  return t;
}

// The one Test::Hooked record.
HookedType* hookedType() {
  static HookedType* t = holderTypeRecord<HookedType>("Hooked");
  return t;
}

TEST_F(AttrLog, OrphanIsMadeByTheFirstTypeNameTheReceiverKnows) {
  HookedType* hooked = hookedType();
  const int before = hooked->calls;
  Ptr<Holder> top = new Holder("top");
  top->noteIs("n");
  auto sa = Log::adapterIs<ChainSa>(top.get(), Log::kNotificationMask, 0, a->out(), nullptr);
  pump(*a, *b);
  EXPECT_EQ(hooked->calls, before + 1);
  ASSERT_TRUE(rebuilt.holder("hooked top"));
  EXPECT_EQ(rebuilt.holder("hooked top")->note(), "n");
  EXPECT_EQ(b->frameErrors(), 0u) << b->lastFrameError();
}

// A stream hook's own failure is the announcement's: the entity is not made
// through the type's name factory instead, and nothing is bound.
TEST_F(AttrLog, OrphanWhoseStreamHookFailsIsRefusedWithTheHooksError) {
  HookedType* hooked = hookedType();
  hooked->entityFactoryIs([](const Orv::Name& n) { return Ptr<Orv::Entity>(new Holder(n)); });
  hooked->failing = true;
  Ptr<Holder> top = new Holder("top");
  auto sa = Log::adapterIs<ChainSa>(top.get(), Log::kNotificationMask, 0, a->out(), nullptr);
  b->in()->feed(a->out()->pending());  // the announcement is the first frame
  ASSERT_TRUE(b->in()->nextFrame());
  expectRefused<Orv::TypeException>([&] { b->demux()->handleFrame(); }, "the hook refused top");
  hooked->failing = false;
  hooked->entityFactoryIs(nullptr);
  EXPECT_TRUE(rebuilt.roots.empty());
  EXPECT_EQ(b->demux()->boundIds(), 0u);
}

// A type whose record makes its child's adapter (childAttrLogIs), and an
// adapter that leaves that to the record.
struct Boxed : Holder {
  using Holder::Holder;
  const char* orvTypeName() const override { return "Test::Boxed"; }
};
struct BoxedType : Orv::OrvType {
  using OrvType::OrvType;
  int calls = 0;
  void childAttrLogIs(Orv::OrvAttr* attr, Orv::PtrInterface* child, Out* out) override {
    ++calls;
    auto* c = dynamic_cast<Orv::Entity*>(child);
    ASSERT_TRUE(c && c->parent());
    ASSERT_EQ(attr->name(), "child");
    Ptr<Orv::Entity::OrvNboAttrLogSa> parent = Log::adapterOf(c->parent(), out);
    ASSERT_TRUE(parent);
    Log::adapterIs<Holder::OrvNboAttrLogSa>(
        c, Log::kNotificationMask & ~Orv_BitSet(0x400) & parent->notificationBits(), 1, out,
        parent.get());
  }
};
struct RecordChildSa : Holder::OrvNboAttrLogSa {
  using Holder::OrvNboAttrLogSa::OrvNboAttrLogSa;
  Ptr<Base> orvChildAdapterIs(AttributeId id, Orv::Entity* child) override {
    return Base::orvChildAdapterIs(id, child);
  }
};

TEST_F(AttrLog, ChildAdapterIsMadeThroughTheTypeRecord) {
  static BoxedType* type = [] {
    auto* t = holderTypeRecord<BoxedType>("Boxed");
    t->entityFactoryIs([](const Orv::Name& n) { return Ptr<Orv::Entity>(new Boxed(n)); });
    t->attrDir().attrIs("child", Orv::OrvType::type("Test::Holder"), nullptr, nullptr,
                        Orv::AttrFlags(0x8000001, 0x10000400), Holder::childId);
    return t;
  }();
  const int before = type->calls;
  Ptr<Boxed> top = new Boxed("boxed");
  top->childIs(new Holder("inside"));
  top->child()->noteIs("n");
  auto sa = Log::adapterIs<RecordChildSa>(top.get(), 0x4ff, 0, a->out(), nullptr);
  pump(*a, *b);
  EXPECT_EQ(type->calls, before + 1);
  auto child = Log::adapterOf(top->child().get(), a->out());
  ASSERT_TRUE(child);
  EXPECT_EQ(child->notificationBits(), 0xffu);  // the parent's bits, 0x400 cleared
  EXPECT_EQ(child->parentAdapter(), sa.get());
  ASSERT_TRUE(rebuilt.holder("boxed"));
  ASSERT_TRUE(rebuilt.holder("boxed")->child());
  EXPECT_EQ(rebuilt.holder("boxed")->child()->note(), "n");
}

TEST_F(AttrLog, AdapterNeedsAnOutputAndIsMadeOncePerOutput) {
  Ptr<Holder> top = new Holder("top");
  expectRefused<Orv::RangeException>(
      [&] {
        Log::adapterIs<Holder::OrvNboAttrLogSa>(top.get(), Log::kNotificationMask, 0, nullptr,
                                                nullptr);
      },
      "null ValidPtr");
  auto first = stream(top);
  auto again = Log::adapterIs<Holder::OrvNboAttrLogSa>(top.get(), 0x7, 0, a->out(), nullptr);
  EXPECT_EQ(first, again);
  EXPECT_EQ(again->notificationBits(), 0x7u);
  EXPECT_EQ(Log::adapterOf(top.get(), a->out()), first);
  EXPECT_EQ(Log::adapterDel(top.get(), a->out()), first);
  EXPECT_FALSE(Log::adapterOf(top.get(), a->out()));
  // Dropped: changes no longer go out.
  pump(*a, *b);
  top->noteIs("unseen");
  EXPECT_TRUE(a->out()->pending().empty());
}

TEST_F(AttrLog, ChangesFlowBackAndAreNotEchoed) {
  Ptr<Holder> top = new Holder("top");
  auto sa = stream(top);
  pump(*a, *b);
  Ptr<Holder> mirror = rebuilt.holder("top");
  ASSERT_TRUE(mirror);

  // A second mirror of the same entity on another connection.
  Ptr<Connection> a2, c;
  Connection::socketPair(a2, c);
  Rebuilt second;
  second.attach(*c);
  auto sa2 = Log::adapterIs<Holder::OrvNboAttrLogSa>(top.get(), Log::kNotificationMask, 0,
                                                     a2->out(), nullptr);
  pump(*a2, *c);
  ASSERT_TRUE(second.holder("top"));

  mirror->noteIs("from the mirror");
  ASSERT_TRUE(b->step());  // sends
  a->step();               // applies
  EXPECT_EQ(top->note(), "from the mirror");
  // The applied change is not sent back: the mirror gets nothing.
  EXPECT_TRUE(a->out()->pending().empty());
  EXPECT_FALSE(b->step());
  // The other mirror gets it.
  pump(*a2, *c);
  EXPECT_EQ(second.holder("top")->note(), "from the mirror");
  EXPECT_EQ(a->frameErrors(), 0u) << a->lastFrameError();
}

TEST_F(AttrLog, FullOutputDefersAndFlowOutResumesWhenThePeerDrains) {
  // A small socket buffer, so that the output buffer fills too.
  int small = 4096;
  ASSERT_EQ(::setsockopt(a->fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_EQ(::setsockopt(b->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  Ptr<Holder> top = new Holder("top");
  auto sa = stream(top);
  std::vector<Ptr<Holder>> kids;
  // Many children, each with a long note, and never a step of the reader.
  for (int i = 0; i < 200 && a->out()->hasBufferSpace(); ++i) {
    Ptr<Holder> k = new Holder(Orv::format("kid%d", i));
    k->noteIs(std::string(Log::kMaxString, char('a' + i % 26)));
    auto ksa = Log::adapterIs<Holder::OrvNboAttrLogSa>(k.get(), Log::kNotificationMask, 0, a->out(),
                                                       nullptr);
    kids.push_back(k);
    a->step();
  }
  ASSERT_FALSE(a->out()->hasBufferSpace()) << "the output never filled";
  EXPECT_LE(a->out()->pending().size(), a->out()->capacity() + Log::kMaxFrame);
  // A change now is left for flow-out, and two changes send only the last value.
  top->noteIs("first");
  top->noteIs("last");
  ASSERT_TRUE(sa->flowOut());
  EXPECT_TRUE(sa->flowOut()->dirty(Holder::noteId));
  pump(*a, *b);
  EXPECT_FALSE(sa->flowOut());
  ASSERT_TRUE(rebuilt.holder("top"));
  EXPECT_EQ(rebuilt.holder("top")->note(), "last");
  EXPECT_EQ(rebuilt.roots.size(), kids.size() + 1);
  EXPECT_EQ(rebuilt.holder("kid0")->note(), kids[0]->note());
  EXPECT_EQ(b->frameErrors(), 0u) << b->lastFrameError();
}

// An adapter that counts its deaths and, when told to, drops itself from its
// connection (noting the deaths counted right after), or replaces its
// flow-out by one from the child on, while it writes the note.
int adaptersDestroyed = 0;
int destroyedAfterDrop = -1;
class DroppingSa : public Holder::OrvNboAttrLogSa {
 public:
  using Holder::OrvNboAttrLogSa::OrvNboAttrLogSa;
  bool dropOnNote = false;
  bool replaceOnNote = false;
  const Log::FlowOut* replaced = nullptr;
  void orvWriteAttr(AttributeId id) override {
    Holder::OrvNboAttrLogSa::orvWriteAttr(id);
    if (id != Holder::noteId) return;
    if (dropOnNote) {
      Log::adapterDel(holder(), out());
      destroyedAfterDrop = adaptersDestroyed;
    }
    if (replaceOnNote) {
      replaceOnNote = false;
      replaced = flowOut();
      flowOutIs(out(), "", false, Holder::childId);
    }
  }

 protected:
  ~DroppingSa() override { ++adaptersDestroyed; }
};

// Another notifiee of the holder, called after the adapter's.
class NoteProbe : public Holder::NotifieeConst {
 public:
  std::function<void()> onNoteDo;
  void onNote() override { onNoteDo(); }
};

// A holder streamed by a DroppingSa, its tree already at the peer.
class AttrLogDrop : public AttrLog {
 protected:
  void SetUp() override {
    AttrLog::SetUp();
    adaptersDestroyed = 0;
    destroyedAfterDrop = -1;
    sa = Log::adapterIs<DroppingSa>(top.get(), Log::kNotificationMask, 0, a->out(), nullptr);
    pump(*a, *b);
  }
  Ptr<Holder> top = new Holder("top");
  Ptr<DroppingSa> sa;
};

// The adapter, its notifiee and its flow-out share one allocation: an
// adapter that drops itself while it writes (the connection held it alone)
// still lives when the drop returns and dies once its notification returned,
// the walk goes on to the next notifiee, and the note it wrote reaches the
// peer; nothing is written after. The sanitizer build reports any touch of
// the dead adapter.
TEST_F(AttrLogDrop, AnAdapterDroppedByItsOwnWriteDiesAfterItsNotification) {
  ASSERT_TRUE(rebuilt.holder("top"));
  Ptr<NoteProbe> probe = new NoteProbe;
  int destroyedWhenProbed = -1;
  probe->onNoteDo = [&] { destroyedWhenProbed = adaptersDestroyed; };
  probe->notifierIs(top);
  probe->isRegisteredNotifieeIs(true);
  sa->dropOnNote = true;
  sa = nullptr;
  top->noteIs("last words");
  EXPECT_EQ(destroyedAfterDrop, 0) << "the adapter died inside its own write";
  EXPECT_EQ(adaptersDestroyed, 1);
  EXPECT_EQ(destroyedWhenProbed, 1);
  EXPECT_FALSE(Log::adapterOf(top.get(), a->out()));
  pump(*a, *b);
  EXPECT_EQ(rebuilt.holder("top")->note(), "last words");
  top->noteIs("unseen");
  EXPECT_TRUE(a->out()->pending().empty());
  EXPECT_EQ(a->frameErrors() + b->frameErrors(), 0u);
}

// A notifiee the notifier still holds when its adapter dies is cut off from
// it: called, it writes nothing; the adapter's block, kept alive by the
// notifiee in its room, is poisoned in the sanitizer build until both are
// gone.
TEST_F(AttrLogDrop, ANotifieeHeldPastItsAdapterIsCutOffFromIt) {
  Ptr<Orv::NotifieeBase> held;
  top->orvNotifiees().announce<Holder::NotifieeConst>(0,
                                                      [&](Holder::NotifieeConst& n) { held = &n; });
  auto* watch = dynamic_cast<Log::Sa::NotifieeAdapter<Holder::NotifieeConst>*>(held.get());
  ASSERT_TRUE(watch);
  ASSERT_TRUE(sa->inRooms(watch)) << "the notifiee is made in the adapter's block";
  const void* adapterAt = sa.get();
  Log::adapterDel(top.get(), a->out());
  sa = nullptr;
  EXPECT_EQ(adaptersDestroyed, 1);
  EXPECT_EQ(Orv::SharedAlloc::poisoned(adapterAt), Orv::SharedAlloc::kPoisons);
  EXPECT_FALSE(Orv::SharedAlloc::poisoned(watch));
  watch->onNote();
  top->noteIs("unseen");
  EXPECT_TRUE(a->out()->pending().empty());
  held = nullptr;
}

// A hook that replaces the flow-out ends the walk of the one it replaced,
// which the walk still holds: the new one is made elsewhere, never at the
// held one's address, and goes on from the child; once both are gone the
// next flow-out takes the adapter's room again.
TEST_F(AttrLogDrop, AFlowOutReplacedByAHookEndsTheWalkOfTheOldOne) {
  top->dirIs(new Dir("d"));
  top->noteIs("first");
  pump(*a, *b);
  Ptr<Holder> mirror = rebuilt.holder("top");
  ASSERT_TRUE(mirror);
  top->childIs(new Holder("kid"));
  EXPECT_TRUE(sa->flowOutIs(a->out(), "", false, Holder::dirId));
  const Log::FlowOut* room = sa->flowOut();
  sa->replaceOnNote = true;
  EXPECT_EQ(sa->handleAttrFlowOut(Holder::dirId), 0u);
  EXPECT_EQ(sa->replaced, room);
  ASSERT_TRUE(sa->flowOut());
  EXPECT_NE(sa->flowOut(), room);
  EXPECT_FALSE(sa->flowOut()->dirty(Holder::noteId));
  EXPECT_TRUE(sa->flowOut()->dirty(Holder::childId));
  pump(*a, *b);
  EXPECT_FALSE(sa->flowOut());
  ASSERT_TRUE(mirror->child());
  EXPECT_EQ(mirror->child()->name(), "kid");
  EXPECT_EQ(mirror->note(), "first");
  EXPECT_TRUE(sa->flowOutIs(a->out(), "", false, Holder::childId));
  EXPECT_EQ(sa->flowOut(), room);
  EXPECT_EQ(a->frameErrors() + b->frameErrors(), 0u);
}

TEST(AttrLogTransport, PeerKilledMidStreamClosesTheOutputCleanly) {
  registerHolder();
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    for (;;) ::pause();  // holds its end, reads nothing
  }
  ::close(fds[1]);
  Ptr<Connection> a = new Connection(fds[0], "mirror", false);
  Ptr<Holder> top = new Holder("top");
  auto sa = Log::adapterIs<Holder::OrvNboAttrLogSa>(top.get(), Log::kNotificationMask, 0, a->out(),
                                                    nullptr);
  for (int i = 0; i < 1000 && a->out()->hasBufferSpace(); ++i) {
    top->noteIs(Orv::format("%d", i) + std::string(Log::kMaxString - 8, 'n'));
    a->step();
  }
  ASSERT_FALSE(a->out()->hasBufferSpace());
  top->noteIs("blocked");
  ASSERT_TRUE(sa->flowOut());

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  for (int i = 0; i < 10 && !a->closed(); ++i) EXPECT_NO_THROW(a->step());
  EXPECT_TRUE(a->closed());
  EXPECT_FALSE(a->closeReason().empty());
  // The entity goes on; its adapter for the dead output is gone without an error.
  EXPECT_NO_THROW(top->noteIs("after"));
  EXPECT_FALSE(Log::adapterDel(top.get(), a->out()));
  EXPECT_FALSE(a->step());

  // A new mirror gets the entity as it is now.
  Ptr<Connection> again, mirror;
  Connection::socketPair(again, mirror);
  Rebuilt rebuilt;
  rebuilt.attach(*mirror);
  sa = Log::adapterIs<Holder::OrvNboAttrLogSa>(top.get(), Log::kNotificationMask, 0, again->out(),
                                               nullptr);
  pump(*again, *mirror);
  ASSERT_TRUE(rebuilt.holder("top"));
  EXPECT_EQ(rebuilt.holder("top")->note(), "after");
}

TEST(AttrLogTransport, ListenerAcceptsAUnixSocketConnection) {
  registerHolder();
  const std::string path = testing::TempDir() + "attrlog-" + std::to_string(::getpid()) + ".sock";
  Ptr<Log::Listener> l = new Log::Listener(path);
  EXPECT_FALSE(l->accept(true));  // nobody waits: no connection, no blocking
  Ptr<Connection> a = Connection::connectUnix(path, false);
  Ptr<Connection> b = l->accept(true);
  ASSERT_TRUE(b);
  Rebuilt rebuilt;
  rebuilt.attach(*b);
  Ptr<Holder> top = new Holder("top");
  top->noteIs("over a path");
  auto sa = Log::adapterIs<Holder::OrvNboAttrLogSa>(top.get(), Log::kNotificationMask, 0, a->out(),
                                                    nullptr);
  pump(*a, *b);
  ASSERT_TRUE(rebuilt.holder("top"));
  EXPECT_EQ(rebuilt.holder("top")->note(), "over a path");
  EXPECT_THROW(Connection::connectUnix(path + ".none", false), Orv::Exception);
}

// What a listener finds at its path: only a stale socket gives way; closing
// removes the path only while it is still the listener's own socket.
class AttrLogListenerPath : public ::testing::Test {
 protected:
  void SetUp() override {
    path = testing::TempDir() + "listener-" + std::to_string(::getpid()) + ".sock";
    ::unlink(path.c_str());
  }
  void TearDown() override { ::unlink(path.c_str()); }
  void writeFile(const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  std::string readFile() const {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "r")) {
      for (int c; (c = std::fgetc(f)) != EOF;) text += char(c);
      std::fclose(f);
    }
    return text;
  }
  // A socket file at the path that nobody listens on, as a listener that died leaves it.
  void leaveStaleSocket() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
  }
  // Whether a connection through the path reaches l.
  bool reaches(Log::Listener& l) {
    Ptr<Connection> c = Connection::connectUnix(path, false);
    for (int i = 0; i < 100; ++i)
      if (l.accept(true)) return true;
    return false;
  }
  std::string path;
};

TEST_F(AttrLogListenerPath, AFileOrADirectoryIsRefusedAndKept) {
  writeFile("keep me");
  expectRefused([&] { Ptr<Log::Listener> l = new Log::Listener(path); },
                "listen " + path + ": the path holds something other than a socket");
  EXPECT_EQ(readFile(), "keep me");
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  expectRefused([&] { Ptr<Log::Listener> l = new Log::Listener(path); },
                "the path holds something other than a socket");
  EXPECT_EQ(::rmdir(path.c_str()), 0) << "the directory is still there";
}

TEST_F(AttrLogListenerPath, ALiveListenersPathIsRefusedAndItStaysReachable) {
  Ptr<Log::Listener> first = new Log::Listener(path);
  expectRefused([&] { Ptr<Log::Listener> second = new Log::Listener(path); },
                "listen " + path + ": another listener answers on this socket");
  while (first->accept(true)) {
  }  // the probe's connection
  EXPECT_TRUE(reaches(*first));
}

TEST_F(AttrLogListenerPath, AStaleSocketIsReplaced) {
  leaveStaleSocket();
  Ptr<Log::Listener> l = new Log::Listener(path);
  EXPECT_TRUE(reaches(*l));
  l = nullptr;
  struct stat st;
  EXPECT_NE(::lstat(path.c_str(), &st), 0) << "closing removes its own socket";
}

TEST_F(AttrLogListenerPath, ClosingLeavesWhatSomeonePutInThePathsPlace) {
  // Another socket, then a file, in place of the listener's own.
  for (const bool socket : {true, false}) {
    SCOPED_TRACE(socket ? "a socket" : "a file");
    Ptr<Log::Listener> l = new Log::Listener(path);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    Ptr<Log::Listener> other;
    if (socket)
      other = new Log::Listener(path);
    else
      writeFile("new");
    l = nullptr;
    if (socket) {
      EXPECT_TRUE(reaches(*other));
      other = nullptr;
    } else {
      EXPECT_EQ(readFile(), "new");
      ::unlink(path.c_str());
    }
  }
}

// A host that starts another program must not hand it the log's sockets.
TEST(AttrLogTransport, SocketsAreClosedOnExec) {
  auto closeOnExec = [](int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; };
  Ptr<Connection> a, b;
  Connection::socketPair(a, b);
  EXPECT_TRUE(closeOnExec(a->fd()));
  EXPECT_TRUE(closeOnExec(b->fd()));
  const std::string path = testing::TempDir() + "cloexec-" + std::to_string(::getpid()) + ".sock";
  Ptr<Log::Listener> l = new Log::Listener(path);
  Ptr<Connection> c = Connection::connectUnix(path, false);
  Ptr<Connection> d = l->accept(true);
  ASSERT_TRUE(d);
  EXPECT_TRUE(closeOnExec(c->fd()));
  EXPECT_TRUE(closeOnExec(d->fd()));
}

TEST_F(AttrLog, PeerClosingEndsTheStepWithoutAnException) {
  Ptr<Holder> top = new Holder("top");
  auto sa = stream(top);
  b = nullptr;  // closes its socket
  top->noteIs("x");
  EXPECT_NO_THROW(pump(*a, *a));
  EXPECT_TRUE(a->closed());
  EXPECT_NO_THROW(top->noteIs("y"));
}

// Frames handed to one connection's demultiplexer by hand.
class AttrLogInput : public ::testing::Test {
 protected:
  void SetUp() override {
    registerHolder();
    Connection::socketPair(a, b);
    top = new Holder("top");
    sa = Log::adapterIs<Holder::OrvNboAttrLogSa>(top.get(), Log::kNotificationMask, 0, a->out(),
                                                 nullptr);
    pump(*a, *b);
    id = sa->entityId();
  }
  // Delivers one message built by fill to a's demultiplexer.
  template <class F>
  void deliver(const MsgHeader& h, F&& fill) {
    Ptr<Out> o = new Out;
    o->msgBegin(h);
    fill(*o);
    o->msgEnd();
    a->in()->frameIs(frameBody(*o));
    a->demux()->handleFrame();
  }
  Ptr<Connection> a, b;
  Ptr<Holder> top;
  Ptr<Holder::OrvNboAttrLogSa> sa;
  std::uint64_t id = 0;
};

// Every refusal of the receiving side gets its exception, word for word (the
// texts name what broke and carry the values that broke it), and changes
// nothing: no attribute, no binding.
TEST_F(AttrLogInput, BadInputGetsItsExceptionAndChangesNothing) {
  using Bytes = std::vector<std::uint8_t>;
  Ptr<Orv::Dir> d = new Orv::Dir("d");
  top->dirIs(d);
  top->noteIs("kept");
  // The peer binds an id to a Holder by referring to it.
  Ptr<Holder> other = new Holder("other");
  b->out()->msgBegin({id, Holder::noteId});
  b->out()->entityRef(other.get());
  b->out()->msgEnd();
  pump(*a, *b);
  EXPECT_EQ(a->frameErrors(), 1u);  // a reference where the note's string belongs
  const std::uint64_t holderId = b->demux()->entityId(other.get());
  ASSERT_TRUE(a->demux()->knows(holderId));

  const auto ref = refItem;
  const auto str = stringItem;
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes r;
    for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
  };
  const Bytes types{Log::tokenTypeSection}, s3{Log::tokenSection3}, s4{Log::tokenSection4};
  const Bytes word102{Log::tokenWord32, 0, 0, 1, 2};
  const MsgHeader orphan{1, Log::kOrphanAttrId}, reference{1, Log::kReferenceAttrId};
  Bytes seventeen = types;
  for (int i = 0; i < 17; ++i) seventeen = cat({seventeen, str("No::Such")});
  struct Case {
    const char* what;
    MsgHeader h;
    Bytes items;          // after begin, before end
    Bytes trailer;        // after end
    int flag = -1;        // the header flag byte, when not h's
    bool entity = false;  // AttrLogEntityException, else FormatException
    std::string text;
  };
  const std::vector<Case> cases = {
      {"unknown entity", {999, Holder::noteId}, {}, {}, -1, true, "unknown entity id 999"},
      {"reference to an unknown id",
       {id, Holder::dirId},
       ref(777),
       {},
       -1,
       true,
       "unknown entity id 777"},
      {"entity of the wrong type",
       {id, Holder::dirId},
       ref(holderId),
       {},
       -1,
       true,
       "Entity is the wrong type"},
      {"truncated item",
       {id, Holder::noteId},
       {Log::tokenString, 0, 0, 0, 9, 'a'},
       {},
       -1,
       false,
       "truncated frame: 9 more bytes needed at offset 28 of 30"},
      {"wrong item",
       {id, Holder::noteId},
       {Log::tokenWord32, 0, 0, 0, 1},
       {},
       -1,
       false,
       "token 16 where 18 was expected at offset 23"},
      {"trailing bytes",
       {id, Holder::noteId},
       str("x"),
       {7},
       -1,
       false,
       "bytes after the end of the message"},
      {"header flag", {id, Holder::noteId}, {}, {}, 3, false, "unknown header flag 3"},
      {"unknown attribute",
       {id, 0x1ff},
       {},
       {},
       -1,
       false,
       "attribute 0x1ff is not streamed by Test::Holder"},
      {"removal group",
       {id, Log::kRemovalGroupAttrId},
       word102,
       {},
       -1,
       false,
       "attribute 0x102 in a removal group is no removal id"},
      {"unknown runtime message", {1, 0x8f}, {}, {}, -1, false, "unknown runtime message 0x8f"},
      {"orphan without names",
       orphan,
       cat({types, s3, s4, ref(1001)}),
       {},
       -1,
       true,
       "no streamable type among the 0 names of an orphan announcement"},
      {"orphan of unknown names",
       orphan,
       cat({types, str("No::Such"), str("Nor::This"), s3, s4, ref(1001)}),
       {},
       -1,
       true,
       "no streamable type among the 2 names of an orphan announcement (first: No::Such)"},
      {"orphan of too many names",
       orphan,
       cat({seventeen, s3, s4, ref(1001)}),
       {},
       -1,
       false,
       "more than 16 type names in an orphan announcement"},
      {"orphan without its id",
       orphan,
       cat({types, str("No::Such"), s3, str("n")}),
       {},
       -1,
       false,
       "section 36 missing"},
      {"orphan with an unknown item",
       orphan,
       cat({types, s3, {0x55}, s4, ref(1001)}),
       {},
       -1,
       false,
       "unknown token 85"},
      {"orphan under one of our ids",
       orphan,
       cat({types, s3, s4, ref(2)}),
       {},
       -1,
       false,
       "orphan announcement under the id 2, not one of the peer's"},
      {"orphan under our unbound id",
       orphan,
       cat({types, s3, s4, ref(4)}),
       {},
       -1,
       false,
       "orphan announcement under the id 4, not one of the peer's"},
      {"reference under our id",
       reference,
       cat({ref(6), str("Orv::Dir"), str("/d")}),
       {},
       -1,
       false,
       "reference announcement under the id 6, not one of the peer's"},
  };
  const std::size_t bound = a->demux()->boundIds();
  const auto unchanged = [&] {
    EXPECT_EQ(top->note(), "kept");
    EXPECT_EQ(top->dir(), d);
    EXPECT_TRUE(Orv::ptrCast<Holder>(a->demux()->entity(holderId)));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes body = bodyWith(c.h, c.items);
    body.insert(body.end(), c.trailer.begin(), c.trailer.end());
    if (c.flag >= 0) body[12] = std::uint8_t(c.flag);
    a->in()->frameIs(body);
    try {
      a->demux()->handleFrame();
      ADD_FAILURE() << "nothing refused";
    } catch (const AttrLogEntityException& e) {
      EXPECT_TRUE(c.entity);
      EXPECT_EQ(std::string(e.what()), c.text);
    } catch (const FormatException& e) {
      EXPECT_FALSE(c.entity);
      EXPECT_EQ(std::string(e.what()), c.text);
    }
    unchanged();
    EXPECT_EQ(a->demux()->boundIds(), bound);
  }

  // Ids the peer binds: one it bound already, and a new one past the bound.
  const auto refer = [&](std::uint64_t at) {
    a->in()->frameIs(bodyWith(reference, cat({ref(at), str("Orv::Dir"), str("/d")})));
    a->demux()->handleFrame();
  };
  refer(1001);
  ASSERT_TRUE(a->demux()->knows(1001));
  expectRefused<FormatException>([&] { refer(1001); },
                                 "reference announcement of the bound id 1001");
  a->demux()->maxEntityIdsIs(a->demux()->boundIds());
  expectRefused<Log::BudgetException>(
      [&] { refer(1003); }, "entity id 1003 beyond the " + std::to_string(a->demux()->boundIds()) +
                                " ids a connection binds (its budget of ids)");
  EXPECT_FALSE(a->demux()->knows(1003));
  unchanged();
}

// A reference the receiver cannot resolve gets a stand-in of the announced
// type, named after the last step of the peer's full name.
TEST_F(AttrLogInput, AStandInIsNamedAfterTheLastStepOfTheFullName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a/b/slices", "slices"}, {"/top", "top"}, {"plain", "plain"}, {"a//b", "b"}};
  std::uint64_t at = 1001;
  for (const auto& [full, expected] : cases) {
    SCOPED_TRACE(full);
    std::vector<std::uint8_t> items = refItem(at);
    for (const std::string_view text : {std::string_view("Orv::Dir"), std::string_view(full)}) {
      const std::vector<std::uint8_t> item = stringItem(text);
      items.insert(items.end(), item.begin(), item.end());
    }
    a->in()->frameIs(bodyWith({1, Log::kReferenceAttrId}, items));
    a->demux()->handleFrame();
    const Ptr<Orv::Dir> standIn = Orv::ptrCast<Orv::Dir>(a->demux()->entity(at));
    ASSERT_TRUE(standIn);
    EXPECT_EQ(standIn->name(), expected);
    at += 2;
  }
}

// A peer cannot grow the id table without end: past the bound its
// announcements are refused, and the ids it bound before stay.
TEST_F(AttrLogInput, APeerBindsNoIdsBeyondTheBound) {
  Ptr<Holder> first = new Holder("first"), second = new Holder("second");
  auto refer = [&](Holder* h) {
    b->out()->msgBegin({id, Holder::dirId});
    b->out()->entityRef(h);
    b->out()->msgEnd();
    pump(*a, *b);
  };
  refer(first.get());
  const std::uint64_t firstId = b->demux()->entityId(first.get());
  ASSERT_TRUE(a->demux()->knows(firstId));
  a->demux()->maxEntityIdsIs(a->demux()->boundIds());
  const std::uint64_t errors = a->frameErrors();
  refer(second.get());
  const std::uint64_t secondId = b->demux()->entityId(second.get());
  EXPECT_FALSE(a->demux()->knows(secondId));
  // The announcement is refused, so the message naming the id finds none.
  EXPECT_EQ(a->frameErrors(), errors + 2);
  EXPECT_EQ(a->lastFrameError(), "unknown entity id " + std::to_string(secondId));
  EXPECT_TRUE(a->demux()->knows(firstId));
  EXPECT_FALSE(a->closed());
}

TEST_F(AttrLogInput, AStandInGivesWayToTheEntityStreamedLater) {
  // The peer first refers to an entity, then streams it.
  Ptr<Holder> other = new Holder("other");
  other->noteIs("streamed");
  b->out()->msgBegin({id, Holder::childId, Log::flagData, 0, 0x97, 0});
  b->out()->entityRef(other.get());
  b->out()->msgEnd();
  pump(*a, *b);
  const std::uint64_t otherId = b->demux()->entityId(other.get());
  Ptr<Orv::Entity> standIn = a->demux()->entity(otherId);
  ASSERT_TRUE(standIn);
  EXPECT_TRUE(a->demux()->ephemeral(standIn.get()));
  EXPECT_EQ(top->child(), standIn);

  auto osa = Log::adapterIs<Holder::OrvNboAttrLogSa>(other.get(), Log::kNotificationMask, 0,
                                                     b->out(), nullptr);
  EXPECT_EQ(osa->entityId(), otherId);  // the id the reference gave it
  pump(*a, *b);
  EXPECT_EQ(a->frameErrors(), 0u) << a->lastFrameError();
  Ptr<Holder> real = Orv::ptrCast<Holder>(a->demux()->entity(otherId));
  ASSERT_TRUE(real);
  EXPECT_NE(real, standIn);
  EXPECT_EQ(real->note(), "streamed");
  EXPECT_FALSE(a->demux()->ephemeral(real.get()));
  EXPECT_EQ(a->demux()->entityId(standIn.get()), 0u);
}

TEST_F(AttrLogInput, ReadOnlyProxyRefusesWritesUnlessConvertible) {
  sa->readOnlyProxyIs(true, false);
  expectRefused<Orv::InternalException>(
      [&] {
        deliver({id, Holder::noteId}, [](Out& o) { o.string("x"); });
      },
      "write-update from readonly proxy: /top peerName: peer b");
  EXPECT_EQ(top->note(), "");
  // A local change through the proxy is refused too (reported to the notifier list).
  const auto before = Orv::notificationExceptionCount();
  top->noteIs("local");
  EXPECT_EQ(Orv::notificationExceptionCount(), before + 1);
  EXPECT_NE(Orv::lastNotificationException().find("through a read-only proxy"), std::string::npos)
      << Orv::lastNotificationException();

  sa->readOnlyProxyIs(true, true);
  deliver({id, Holder::noteId}, [](Out& o) { o.string("x"); });
  EXPECT_EQ(top->note(), "x");
  EXPECT_FALSE(sa->readOnlyProxy());
}

TEST_F(AttrLogInput, ReentrantApplicationIsRefused) {
  // A watcher that applies again from inside the first application.
  struct Again : Holder::NotifieeConst {
    Orv::Entity::OrvNboAttrLogSa* sa;
    void onNote() override { sa->handleAttrDeserialization(Holder::noteId, 0, 1, nullptr); }
  };
  Ptr<Again> w = new Again;
  w->sa = sa.get();
  w->notifierIs(top);
  w->isRegisteredNotifieeIs(true);
  const auto before = Orv::notificationExceptionCount();
  deliver({id, Holder::noteId}, [](Out& o) { o.string("once"); });
  EXPECT_EQ(top->note(), "once");
  EXPECT_EQ(Orv::notificationExceptionCount(), before + 1);
  EXPECT_NE(Orv::lastNotificationException().find("entity reactor is already active"),
            std::string::npos)
      << Orv::lastNotificationException();
}

TEST_F(AttrLogInput, RelayingPassesTheChangeOnAndLeavesTheEntity) {
  top->noteIs("local");
  pump(*a, *b);
  // An update that arrived elsewhere, handed to this adapter to pass on.
  Ptr<Out> o = new Out;
  o->msgBegin({9, Holder::noteId});
  o->string("elsewhere");
  o->msgEnd();
  Ptr<In> other = new In;
  other->frameIs(frameBody(*o));
  other->header();
  other->token(Log::tokenBegin);
  sa->handleAttrDeserialization(Holder::noteId, 0, 1, other.get());
  EXPECT_TRUE(other->atEnd());
  EXPECT_EQ(top->note(), "local");
  EXPECT_FALSE(a->out()->pending().empty());  // the note goes out on this output
}

TEST_F(AttrLogInput, SyncModeAndGroups) {
  deliver({id, Log::kSyncModeAttrId}, [](Out& o) { o.word32(2); });
  EXPECT_EQ(sa->syncMode(), 2u);
  EXPECT_EQ(sa->msgChannelMode(), 3u);

  Ptr<Holder> kid = new Holder("kid");
  top->childIs(kid);
  pump(*a, *b);
  // One group sets two attributes; a removal group removes the child.
  deliver({id, Log::kGroupAttrId}, [](Out& o) {
    o.word32(Holder::noteId);
    o.string("grouped");
    o.word32(Holder::dirId);
    o.entityRef(nullptr);
  });
  EXPECT_EQ(top->note(), "grouped");
  deliver({id, Log::kRemovalGroupAttrId},
          [](Out& o) { o.word32(Log::removalId(Holder::childId)); });
  EXPECT_FALSE(top->child());
  EXPECT_THROW(deliver({id, Log::kRemovalGroupAttrId}, [](Out& o) { o.word32(Holder::noteId); }),
               FormatException);
}

TEST_F(AttrLogInput, TransactionMarkersSetTheFlowIn) {
  deliver({id, Holder::noteId, Log::flagTransaction, 0, 0, 0}, [](Out&) {});
  EXPECT_EQ(a->demux()->flowInAttr(id), Holder::noteId);
  // While the peer's transaction on the note is open, a local change is not sent to it.
  top->noteIs("local");
  EXPECT_TRUE(a->out()->pending().empty());
  deliver({id, Holder::noteId, Log::flagTransaction, 2, 0, 0}, [](Out&) {});
  EXPECT_TRUE(a->demux()->flowInTransaction(id));
  deliver({id, Holder::noteId, Log::flagTransaction, 3, 0, 0}, [](Out&) {});
  EXPECT_EQ(a->demux()->flowInAttr(id), 0u);
}

// Flow-out on an output without a socket, whose room is set by its capacity.
TEST(AttrLogFlowOut, ResumeIdsFollowTheStartAndTheRoomLeft) {
  registerHolder();
  struct Case {
    AttributeId start;
    std::size_t frames;  // room for this many frames besides the first
    AttributeId resume;
    std::vector<AttributeId> written;
  };
  const std::vector<Case> cases = {
      {Holder::dirId, 8, 0, {Holder::dirId, Holder::noteId, Holder::childId}},
      {Holder::noteId, 8, 0, {Holder::noteId, Holder::childId}},
      {Holder::childId, 8, 0, {Holder::childId}},
      {Holder::childId + 1, 8, 0, {}},
      // Room for one frame: the first attribute goes, flow-out may not continue after it.
      {Holder::dirId, 0, Holder::noteId, {Holder::dirId}},
      {Holder::noteId, 0, Holder::childId, {Holder::noteId}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << " room " << c.frames);
    Ptr<Out> out = new Out(Log::kMaxFrame + 4 + c.frames * 32);
    Ptr<In> in = new In;
    Ptr<Log::Demux> d = new Log::Demux(out.get(), in.get(), false);
    Ptr<Holder> h = new Holder("h");
    h->noteIs("n");
    Ptr<Holder::OrvNboAttrLogSa> sa =
        new Holder::OrvNboAttrLogSa(Log::kNotificationMask, h.get(), 0, out.get(), nullptr);
    sa->stateBitIs(Orv::Entity::OrvNboAttrLogSa::stateFromPeer, true);  // no announcement
    sa->hasNotificationActiveIs(true);
    sa->flowOutIs(out.get(), "", false, c.start);
    EXPECT_EQ(sa->handleAttrFlowOut(c.start), c.resume);
    std::vector<AttributeId> written;
    in->feed(out->pending());
    while (in->nextFrame()) {
      const AttributeId id = in->header().attrId;
      written.push_back(id == Log::removalId(Holder::childId) ? Holder::childId : id);
    }
    EXPECT_EQ(written, c.written);
    d->clear();
  }
}

}  // namespace
