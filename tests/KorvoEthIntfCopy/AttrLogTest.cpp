// The copy module's stream adapters: what they write, flow-out resume ids,
// bad input, and a CopyHandlerDir mirrored over a socket pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "KorvoEthIntfCopy/AttrLog.h"
#include "Orv/Dir.h"
#include "Orv/Exception.h"
#include "support/AttrLogSupport.h"

namespace {

using attrlogsupport::expectRefused;
using attrlogsupport::pump;

using KorvoEthIntf::CopyHandlerDir;
using KorvoEthIntf::EthPhyIntfConfigDirCopyHandler;
using Orv::AttributeId;
using Orv::Ptr;
namespace Log = Orv::NboAttrLog;
using Log::Connection;
using Log::MsgHeader;
using Log::Out;
using DirSa = CopyHandlerDir::OrvNboAttrLogSa;
using HandlerSa = EthPhyIntfConfigDirCopyHandler::OrvNboAttrLogSa;
using Cli::Session::AttributeFilter;

constexpr AttributeId kHandlerId = DirSa::configDirCopyHandlerId;
// The directory's id (0x202) is lower than the filter's (0x203). Flow-out goes through the ids in
// ascending order, so the directory is written before the filter and a resume id means "this
// attribute and those after it".
constexpr AttributeId kSliceDirId = HandlerSa::intfConfigSliceDirId;
constexpr AttributeId kFilterId = HandlerSa::filteredAttributeId;

// One decoded message: its header and its items in order, as text.
struct Msg {
  // The header is kept whole, so a test can compare all its fields at once with a MsgHeader
  // literal.
  MsgHeader h;
  std::vector<std::string> items;
};

// Every frame an output holds, decoded.
std::vector<Msg> decode(const Out& out) {
  // The pending bytes are copied into a separate input and not consumed, so decoding does not
  // drain the output. A test that wants later messages alone must first call consumed() itself.
  Ptr<Log::In> in = new Log::In;
  in->feed(out.pending());
  std::vector<Msg> msgs;
  while (in->nextFrame()) {
    Msg m{in->header(), {}};
    in->token(Log::tokenBegin);
    // peekToken() leaves the token in place, so the typed read in each case still finds it. The
    // text forms are "#12" for a reference, "s32" for a bare token, and the plain value for
    // strings and words, so the string "12" and the word 12 look the same.
    for (Log::Token t; (t = in->peekToken()) != Log::tokenEnd;) {
      switch (t) {
        case Log::tokenString:
          m.items.push_back(in->nextString().stringValue());
          break;
        case Log::tokenEntityRef:
          m.items.push_back("#" + std::to_string(in->entityId()));
          break;
        case Log::tokenWord32:
          m.items.push_back(std::to_string(in->word32()));
          break;
        case Log::tokenWord64:
          m.items.push_back(std::to_string(in->word64()));
          break;
        default:
          in->token(t);
          m.items.push_back("s" + std::to_string(int(t)));
      }
    }
    // The end token must be read as well, so that the message is used up before nextFrame() moves
    // on.
    in->token(Log::tokenEnd);
    msgs.push_back(m);
  }
  return msgs;
}

// The messages of one entity id, the orphan announcement of it included.
std::vector<Msg> of(const std::vector<Msg>& all, std::uint64_t id) {
  std::vector<Msg> r;
  const std::string ref = "#" + std::to_string(id);
  // An announcement's own header carries entity id 1, and the id it announces is its last item.
  // Matching on the header alone would lose it.
  for (const Msg& m : all)
    if (m.h.entityId == id ||
        (m.h.attrId == Log::kOrphanAttrId && !m.items.empty() && m.items.back() == ref))
      r.push_back(m);
  return r;
}

// Returns a pointer into msgs, or null if no message has the attribute. The vector must outlive
// the pointer, so do not pass a temporary.
const Msg* find(const std::vector<Msg>& msgs, AttributeId attr) {
  for (const Msg& m : msgs)
    if (m.h.attrId == attr) return &m;
  return nullptr;
}

// A container holding a handler with a directory and a filter.
struct Origin {
  Origin() {
    dir = KorvoEthIntf::copyHandlerDirFactory("ethIntfCopy");
    handler = dir->configDirCopyHandlerIs();
    slices = new Orv::Dir("configSlices");
    handler->intfConfigSliceDirIs(slices);
    handler->filteredAttributeIs()->excludedIs("description");
  }
  Ptr<CopyHandlerDir> dir;
  Ptr<EthPhyIntfConfigDirCopyHandler> handler;
  // The test's own reference to the directory: a test can set the handler's reference to null and
  // later put the same object back.
  Ptr<Orv::Dir> slices;
};

// The announcements and messages that stream a CopyHandlerDir tree, as its adapters write them.
TEST(CopyAttrLogMessages, StreamingAContainerWritesEachMessageWithItsIds) {
  Origin o;
  Ptr<Out> out = new Out;
  Ptr<Log::In> in = new Log::In;
  // The demultiplexer must exist before the first adapter is made on the output, because it hands
  // out the ids that the messages carry and that the test asks for below.
  Ptr<Log::Demux> d = new Log::Demux(out.get(), in.get(), true);
  // Making the adapter writes the whole tree into the output at once, children included, so it can
  // be decoded without pumping a connection.
  Ptr<DirSa> sa = o.dir->orvNboAttrLogSaIs(Log::kNotificationMask, 0, out.get(), nullptr);
  const std::vector<Msg> all = decode(*out);
  const std::uint64_t dirId = d->entityId(o.dir.get());
  const std::uint64_t hId = d->entityId(o.handler.get());
  const std::uint64_t fId = d->entityId(o.handler->filteredAttribute().get());
  const std::uint64_t sId = d->entityId(o.slices.get());
  ASSERT_TRUE(dirId && hId && fId && sId);
  ASSERT_EQ(sa->entityId(), dirId);

  const std::vector<Msg> dm = of(all, dirId);
  ASSERT_EQ(dm.size(), 2u);
  EXPECT_EQ(dm[0].h, (MsgHeader{1, 0x88, 1, 0, 0, 0}));
  // The announcement holds what the other side needs to build the entity: the type name, then the
  // entity's name, and last the id by which later messages refer to it.
  EXPECT_EQ(dm[0].items,
            (std::vector<std::string>{"s32", "KorvoEthIntf::CopyHandlerDir", "s35", "ethIntfCopy",
                                      "s36", "#" + std::to_string(dirId)}));
  EXPECT_EQ(dm[1].h, (MsgHeader{dirId, 0x102, 1, 0, 0x97, 0}));
  EXPECT_EQ(dm[1].items, std::vector<std::string>{"#" + std::to_string(hId)});

  const std::vector<Msg> hm = of(all, hId);
  ASSERT_FALSE(hm.empty());
  EXPECT_EQ(hm[0].h, (MsgHeader{1, 0x88, 1, 0, 0, 0}));
  // Items 1 to 3, after the leading bare token, are the type names from the most derived to its
  // bases. Hence more than one name for the handler, where the container lists a single one.
  const std::vector<std::string> names(hm[0].items.begin() + 1, hm[0].items.begin() + 4);
  EXPECT_EQ(names, (std::vector<std::string>{"KorvoEthIntf::EthPhyIntfConfigDirCopyHandler",
                                             "Cli::Session::EntityCopyGlobalSessionHandler",
                                             "Cli::Session::EntityCopyHandler"}));
  const Msg* ref = find(hm, 0x202);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->h, (MsgHeader{hId, 0x202, 1, 0, 0, 0}));
  EXPECT_EQ(ref->items, std::vector<std::string>{"#" + std::to_string(sId)});
  const Msg* child = find(hm, 0x203);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->h, (MsgHeader{hId, 0x203, 1, 0, 0x97, 0}));
  EXPECT_EQ(child->items, std::vector<std::string>{"#" + std::to_string(fId)});
  // The handler is announced before the container names it; the filter before the handler names it.
  auto pos = [&](std::uint64_t id, AttributeId attr) {
    // A missing message gives all.size(), which is greater than any real position. If an
    // announcement were missing, the "less than" checks below would therefore fail and not pass by
    // accident.
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].h.entityId == id && all[i].h.attrId == attr) return i;
    return all.size();
  };
  auto announced = [&](std::uint64_t id) {
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].h.attrId == 0x88 && all[i].items.back() == "#" + std::to_string(id)) return i;
    return all.size();
  };
  // Order matters to the reader: a child message names an id, and that id must already be bound to
  // an entity when the message arrives.
  EXPECT_LT(announced(hId), pos(dirId, 0x102));
  EXPECT_LT(announced(fId), pos(hId, 0x203));

  // Changes: the reference dropped, the filter and the handler removed.
  out->consumed(out->pending().size());
  // The three changes go from the inside out, so that each entity still has its adapter when its
  // own change is written.
  o.handler->intfConfigSliceDirIs(nullptr);
  o.handler->filteredAttributeDel();
  o.dir->configDirCopyHandlerDel();
  const std::vector<Msg> changes = decode(*out);
  // Exactly three: removing the handler from the container adds no further message for what lies
  // below it.
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].h, (MsgHeader{hId, 0x202, 1, 0, 0, 0}));
  EXPECT_EQ(changes[0].items, std::vector<std::string>{"#0"});
  // A removal id is the attribute id negated in 32 bits: 0x203 becomes 0xfffffdfd and, for the
  // container's handler, 0x102 becomes 0xfffffefe. Dropping the directory reference is no removal
  // but an ordinary 0x202 message with reference 0.
  EXPECT_EQ(changes[1].h, (MsgHeader{hId, 0xfffffdfd, 0, 0, 0, 0}));
  EXPECT_TRUE(changes[1].items.empty());
  EXPECT_EQ(changes[2].h, (MsgHeader{dirId, 0xfffffefe, 0, 0, 0, 0}));
  EXPECT_TRUE(changes[2].items.empty());
  d->clear();
}

// Flow-out on an output without a socket, whose room is set by its capacity.
TEST(CopyAttrLogFlowOut, ResumeIdsFollowTheStartAndTheRoomLeft) {
  // The largest size_t serves as a marker, because 0 is a real case: room for one frame of full
  // size and for nothing after it.
  constexpr std::size_t kNoRoom = ~std::size_t(0);
  struct Case {
    const char* what;
    AttributeId start;
    std::size_t frames;  // room for this many small frames besides the first; kNoRoom: none
    // The id from which the flow-out has to continue, or 0 when nothing is left to write.
    AttributeId resume;
    std::vector<AttributeId> written;  // the handler's own messages
    std::vector<AttributeId> dirtyAfter;
  };
  // In the last two rows both start at 0x202. With no room nothing is written, 0x202 is returned
  // and both ids stay dirty; with room for one frame the directory goes out, 0x203 is returned and
  // only the filter stays dirty.
  const std::vector<Case> cases = {
      {"from the filter", kFilterId, 8, 0, {kFilterId}, {}},
      {"from the directory", kSliceDirId, 8, 0, {kSliceDirId, kFilterId}, {}},
      {"past the last id", kFilterId + 1, 8, 0, {}, {}},
      {"blocked at the directory", kSliceDirId, kNoRoom, kSliceDirId, {}, {kSliceDirId, kFilterId}},
      {"may not continue after it", kSliceDirId, 0, kFilterId, {kSliceDirId}, {kFilterId}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One frame of the largest size plus 4 bytes is the least that lets a frame start. Eight
    // further small frames at 32 bytes each add 256 bytes.
    const std::size_t capacity = Log::kMaxFrame + 4 + (c.frames == kNoRoom ? 0 : c.frames * 32);
    Ptr<Out> out = new Out(capacity);
    if (c.frames == kNoRoom)
      out->emptyMsg({1, Log::kSyncModeAttrId});  // takes the one frame's room
    Ptr<Log::In> in = new Log::In;
    Ptr<Log::Demux> d = new Log::Demux(out.get(), in.get(), false);
    // This handler gets a directory but no filter, so its filter attribute goes out as a removal
    // message.
    Ptr<EthPhyIntfConfigDirCopyHandler> h =
        EthPhyIntfConfigDirCopyHandler::EthPhyIntfConfigDirCopyHandlerIs();
    Ptr<Orv::Dir> slices = new Orv::Dir("configSlices");
    h->intfConfigSliceDirIs(slices);
    Ptr<HandlerSa> sa = new HandlerSa(Log::kNotificationMask, h.get(), 0, out.get(), nullptr);
    // An announcement would take up room in the output and upset the capacity worked out above, so
    // the adapter is marked as if its entity had come from the peer.
    sa->stateBitIs(Orv::Entity::OrvNboAttrLogSa::stateFromPeer, true);  // no announcement
    sa->hasNotificationActiveIs(true);
    sa->flowOutIs(out.get(), "", false, c.start);
    // Before anything is written, the ids from the start onwards are dirty and earlier ones are
    // not. For the start 0x204 neither is.
    for (AttributeId id : {kSliceDirId, kFilterId})
      EXPECT_EQ(sa->flowOut()->dirty(id), id >= c.start) << id;
    EXPECT_EQ(sa->handleAttrFlowOut(c.start), c.resume);
    std::vector<AttributeId> written;
    // Messages for other ids, such as the filler, are left out. The filter's removal id is turned
    // back into kFilterId, so the table can list plain attribute ids.
    for (const Msg& m : decode(*out))
      if (m.h.entityId == sa->entityId())
        written.push_back(m.h.attrId == Log::removalId(kFilterId) ? kFilterId : m.h.attrId);
    EXPECT_EQ(written, c.written);
    std::vector<AttributeId> dirty;
    // flowOut() may be null once all is written, so it is tested before use, and a missing
    // flow-out counts as having nothing dirty.
    for (AttributeId id : {kSliceDirId, kFilterId})
      if (sa->flowOut() && sa->flowOut()->dirty(id)) dirty.push_back(id);
    EXPECT_EQ(dirty, c.dirtyAfter);
    EXPECT_EQ(sa->flowOut() && sa->flowOut()->hasDirtyAttributes(), !c.dirtyAfter.empty());
    d->clear();
  }
}

// An output with room for one frame at a time: the whole stream still goes
// out, and a change that found no room stays dirty until the socket drains.
TEST(CopyAttrLogFlowOut, AChangeOnAFullOutputStaysDirtyAndGoesOutWhenItDrains) {
  Origin o;
  Ptr<Connection> a, b;
  // The size given is that of a single frame, so even the first streaming of the tree has to stop
  // and resume several times before the mirror is complete.
  Connection::socketPair(a, b, Log::kMaxFrame + 4);
  Ptr<CopyHandlerDir> mirror;
  b->demux()->orphanHandlerIs(
      [&](const Ptr<Orv::Entity>& e, const Ptr<Orv::Entity::OrvNboAttrLogSa>&) {
        // The handler is called for orphans of other types too, such as the slice directory, so
        // the cast picks out the container.
        if (auto m = Orv::ptrCast<CopyHandlerDir>(e)) mirror = m;
      });
  o.dir->orvNboAttrLogSaIs(Log::kNotificationMask, 0, a->out(), nullptr);
  pump(*a, *b);
  ASSERT_TRUE(mirror && mirror->configDirCopyHandler());
  Ptr<EthPhyIntfConfigDirCopyHandler> mh = mirror->configDirCopyHandler();
  ASSERT_TRUE(mh->filteredAttribute());

  // The order of these two changes is the point: the filter's message fills the output, and the
  // directory change after it finds no room and has to wait in a flow-out.
  o.handler->filteredAttribute()->excludedIs("mtu");  // takes the one frame's room
  o.handler->intfConfigSliceDirIs(nullptr);
  auto* hsa = static_cast<HandlerSa*>(o.handler->orvNboAttrLogSa(a->out()).get());
  ASSERT_TRUE(hsa && hsa->flowOut());
  // The new flow-out starts at the directory: it and the ids after it are dirty.
  EXPECT_TRUE(hsa->flowOut()->dirty(kSliceDirId));
  EXPECT_TRUE(hsa->flowOut()->dirty(kFilterId));
  // This attribute comes before the directory in id order, so starting the flow-out at the
  // directory leaves it clean. It had already been sent and has not changed since.
  EXPECT_FALSE(hsa->flowOut()->dirty(Cli::Session::EntityCopyHandler::sessionStatusAttrId));
  EXPECT_TRUE(hsa->flowOut()->hasDirtyAttributes());
  pump(*a, *b);
  EXPECT_FALSE(mh->intfConfigSliceDir());
  EXPECT_TRUE(mh->filteredAttribute()->excluded("mtu"));
  // Accepts either outcome after draining: the flow-out object has been dropped, or it is still
  // there with nothing dirty.
  EXPECT_FALSE(hsa->flowOut() && hsa->flowOut()->hasDirtyAttributes());
  EXPECT_EQ(a->frameErrors(), 0u) << a->lastFrameError();
  EXPECT_EQ(b->frameErrors(), 0u) << b->lastFrameError();
}

// A mirrored container on connection b of the pair, streamed from a.
class CopyAttrLog : public ::testing::Test {
 protected:
  void SetUp() override {
    Connection::socketPair(a, b);
    // The watch must be in place before the tree is pumped, or the announcement of the container
    // would arrive with nobody to take it and mirror would stay null.
    watch(*b);
    sa = o.dir->orvNboAttrLogSaIs(Log::kNotificationMask, 0, a->out(), nullptr);
    pump(*a, *b);
    EXPECT_EQ(b->frameErrors(), 0u) << b->lastFrameError();
    // If no container arrived, mirror stays null, which is why tests that use it begin with an
    // assertion on it.
    for (const auto& e : roots)
      if (auto m = Orv::ptrCast<CopyHandlerDir>(e)) mirror = m;
  }
  void TearDown() override {
    // Applies to every test in this fixture. Tests of refused frames call handleFrame() themselves
    // and catch the exception there, so a frame error counted here is one that nobody expected.
    EXPECT_EQ(a->frameErrors(), 0u) << a->lastFrameError();
    EXPECT_EQ(b->frameErrors(), 0u) << b->lastFrameError();
  }
  void watch(Connection& c) {
    c.demux()->orphanHandlerIs(
        [this](const Ptr<Orv::Entity>& e, const Ptr<Orv::Entity::OrvNboAttrLogSa>&) {
          // The list holds references, so the rebuilt entities stay alive after the callback
          // returns.
          roots.push_back(e);
        });
  }
  // Delivers one message built by fill to a's demultiplexer, as if from b.
  template <class F>
  void deliver(const MsgHeader& h, F&& fill) {
    // The message is built on an output of its own, so nothing is added to a's output and a test
    // can still check that a sends no answer.
    Ptr<Out> msg = new Out;
    msg->msgBegin(h);
    fill(*msg);
    msg->msgEnd();
    a->in()->feed(msg->pending());
    // A failed assertion here leaves deliver() alone, not the calling test, which goes on with its
    // own checks.
    ASSERT_TRUE(a->in()->nextFrame());
    a->demux()->handleFrame();
  }
  std::uint64_t handlerId() const { return a->demux()->entityId(o.handler.get()); }

  Origin o;
  Ptr<Connection> a, b;
  std::vector<Ptr<Orv::Entity>> roots;
  Ptr<DirSa> sa;
  Ptr<CopyHandlerDir> mirror;
};

TEST_F(CopyAttrLog, TheMirrorIsRebuiltByTypeNameAndChangesFlowBothWays) {
  ASSERT_TRUE(mirror);
  EXPECT_EQ(mirror->name(), "ethIntfCopy");
  Ptr<EthPhyIntfConfigDirCopyHandler> mh = mirror->configDirCopyHandler();
  ASSERT_TRUE(mh);
  EXPECT_EQ(mh->parent(), mirror.get());
  ASSERT_TRUE(mh->intfConfigSliceDir());
  EXPECT_EQ(mh->intfConfigSliceDir()->name(), "configSlices");
  ASSERT_TRUE(mh->filteredAttribute());
  EXPECT_EQ(mh->filteredAttribute()->parent(), mh.get());
  EXPECT_TRUE(mh->filteredAttribute()->excluded("description"));

  // The mirror sets the directory and drops the filter; the origin applies both.
  Ptr<Orv::Dir> other = new Orv::Dir("otherSlices");
  mh->intfConfigSliceDirIs(other);
  mh->filteredAttributeDel();
  // Carries b's changes back to a. The same adapters serve both directions, so the mirror is a
  // full partner and not a read-only copy.
  pump(*a, *b);
  ASSERT_TRUE(o.handler->intfConfigSliceDir());
  // The origin had no entity for this directory, so it makes its own from the reference; the
  // comparison is by name because the objects differ.
  EXPECT_EQ(o.handler->intfConfigSliceDir()->name(), "otherSlices");
  EXPECT_FALSE(o.handler->filteredAttribute());
  // Nothing went back: the mirror still holds its own directory.
  EXPECT_EQ(mh->intfConfigSliceDir(), other);

  // The origin's changes reach the mirror: a new filter, its names, the directory back.
  o.handler->filteredAttributeIs()->excludedIs("mtu");
  o.handler->intfConfigSliceDirIs(o.slices);
  pump(*a, *b);
  ASSERT_TRUE(mh->filteredAttribute());
  EXPECT_TRUE(mh->filteredAttribute()->excluded("mtu"));
  ASSERT_TRUE(mh->intfConfigSliceDir());
  EXPECT_EQ(mh->intfConfigSliceDir()->name(), "configSlices");

  // The origin drops the handler; the mirror follows.
  o.dir->configDirCopyHandlerDel();
  pump(*a, *b);
  EXPECT_FALSE(mirror->configDirCopyHandler());
}

TEST_F(CopyAttrLog, AChangeFromThePeerIsAppliedAndNotSentBack) {
  // Empties the output first, so that any byte pending after a delivery must have been caused by
  // it.
  a->flush();
  ASSERT_TRUE(a->out()->pending().empty());
  deliver({handlerId(), kSliceDirId}, [](Out& m) { m.entityRef(nullptr); });
  EXPECT_FALSE(o.handler->intfConfigSliceDir());
  // The adapter that applies a peer's change is itself told of the change. If it wrote it out
  // again, the two sides could go on echoing each other.
  EXPECT_TRUE(a->out()->pending().empty());
  deliver({handlerId(), Log::removalId(kFilterId), Log::flagRemoval}, [](Out&) {});
  EXPECT_FALSE(o.handler->filteredAttribute());
  EXPECT_TRUE(a->out()->pending().empty());
}

TEST_F(CopyAttrLog, BadInputGetsItsExceptionAndChangesNothing) {
  const std::uint64_t h = handlerId();
  // The container's id is known on this connection but names neither an Orv::Dir nor a filter,
  // which makes it fit for both wrong-type rows.
  const std::uint64_t notDir = a->demux()->entityId(o.dir.get());
  Ptr<AttributeFilter> filter = o.handler->filteredAttribute();
  // A second container on the same output: its filter has a parent already.
  Origin second;
  // Streaming the second container on the same output gives its filter an id on this connection.
  // Without that, the row using it would fail as an unknown id and not reach the check of the
  // parent.
  second.dir->orvNboAttrLogSaIs(Log::kNotificationMask, 0, a->out(), nullptr);
  pump(*a, *b);
  const std::uint64_t heldFilter = a->demux()->entityId(second.handler->filteredAttribute().get());
  auto ref = [](std::uint64_t v) {
    std::vector<std::uint8_t> r{Log::tokenEntityRef};
    // Eight bytes, highest first: 777 is 0x309, so the token is followed by six zero bytes, then 3
    // and 9.
    for (int i = 7; i >= 0; --i) r.push_back(std::uint8_t(v >> (8 * i)));
    return r;
  };
  struct Case {
    const char* what;
    MsgHeader h;
    std::vector<std::uint8_t> items;  // after begin, before end
    std::size_t cut;                  // bytes dropped from the end of the frame
    std::string text;
  };
  const std::vector<Case> cases = {
      {"truncated frame", {h, kSliceDirId}, ref(0), 4, "truncated frame"},
      {"unknown entity", {999, kSliceDirId}, ref(0), 0, "unknown entity id 999"},
      {"reference to an unknown id", {h, kSliceDirId}, ref(777), 0, "unknown entity id 777"},
      {"directory of the wrong type", {h, kSliceDirId}, ref(notDir), 0, "Entity is the wrong type"},
      {"filter of the wrong type",
       {h, kFilterId, 1, 0, 0x97, 0},
       ref(notDir),
       0,
       "Entity is the wrong type"},
      {"filter another handler holds",
       {h, kFilterId, 1, 0, 0x97, 0},
       ref(heldFilter),
       0,
       "is held by /ethIntfCopy/configDirCopyHandler"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ptr<Out> msg = new Out;
    msg->emptyMsg(c.h);
    // The first four bytes of the pending output are not part of the body that frameIs() takes.
    // The last byte is the end token, so the items go in just before it.
    std::vector<std::uint8_t> body(msg->pending().begin() + 4, msg->pending().end());
    body.insert(body.end() - 1, c.items.begin(), c.items.end());
    // In the truncated row the reference takes 9 bytes and the end token one. Cutting 4 removes
    // the end token and the last three bytes of the id.
    body.resize(body.size() - c.cut);
    a->in()->frameIs(body);
    expectRefused([&] { a->demux()->handleFrame(); }, c.text);
    // Checked after each row, because all rows use the same tree and a change let through by one
    // would falsify the next.
    EXPECT_EQ(o.handler->intfConfigSliceDir(), o.slices);
    EXPECT_EQ(o.handler->filteredAttribute(), filter);
    EXPECT_EQ(second.handler->filteredAttribute()->parent(), second.handler.get());
  }
}

// The items of a message written byte by byte, as a hostile peer would.
struct Items {
  std::vector<std::uint8_t> b;
  // Appends the lowest n bytes of v, highest first, and returns the object so that calls can be
  // chained.
  Items& be(std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(std::uint8_t(v >> (8 * i)));
    return *this;
  }
  // push_back() returns nothing, so the comma operator runs it first and then returns what be()
  // returns.
  Items& ref(std::uint64_t id) { return b.push_back(Log::tokenEntityRef), be(id, 8); }
  Items& word(std::uint32_t v) { return b.push_back(Log::tokenWord32), be(v, 4); }
  // A string is its token, a four-byte length and the bytes themselves, with no terminator.
  Items& str(const std::string& s) {
    b.push_back(Log::tokenString);
    be(s.size(), 4);
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
};

// The frame body of a message: header, begin, the items, end.
std::vector<std::uint8_t> frameOf(const MsgHeader& h, const Items& items) {
  // The empty message supplies a correct header, begin and end token, so what is wrong with a
  // frame comes from the items alone.
  Ptr<Out> msg = new Out;
  msg->emptyMsg(h);
  std::vector<std::uint8_t> body(msg->pending().begin() + 4, msg->pending().end());
  body.insert(body.end() - 1, items.b.begin(), items.b.end());
  return body;
}

// Everything a side holds of the copy tree and of its connection, as text:
// each entity by its id on the connection, every streamed attribute of the
// container, the handler (the six inherited ones included) and the filter.
std::string stateOf(Connection& c, const CopyHandlerDir& dir) {
  Log::Demux& d = *c.demux();
  const auto name = [&](const Orv::Entity* e) {
    return e ? "#" + std::to_string(d.entityId(e)) + ":" + e->name().stringValue()
             : std::string("none");
  };
  // The two counts reveal leftovers that no attribute shows, such as an id bound or an adapter
  // made by a frame that was refused afterwards.
  std::string s = "ids " + std::to_string(d.boundIds()) + " adapters " +
                  std::to_string(d.adapterCount()) + "\n" + name(&dir) + "\n";
  const Ptr<EthPhyIntfConfigDirCopyHandler> h = dir.configDirCopyHandler();
  s += "handler " + name(h.get()) + "\n";
  // Without a handler there is nothing below to list. The text still differs from one taken with a
  // handler, so losing it would be noticed.
  if (!h) return s;
  s += "  parent " + name(h->parent()) + "\n";
  s += "  sessionStatus " + name(h->sessionStatus().get()) + "\n";
  std::vector<std::string> copied;
  for (const auto& n : h->copiedNames()) copied.push_back(n.stringValue());
  // Sorted so that two equal sets of names give the same text, whatever order the container
  // returns them in. The excluded names are treated alike.
  std::sort(copied.begin(), copied.end());
  for (const auto& n : copied) s += "  copied " + n + "\n";
  s += "  handlerTable " + name(h->handlerTable().get()) + "\n";
  s += "  externalDest " + name(h->externalDest().get()) + "\n";
  s += "  metadata " + std::to_string(h->postAttributeCopyMetadata().head) + " " +
       std::to_string(h->postAttributeCopyMetadata().tail) + "\n";
  for (const auto& [i, p] : h->postAttributeCopies())
    s += "  postAttributeCopy " + std::to_string(i) + " " + name(p.dest.get()) + " " +
         name(p.src.get()) + " " + p.path.stringValue() + " " + p.name.stringValue() + "\n";
  s += "  intfConfigSliceDir " + name(h->intfConfigSliceDir().get()) + "\n";
  const Ptr<AttributeFilter> f = h->filteredAttribute();
  s += "  filter " + name(f.get()) + "\n";
  if (!f) return s;
  s += "    parent " + name(f->parent()) + "\n";
  std::vector<std::string> excluded;
  for (const auto& n : f->excludedNames()) excluded.push_back(n.stringValue());
  std::sort(excluded.begin(), excluded.end());
  for (const auto& n : excluded) s += "    excluded " + n + "\n";
  return s;
}

// Frames a hostile peer writes after a normal tree, each refused: on either
// side of the connection (the origin reading what the mirror writes back,
// the mirror reading the origin) a refused frame leaves everything as it was.
TEST_F(CopyAttrLog, ARefusedFrameChangesNothingOnEitherSide) {
  ASSERT_TRUE(mirror);
  // Every attribute holds something, so that a frame that changed it shows.
  o.handler->copiedIs("Linecard3");
  o.handler->postAttributeCopyEnq(o.slices, o.slices, "/cli/x", "mtu");
  // Both sides must hold the new values before the first frame, since the cases are run on the
  // mirror as well.
  pump(*a, *b);
  const std::uint64_t dirId = a->demux()->entityId(o.dir.get());
  const std::uint64_t h = handlerId();
  const std::uint64_t f = a->demux()->entityId(o.handler->filteredAttribute().get());
  ASSERT_TRUE(dirId && h && f);
  // One id names the handler on both ends of the connection, so the same frames can be given to
  // either side.
  ASSERT_EQ(b->demux()->entity(h), mirror->configDirCopyHandler());
  constexpr std::uint64_t unknown = 999999;
  constexpr std::uint32_t stray = 7;
  using H = Cli::Session::EntityCopyHandler;
  const MsgHeader group{h, Log::kGroupAttrId};
  struct Case {
    const char* what;
    MsgHeader h;
    Items items;
    std::string text;
  };
  // The entries each attribute change takes in a group: its id, then its items.
  const Items nullDir = Items().word(kSliceDirId).ref(0);
  // Used as the second entry of a group: it reads well as bytes and fails only when the id is
  // looked up, after the first entry has been read in full.
  const Items unknownDir = Items().word(kSliceDirId).ref(unknown);
  // Takes the first argument by value, so appending to it leaves shared pieces such as nullDir as
  // they were for the next row.
  const auto then = [](Items first, const Items& second) {
    first.b.insert(first.b.end(), second.b.begin(), second.b.end());
    return first;
  };
  // Each frame starts with something valid and goes wrong later. For example, a group may hold id
  // 0x202 with reference 0 and then 0x203 with reference 999999: the directory must stay set, so a
  // message has to be read and checked to its end before any of it is applied.
  const std::vector<Case> cases = {
      {"null directory and a stray word", {h, kSliceDirId}, Items().ref(0).word(stray), "token"},
      {"filter name and a stray word",
       {f, Cli::Session::AttributeFilter::excludedAttrId, 1, 0, 1, 0},
       Items().str("evil").word(stray),
       "token"},
      {"filter names replaced and a stray word",
       {f, Cli::Session::AttributeFilter::excludedAttrId},
       Items().str("evil").word(stray),
       "token"},
      {"group: null directory, then an unknown entity", group,
       then(nullDir, Items().word(kFilterId).ref(unknown)), "unknown entity id 999999"},
      {"copied replaced and a stray word",
       {h, H::copiedAttrId},
       Items().str("x").word(stray),
       "token"},
      {"group: copied replaced, then an unknown entity", group,
       then(Items().word(H::copiedAttrId).str("x"), unknownDir), "unknown entity id 999999"},
      {"group: copied removed, then an unknown entity", group,
       then(Items().word(Log::removalId(H::copiedAttrId)), unknownDir), "unknown entity id 999999"},
      {"postAttributeCopy and a stray word",
       {h, H::postAttributeCopyAttrId},
       Items().word(9).ref(0).ref(0).str("/p").str("mtu").word(stray),
       "token"},
      {"group: postAttributeCopy, then an unknown entity", group,
       then(Items().word(H::postAttributeCopyAttrId).word(9).ref(0).ref(0).str("/p").str("mtu"),
            unknownDir),
       "unknown entity id 999999"},
      {"group: postAttributeCopy removed, then an unknown entity", group,
       then(Items().word(Log::removalId(H::postAttributeCopyAttrId)).word(0), unknownDir),
       "unknown entity id 999999"},
      {"postAttributeCopyMetadata and a stray word",
       {h, H::postAttributeCopyMetadataAttrId},
       Items().word(5).word(6).word(stray),
       "token"},
      {"group: postAttributeCopyMetadata, then an unknown entity", group,
       then(Items().word(H::postAttributeCopyMetadataAttrId).word(5).word(6), unknownDir),
       "unknown entity id 999999"},
      {"handler removed and a stray word",
       {dirId, Log::removalId(kHandlerId), Log::flagRemoval},
       Items().word(stray),
       "token"},
      {"group: handler removed, then an unknown entity",
       {dirId, Log::kGroupAttrId},
       Items().word(Log::removalId(kHandlerId)).word(kHandlerId).ref(unknown),
       "unknown entity id 999999"},
      {"filter removed and a stray word",
       {h, Log::removalId(kFilterId), Log::flagRemoval},
       Items().word(stray),
       "token"},
      {"group: filter removed, then an unknown entity", group,
       then(Items().word(Log::removalId(kFilterId)), unknownDir), "unknown entity id 999999"},
      {"removal group: filter removed, then an id that is none",
       {h, Log::kRemovalGroupAttrId},
       Items().word(Log::removalId(kFilterId)).word(kFilterId),
       "is no removal id"},
      {"reference announcement and a stray word",
       {1, Log::kReferenceAttrId},
       Items().ref(unknown).str("Orv::Dir").str("/d").word(stray),
       "token"},
      {"reference announcement and a message after its end",
       {1, Log::kReferenceAttrId},
       then(Items().ref(unknown).str("Orv::Dir").str("/d"), Items{{Log::tokenEnd}}),
       "bytes after the end of the message"},
  };
  for (Connection* side : {a.get(), b.get()}) {
    // The expected text is the same for both sides, but each has its own tree and its own ids and
    // adapters, so the state is taken from the side that reads the frame.
    CopyHandlerDir& tree = side == a.get() ? *o.dir : *mirror;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(side == a.get() ? "origin: " : "mirror: ") + c.what);
      // Taken anew for each case, so that a failure is reported for the frame that caused it and
      // not again for those after it.
      const std::string before = stateOf(*side, tree);
      side->in()->frameIs(frameOf(c.h, c.items));
      expectRefused([&] { side->demux()->handleFrame(); }, c.text);
      EXPECT_EQ(stateOf(*side, tree), before);
    }
  }
}

// A reference to a type this side cannot make binds its id to no entity;
// only id 0 is none, so a message naming that id is refused, on either side.
TEST_F(CopyAttrLog, AnIdBoundToNoEntityIsRefusedNotReadAsNone) {
  ASSERT_TRUE(mirror);
  const std::uint64_t h = handlerId();
  const std::vector<std::string> types = {"No::Such", "Orv::Entity", "KorvoEthIntf::Agent",
                                          "KorvoEthIntf::AllEthReactor"};
  for (Connection* side : {a.get(), b.get()}) {
    CopyHandlerDir& tree = side == a.get() ? *o.dir : *mirror;
    // The peer's ids: odd on a, even on b.
    std::uint64_t id = side == a.get() ? 100001 : 100002;
    for (const std::string& type : types) {
      SCOPED_TRACE(std::string(side == a.get() ? "origin: " : "mirror: ") + type);
      side->in()->frameIs(frameOf({1, Log::kReferenceAttrId}, Items().ref(id).str(type).str("/x")));
      // The announcement itself is accepted without an exception. It is the later use of the id
      // that gets refused.
      side->demux()->handleFrame();
      // The two checks together describe a third state besides "unknown" and "bound": the id is
      // known but has no entity. Reading it as null would let the frames below clear the filter or
      // the directory.
      ASSERT_TRUE(side->demux()->knows(id));
      EXPECT_FALSE(side->demux()->entity(id));
      // Taken after the announcement, because binding the id may itself change the counts in the
      // text.
      const std::string before = stateOf(*side, tree);
      for (const MsgHeader& m :
           {MsgHeader{h, kFilterId, 1, 0, 0x97, 0}, MsgHeader{h, kSliceDirId}}) {
        side->in()->frameIs(frameOf(m, Items().ref(id)));
        expectRefused<Orv::AttrLogEntityException>([&] { side->demux()->handleFrame(); },
                                                   "names no entity here");
        EXPECT_EQ(stateOf(*side, tree), before);
      }
      // Steps by two to keep each side's ids odd or even: on a they run 100001, 100003, 100005 and
      // 100007.
      id += 2;
    }
  }
  ASSERT_TRUE(o.handler->filteredAttribute());
  ASSERT_TRUE(mirror->configDirCopyHandler()->filteredAttribute());
}

TEST_F(CopyAttrLog, AReadOnlyProxyRefusesThePeersWrite) {
  Ptr<Orv::Entity::OrvNboAttrLogSa> hsa = o.handler->orvNboAttrLogSa(a->out());
  ASSERT_TRUE(hsa);
  // Set on the handler's adapter, which is the one that applies the peer's write to the directory;
  // the container's adapter is not touched.
  hsa->readOnlyProxyIs(true, false);
  expectRefused<Orv::InternalException>(
      [&] {
        deliver({handlerId(), kSliceDirId}, [](Out& m) { m.entityRef(nullptr); });
      },
      "write-update from readonly proxy: " + o.handler->fullName().stringValue() +
          " peerName: " + a->out()->peerName().stringValue());
  // The refusal comes before the change is applied, so the reference is still the original one.
  EXPECT_EQ(o.handler->intfConfigSliceDir(), o.slices);
}

TEST_F(CopyAttrLog, AReentrantApplicationIsRefused) {
  // A watcher that applies again from inside the first application.
  struct Again : EthPhyIntfConfigDirCopyHandler::NotifieeConst {
    // Must be set before the watcher is registered, since the callback uses it without a check.
    Orv::Entity::OrvNboAttrLogSa* sa = nullptr;
    void onIntfConfigSliceDir() override {
      // No input is passed, yet the exception expected below is about the active reactor, so the
      // refusal comes before any reading.
      sa->handleAttrDeserialization(HandlerSa::intfConfigSliceDirId, 0, 1, nullptr);
    }
  };
  Ptr<Again> w = new Again;
  Ptr<Orv::Entity::OrvNboAttrLogSa> hsa = o.handler->orvNboAttrLogSa(a->out());
  w->sa = hsa.get();
  w->notifierIs(o.handler);
  w->isRegisteredNotifieeIs(true);
  const auto before = Orv::notificationExceptionCount();
  deliver({handlerId(), kSliceDirId}, [](Out& m) { m.entityRef(nullptr); });
  // The outer application is not undone by the failure within it: the directory is null as the
  // message asked.
  EXPECT_FALSE(o.handler->intfConfigSliceDir());
  // An exception thrown inside a notification is counted and its text kept, not passed on to
  // deliver(), so the test has to look for it here.
  EXPECT_EQ(Orv::notificationExceptionCount(), before + 1);
  EXPECT_NE(Orv::lastNotificationException().find("entity reactor is already active"),
            std::string::npos)
      << Orv::lastNotificationException();
  w->isRegisteredNotifieeIs(false);
}

TEST_F(CopyAttrLog, AKilledPeerDropsTheAdaptersWithoutErrorAndANewMirrorIsTheSame) {
  // The peer dies while the output is full and a flow-out waits.
  Ptr<Connection> c, dead;
  // Room for one frame of the largest size and little more, so that part of the tree is still
  // waiting when the peer goes.
  Connection::socketPair(c, dead, Log::kMaxFrame + 64);
  o.dir->orvNboAttrLogSaIs(Log::kNotificationMask, 0, c->out(), nullptr);
  // Guards the setup: if everything had already been sent, the test would close an idle connection
  // and show nothing about waiting flow-outs.
  ASSERT_GT(c->demux()->flowOutQueued() + c->out()->pending().size(), 0u);
  dead->close("killed");
  dead = nullptr;
  // A change made while the peer is gone but c has not noticed yet. It must not throw, and the
  // living mirror on b is still due to receive it.
  o.handler->intfConfigSliceDirIs(nullptr);
  // c learns of the closed peer while it steps, so it is stepped until it is closed, with 100 as a
  // limit that keeps a failure from looping for ever.
  for (int i = 0; i < 100 && !c->closed(); ++i) EXPECT_NO_THROW(c->step());
  EXPECT_TRUE(c->closed());
  EXPECT_EQ(c->frameErrors(), 0u) << c->lastFrameError();
  EXPECT_EQ(c->demux()->adapterCount(), 0u);
  // Neither entity may keep an adapter for the closed output, or later changes would still be
  // written to it.
  EXPECT_FALSE(o.dir->orvNboAttrLogSa(c->out()));
  EXPECT_FALSE(o.handler->orvNboAttrLogSa(c->out()));

  // The origin goes on; the first mirror follows, a new one is rebuilt the same.
  o.handler->intfConfigSliceDirIs(o.slices);
  Ptr<Connection> c2, m2;
  Connection::socketPair(c2, m2);
  watch(*m2);
  // The new connection reports into the same list, so it is emptied first; otherwise the old
  // container could be taken for the new one. The first mirror stays alive through its own member.
  roots.clear();
  o.dir->orvNboAttrLogSaIs(Log::kNotificationMask, 0, c2->out(), nullptr);
  pump(*c2, *m2);
  // The first pair has not been pumped since the directory was set to null and put back, so this
  // is when its mirror catches up.
  pump(*a, *b);
  EXPECT_EQ(m2->frameErrors(), 0u) << m2->lastFrameError();
  Ptr<CopyHandlerDir> again;
  for (const auto& e : roots)
    if (auto m = Orv::ptrCast<CopyHandlerDir>(e)) again = m;
  ASSERT_TRUE(again);
  for (const Ptr<CopyHandlerDir>& m : {mirror, again}) {
    ASSERT_TRUE(m->configDirCopyHandler());
    ASSERT_TRUE(m->configDirCopyHandler()->intfConfigSliceDir());
    EXPECT_EQ(m->configDirCopyHandler()->intfConfigSliceDir()->name(), "configSlices");
    ASSERT_TRUE(m->configDirCopyHandler()->filteredAttribute());
    EXPECT_TRUE(m->configDirCopyHandler()->filteredAttribute()->excluded("description"));
  }
}

TEST_F(CopyAttrLog, EntityOperationsFindReplaceAndDropTheAdapters) {
  EXPECT_TRUE(o.dir->orvHasAttrLogInterface());
  EXPECT_TRUE(o.handler->orvHasAttrLogInterface());
  expectRefused<Orv::RangeException>(
      [&] { o.dir->orvNboAttrLogSaIs(Log::kNotificationMask, 0, nullptr, nullptr); },
      "null ValidPtr");
  // The same adapter again, taking the new notification bits.
  Ptr<DirSa> again = o.dir->orvNboAttrLogSaIs(0x10, 0, a->out(), nullptr);
  EXPECT_EQ(again, sa);
  // The mask leaves out any other bits kept in the same value. A result of exactly 0x10 shows that
  // the new bits replace the old ones and are not added to them.
  EXPECT_EQ(sa->notificationBits() & Log::kNotificationMask, 0x10u);
  const CopyHandlerDir& constDir = *o.dir;
  EXPECT_EQ(constDir.orvNboAttrLogSa(a->out()).get(), sa.get());

  // The container's child-adapter operations reach the handler's adapter.
  Ptr<Orv::Entity::OrvNboAttrLogSa> hsa =
      sa->configDirCopyHandlerNboAttrLogAdapter(o.handler.get());
  ASSERT_TRUE(hsa);
  EXPECT_EQ(hsa, o.handler->orvNboAttrLogSa(a->out()));
  EXPECT_TRUE(dynamic_cast<HandlerSa*>(hsa.get()));
  // The static cast relies on the dynamic cast checked just above.
  auto* typedHsa = static_cast<HandlerSa*>(hsa.get());
  EXPECT_TRUE(typedHsa->filteredAttributeNboAttrLogAdapter(o.handler->filteredAttribute().get()));
  EXPECT_EQ(sa->configDirCopyHandlerNboAttrLogAdapterDel(o.handler.get()), hsa);
  // Removing returns the adapter and detaches it from the handler, so the lookup is empty until
  // the next call makes one again.
  EXPECT_FALSE(o.handler->orvNboAttrLogSa(a->out()));
  EXPECT_EQ(sa->configDirCopyHandlerNboAttrLogAdapterIs(o.handler.get())->notifier(),
            o.handler.get());

  // Dropping the container's adapter returns it once.
  EXPECT_EQ(o.dir->orvNboAttrLogSaDel(a->out()), sa);
  // A second removal finds nothing and returns null without throwing. The fixture's sa still holds
  // the adapter, so the last lookup below passes a valid pointer.
  EXPECT_FALSE(o.dir->orvNboAttrLogSaDel(a->out()));
  EXPECT_FALSE(o.dir->orvNboAttrLogSa(a->out()));
  EXPECT_FALSE(o.dir->orvNboAttrLogSaForMsgChannel(sa.get()));
}

TEST(CopyAttrLogTypes, TypeRecordsMakeTheEntitiesAndTheirChildrensAdapters) {
  Orv::OrvType* dirType = CopyHandlerDir::_fwkType();
  Orv::OrvType* handlerType = EthPhyIntfConfigDirCopyHandler::_fwkType();
  // The container reads its name; the handler reads nothing.
  Ptr<Out> msg = new Out;
  msg->msgBegin({1, 0x88});
  msg->string("fromPeer");
  msg->msgEnd();
  Ptr<Log::In> in = new Log::In;
  in->feed(msg->pending());
  ASSERT_TRUE(in->nextFrame());
  // The header has to be read before the begin token can be, although its contents do not matter
  // here.
  in->header();
  in->token(Log::tokenBegin);
  // The handler is made first on purpose: had it read anything from the input, the container after
  // it would not find its name.
  Ptr<Orv::Entity> h = handlerType->newEntity(in, 0, 0, nullptr);
  ASSERT_TRUE(dynamic_cast<EthPhyIntfConfigDirCopyHandler*>(h.get()));
  Ptr<Orv::Entity> d = dirType->newEntity(in, 0, 0, nullptr);
  ASSERT_TRUE(dynamic_cast<CopyHandlerDir*>(d.get()));
  EXPECT_EQ(d->name(), "fromPeer");
  // With the end token next, the two constructions together have read exactly the one string.
  EXPECT_TRUE(in->peekToken() == Log::tokenEnd);
  expectRefused<Orv::RangeException>([&] { dirType->newEntity(Ptr<Log::In>(), 0, 0, nullptr); },
                                     "null ValidPtr");

  // childAttrLogIs makes the child's adapter on the output, and refuses what is not a child.
  Ptr<Out> out = new Out;
  Ptr<Log::In> rin = new Log::In;
  Ptr<Log::Demux> demux = new Log::Demux(out.get(), rin.get(), true);
  Ptr<EthPhyIntfConfigDirCopyHandler> handler =
      Orv::ptrCast<CopyHandlerDir>(d)->configDirCopyHandlerIs();
  // Goes through the type record, which gets the child as a plain entity and has to find out for
  // itself which kind of adapter to make.
  dirType->childAttrLogIs(dirType->attrById(kHandlerId), handler.get(), out.get());
  EXPECT_TRUE(dynamic_cast<HandlerSa*>(Log::adapterOf(handler.get(), out.get()).get()));
  Ptr<AttributeFilter> filter = handler->filteredAttributeIs();
  handlerType->childAttrLogIs(handlerType->attrById(kFilterId), filter.get(), out.get());
  EXPECT_TRUE(dynamic_cast<AttributeFilter::OrvNboAttrLogSa*>(
      Log::adapterOf(filter.get(), out.get()).get()));
  // The container is passed as if it were the filter, so the child's type is checked against the
  // attribute before an adapter is made.
  expectRefused<Orv::AttrLogEntityException>(
      [&] { handlerType->childAttrLogIs(handlerType->attrById(kFilterId), d.get(), out.get()); },
      "Entity is the wrong type");
  // The directory is held by reference and is not a child of the handler, so its attribute offers
  // no child adapter, whatever entity is passed.
  expectRefused<Orv::TypeException>(
      [&] {
        handlerType->childAttrLogIs(handlerType->attrById(kSliceDirId), filter.get(), out.get());
      },
      "does not support childAttrLogIs(intfConfigSliceDir)");
  demux->clear();
}

}  // namespace
