#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Orv/Dir.h"
#include "glue/Reactor.h"

namespace {

class Child : public Glue::Reactor {
 public:
  Child(const Orv::Ptr<Orv::Dir>& a, const Orv::Ptr<Orv::Dir>& b) : a_(a), b_(b) {}
  Orv::Ptr<Orv::Dir> a_, b_;
};

// A toy reactor: one watched directory, one keyed collection of children.
class Toy : public Glue::Reactor {
 public:
  class OrvIn : public Glue::KeyedInner<Toy, Orv::Dir::Notifiee, Orv::Name> {
   public:
    using KeyedInner::KeyedInner;
    void onEntityPtr(const Orv::Name& n) override { deliver(n); }

   private:
    void dispatch(Toy& t, const Orv::Name& n) override {
      t.handled.push_back(n.stringValue());
      if (t.log) t.log->push_back(t.tag + n.stringValue());
    }
  };

  explicit Toy(const Orv::Ptr<Orv::ActivityConfig>& a) : Reactor(a) {
    partIs(&in);
    partIs(&sm);
  }
  ~Toy() override { orvRetire(); }

  Orv::Ptr<Child> childIs(const Orv::String8& k, const Orv::Ptr<Orv::Dir>& a,
                          const Orv::Ptr<Orv::Dir>& b) {
    return sm.is(
        k, [&] { return Orv::Ptr<Child>(new Child(a, b)); },
        [&](Child& c) {
          return std::array{Glue::ArgCheck{"a", a.get(), c.a_.get()},
                            Glue::ArgCheck{"b", b.get(), c.b_.get()}};
        });
  }

  Glue::WatchedInput<OrvIn, Orv::Dir> in{this};
  Glue::InstantiatingMap<Orv::String8, Child> sm;
  std::vector<std::string> handled;
  std::vector<std::string>* log = nullptr;  // shared by several toys
  std::string tag;
};

// A toy activated as the creation functions of real reactors do.
Orv::Ptr<Toy> activeToy(const Orv::Ptr<Orv::ActivityConfig>& a) {
  Orv::Ptr<Toy> t = new Toy(a);
  t->hasNotificationActiveIs(true);
  return t;
}

// An active toy on activity a, watching d.
Orv::Ptr<Toy> toyOn(const Orv::Ptr<Orv::ActivityConfig>& a, const Orv::Ptr<Orv::Dir>& d) {
  Orv::Ptr<Toy> t = activeToy(a);
  t->in.is(d);
  return t;
}

TEST(WatchedInput, SetterKeepsRetargetsAndReplaces) {
  Orv::Ptr<Orv::Dir> d1 = new Orv::Dir("d1"), d2 = new Orv::Dir("d2");
  Orv::Ptr<Toy> t = activeToy(nullptr);
  t->in.is(d1);
  Toy::OrvIn* first = t->in.inner();
  t->in.is(d1);
  EXPECT_EQ(t->in.inner(), first);
  t->in.is(d2);  // re-targeted, same inner reactor
  EXPECT_EQ(t->in.inner(), first);
  EXPECT_EQ(d1->orvNotifiees().count(), 0u);
  EXPECT_EQ(d2->orvNotifiees().count(), 1u);

  Orv::Ptr<Toy::OrvIn> old = t->in.inner();
  t->in.is(nullptr);
  t->in.is(d2);
  EXPECT_NE(t->in.inner(), old.get());
  EXPECT_TRUE(old->orvMarkedForDeletion());
  EXPECT_EQ(old->owner(), nullptr);
  d2->entityPtrIs("x", nullptr);
  EXPECT_EQ(t->handled, std::vector<std::string>{"x"});  // only the new inner reactor

  EXPECT_EQ(t->in.del(), d2);
  EXPECT_EQ(t->in.del(), nullptr);
  EXPECT_EQ(d2->orvNotifiees().count(), 0u);
}

TEST(KeyedInner, DefersThroughTheActivityAndCoalesces) {
  Orv::Ptr<Orv::ActivityConfig> a = new Orv::ActivityConfig;
  Orv::Ptr<Orv::Dir> d = new Orv::Dir("d");
  Orv::Ptr<Toy> t = toyOn(a, d);
  d->entityPtrIs("x", nullptr);
  d->entityPtrIs("y", nullptr);
  d->entityPtrDel("x");  // x queued again before delivery
  EXPECT_TRUE(t->handled.empty());
  EXPECT_EQ(a->runOnce(), true);
  EXPECT_EQ(t->handled, std::vector<std::string>{"x"});  // one key per call
  a->run();
  EXPECT_EQ(t->handled, (std::vector<std::string>{"x", "y"}));
}

// Deliveries follow the order in which keys first changed, across reactors.
TEST(KeyedInner, DeliveriesKeepTheOrderOfChangesAcrossReactors) {
  Orv::Ptr<Orv::ActivityConfig> a = new Orv::ActivityConfig;
  Orv::Ptr<Orv::Dir> configs = new Orv::Dir("configs"), statuses = new Orv::Dir("statuses");
  std::vector<std::string> log;
  Orv::Ptr<Toy> c = activeToy(a), s = activeToy(a);
  c->in.is(configs);
  s->in.is(statuses);
  c->log = s->log = &log;
  c->tag = "c:";
  s->tag = "s:";
  statuses->entityPtrIs("Linecard3", nullptr);
  statuses->entityPtrIs("Linecard4", nullptr);
  configs->entityPtrIs("Linecard5", nullptr);
  statuses->entityPtrIs("Linecard5", nullptr);
  a->run();
  EXPECT_EQ(log,
            (std::vector<std::string>{"s:Linecard3", "s:Linecard4", "c:Linecard5", "s:Linecard5"}));
}

TEST(KeyedInner, NothingReachesADeadOwner) {
  Orv::Ptr<Orv::ActivityConfig> a = new Orv::ActivityConfig;
  Orv::Ptr<Orv::Dir> d = new Orv::Dir("d");
  Orv::Ptr<Toy> t = toyOn(a, d);
  d->entityPtrIs("x", nullptr);  // queued on the activity, which holds the inner reactor
  EXPECT_EQ(a->pending(), 1u);
  t = nullptr;  // owner gone: its inner reactor's calls are taken back
  EXPECT_EQ(a->pending(), 0u);
  d->entityPtrIs("y", nullptr);
  EXPECT_EQ(a->run(), 0u);
}

// A kept reactor handed another activity: the new one delivers every key that
// was pending and every later one, coalesced; the old one delivers nothing.
TEST(KeyedInner, HandOverMovesPendingKeysToTheNewActivity) {
  Orv::Ptr<Orv::ActivityConfig> a1 = new Orv::ActivityConfig("a1"),
                                a2 = new Orv::ActivityConfig("a2");
  Orv::Ptr<Orv::Dir> d = new Orv::Dir("d");
  Orv::Ptr<Toy> t = activeToy(a1), other = activeToy(a1);
  t->in.is(d);
  other->in.is(new Orv::Dir("o"));
  other->in.get()->entityPtrIs("o", nullptr);  // a1 keeps what is not handed over
  d->entityPtrIs("x", nullptr);
  d->entityPtrIs("y", nullptr);
  t->orvFwkActivityIs(a2);
  EXPECT_EQ(a1->pending(), 1u);
  d->entityPtrIs("x", nullptr);  // still pending: keeps its place
  d->entityPtrIs("z", nullptr);
  a1->run();
  EXPECT_TRUE(t->handled.empty()) << "the old activity delivers nothing of the handed-over reactor";
  EXPECT_EQ(other->handled, std::vector<std::string>{"o"});
  EXPECT_EQ(a2->run(), 3u);
  EXPECT_EQ(t->handled, (std::vector<std::string>{"x", "y", "z"}));

  // Handed back and forth before either runs, then to none: delivered at once.
  d->entityPtrIs("p", nullptr);
  t->orvFwkActivityIs(a1);
  t->orvFwkActivityIs(a2);
  d->entityPtrIs("q", nullptr);
  EXPECT_EQ(a1->pending(), 0u);
  t->orvFwkActivityIs(nullptr);
  EXPECT_EQ(a2->pending(), 0u);
  EXPECT_EQ(t->handled, (std::vector<std::string>{"x", "y", "z", "p", "q"}));
  d->entityPtrIs("r", nullptr);
  EXPECT_EQ(t->handled.back(), "r") << "no activity: handled inside the change";
}

// A deactivated or zombie reactor handles nothing delivered later; keys that
// were pending are kept and handled once it is switched back on. A key that
// still reaches a deactivated one is kept too; a zombie ignores it.
TEST(KeyedInner, SwitchedOffHandlesNothingAndKeepsPendingKeys) {
  struct Case {
    const char* what;
    void (*off)(Toy&);
    void (*on)(Toy&);
    std::vector<std::string> onActivity, withoutActivity;  // handled once back on
  };
  const Case cases[] = {
      {"deactivated",
       [](Toy& t) { t.hasNotificationActiveIs(false); },
       [](Toy& t) { t.hasNotificationActiveIs(true); },
       {"x", "y"},
       {"y"}},
      {"zombie",
       [](Toy& t) { t.orvDoZombieReactors(true); },
       [](Toy& t) { t.orvDoZombieReactors(false); },
       {"x"},
       {}},
  };
  for (const Orv::Ptr<Orv::ActivityConfig>& a :
       {Orv::Ptr<Orv::ActivityConfig>(new Orv::ActivityConfig), Orv::Ptr<Orv::ActivityConfig>()}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + (a ? " on an activity" : " without one");
      Orv::Ptr<Orv::Dir> d = new Orv::Dir("d");
      Orv::Ptr<Toy> t = toyOn(a, d);
      if (a) d->entityPtrIs("x", nullptr);
      c.off(*t);
      // A call that reaches the switched-off reactor directly, as from a
      // caller holding its inner reactor: nothing handles it now.
      t->in.inner()->onEntityPtr("y");
      if (a) a->run();
      EXPECT_TRUE(t->handled.empty()) << what;
      c.on(*t);
      if (a) a->run();
      EXPECT_EQ(t->handled, a ? c.onActivity : c.withoutActivity) << what;
      d->entityPtrIs("z", nullptr);
      if (a) a->run();
      EXPECT_EQ(t->handled.back(), "z") << what;
    }
  }
}

// Moving a key to the back while the reactor is switched off owes the
// activity nothing, so the place it gave up must not stay behind: retried
// keys that never come back would otherwise grow the queue without bound.
TEST(KeyedInner, KeysRequeuedWhileSwitchedOffKeepOnePlaceEach) {
  Orv::Ptr<Orv::ActivityConfig> a = new Orv::ActivityConfig;
  Orv::Ptr<Orv::Dir> d = new Orv::Dir("d");
  Orv::Ptr<Toy> t = toyOn(a, d);
  d->entityPtrIs("w", nullptr);
  t->hasNotificationActiveIs(false);
  for (int i = 0; i < 1000; ++i)
    for (const char* k : {"x", "y"}) EXPECT_TRUE(t->in.inner()->redeliver(k));
  t->hasNotificationActiveIs(true);
  EXPECT_EQ(a->pending(), 3u) << "one call per queued key";
  a->run();
  EXPECT_EQ(t->handled, (std::vector<std::string>{"w", "x", "y"}));
  // Switched on, each move to the back owes a call of its own, and the
  // place given up yields nothing when its turn comes.
  for (const char* k : {"x", "y", "x"}) EXPECT_TRUE(t->in.inner()->redeliver(k));
  EXPECT_EQ(a->pending(), 3u);
  a->run();
  EXPECT_EQ(t->handled, (std::vector<std::string>{"w", "x", "y", "y", "x"}));
}

// A key whose copies fail on demand: a queue that cannot take a key's new
// place keeps the old one.
struct FragileKey {
  static inline bool failCopies = false;
  int n = 0;
  FragileKey() = default;
  explicit FragileKey(int v) : n(v) {}
  FragileKey(const FragileKey& o) : n(o.n) { check(); }
  FragileKey& operator=(const FragileKey& o) {
    check();
    n = o.n;
    return *this;
  }
  FragileKey(FragileKey&&) noexcept = default;
  FragileKey& operator=(FragileKey&&) noexcept = default;
  static void check() {
    if (failCopies) throw std::runtime_error("copy failed");
  }
  std::uint32_t hash() const noexcept { return std::uint32_t(n) * 2654435761u; }
  bool operator==(const FragileKey& o) const noexcept { return n == o.n; }
};

TEST(PendingKeys, AFailedMoveToTheBackKeepsTheKeysPlace) {
  Glue::PendingKeys<FragileKey> q;
  for (int k = 1; k <= 3; ++k) q.push(FragileKey(k));
  FragileKey::failCopies = true;
  EXPECT_THROW(q.pushBack(FragileKey(2)), std::runtime_error);
  FragileKey::failCopies = false;
  ASSERT_EQ(q.places(), 3u);
  std::vector<int> order;
  while (!q.empty())
    if (auto k = q.pop()) order.push_back(k->n);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// A burst past 2^15 and past 2^16 places: the index moves from narrow to
// wide slots as the ring grows, and places beyond 16 bits are still found,
// moved to the back and popped in order.
TEST(PendingKeys, KeepsOrderThroughABurstPastSixteenBitPlaces) {
  Glue::PendingKeys<FragileKey> q;
  constexpr int kKeys = 70000;
  for (int k = 0; k < kKeys; ++k) ASSERT_TRUE(q.push(FragileKey(k))) << k;
  for (const int k : {0, 32767, 32768, 65535, 65536, kKeys - 1}) {
    EXPECT_FALSE(q.push(FragileKey(k))) << k;
    q.pushBack(FragileKey(k));
  }
  std::vector<int> live;
  std::size_t given = 0;
  while (!q.empty()) {
    if (auto k = q.pop())
      live.push_back(k->n);
    else
      ++given;
  }
  EXPECT_EQ(given, 6u);
  std::vector<int> expected;
  for (int k = 0; k < kKeys; ++k)
    if (k != 0 && k != 32767 && k != 32768 && k != 65535 && k != 65536 && k != kKeys - 1)
      expected.push_back(k);
  for (const int k : {0, 32767, 32768, 65535, 65536, kKeys - 1}) expected.push_back(k);
  EXPECT_EQ(live, expected);

  // Drained, the queue let its ring go; a later burst that outgrows the few
  // places it keeps takes the old size in one step, wide index and all.
  for (int k = 0; k < 200; ++k) ASSERT_TRUE(q.push(FragileKey(k))) << k;
  EXPECT_FALSE(q.push(FragileKey(100)));
  q.pushBack(FragileKey(3));
  live.clear();
  while (!q.empty())
    if (auto k = q.pop()) live.push_back(k->n);
  expected.clear();
  for (int k = 0; k < 200; ++k)
    if (k != 3) expected.push_back(k);
  expected.push_back(3);
  EXPECT_EQ(live, expected);
}

// The queue against a plain model (a list of places, each live or given up),
// over random pushes, moves to the back and pops on few keys, so that the ring
// wraps, grows with given-up places in it, and the index shifts entries back
// after removals across long probe runs.
TEST(PendingKeys, MatchesAListOfPlacesThroughWrapsAndGrowth) {
  struct Model {
    std::deque<std::pair<int, bool>> places;  // key, live
    bool queued(int k) const {
      for (const auto& [key, live] : places)
        if (live && key == k) return true;
      return false;
    }
  };
  Glue::PendingKeys<Orv::Name> q;
  Model m;
  std::mt19937 rng(7);
  std::mt19937 dropRng(11);
  for (int step = 0; step < 20000; ++step) {
    // Even phases fill (each larger than the last), odd ones drain.
    const int phase = step / 2000;
    const bool filling = phase % 2 == 0;
    const int keys = 3 + phase * 7;
    const int k = static_cast<int>(rng() % static_cast<unsigned>(keys));
    const Orv::Name name(std::to_string(k));
    const int op = static_cast<int>(rng() % 10);
    if (op < (filling ? 4 : 2)) {
      const bool fresh = !m.queued(k);
      ASSERT_EQ(q.push(name), fresh) << "step " << step;
      if (fresh) m.places.push_back({k, true});
    } else if (op < (filling ? 7 : 3)) {
      q.pushBack(name);
      for (auto& p : m.places)
        if (p.first == k) p.second = false;
      m.places.push_back({k, true});
    } else if (!m.places.empty()) {
      const auto [key, live] = m.places.front();
      m.places.pop_front();
      const std::optional<Orv::Name> got = q.pop();
      ASSERT_EQ(got.has_value(), live) << "step " << step;
      if (live) {
        ASSERT_EQ(got->stringValue(), std::to_string(key)) << "step " << step;
      }
    }
    // Now and then the given-up places are dropped, as a queue that owes no
    // calls does (a generator of its own keeps the sequence above).
    if (dropRng() % 97 == 0) {
      q.dropGivenUp();
      std::erase_if(m.places, [](const auto& p) { return !p.second; });
    }
    ASSERT_EQ(q.places(), m.places.size()) << "step " << step;
  }
  while (!m.places.empty()) {
    const auto [key, live] = m.places.front();
    m.places.pop_front();
    const std::optional<Orv::Name> got = q.pop();
    ASSERT_EQ(got.has_value(), live);
    if (live) {
      EXPECT_EQ(got->stringValue(), std::to_string(key));
    }
  }
  EXPECT_TRUE(q.empty());
  EXPECT_TRUE(q.push("0")) << "a drained queue takes keys again";
}

TEST(Reactor, ActivityAndActivationReachTheParts) {
  Orv::Ptr<Orv::ActivityConfig> a1 = new Orv::ActivityConfig, a2 = new Orv::ActivityConfig;
  Orv::Ptr<Orv::Dir> d = new Orv::Dir("d");
  Orv::Ptr<Toy> t = new Toy(a1);
  t->in.is(d);
  auto c = t->childIs("k", d, d);
  t->hasNotificationActiveIs(true);
  EXPECT_TRUE(c->isActive());
  t->orvFwkActivityIs(a2);
  EXPECT_EQ(t->in.inner()->orvFwkActivity(), a2.get());
  t->hasNotificationActiveIs(false);
  EXPECT_FALSE(c->isActive());
  EXPECT_EQ(d->orvNotifiees().count(), 0u);
  t->hasNotificationActiveIs(true);
  EXPECT_EQ(d->orvNotifiees().count(), 1u);

  // An input created while the reactor is inactive is active (as every new
  // inner reactor is); a repeated deactivation still reaches it.
  t->hasNotificationActiveIs(false);
  Orv::Ptr<Orv::Dir> d2 = new Orv::Dir("d2");
  t->in.is(nullptr);
  t->in.is(d2);
  EXPECT_EQ(d2->orvNotifiees().count(), 1u);
  t->hasNotificationActiveIs(false);
  EXPECT_EQ(d2->orvNotifiees().count(), 0u);
  // Re-targeting an inactive inner reactor keeps it out of the new list.
  Orv::Ptr<Orv::Dir> d3 = new Orv::Dir("d3");
  t->in.is(d3);
  EXPECT_EQ(d3->orvNotifiees().count(), 0u);
  t->hasNotificationActiveIs(true);
  EXPECT_EQ(d3->orvNotifiees().count(), 1u);
}

// The part array is fixed: a fifth part is a programmer error that the
// assertion build catches.
TEST(Reactor, AFifthPartIsRefusedInAssertionBuilds) {
#if ORV_DEBUG_ASSERT
  struct Crowded : Glue::Reactor {
    Crowded() {
      for (Glue::InstantiatingMap<Orv::String8, Child>& m : maps) partIs(&m);
    }
    std::array<Glue::InstantiatingMap<Orv::String8, Child>, 5> maps;
  };
  EXPECT_THROW(Orv::Ptr<Crowded>(new Crowded), Orv::InternalException);
#else
  GTEST_SKIP() << "assertions are off in this build";
#endif
}

TEST(InstantiatingMap, KeepsIdenticalAndRefusesDifferentArguments) {
  Orv::Ptr<Orv::Dir> d1 = new Orv::Dir("d1"), d2 = new Orv::Dir("d2");
  Orv::Ptr<Toy> t = new Toy(nullptr);
  auto c = t->childIs("k", d1, d1);
  EXPECT_TRUE(c->isActive());
  EXPECT_EQ(t->childIs("k", d1, d1), c);
  try {
    t->childIs("k", d1, d2);
    FAIL() << "expected the name-in-use exception";
  } catch (const Orv::NameInUseException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Reinstantiating the pointer interface where constructor parameter attribute _b "
              "has a different value of " +
                  Orv::valueToStrepOfRawPtr(d2.get()).stringValue() +
                  " than the current value of " +
                  Orv::valueToStrepOfRawPtr(d1.get()).stringValue() + " not allowed");
  }
  EXPECT_EQ(t->sm.find("k"), c);
  EXPECT_EQ(t->sm.del("k"), c);
  EXPECT_EQ(t->sm.del("k"), nullptr);
}

TEST(Children, InstantiateAndRemoveSingleChild) {
  Orv::Ptr<Orv::Dir> parent = new Orv::Dir("p");
  Orv::Ptr<Orv::Dir> slot;
  auto c = Glue::instantiateChild(slot, parent.get(), 258,
                                  [] { return Orv::Ptr<Orv::Dir>(new Orv::Dir("c")); });
  EXPECT_EQ(c->parent(), parent.get());
  EXPECT_EQ(c->parentAttrId(), 258u);
  EXPECT_THROW(Glue::instantiateChild(slot, parent.get(), 258, [] { return Orv::Ptr<Orv::Dir>(); }),
               Orv::RangeException);
  EXPECT_EQ(c->parent(), nullptr);
  EXPECT_FALSE(slot);
  EXPECT_EQ(Glue::removeChild(slot), nullptr);
}

}  // namespace
