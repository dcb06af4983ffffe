// The attribute log's receiving side (the demultiplexer): refused input
// changes nothing, stand-ins, the id bound, read-only proxies, relaying, sync
// modes, groups and transaction markers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NboAttrLogTest.h"

namespace {

using namespace attrlogtest;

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

}  // namespace
