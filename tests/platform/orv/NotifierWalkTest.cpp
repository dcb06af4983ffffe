// An announcement walking a list that its own callbacks change: members that
// leave, die, move to another list or join while the walk runs, nested
// announcements, and a list that dies under its walk. The sanitizer run
// checks that nothing freed is touched.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Orv/Orv.h"

namespace {

// What the members of one test share: who was called, who failed with which
// id, how many died.
struct Record {
  std::vector<int> log;
  std::vector<std::pair<int, Orv::AttributeId>> failures;
  int dead = 0;
};

// A member that logs its calls and runs its action during each.
class Member : public Orv::NotifieeBase {
 public:
  Member(int id, Record* record) : id_(id), record_(record) {}
  void call() {
    record_->log.push_back(id_);
    if (action) action();
    ++callsReturned;  // touches this after the action: the sanitizer run checks it is alive
  }
  void onNotificationException(Orv::AttributeId id) override {
    record_->failures.emplace_back(id_, id);
  }

  int id_;
  Record* record_;
  std::function<void()> action;
  int callsReturned = 0;

 protected:
  ~Member() override { ++record_->dead; }
};

void announce(const Orv::NotifierList& list, Orv::AttributeId id = 7) {
  list.announce<Member>(id, [](Member& m) { m.call(); });
}

// Members 0 to n-1 linked in order into list.
struct Fixture : Record {
  explicit Fixture(int n) {
    for (int i = 0; i < n; ++i) {
      members.push_back(new Member(i, this));
      list.link(members.back().get());
    }
  }
  Member* raw(int i) { return members[static_cast<std::size_t>(i)].get(); }

  Orv::NotifierList list, other;
  std::vector<Orv::Ptr<Member>> members;
};

// What member 1 of 0..4 does to the list during its call, and who is called.
TEST(NotifierWalk, ChangesByACallbackDecideWhoIsCalledAfterwards) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> change;
    std::vector<int> called;
    int dead;
  };
  const std::vector<Case> cases = {
      {"unlinks a later one", [](Fixture& f) { f.list.unlink(f.raw(3)); }, {0, 1, 2, 4}, 0},
      {"unlinks an earlier one", [](Fixture& f) { f.list.unlink(f.raw(0)); }, {0, 1, 2, 3, 4}, 0},
      {"unlinks the next one", [](Fixture& f) { f.list.unlink(f.raw(2)); }, {0, 1, 3, 4}, 0},
      {"unlinks the tail", [](Fixture& f) { f.list.unlink(f.raw(4)); }, {0, 1, 2, 3}, 0},
      {"unlinks every later one",
       [](Fixture& f) {
         for (int i : {4, 2, 3}) f.list.unlink(f.raw(i));
       },
       {0, 1},
       0},
      {"destroys a later one", [](Fixture& f) { f.members[3] = nullptr; }, {0, 1, 2, 4}, 1},
      {"destroys the next one and the tail",
       [](Fixture& f) { f.members[2] = f.members[4] = nullptr; },
       {0, 1, 3},
       2},
      {"moves the next one to another list",
       [](Fixture& f) { f.other.link(f.raw(2)); },
       {0, 1, 3, 4},
       0},
      {"links a new one", [](Fixture& f) { f.list.link(f.raw(5)); }, {0, 1, 2, 3, 4}, 0},
      {"moves the tail behind a new one",
       [](Fixture& f) {
         f.list.unlink(f.raw(4));
         f.list.link(f.raw(5));
         f.list.link(f.raw(4));
       },
       {0, 1, 2, 3},
       0},
      {"unlinks itself and comes back",
       [](Fixture& f) {
         f.list.unlink(f.raw(1));
         f.list.link(f.raw(1));
       },
       {0, 1, 2, 3, 4},
       0},
  };
  for (const Case& c : cases) {
    Fixture f(5);
    f.members.push_back(new Member(5, &f));  // not linked yet
    f.raw(1)->action = [&] { c.change(f); };
    announce(f.list);
    EXPECT_EQ(f.log, c.called) << c.what;
    EXPECT_EQ(f.dead, c.dead) << c.what;
    f.raw(1)->action = nullptr;
    f.log.clear();
    announce(f.list);  // the list is whole: everyone still linked is called, in link order
    std::vector<int> linked;
    for (const Orv::Ptr<Member>& m : f.members)
      if (m && f.list.contains(m.get())) linked.push_back(m->id_);
    EXPECT_EQ(f.log.size(), linked.size()) << c.what;
    EXPECT_EQ(f.list.count(), linked.size()) << c.what;
  }
}

// The member being called loses its last reference during its own call: it
// stays alive until the call returns, its exception still reaches its own
// handler, and it is freed once the walk lets it go.
TEST(NotifierWalk, CalledMemberStaysAliveUntilItsCallReturns) {
  struct Case {
    const char* what;
    bool unlinkFirst;
    bool throwAfter;
  };
  for (const Case& c :
       {Case{"drops itself", false, false}, Case{"unlinks and drops itself", true, false},
        Case{"drops itself and throws", false, true},
        Case{"unlinks, drops itself and throws", true, true}}) {
    Fixture f(3);
    Member* self = f.raw(1);
    self->action = [&] {
      if (c.unlinkFirst) f.list.unlink(self);
      f.members[1] = nullptr;
      EXPECT_EQ(f.dead, 0) << c.what << ": freed during its call";
      if (c.throwAfter) throw std::runtime_error("boom");
    };
    announce(f.list, 9);
    EXPECT_EQ(f.log, (std::vector<int>{0, 1, 2})) << c.what;
    EXPECT_EQ(f.dead, 1) << c.what;
    using Failures = std::vector<std::pair<int, Orv::AttributeId>>;
    EXPECT_EQ(f.failures, (c.throwAfter ? Failures{{1, 9}} : Failures{})) << c.what;
    EXPECT_EQ(f.list.count(), 2u) << c.what;
  }
}

// A list of one member: what its call does to itself and to the list, who
// this announcement and the next one call, and that the member is freed only
// once its call returned. A sole member that is not of the announced type is
// not called.
TEST(NotifierWalk, SoleMemberIsCalledUnderTheSameGuarantees) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> change;
    bool throws;
    std::vector<int> called, calledNext;
    int dead;
  };
  const std::vector<Case> cases = {
      {"drops itself", [](Fixture& f) { f.members[0] = nullptr; }, false, {0}, {}, 1},
      {"unlinks and drops itself",
       [](Fixture& f) {
         f.list.unlink(f.raw(0));
         f.members[0] = nullptr;
       },
       false,
       {0},
       {},
       1},
      {"drops itself and throws", [](Fixture& f) { f.members[0] = nullptr; }, true, {0}, {}, 1},
      {"throws", [](Fixture&) {}, true, {0}, {0}, 0},
      {"links another", [](Fixture& f) { f.list.link(f.raw(1)); }, false, {0}, {0, 1}, 0},
      {"announces again",
       [](Fixture& f) {
         if (f.log.size() == 1) announce(f.list);
       },
       false,
       {0, 0},
       {0},
       0},
  };
  for (const Case& c : cases) {
    Fixture f(1);
    f.members.push_back(new Member(1, &f));  // not linked yet
    f.raw(0)->action = [&] {
      c.change(f);
      EXPECT_EQ(f.dead, 0) << c.what << ": freed during its call";
      if (c.throws) throw std::runtime_error("boom");
    };
    announce(f.list, 9);
    EXPECT_EQ(f.log, c.called) << c.what;
    EXPECT_EQ(f.dead, c.dead) << c.what;
    using Failures = std::vector<std::pair<int, Orv::AttributeId>>;
    EXPECT_EQ(f.failures, (c.throws ? Failures{{0, 9}} : Failures{})) << c.what;
    if (f.members[0]) f.raw(0)->action = nullptr;
    f.log.clear();
    announce(f.list);
    EXPECT_EQ(f.log, c.calledNext) << c.what;
  }

  class Other : public Orv::NotifieeBase {};
  Orv::NotifierList list;
  const Orv::Ptr<Other> other = new Other;
  list.link(other.get());
  int calls = 0;
  list.announce<Member>(7, [&](Member&) { ++calls; });
  EXPECT_EQ(calls, 0) << "a sole member of another type";
}

// A callback that announces again, on the same list or another: the inner
// walk's changes hold for the outer one, and a member that the inner walk
// drops while the outer one calls it lives until that call returned.
TEST(NotifierWalk, NestedAnnouncementsSeeEachOthersChanges) {
  Fixture f(4);
  f.members.push_back(new Member(10, &f));  // the other list's only member
  f.other.link(f.raw(4));
  bool nested = false, fired = false;
  f.raw(0)->action = [&] {
    if (nested) return;
    nested = true;
    announce(f.list);
  };
  f.raw(1)->action = [&] {
    if (fired) return;
    fired = true;
    announce(f.other);
  };
  f.raw(4)->action = [&] {
    f.list.unlink(f.raw(0));
    f.members[0] = nullptr;  // the outer walk still calls 0
    EXPECT_EQ(f.dead, 0);
  };
  f.raw(2)->action = [&] { f.members[3] = nullptr; };
  announce(f.list);
  // Outer: 0 (inner: 0 1 (10) 2), then 1 2; 3 was destroyed by 2 in the inner walk.
  EXPECT_EQ(f.log, (std::vector<int>{0, 0, 1, 10, 2, 1, 2}));
  EXPECT_EQ(f.dead, 2);
  EXPECT_EQ(f.list.count(), 2u);
}

// A callback releases the list itself, inside a nested walk: both walks end
// there, and the members still alive are linked nowhere.
// A notifiee told that it is of one type is still tested for the others: the
// told answer takes one of the two remembered types and leaves the other free.
TEST(NotifierWalk, ToldTypeAnswersOnlyForThatTypeAndItsBases) {
  struct Loud : Member {
    using Member::Member;
  };
  struct Other : Orv::NotifieeBase {
    int calls = 0;
  };
  Record r;
  Orv::NotifierList list;
  const Orv::Ptr<Loud> loud = new Loud(0, &r);
  const Orv::Ptr<Member> plain = new Member(1, &r);
  const Orv::Ptr<Other> other = new Other;
  Orv::NotifierList::knownAs<Loud>(*loud);
  Orv::NotifierList::knownAs<Other>(*other);
  for (Orv::NotifieeBase* n :
       {static_cast<Orv::NotifieeBase*>(loud.get()), static_cast<Orv::NotifieeBase*>(plain.get()),
        static_cast<Orv::NotifieeBase*>(other.get())})
    list.link(n);
  for (int round = 0; round < 2; ++round) {  // the second round reads the remembered answers
    list.announce<Loud>(1, [](Loud& m) { m.call(); });
    list.announce<Member>(2, [](Member& m) { m.call(); });
    list.announce<Other>(3, [](Other& o) { ++o.calls; });
  }
  EXPECT_EQ(r.log, (std::vector<int>{0, 0, 1, 0, 0, 1}));
  EXPECT_EQ(other->calls, 2);
}

TEST(NotifierWalk, ListDyingUnderItsWalksEndsThem) {
  Record r;
  auto list = std::make_unique<Orv::NotifierList>();
  const Orv::NotifierList* l = list.get();
  std::vector<Orv::Ptr<Member>> members;
  for (int i = 0; i < 3; ++i) {
    members.push_back(new Member(i, &r));
    list->link(members.back().get());
  }
  int depth = 0;
  members[1]->action = [&] {
    if (depth++ == 0)
      announce(*l);
    else
      list.reset();
  };
  announce(*l);
  EXPECT_EQ(r.log, (std::vector<int>{0, 1, 0, 1}));
  EXPECT_EQ(r.dead, 0);
  for (const Orv::Ptr<Member>& m : members) EXPECT_EQ(m->callsReturned, m->id_ < 2 ? 2 : 0);
}

// Random changes made from inside random, nested announcements on two lists,
// against a model: a walk calls, in link order, the members linked when it
// began that have not left since; a member loses its last reference only
// once no walk calls it any more.
class WalkModel : public Record {
 public:
  explicit WalkModel(unsigned seed) : rng_(seed) {}

  void run(int steps) {
    for (step_ = 0; step_ < steps && !::testing::Test::HasFailure(); ++step_) {
      if (pick(3) == 0)
        announceOn(pick(2));
      else
        act(pick(5));
    }
    EXPECT_EQ(failures.size(), thrown_) << where();
    for (int id = 0; id < static_cast<int>(members_.size()); ++id) {
      if (!alive(id)) continue;
      const int l = linkedIn(id);
      EXPECT_EQ(l >= 0 ? lists_[l].contains(raw_[id]) : false, l >= 0)
          << where() << " member " << id;
    }
  }

 private:
  struct Walk {
    int list;
    std::deque<int> pending;
  };

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::string where() const { return "step " + std::to_string(step_); }
  bool alive(int id) const { return raw_[id] != nullptr; }
  int linkedIn(int id) const {
    for (int l = 0; l < 2; ++l)
      for (int m : order_[l])
        if (m == id) return l;
    return -1;
  }
  // An alive member at random, or -1.
  int anyAlive() {
    std::vector<int> ids;
    for (int id = 0; id < static_cast<int>(raw_.size()); ++id)
      if (alive(id)) ids.push_back(id);
    return ids.empty() ? -1 : ids[static_cast<std::size_t>(pick(static_cast<int>(ids.size())))];
  }

  void modelUnlink(int id) {
    for (int l = 0; l < 2; ++l) std::erase(order_[l], id);
    for (Walk& w : walks_) std::erase(w.pending, id);
  }
  void died(int id) {
    raw_[id] = nullptr;
    modelUnlink(id);
  }

  // 0 new member, 1 unlink, 2 link or move, 3 drop, 4 nothing.
  void act(int what) {
    switch (what) {
      case 0: {
        if (raw_.size() >= 40) break;  // keeps the nested walks small
        const int id = static_cast<int>(raw_.size());
        members_.push_back(new Member(id, this));
        raw_.push_back(members_.back().get());
        calls_.push_back(0);
        members_.back()->action = [this, id] { onCall(id); };
        const int l = pick(2);
        lists_[l].link(raw_[id]);
        order_[l].push_back(id);
        break;
      }
      case 1: {
        const int id = anyAlive();
        if (id < 0) break;
        const int l = linkedIn(id);
        lists_[pick(2)].unlink(raw_[id]);  // the list it is not in changes nothing
        if (l >= 0 && lists_[l].contains(raw_[id]) == false) modelUnlink(id);
        break;
      }
      case 2: {
        const int id = anyAlive();
        if (id < 0) break;
        const int l = pick(2);
        if (linkedIn(id) == l) break;
        lists_[l].link(raw_[id]);
        modelUnlink(id);
        order_[l].push_back(id);
        break;
      }
      case 3: {
        const int id = anyAlive();
        if (id < 0 || !members_[static_cast<std::size_t>(id)]) break;
        members_[static_cast<std::size_t>(id)] = nullptr;
        if (calls_[static_cast<std::size_t>(id)] == 0) {
          ASSERT_EQ(dead, ++dead_) << where() << " member " << id << " not freed";
          died(id);
        } else {
          ASSERT_EQ(dead, dead_) << where() << " member " << id << " freed during its call";
        }
        break;
      }
      default:
        break;
    }
  }

  void announceOn(int l) {
    walks_.push_back({l, std::deque<int>(order_[l].begin(), order_[l].end())});
    announce(lists_[l], static_cast<Orv::AttributeId>(100 + l));
    EXPECT_TRUE(walks_.back().pending.empty()) << where() << ": a walk missed members";
    walks_.pop_back();
  }

  void onCall(int id) {
    Walk& w = walks_.back();
    ASSERT_FALSE(w.pending.empty()) << where() << ": called " << id << " beyond the walk";
    ASSERT_EQ(w.pending.front(), id) << where() << ": called out of turn";
    w.pending.pop_front();
    auto& calls = calls_[static_cast<std::size_t>(id)];
    ++calls;
    struct Leave {
      WalkModel& m;
      int id;
      ~Leave() {
        // The last walk calling a dropped member lets it go.
        if (--m.calls_[static_cast<std::size_t>(id)] == 0 &&
            !m.members_[static_cast<std::size_t>(id)] && m.raw_[id]) {
          ++m.dead_;
          m.died(id);
        }
      }
    } leave{*this, id};
    for (int n = pick(3); n > 0; --n) {
      const int what = pick(8);
      if (what == 6 && walks_.size() < 3) {
        announceOn(pick(2));
      } else if (what == 7) {
        ++thrown_;
        throw std::runtime_error("boom");
      } else {
        act(what % 5);
      }
    }
  }

  std::mt19937 rng_;
  int step_ = 0;
  Orv::NotifierList lists_[2];
  std::vector<Orv::Ptr<Member>> members_;  // null once dropped
  std::vector<Member*> raw_;               // null once freed
  std::vector<int> calls_;                 // walks calling each member now
  std::vector<int> order_[2];
  std::vector<Walk> walks_;
  std::size_t thrown_ = 0;
  int dead_ = 0;
};

TEST(NotifierWalk, RandomChangesDuringNestedWalksFollowTheModel) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    WalkModel m(seed);
    m.run(80);
    ASSERT_FALSE(::testing::Test::HasFailure()) << "seed " << seed;
  }
}

}  // namespace
