// The cross-process floor's frames against the server's own writers (the
// floor must send and push the very bytes the server's clients and replies
// do), its reader's refusals of malformed input, and its flat table against
// a std::map under random sets and erases.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "FloorWire.h"
#include "tools/server/Protocol.h"

namespace {

using Bench::FlatView;
namespace Wire = Bench::Wire;
namespace KS = KorvoServer;
using Wire::Bytes;

// Runs one of the server's writers on a fresh log and returns the bytes it left pending. They are
// copied into a Bytes of their own because out is released on return.
template <class Write>
Bytes serverBytes(Write&& write) {
  const Orv::Ptr<Orv::NboAttrLog::Out> out = new Orv::NboAttrLog::Out;
  write(*out);
  const auto p = out->pending();
  return Bytes(p.begin(), p.end());
}

TEST(FloorWire, ClientFramesAreTheServersOwn) {
  // The floor's frame and the server's are compared whole, so a difference in the length, the
  // header or a value's encoding fails the case as surely as a wrong name.
  const struct {
    const char* what;
    Bytes floor, server;
  } cases[] = {
      {"publisher hello", Wire::helloFrame(Wire::kRolePublisher, "Linecard17", 128),
       serverBytes([](auto& o) {
         KS::writeHello(o, {KS::Role::slicePublisher, "Linecard17", 128, 0});
       })},
      {"reader hello", Wire::helloFrame(Wire::kRoleReader, "korvo-bench", 0),
       serverBytes([](auto& o) {
         KS::writeHello(o, {KS::Role::reader, "korvo-bench", 0, 0});
       })},
      {"link up", Wire::sliceStatusFrame("Ethernet3/1", true), serverBytes([](auto& o) {
         KS::writeSliceStatus(o, {"Ethernet3/1", true});
       })},
      {"link down", Wire::sliceStatusFrame("Ethernet66/128", false), serverBytes([](auto& o) {
         KS::writeSliceStatus(o, {"Ethernet66/128", false});
       })},
      {"reply", Wire::replyFrame(0, "welcome"), serverBytes([](auto& o) {
         KS::writeReply(o, {KS::ReplyCode::accepted, "welcome"});
       })},
  };
  for (const auto& c : cases) EXPECT_EQ(c.floor, c.server) << c.what;
}

TEST(FloorWire, ViewFramesAreTheServersViewReplyAndReadBack) {
  std::vector<KS::ViewRow> rows;
  for (std::uint32_t p = 1; p <= 40; ++p) {
    KS::ViewRow r;
    r.intf = Wire::portIntf(5, p);
    r.slice = "Linecard5";
    // Gives all three link states: ports 1 to 6 come out up, down, none, down, up, none. The
    // floor's writer is handed only the link, so admin and requestors, set below from the link
    // alone, are what it has to work out for itself.
    r.link = p % 3 == 0 ? KS::Link::none : p % 2 ? KS::Link::up : KS::Link::down;
    r.admin = r.link == KS::Link::none ? KS::Admin::none : KS::Admin::enabled;
    if (r.link != KS::Link::none) r.requestors = {"Korvo"}, r.requestorCount = 1;
    rows.push_back(r);
  }
  Bytes floor;
  {
    // No finishing call is made: the writer's life ends with the block, before floor is compared.
    Wire::ViewWriter w(floor);
    for (const auto& r : rows) w.row(r.intf, r.slice, static_cast<std::uint32_t>(r.link));
  }
  EXPECT_EQ(floor, serverBytes([&](auto& o) { KS::writeViewReply(o, rows, false); }));

  // Past a frame's bounds the rows go on in the next frame, and every one reads back.
  Bytes many;
  {
    Wire::ViewWriter w(many);
    // Three slots of 1000 ports make 3000 rows, enough to need several frames.
    for (std::uint32_t s = 3; s < 6; ++s)
      for (std::uint32_t p = 1; p <= 1000; ++p) w.row(Wire::portIntf(s, p), "LinecardX", 1);
  }
  Wire::FrameBuffer in;
  in.append(many.data(), many.size());
  std::size_t frames = 0, read = 0;
  while (auto f = in.next()) {
    ++frames;
    EXPECT_LE(f->payload.size(), Wire::kMaxViewBytes);
    Wire::readViewRows(*f, [&](const Wire::Row& r) {
      // The running count gives the row expected next: read 0 is Ethernet3/1, read 1000 is
      // Ethernet4/1 and read 2999 is Ethernet5/1000. A row lost, repeated or out of order where
      // one frame ends and the next begins shows up here.
      EXPECT_EQ(r.intf, Wire::portIntf(3 + std::uint32_t(read / 1000), read % 1000 + 1));
      ++read;
    });
  }
  EXPECT_EQ(read, 3000u);
  EXPECT_GE(frames, 3u);
  // Nothing left over means the last frame was closed with its true length.
  EXPECT_EQ(in.buffered(), 0u);
}

// A well-formed frame's bytes with one change made to them.
Bytes edited(Bytes b, std::size_t at, std::uint8_t v) {
  // b is a copy, so the caller's good frame stays good for the next case; at() throws if the
  // offset lies outside the frame.
  b.at(at) = v;
  return b;
}
// Overwrites the leading four-byte length, high byte first, and nothing else: 10 becomes 00 00 00
// 0a. The length counts the bytes after itself, so a true one is size() - 4.
Bytes lengthSaid(Bytes b, std::uint32_t n) {
  b[0] = std::uint8_t(n >> 24), b[1] = std::uint8_t(n >> 16), b[2] = std::uint8_t(n >> 8),
  b[3] = std::uint8_t(n);
  return b;
}

// Reads one frame of bytes with the reader of attr; a frame not yet whole reads nothing.
void take(const Bytes& bytes, std::uint32_t attr) {
  Wire::FrameBuffer in;
  in.append(bytes.data(), bytes.size());
  const auto f = in.next();
  // Coming back without a throw fails the malformed cases. A length over the limit must therefore
  // be refused while the frame is still incomplete, not waited for.
  if (!f) return;
  if (attr == Wire::kHelloAttr)
    Wire::readHello(*f);
  else
    Wire::readSliceStatus(*f);
}

TEST(FloorWire, MalformedInputIsRefused) {
  const Bytes status = Wire::sliceStatusFrame("Ethernet3/1", true);
  const std::size_t payload = 4 + Wire::kHeaderSize;  // the begin token's offset
  Bytes longer = status;
  longer.push_back(3);  // a second end token
  // Offsets from payload on follow the encoding: the begin token, then the string's type byte,
  // then its length. From the other end, the last byte is the end token and the one before it the
  // low byte of the link code. The extra end token needs the length raised with it, or it would
  // fall outside the frame and count as the start of the next one.
  const struct {
    const char* what;
    Bytes bytes;
    std::uint32_t attr;  // which reader takes it
  } cases[] = {
      {"a length over 64 KiB", lengthSaid(status, Wire::kMaxFrame + 1), Wire::kSliceStatusAttr},
      {"a length shorter than a header", lengthSaid(status, 10), Wire::kSliceStatusAttr},
      {"another entity", edited(status, 11, 2), Wire::kSliceStatusAttr},
      {"a removal flag", edited(status, 16, 0), Wire::kSliceStatusAttr},
      {"no begin token", edited(status, payload, 2), Wire::kSliceStatusAttr},
      {"a word32 where a string is", edited(status, payload + 1, 0x10), Wire::kSliceStatusAttr},
      {"a string longer than the frame", edited(status, payload + 3, 0x7f), Wire::kSliceStatusAttr},
      {"a link code of 2", edited(status, status.size() - 2, 2), Wire::kSliceStatusAttr},
      {"bytes after the end token", lengthSaid(longer, std::uint32_t(longer.size() - 4)),
       Wire::kSliceStatusAttr},
      {"a slice name the server refuses", Wire::helloFrame(1, "Linecard1000", 4), Wire::kHelloAttr},
      {"a publisher of too many ports", Wire::helloFrame(1, "Linecard3", 1025), Wire::kHelloAttr},
      {"a role of none", Wire::helloFrame(0, "x", 0), Wire::kHelloAttr},
  };
  for (const auto& c : cases) EXPECT_THROW(take(c.bytes, c.attr), Wire::WireError) << c.what;
  // A view row's link code out of range.
  Bytes view;
  {
    Wire::ViewWriter w(view);
    w.row("Ethernet3/1", "Linecard3", 1);
  }
  // Counts back from the end of a one-row frame: the end token, ten bytes, then four values of
  // five bytes each, the link being the first of them. Adding 1 steps over its type byte and 3
  // more reaches the low byte of the word, so link 1 becomes 7. A change to the fields after the
  // link moves this offset.
  const Bytes bad = edited(view, view.size() - 1 - 10 - 5 * 4 + 1 + 3, 7);
  Wire::FrameBuffer in;
  in.append(bad.data(), bad.size());
  // The edit leaves the length true, so next() has a whole frame to give, which the dereference
  // relies on.
  EXPECT_THROW(Wire::readViewRows(*in.next(), [](const Wire::Row&) {}), Wire::WireError);
}

// The floor's pushes take the body size they are asked for (the server's
// frame sizes, which the floor must match), read back, and are refused when
// an id, a kind or a link does not hold.
TEST(FloorWire, PushesHaveTheirSizesAndReadBack) {
  Bytes out;
  Wire::rowFrame(out, "Ethernet17/128", Wire::rowId(17, 128), 17, Wire::kConfigRow, 0, 87);
  Wire::fillFrame(out, Wire::kFillEmpty);
  Wire::fillFrame(out, 43);
  Wire::linkFrame(out, Wire::rowId(3, 1), Wire::kLinkUp);
  Wire::goneFrame(out, Wire::rowId(999, 1024), Wire::kStatusRow, 43);
  Wire::FrameBuffer in;
  in.append(out.data(), out.size());
  std::vector<std::size_t> bodies;
  std::vector<Wire::Push> got;
  while (auto f = in.next()) {
    // The body size asked for covers header and payload but not the four length bytes, so the
    // header is added back here.
    bodies.push_back(f->payload.size() + Wire::kHeaderSize);
    got.push_back(Wire::readPush(*f));
  }
  EXPECT_EQ(bodies, (std::vector<std::size_t>{87, 24, 43, Wire::kLinkBody, 43}));
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].intf, "Ethernet17/128");
  EXPECT_EQ(got[0].slot, 17u);
  EXPECT_EQ(got[0].what, Wire::kConfigRow);
  EXPECT_EQ(got[3].attr, Wire::kLinkAttr);
  // The interface is checked through its id, which rowIntf turns back into a name.
  EXPECT_EQ(Wire::rowIntf(got[3].id), "Ethernet3/1");
  EXPECT_EQ(got[3].link, Wire::kLinkUp);
  EXPECT_EQ(Wire::rowIntf(got[4].id), "Ethernet999/1024");

  // Sizes a frame cannot take.
  Bytes b;
  // 27 lies between the empty fill's 24 and the 43 accepted above: a fill is either empty or large
  // enough for its contents. Likewise the row refused at 64 is written at 80 in the cases below.
  EXPECT_THROW(Wire::fillFrame(b, 27), std::invalid_argument);
  EXPECT_THROW(Wire::rowFrame(b, "Ethernet3/1", Wire::rowId(3, 1), 3, 0, 0, 64),
               std::invalid_argument);
  EXPECT_THROW(Wire::goneFrame(b, Wire::rowId(3, 1), 0, Wire::kGoneBody - 1),
               std::invalid_argument);

  const auto refused = [](Bytes frame) {
    Wire::FrameBuffer fb;
    fb.append(frame.data(), frame.size());
    Wire::readPush(*fb.next());
  };
  // The floor's writers build these frames without complaint, outside the EXPECT_THROW, so it is
  // readPush that has to notice the bad value. The sizes are ones the writers accept; a smaller
  // one would throw while the table is being built.
  const struct {
    const char* what;
    Bytes frame;
  } cases[] = {
      {"a row whose id is another interface's",
       [] {
         Bytes f;
         Wire::rowFrame(f, "Ethernet3/1", Wire::rowId(3, 2), 3, 0, 0, 80);
         return f;
       }()},
      {"a row of a third kind",
       [] {
         Bytes f;
         Wire::rowFrame(f, "Ethernet3/1", Wire::rowId(3, 1), 3, 2, 0, 80);
         return f;
       }()},
      {"a link change of port 0",
       [] {
         Bytes f;
         Wire::linkFrame(f, Wire::rowId(3, 0), 1);
         return f;
       }()},
      {"a link code of 2",
       [] {
         Bytes f;
         Wire::linkFrame(f, Wire::rowId(3, 1), 2);
         return f;
       }()},
      {"a departure of slot 0",
       [] {
         Bytes f;
         Wire::goneFrame(f, Wire::rowId(0, 1), 0, 43);
         return f;
       }()},
      {"a reply where a push is", Wire::replyFrame(0, "welcome")},
  };
  for (const auto& c : cases) EXPECT_THROW(refused(c.frame), Wire::WireError) << c.what;
}

TEST(FloorWire, FrameArrivesOnlyWhole) {
  const Bytes f = Wire::sliceStatusFrame("Ethernet3/1", false);
  Wire::FrameBuffer in;
  // Feeds all but the last byte one at a time, asking for a frame after each, so cuts inside the
  // length, the header and the payload are all tried.
  for (std::size_t i = 0; i + 1 < f.size(); ++i) {
    in.append(&f[i], 1);
    ASSERT_FALSE(in.next()) << "after " << i + 1 << " bytes";
  }
  in.append(&f.back(), 1);
  const auto got = in.next();
  ASSERT_TRUE(got);
  const Wire::SliceStatus s = Wire::readSliceStatus(*got);
  EXPECT_EQ(s.intf, "Ethernet3/1");
  EXPECT_FALSE(s.up);
}

TEST(FlatView, FollowsAMapThroughRandomSetsAndErases) {
  FlatView v(16);  // 32 slots, up to half full: runs that often wrap round the end
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> model;
  // The fixed seed brings a failing step back on each run of the same build.
  std::mt19937 rng(7);
  for (int step = 0; step < 20000; ++step) {
    // Slots 3 to 6 and ports 1 to 4 give 16 possible keys, just what the view was reserved for, so
    // set() never has to refuse one, while keys come and go often.
    const std::string key = Wire::portIntf(3 + rng() % 4, 1 + rng() % 4);
    if (rng() % 3 == 0) {
      EXPECT_EQ(v.erase(key), model.erase(key) == 1) << key;
    } else {
      const std::uint32_t link = rng() % 2;
      const auto old = model.find(key);
      // set() reports whether it changed anything: true for a new key or another link, false for
      // the same link again. The slot passed is 3 throughout, so it never counts as a change. This
      // is worked out before the model is updated, as old points into it.
      const bool changes = old == model.end() || old->second.second != link;
      EXPECT_EQ(v.set(key, 3, link), changes) << key;
      model[key] = {3, link};
    }
    ASSERT_EQ(v.size(), model.size());
  }
  for (const auto& [key, value] : model) {
    const FlatView::Entry* e = v.find(key);
    ASSERT_TRUE(e) << key;
    EXPECT_EQ(e->link, value.second);
  }
  std::size_t seen = 0;
  // count() is 1 for a key the model holds, so an entry forEach skips leaves seen short and one it
  // visits twice takes it over.
  v.forEach([&](const FlatView::Entry& e) { seen += model.count(e.intf); });
  EXPECT_EQ(seen, model.size());
}

TEST(FlatView, RefusesMoreThanItWasReservedFor) {
  FlatView v(8);  // 16 slots: at most 8 entries
  for (std::uint32_t p = 1; p <= 8; ++p) v.set(Wire::portIntf(3, p), 3, 0);
  // The ninth key is refused by its being new, not by the call being a set: the next line sets a
  // held key in the full view and gets false, as its link is unchanged.
  EXPECT_THROW(v.set(Wire::portIntf(3, 9), 3, 0), std::length_error);
  EXPECT_FALSE(v.set(Wire::portIntf(3, 8), 3, 0));  // an entry it holds may still be set
  // The view is still full here, so the empty name must be turned down before room is considered,
  // or the exception would be a length_error.
  EXPECT_THROW(v.set("", 3, 0), std::invalid_argument);
}

}  // namespace
