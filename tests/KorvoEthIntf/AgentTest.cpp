/*
 * Builds agents through agentFactory and checks what they own: the Ethernet directory and the
 * reactor attributes, with the rules for keeping, replacing and removing them. Keeping and
 * replacing are told apart by comparing returned pointers, since a kept object is the same one and
 * a replacement is not. Dirs supplies the arguments for the reactor setters, and
 * expectKeepThenReplace runs one keep-and-replace sequence for four of them. EthDirWatcher listens
 * to the directory and counts its announcements. No activity is run here, so the tests cover which
 * reactor is in place and whether it is active, not what it delivers.
 */
#include <gtest/gtest.h>

#include "KorvoEthIntf/Agent.h"
#include "KorvoEthIntf/Catalogue.h"
#include "glue/ArgsMatch.h"

namespace {

using namespace KorvoEthIntf;
template <class T>
using P = Orv::Ptr<T>;
// The ids are looked up by attribute name at compile time. The tests compare them with
// parentAttrId and with the ids handed to onNotificationException.
constexpr Orv::AttributeId kAllEthDir = Glue::attrId<Agent>("allEthDir");
constexpr Orv::AttributeId kConfig = Glue::attrId<AllEthDir>("config");
constexpr Orv::AttributeId kStatus = Glue::attrId<AllEthDir>("status");

TEST(AgentFactory, CreatesTheEthDirectory) {
  P<Agent> agent = agentFactory("x");
  EXPECT_EQ(agent->name(), "x");
  EXPECT_EQ(agent->parent(), nullptr);
  const auto& eth = agent->allEthDir();
  ASSERT_TRUE(eth);
  EXPECT_EQ(eth->name(), "eth");
  EXPECT_EQ(eth->parent(), agent.get());
  EXPECT_EQ(eth->parentAttrId(), kAllEthDir);
  // The directory passes its own name on to its config and status children, and each child records
  // which attribute of the parent holds it.
  EXPECT_EQ(eth->config()->name(), "eth");
  EXPECT_EQ(eth->config()->parent(), eth.get());
  EXPECT_EQ(eth->config()->parentAttrId(), kConfig);
  EXPECT_EQ(eth->status()->name(), "eth");
  EXPECT_EQ(eth->status()->parentAttrId(), kStatus);
  // The disjunction is false only if all six reactor attributes are empty: a new agent has its
  // directory but no reactor until a setter is called.
  EXPECT_FALSE(agent->allEthReactor() || agent->ethConfigReactor() ||
               agent->ethPhyInfStatusSliceDirReactor() || agent->ethPhyInfConfigSliceDirReactor() ||
               agent->ethOperStatusReactor() || agent->allIntfCounterReactor());
  EXPECT_EQ(agent->attributeString(Glue::attrId<Agent>("ethOperStatusReactor")),
            "ethOperStatusReactor");
  // An id that belongs to no attribute gives a fixed text instead of failing.
  EXPECT_EQ(agent->attributeString(9999), "unknown");
  EXPECT_EQ(eth->attributeString(kStatus), "status");
}

TEST(AgentEthDir, SameNameKeepsOtherNameReplaces) {
  P<Agent> agent = agentFactory("x");
  // An owning copy, not a reference: the replaced directory must outlive its removal from the
  // agent so that its parent can be checked below.
  P<AllEthDir> eth = agent->allEthDir();
  EXPECT_EQ(agent->allEthDirIs("eth"), eth);
  P<AllEthDir> other = agent->allEthDirIs("other");
  EXPECT_NE(other, eth);
  EXPECT_EQ(eth->parent(), nullptr);
  EXPECT_EQ(other->config()->name(), "other");
  EXPECT_EQ(other->status()->name(), "other");
  // Removal hands back the detached directory, and a second removal finds nothing and returns
  // null.
  EXPECT_EQ(agent->allEthDirDel(), other);
  EXPECT_EQ(other->parent(), nullptr);
  EXPECT_EQ(agent->allEthDirDel(), nullptr);
}

// Counts the directory's announcements. With fail set, onConfig throws after counting, and the
// exception comes back to this same watcher through onNotificationException with the id of the
// attribute being announced.
struct EthDirWatcher : AllEthDir::Notifiee {
  void onConfig() override {
    ++configs;
    if (fail) throw std::runtime_error("watcher failed");
  }
  void onStatus() override { ++statuses; }
  void onNotificationException(Orv::AttributeId id) override { failures.push_back(id); }
  int configs = 0, statuses = 0;
  bool fail = false;
  std::vector<Orv::AttributeId> failures;
};

TEST(AgentEthDir, NotifiesReplacementsAndRemovals) {
  P<AllEthDir> dir = new AllEthDir("eth");
  // The failing watcher is registered first. The good one must still get its notification, so one
  // watcher's exception may not end the delivery to the others.
  P<EthDirWatcher> bad = new EthDirWatcher, good = new EthDirWatcher;
  bad->fail = true;
  for (auto& w : {bad, good}) {
    w->notifierIs(dir);
    w->isRegisteredNotifieeIs(true);
  }
  dir->configIs("eth");  // same name: nothing
  EXPECT_EQ(good->configs, 0);
  dir->configIs("eth2");
  dir->statusDel();
  dir->statusDel();  // empty: nothing
  EXPECT_EQ(good->configs, 1);
  EXPECT_EQ(good->statuses, 1);
  // Exactly one entry: the same-name configIs announced nothing, the change to eth2 threw once,
  // and onStatus does not throw.
  EXPECT_EQ(bad->failures, std::vector<Orv::AttributeId>{kConfig});
}

// A watcher pointed at the agent (which announces nothing) instead of its
// directory has no notifier: it joins no list and has no name. Moving it from
// its directory to a foreign object takes it out of the directory's list.
TEST(AgentEthDir, ForeignNotifierCountsAsNone) {
  P<Agent> agent = agentFactory("agent");
  P<AllEthDir> dir = agent->allEthDir();
  P<EthDirWatcher> w = new EthDirWatcher;
  // Registration is asked for before there is a notifier. The request is remembered, which is why
  // the later notifierIs(dir) alone puts the watcher in the directory's list.
  w->isRegisteredNotifieeIs(true);
  // The first round goes from no notifier to the agent, the second from the directory to its
  // config child. So both an initial foreign notifier and a move away from a good one are covered.
  for (const P<const Orv::Entity>& foreign :
       {P<const Orv::Entity>(agent), P<const Orv::Entity>(dir->config())}) {
    w->notifierIs(foreign);
    EXPECT_EQ(w->notifier(), nullptr) << foreign->name();
    EXPECT_EQ(w->name(), Orv::Name()) << foreign->name();
    EXPECT_EQ(foreign->orvNotifiees().count(), 0u) << foreign->name();

    w->notifierIs(dir);
    EXPECT_EQ(w->notifier(), dir.get());
    EXPECT_EQ(w->name(), Orv::Name("eth"));
    EXPECT_EQ(dir->orvNotifiees().count(), 1u);
  }
  // This last move must also end delivery: the config change that follows is real, yet the count
  // stays at 0.
  w->notifierIs(agent);
  EXPECT_EQ(dir->orvNotifiees().count(), 0u);
  dir->configIs("eth2");
  EXPECT_EQ(w->configs, 0);
}

// The directories a fully wired agent is handed.
struct Dirs {
  // Two activities, so that a test can change the activity while leaving the compared arguments
  // alone.
  P<Orv::ActivityConfig> a1 = new Orv::ActivityConfig("a1"), a2 = new Orv::ActivityConfig("a2");
  P<Orv::Dir> statusSlice = new Orv::Dir("status"), configSlice = new Orv::Dir("config"),
              counterSlice = new Orv::Dir("counter"), other = new Orv::Dir("other");
  P<Interface::AllEthPhyIntfStatusDir> allStatus = new Interface::AllEthPhyIntfStatusDir;
  // The members ending in 2 are second objects of the same type, passed as the changed argument.
  // This one is built just like allStatus and is just as empty, yet it counts as a change, because
  // arguments are compared by object and not by content.
  P<Interface::AllEthPhyIntfStatusDir> allStatus2 = new Interface::AllEthPhyIntfStatusDir;
  P<Interface::AllEthPhyIntfConfigDir> allConfig = new Interface::AllEthPhyIntfConfigDir;
  P<Interface::AllEthPhyIntfConfigDir> allConfig2 = new Interface::AllEthPhyIntfConfigDir;
  P<Interface::EthPhyIntfStatusLocalDir> local = new Interface::EthPhyIntfStatusLocalDir;
  P<Interface::EthIntfStatusDir> ethStatus = new Interface::EthIntfStatusDir("s"),
                                 ethStatus2 = new Interface::EthIntfStatusDir("s2");
  P<Interface::EthIntfConfigDir> ethConfig = new Interface::EthIntfConfigDir("c"),
                                 ethConfig2 = new Interface::EthIntfConfigDir("c2");
  P<Interface::AllIntfStatusDir> allIntfStatus = new Interface::AllIntfStatusDir;
  P<Interface::AllIntfConfigDir> allIntfConfig = new Interface::AllIntfConfigDir;
  P<Interface::EthIntfStatusLocalDir> ethLocal = new Interface::EthIntfStatusLocalDir;
  P<Interface::AllIntfStatusLocalDir> allLocal = new Interface::AllIntfStatusLocalDir;
  P<Interface::AllEthIntfCounterPtrDir> counterPtr = new Interface::AllEthIntfCounterPtrDir,
                                        counterPtr2 = new Interface::AllEthIntfCounterPtrDir;
};

// Same arguments keep the reactor (a new activity is taken over in place);
// another compared argument replaces it, and the old one is no longer held.
template <class Is, class R>
void expectKeepThenReplace(Is is, const P<Orv::ActivityConfig>& a1,
                           const P<Orv::ActivityConfig>& a2, const char* what) {
  // The callable takes the activity and a flag that says whether one compared argument is swapped.
  // The agent must hold no such reactor yet, or the first call might not create one.
  P<R> first = is(a1, false);
  EXPECT_TRUE(first->isActive()) << what;
  EXPECT_EQ(is(a1, false), first) << what;
  EXPECT_EQ(is(a2, false), first) << what;
  EXPECT_EQ(first->orvFwkActivity(), a2) << what;
  // The activity stays a2 here, so the swapped argument is the sole reason for the replacement.
  P<R> second = is(a2, true);
  EXPECT_NE(second, first) << what;
  EXPECT_TRUE(second->isActive()) << what;
  // The one remaining reference is the variable first. A higher count would mean that the agent or
  // an activity still held on to the replaced reactor.
  EXPECT_EQ(first->references(), 1u) << what << ": only the test holds the replaced reactor";
}

TEST(AgentReactors, KeepOrReplaceByTheComparedArguments) {
  Dirs d;
  P<Agent> agent = agentFactory("x");
  {
    auto is = [&](const P<Orv::ActivityConfig>& a, bool changed) {
      return agent->allEthReactorIs(a, changed ? d.ethConfig2 : d.ethConfig, d.ethStatus);
    };
    // R appears only in the function body and so cannot be deduced. Since it follows Is in the
    // parameter list, the lambda's type has to be spelled out as well.
    expectKeepThenReplace<decltype(is), AllEthReactor>(is, d.a1, d.a2, "allEthReactor");
  }
  {
    auto is = [&](const P<Orv::ActivityConfig>& a, bool changed) {
      return agent->ethPhyInfConfigSliceDirReactorIs(a, changed ? d.other : d.configSlice,
                                                     d.allConfig);
    };
    expectKeepThenReplace<decltype(is), EthPhyIntfConfigSliceDirReactor>(
        is, d.a1, d.a2, "ethPhyInfConfigSliceDirReactor");
  }
  {
    // The swapped argument is null here: dropping an output is a change like any other and
    // replaces the reactor.
    auto is = [&](const P<Orv::ActivityConfig>& a, bool changed) {
      return agent->ethPhyInfStatusSliceDirReactorIs(
          a, d.statusSlice, d.configSlice, d.allStatus, d.allConfig, d.local, d.ethStatus,
          d.allIntfStatus, d.ethLocal, changed ? nullptr : d.allLocal);
    };
    expectKeepThenReplace<decltype(is), EthPhyIntfStatusSliceDirReactor>(
        is, d.a1, d.a2, "ethPhyInfStatusSliceDirReactor");
  }
  {
    auto is = [&](const P<Orv::ActivityConfig>& a, bool changed) {
      return agent->allIntfCounterReactorIs(a, changed ? d.counterPtr2 : d.counterPtr,
                                            d.counterSlice);
    };
    expectKeepThenReplace<decltype(is), AllEthIntfCounterReactor>(is, d.a1, d.a2,
                                                                  "allIntfCounterReactor");
  }
}

// The status slice reactor compares nine arguments: each one changed alone
// replaces it and is the one named as changed; the activity is not compared.
TEST(AgentReactors, EachComparedStatusArgumentReplacesAlone) {
  Dirs d;
  P<Orv::Dir> configSlice2 = new Orv::Dir("config2");
  P<Interface::EthPhyIntfStatusLocalDir> local2 = new Interface::EthPhyIntfStatusLocalDir;
  P<Interface::AllIntfStatusDir> allIntfStatus2 = new Interface::AllIntfStatusDir;
  P<Interface::EthIntfStatusLocalDir> ethLocal2 = new Interface::EthIntfStatusLocalDir;
  P<Interface::AllIntfStatusLocalDir> allLocal2 = new Interface::AllIntfStatusLocalDir;
  P<Agent> agent = agentFactory("x");
  constexpr int kCompared = 9;
  // Argument `changed` (0 the status slice directory, 8 the last output) is
  // another object; -1 changes none.
  auto with = [&](int changed, auto&& call) {
    // Returns the alternative object for the one position under test and the usual object for the
    // other eight.
    auto pick = [&](int i, const auto& same, const auto& other) {
      return i == changed ? other : same;
    };
    // The order must follow the setter's parameters after the activity, because the position is
    // also used to find the argument's name in the catalogue.
    return call(pick(0, d.statusSlice, d.other), pick(1, d.configSlice, configSlice2),
                pick(2, d.allStatus, d.allStatus2), pick(3, d.allConfig, d.allConfig2),
                pick(4, d.local, local2), pick(5, d.ethStatus, d.ethStatus2),
                pick(6, d.allIntfStatus, allIntfStatus2), pick(7, d.ethLocal, ethLocal2),
                pick(8, d.allLocal, allLocal2));
  };
  auto is = [&](const P<Orv::ActivityConfig>& a, int changed) {
    return with(changed, [&](const auto&... args) {
      return agent->ethPhyInfStatusSliceDirReactorIs(a, args...);
    });
  };
  // Entry 0 belongs to the activity, so compared argument i is named by entry i + 1: i = 0 reads
  // names[1] and i = 8 reads names[9].
  const auto& names = Glue::Catalogue<EthPhyIntfStatusSliceDirReactor>::ctorArgs;
  for (int i = 0; i < kCompared; ++i) {
    SCOPED_TRACE(names[i + 1].name);
    P<EthPhyIntfStatusSliceDirReactor> kept = is(d.a1, -1);
    ASSERT_EQ(is(d.a2, -1), kept);
    // Asked before the setter is called, while kept is still the agent's reactor. It runs on a2 by
    // now and a1 is passed, so an activity that was compared would be reported in place of
    // argument i.
    const Glue::ArgCheck c =
        with(i, [&](const auto&... args) { return Glue::firstChangedArg(*kept, d.a1, args...); });
    EXPECT_STREQ(c.name, names[i + 1].name);
    EXPECT_NE(c.proposed, c.current);
    P<EthPhyIntfStatusSliceDirReactor> replaced = is(d.a2, i);
    EXPECT_NE(replaced, kept);
    // The comparison is with the current reactor, not with earlier ones. This call also restores
    // the usual arguments, so the next round starts with only its own argument to change.
    EXPECT_NE(is(d.a2, -1), replaced) << "and changed back, replaced again";
  }
}

TEST(AgentReactors, NotifierIsUpdatedInPlace) {
  Dirs d;
  P<Agent> agent = agentFactory("x");
  // The first argument is the reactor's notifier. A different one is set on the existing reactor,
  // while a different second argument builds a new reactor.
  auto config = agent->ethConfigReactorIs(d.allConfig, d.ethConfig, d.allIntfConfig);
  EXPECT_EQ(agent->ethConfigReactorIs(d.allConfig2, d.ethConfig, d.allIntfConfig), config);
  EXPECT_EQ(config->configDir(), d.allConfig2);
  // The notifier is already allConfig2, so ethConfig2 is the only difference in this call.
  EXPECT_NE(agent->ethConfigReactorIs(d.allConfig2, d.ethConfig2, d.allIntfConfig), config);

  auto oper = agent->ethOperStatusReactorIs(d.allStatus, true);
  EXPECT_EQ(agent->ethOperStatusReactorIs(d.allStatus2, true), oper);
  EXPECT_EQ(oper->notifier(), d.allStatus2.get());
  // The flag is compared too: with the notifier unchanged, going from true to false replaces the
  // reactor.
  auto replaced = agent->ethOperStatusReactorIs(d.allStatus2, false);
  EXPECT_NE(replaced, oper);
  EXPECT_TRUE(replaced->isActive());
}

TEST(AgentReactors, DelDeactivatesAndEmptyDelDoesNothing) {
  Dirs d;
  P<Agent> agent = agentFactory("x");
  EXPECT_EQ(agent->allEthReactorDel(), nullptr);
  EXPECT_EQ(agent->ethOperStatusReactorDel(), nullptr);
  // Keeping the result lets the test see that the removed reactor is handed back, is no longer
  // active, and has left the attribute empty.
  auto r = agent->ethPhyInfConfigSliceDirReactorIs(d.a1, d.configSlice, d.allConfig);
  EXPECT_EQ(agent->ethPhyInfConfigSliceDirReactorDel(), r);
  EXPECT_FALSE(r->isActive());
  EXPECT_FALSE(agent->ethPhyInfConfigSliceDirReactor());
}

TEST(AgentReactors, MirrorKeepsTheOldEthDirUntilItsOutputsChange) {
  Dirs d;
  P<Agent> agent = agentFactory("x");
  auto mirror = agent->allEthReactorIs(d.a1, d.ethConfig, d.ethStatus);
  // Held here so that its config can still be compared after the agent has moved on to another
  // directory.
  P<AllEthDir> old = agent->allEthDir();
  EXPECT_EQ(mirror->configIn(), old->config());
  agent->allEthDirIs("other");
  // The mirror takes its input from the agent's directory when it is built, and that directory is
  // not among the setter's arguments. Replacing it therefore goes unnoticed: the same outputs
  // return the mirror that still reads the old config. Code that replaces the directory and wants
  // the new input must force a rebuild.
  EXPECT_EQ(agent->allEthReactorIs(d.a1, d.ethConfig, d.ethStatus), mirror);
  EXPECT_EQ(mirror->configIn(), old->config());
  auto rebuilt = agent->allEthReactorIs(d.a1, d.ethConfig2, d.ethStatus);
  EXPECT_EQ(rebuilt->configIn(), agent->allEthDir()->config());
}

TEST(AgentLifecycle, DestructionDetachesTheDirectoryAndDeactivatesEveryReactor) {
  Dirs d;
  P<Agent> agent = agentFactory("x");
  P<AllEthDir> eth = agent->allEthDir();
  auto mirror = agent->allEthReactorIs(d.a1, d.ethConfig, d.ethStatus);
  auto slices = agent->ethPhyInfConfigSliceDirReactorIs(d.a1, d.configSlice, d.allConfig);
  auto oper = agent->ethOperStatusReactorIs(d.allStatus, true);
  // Drops the last reference to the agent. The test's own pointers keep the directory and the
  // three reactors alive, so their state after the destruction can be read.
  agent = nullptr;
  EXPECT_EQ(eth->parent(), nullptr);
  EXPECT_FALSE(mirror->isActive());
  EXPECT_FALSE(slices->isActive());
  EXPECT_FALSE(oper->isActive());
}

}  // namespace
