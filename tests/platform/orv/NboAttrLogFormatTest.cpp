// The attribute log's wire format and streams: items and headers in network
// byte order, framing, the limits, and each reader at the edges of its item.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "NboAttrLogTest.h"

namespace {

using namespace attrlogtest;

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

}  // namespace
