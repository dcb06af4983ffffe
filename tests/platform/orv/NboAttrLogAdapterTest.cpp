// The attribute log's base adapter: streaming a tree and rebuilding it by type
// name, orphans, child adapters, changes flowing back, deferred flow-outs, and
// the lifetimes of an adapter, its notifiee and its flow-out.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>
#include <string>
#include <vector>

#include "NboAttrLogTest.h"

namespace {

using namespace attrlogtest;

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

TEST_F(AttrLog, OrphanTheHandlerRefusesLeavesNothingBound) {
  b->demux()->orphanHandlerIs(
      [](const Ptr<Orv::Entity>&, const Ptr<Orv::Entity::OrvNboAttrLogSa>&) {
        throw Orv::AttrLogEntityException("the handler refused it");
      });
  Ptr<Holder> top = new Holder("top");
  auto sa = stream(top);
  b->in()->feed(a->out()->pending());  // the announcement is the first frame
  ASSERT_TRUE(b->in()->nextFrame());
  expectRefused<AttrLogEntityException>([&] { b->demux()->handleFrame(); },
                                        "the handler refused it");
  EXPECT_EQ(b->demux()->adapterCount(), 0u);
  EXPECT_EQ(b->demux()->boundIds(), 0u);
  EXPECT_TRUE(b->demux()->entities().empty());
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

}  // namespace
