#include <gtest/gtest.h>

#include <algorithm>
#include <concepts>
#include <deque>
#include <string>
#include <vector>

#include "Orv/Orv.h"

namespace {

class Counted : public Orv::PtrInterface {
 public:
  explicit Counted(int* dead) : dead_(dead) {}
  ~Counted() override { ++*dead_; }
  int* dead_;
};

TEST(Ptr, CountsAndIdentity) {
  int dead = 0;
  Orv::Ptr<Counted> a = new Counted(&dead);
  Orv::Ptr<Counted> b = a;
  EXPECT_EQ(a->references(), 2u);
  EXPECT_TRUE(a == b);
  Orv::Ptr<Orv::PtrInterface> base = a;
  EXPECT_EQ(Orv::ptrCast<Counted>(base), a);
  a = nullptr;
  b = nullptr;
  EXPECT_EQ(dead, 0);
  base = nullptr;
  EXPECT_EQ(dead, 1);
}

// A counted base at an offset: a Ptr to the base and one to the whole object
// hold different addresses of the same object.
struct Mixin {
  virtual ~Mixin() = default;
  int payload = 0;
};
struct Both : Mixin, Orv::PtrInterface {};
struct Unrelated : Orv::PtrInterface {};

TEST(Ptr, EqualityIsIdentityAcrossBases) {
  Orv::Ptr<Both> both = new Both;
  Orv::Ptr<Orv::PtrInterface> base = both;
  ASSERT_NE(static_cast<const void*>(base.get()), static_cast<const void*>(both.get()));
  EXPECT_TRUE(base == both);
  EXPECT_TRUE(both == base);
  EXPECT_FALSE(base != both);
  const Orv::Ptr<const Orv::PtrInterface> constBase = both;
  EXPECT_TRUE(constBase == both);
  EXPECT_TRUE(Orv::Ptr<Both>(new Both) != base);
  static_assert(!std::equality_comparable_with<Orv::Ptr<Both>, Orv::Ptr<Unrelated>>,
                "pointers to unrelated types do not compare");
}

TEST(String8, ValueOperations) {
  Orv::String8 s = Orv::format("Linecard%d", 3);
  EXPECT_EQ(s, "Linecard3");
  EXPECT_TRUE(s.contains("card"));
  EXPECT_EQ(s + "/x", "Linecard3/x");
  EXPECT_EQ(Orv::String8("a").hash(), Orv::String8("a").hash());
  EXPECT_NE(Orv::String8("a").hash(), Orv::String8("b").hash());
  EXPECT_LT(Orv::String8("a"), Orv::String8("b"));
}

class Watcher : public Orv::Dir::Notifiee {
 public:
  void onEntityPtr(const Orv::Name& n) override {
    seen.push_back(n.stringValue());
    if (onCall) onCall();
  }
  void onNotificationException(Orv::AttributeId id) override { failures.push_back(id); }
  std::vector<std::string> seen;
  std::vector<Orv::AttributeId> failures;
  std::function<void()> onCall;
};

Orv::Ptr<Watcher> watch(const Orv::Ptr<Orv::Dir>& d) {
  Orv::Ptr<Watcher> w = new Watcher;
  w->notifierIs(d);
  w->isRegisteredNotifieeIs(true);
  return w;
}

TEST(Dir, EntriesParentsVersionAndNotification) {
  Orv::Ptr<Orv::Dir> root = new Orv::Dir("root");
  Orv::Ptr<Watcher> w = watch(root);
  Orv::Ptr<Orv::Dir> child = new Orv::Dir("c");
  root->entityPtrIs("c", child);
  EXPECT_EQ(child->parent(), root.get());
  EXPECT_EQ(child->fullName(), "/root/c");
  EXPECT_EQ(root->subdir("c"), child);
  EXPECT_EQ(root->version(), 1u);
  root->entityPtrIs("c", child);  // unchanged: no notification, no version
  EXPECT_EQ(root->version(), 1u);
  Orv::Ptr<Orv::Entity> made = root->newEntity("d", "Orv::Dir");
  EXPECT_EQ(root->entityRef<Orv::Dir>("d"), made);
  EXPECT_EQ(root->entityPtrDel("c"), child);
  EXPECT_EQ(child->parent(), nullptr);
  root->entityPtrDel("absent");
  EXPECT_EQ(w->seen, (std::vector<std::string>{"c", "d", "c"}));
  EXPECT_THROW(root->newEntity("e", "No::Such"), Orv::RangeException);
  root->versionIs(0xffffffffu);
  EXPECT_EQ(root->version(), 0xffffffffu);
}

// An entity named after a key it learns late: the name is derived when first
// asked for, kept from then on, and asked for again while it is still empty.
class KeyNamed : public Orv::Entity {
 public:
  std::string key;
  mutable int derivations = 0;

 protected:
  Orv::Name orvDerivedName() const override {
    ++derivations;
    return key;
  }
};

TEST(Entity, NameIsGivenOrDerivedOnceWhenAskedFor) {
  Orv::Ptr<Orv::Dir> named = new Orv::Dir("a-name-too-long-for-any-inline-buffer");
  EXPECT_EQ(named->name(), "a-name-too-long-for-any-inline-buffer");
  Orv::Ptr<Orv::Dir> unnamed = new Orv::Dir("");
  EXPECT_EQ(unnamed->name(), "");
  unnamed->entityPtrIs("child", named);
  EXPECT_EQ(named->fullName(), "//a-name-too-long-for-any-inline-buffer");

  Orv::Ptr<KeyNamed> e = new KeyNamed;
  EXPECT_EQ(e->name(), "");  // nothing to derive from yet: not kept
  e->key = "Ethernet3/1";
  const Orv::Name& first = e->name();
  EXPECT_EQ(first, "Ethernet3/1");
  e->key = "Ethernet9/9";  // kept: the key no longer changes the name
  EXPECT_EQ(&e->name(), &first);
  EXPECT_EQ(e->name(), "Ethernet3/1");
  EXPECT_EQ(e->derivations, 2);
}

TEST(NotifierList, RegistrationIsIdempotentAndCounted) {
  Orv::Ptr<Orv::Dir> d = new Orv::Dir("d");
  Orv::Ptr<Watcher> w = watch(d);
  const auto& list = d->orvNotifiees();
  const std::uint32_t v = list.version();
  w->isRegisteredNotifieeIs(true);
  EXPECT_EQ(list.count(), 1u);
  EXPECT_EQ(list.version(), v);
  w->isRegisteredNotifieeIs(false);
  w->isRegisteredNotifieeIs(false);
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(list.version(), v + 1);
}

TEST(NotifierList, ActivationRemembersRegistration) {
  Orv::Ptr<Orv::Dir> d = new Orv::Dir("d");
  Orv::Ptr<Watcher> reg = watch(d);
  Orv::Ptr<Watcher> unreg = new Watcher;
  unreg->notifierIs(d);
  for (Watcher* w : {reg.get(), unreg.get()}) w->hasNotificationActiveIs(true);
  for (Watcher* w : {reg.get(), unreg.get()}) w->hasNotificationActiveIs(false);
  EXPECT_EQ(d->orvNotifiees().count(), 0u);
  for (Watcher* w : {reg.get(), unreg.get()}) w->hasNotificationActiveIs(true);
  EXPECT_TRUE(reg->isRegistered());
  EXPECT_FALSE(unreg->isRegistered());
  EXPECT_EQ(d->orvNotifiees().count(), 1u);
}

TEST(NotifierList, ThrowingNotifieeDoesNotStopTheOthers) {
  Orv::Ptr<Orv::Dir> d = new Orv::Dir("d");
  Orv::Ptr<Watcher> a = watch(d), b = watch(d);
  a->onCall = [] { throw std::runtime_error("boom"); };
  d->entityPtrIs("x", nullptr);
  EXPECT_EQ(a->failures, std::vector<Orv::AttributeId>{Orv::Dir::entityPtrAttrId});
  EXPECT_EQ(b->seen, std::vector<std::string>{"x"});
}

TEST(NotifierList, NotifieeDroppedDuringTheLoopIsSkipped) {
  Orv::Ptr<Orv::Dir> d = new Orv::Dir("d");
  Orv::Ptr<Watcher> a = watch(d), b = watch(d);
  Watcher* raw = b.get();
  int bCalls = 0;
  b->onCall = [&] { ++bCalls; };
  a->onCall = [&] {
    raw->isRegisteredNotifieeIs(false);
    b = nullptr;  // freed now, before its turn
  };
  d->entityPtrIs("x", nullptr);
  EXPECT_EQ(bCalls, 0);
  EXPECT_EQ(d->orvNotifiees().count(), 1u);
}

// A long list changed from inside the loop: one notifiee drops a later one, one throws, one drops
// the last reference to itself. Every other one is called once, in order.
TEST(NotifierList, LongListChangedDuringTheLoop) {
  Orv::Ptr<Orv::Dir> d = new Orv::Dir("d");
  std::vector<Orv::Ptr<Watcher>> w;
  std::vector<int> order;
  for (int i = 0; i < 40; ++i) {
    w.push_back(watch(d));
    w.back()->onCall = [&order, i] { order.push_back(i); };
  }
  w[0]->onCall = [&] {
    order.push_back(0);
    w[30]->isRegisteredNotifieeIs(false);
    w[30] = nullptr;
  };
  w[5]->onCall = [] { throw std::runtime_error("boom"); };
  Watcher* self = w[20].get();
  w[20]->onCall = [&] {
    order.push_back(20);
    self->isRegisteredNotifieeIs(false);
    w[20] = nullptr;  // the announcement keeps it alive until its call returns
  };
  Watcher* five = w[5].get();
  d->entityPtrIs("x", nullptr);
  std::vector<int> expected;
  for (int i = 0; i < 40; ++i)
    if (i != 5 && i != 30) expected.push_back(i);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(five->failures, std::vector<Orv::AttributeId>{Orv::Dir::entityPtrAttrId});
  EXPECT_EQ(d->orvNotifiees().count(), 38u);
}

// Announcements follow link order whichever members left: the head, one in
// the middle, the tail, all but one; and one that comes back goes last.
TEST(NotifierList, KeepsLinkOrderWhileMembersLeaveAndReturn) {
  struct Case {
    std::vector<int> leave;
    std::vector<int> expected;  // once they left and the first of them came back
  };
  for (const Case& c : {Case{{0}, {1, 2, 3, 0}}, Case{{2}, {0, 1, 3, 2}}, Case{{3}, {0, 1, 2, 3}},
                        Case{{0, 1, 3}, {2, 0}}, Case{{3, 2, 1, 0}, {3}}}) {
    Orv::Ptr<Orv::Dir> d = new Orv::Dir("d");
    std::vector<int> order;
    std::vector<Orv::Ptr<Watcher>> ws;
    for (int i = 0; i < 4; ++i) {
      ws.push_back(watch(d));
      ws.back()->onCall = [&order, i] { order.push_back(i); };
    }
    for (int i : c.leave) ws[i]->isRegisteredNotifieeIs(false);
    ws[c.leave.front()]->isRegisteredNotifieeIs(true);
    d->entityPtrIs("x", nullptr);
    EXPECT_EQ(order, c.expected);
    EXPECT_EQ(d->orvNotifiees().count(), c.expected.size());
  }
}

struct TypeA : Orv::NotifieeBase {
  int hits = 0;
};
struct TypeB : TypeA {};  // an A as well
struct TypeC : Orv::NotifieeBase {
  int hits = 0;
};

TEST(NotifierList, AnnouncesToTheNotifieesOfTheAnnouncedTypeOnly) {
  Orv::NotifierList list;
  Orv::Ptr<TypeA> a = new TypeA;
  Orv::Ptr<TypeB> b = new TypeB;
  Orv::Ptr<TypeC> c = new TypeC;
  for (Orv::NotifieeBase* n :
       {static_cast<Orv::NotifieeBase*>(a.get()), static_cast<Orv::NotifieeBase*>(b.get()),
        static_cast<Orv::NotifieeBase*>(c.get())})
    list.link(n);
  // Three types in turn, more than a notifiee remembers answers for.
  for (int round = 0; round < 3; ++round) {
    list.announce<TypeA>(1, [](TypeA& n) { n.hits += 1; });
    list.announce<TypeB>(2, [](TypeB& n) { n.hits += 10; });
    list.announce<TypeC>(3, [](TypeC& n) { n.hits += 100; });
  }
  EXPECT_EQ(a->hits, 3);
  EXPECT_EQ(b->hits, 33);
  EXPECT_EQ(c->hits, 300);
}

TEST(NotifierList, NotifieeHoldingTheLastReferenceToItsNotifierDiesCleanly) {
  Orv::Ptr<Watcher> w = watch(new Orv::Dir("d"));  // the only reference to d
  EXPECT_EQ(w->notifier()->orvNotifiees().count(), 1u);
  w = nullptr;  // leaves d's list before d goes (the sanitizer run checks the order)
}

TEST(NotifierList, RefusesANotifieeWithoutACountedReference) {
  Orv::Ptr<Orv::Dir> d = new Orv::Dir("d");
  Watcher* w = new Watcher;
  w->notifierIs(d);
  EXPECT_THROW(w->isRegisteredNotifieeIs(true), Orv::InternalException);
  EXPECT_FALSE(w->isRegistered()) << "the flag follows the list";
  Orv::Ptr<Watcher> own(w);  // freed by the pointer
}

TEST(Activity, DeliversLaterOncePerScheduleInOrder) {
  struct Deferred : Orv::NotifieeBase {
    int calls = 0;
    void handleNotification(Orv::ActivityConfig*) override { ++calls; }
  };
  Orv::Ptr<Orv::ActivityConfig> a = new Orv::ActivityConfig("a");
  Orv::Ptr<Deferred> n = new Deferred;
  a->schedule(n.get());
  a->schedule(n.get());
  EXPECT_EQ(a->pending(), 2u);
  EXPECT_EQ(n->calls, 0);
  EXPECT_TRUE(a->runOnce());
  EXPECT_EQ(n->calls, 1);
  EXPECT_EQ(a->run(), 1u);
  EXPECT_EQ(n->calls, 2);
}

// Taking the calls back: the old activity then delivers nothing to n.
TEST(Activity, UnscheduleTakesBackEveryCallOfOneNotifiee) {
  struct Deferred : Orv::NotifieeBase {
    int calls = 0;
    void handleNotification(Orv::ActivityConfig*) override { ++calls; }
  };
  Orv::Ptr<Orv::ActivityConfig> a = new Orv::ActivityConfig("a");
  Orv::Ptr<Deferred> n = new Deferred, m = new Deferred;
  for (Deferred* d : {n.get(), m.get(), n.get()}) a->schedule(d);
  EXPECT_EQ(n->references(), 3u);
  EXPECT_EQ(a->unschedule(n.get()), 2u);
  EXPECT_EQ(a->unschedule(n.get()), 0u);
  EXPECT_EQ(n->references(), 1u) << "the queue's references went with the calls";
  EXPECT_EQ(a->run(), 1u);
  EXPECT_EQ(n->calls, 0);
  EXPECT_EQ(m->calls, 1);
}

// Long queues that span many of the queue's blocks, drained in part,
// thinned by unschedule and refilled, against a plain model of the queue:
// every call is delivered once, in order, and the queue's references go.
TEST(Activity, LongQueuesKeepOrderAcrossDrainsUnschedulesAndRefills) {
  struct Logged : Orv::NotifieeBase {
    Logged(int id, std::vector<int>& log) : id(id), log(log) {}
    void handleNotification(Orv::ActivityConfig*) override { log.push_back(id); }
    int id;
    std::vector<int>& log;
  };
  struct Case {
    std::size_t queued, runFirst, refill;
  };
  // Lengths around the block size, and far beyond it; what runs before the
  // unschedule ends mid-block, on a block's end and past the queue's end.
  const Case cases[] = {{1, 0, 1},   {13, 2, 15},  {14, 14, 14}, {15, 7, 1},
                        {29, 28, 3}, {200, 0, 57}, {200, 99, 0}, {1000, 500, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.queued << " queued, " << c.runFirst << " run first");
    std::vector<int> log;
    std::vector<Orv::Ptr<Logged>> ns;
    for (int id = 0; id < 3; ++id) ns.push_back(new Logged(id, log));
    Orv::Ptr<Orv::ActivityConfig> a = new Orv::ActivityConfig("a");
    std::deque<int> model;
    const auto queue = [&](std::size_t count, std::size_t from) {
      for (std::size_t i = from; i < from + count; ++i) {
        const int id = static_cast<int>(i * 7 % 3);
        a->schedule(ns[id].get());
        model.push_back(id);
      }
    };
    queue(c.queued, 0);
    EXPECT_EQ(a->run(c.runFirst), std::min(c.runFirst, c.queued));
    for (std::size_t i = 0; i < c.runFirst && !model.empty(); ++i) model.pop_front();
    const auto ones = static_cast<std::size_t>(std::count(model.begin(), model.end(), 1));
    EXPECT_EQ(a->unschedule(ns[1].get()), ones);
    std::erase(model, 1);
    EXPECT_EQ(ns[1]->references(), 1u);
    queue(c.refill, c.queued);
    EXPECT_EQ(a->pending(), model.size());
    const std::size_t before = log.size();
    EXPECT_EQ(a->run(), model.size());
    EXPECT_EQ(std::vector<int>(log.begin() + static_cast<std::ptrdiff_t>(before), log.end()),
              std::vector<int>(model.begin(), model.end()));
    for (const auto& n : ns) EXPECT_EQ(n->references(), 1u);
  }
}

// A call that queues more calls while the queue crosses a block: they run
// after everything queued before them, in the same drain.
TEST(Activity, CallsQueuedDuringADeliveryRunLaterInTheSameDrain) {
  struct Chain : Orv::NotifieeBase {
    void handleNotification(Orv::ActivityConfig* a) override {
      order.push_back(calls++);
      if (calls % 5 == 0 && calls < 300)
        for (int i = 0; i < 9; ++i) a->schedule(this);
    }
    int calls = 0;
    std::vector<int> order;
  };
  Orv::Ptr<Orv::ActivityConfig> a = new Orv::ActivityConfig("a");
  Orv::Ptr<Chain> n = new Chain;
  for (int i = 0; i < 20; ++i) a->schedule(n.get());
  const std::size_t ran = a->run();
  EXPECT_EQ(ran, static_cast<std::size_t>(n->calls));
  EXPECT_GT(n->calls, 300);
  EXPECT_EQ(a->pending(), 0u);
  EXPECT_EQ(n->references(), 1u);
}

TEST(Assert, ChecksOnlyInAssertionBuilds) {
  int evaluated = 0;
  const auto check = [&](bool ok) {
    ORV_ASSERT((++evaluated, ok), Orv::String8("capacity ") + "4");
  };
  EXPECT_NO_THROW(check(true));
#if ORV_DEBUG_ASSERT
  EXPECT_EQ(evaluated, 1);
  try {
    check(false);
    FAIL() << "expected the internal exception";
  } catch (const Orv::InternalException& e) {
    const std::string what = e.what();
    EXPECT_EQ(what.rfind("assertion failed: (++evaluated, ok) (", 0), 0u) << what;
    EXPECT_NE(what.find("RuntimeTest.cpp:"), std::string::npos) << what;
    EXPECT_TRUE(what.ends_with("): capacity 4")) << what;
  }
#else
  EXPECT_NO_THROW(check(false));
  EXPECT_EQ(evaluated, 0) << "neither condition nor message is evaluated";
#endif
}

TEST(Trace, DisabledLevelDoesNotEvaluateItsText) {
  Orv::TraceHandle th("TestFacility", false);
  int evaluated = 0;
  auto expensive = [&] { return ++evaluated; };
  ORV_TRACE(th, 8, "f", expensive());
  EXPECT_EQ(evaluated, 0);
  {
    Orv::TraceCapture cap;
    ORV_TRACE(th, 8, "f", "n=" << expensive());
    EXPECT_TRUE(cap.has(8, "n=1", "TestFacility"));
  }
  Orv::traceConfigure("TestFacility=0,8");
  EXPECT_TRUE(th.enabled(8));
  EXPECT_FALSE(th.enabled(2));
  EXPECT_EQ(Orv::traceLevelMask("0-2,9"), 0x207u);
  EXPECT_THROW(Orv::traceConfigure("TestFacility"), Orv::RangeException);
  EXPECT_THROW(Orv::traceLevelMask("3-x"), Orv::RangeException);
  Orv::traceConfigure("TestFacility=none");
  EXPECT_FALSE(th.enabled(8));
}

// A host that checks facility names must know the runtime's own before it
// has traced anything.
TEST(Trace, RuntimeFacilityIsKnownBeforeItsFirstTrace) {
  const std::vector<std::string> known = Orv::traceFacilities();
  EXPECT_NE(std::find(known.begin(), known.end(), "Orv"), known.end());
  EXPECT_EQ(Orv::runtimeTraceHandle().facility().stringValue(), "Orv");
}

TEST(Exceptions, PointerText) {
  EXPECT_EQ(Orv::valueToStrepOfRawPtr(nullptr), "0x0");
  Orv::Ptr<Orv::Dir> d = new Orv::Dir("d");
  EXPECT_TRUE(Orv::valueToStrepOfRawPtr(d.get()).stringValue().starts_with("/d(0x"));
}

}  // namespace
