/*
 * Exercises a reactor that mirrors a config and a status directory into matching outputs, each
 * side on its own. Building it brings the outputs into line with the inputs at once; later input
 * changes are queued per key on the activity and reach the outputs when the test calls run().
 * Without an activity they pass straight through. Tests fill the directories, call make(), change
 * something, run the activity and compare both the set of ids and the object pointers.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>

#include "KorvoEthIntf/AllEthReactor.h"

namespace {

using Interface::EthIntfConfigDir;
using Interface::EthIntfStatusDir;
using KorvoEthIntf::AllEthReactor;
using Pomix::IntfId;

// Each call makes a new object, so two calls with one id give distinct pointers. The tests use
// this to tell a replaced entry from an untouched one.
Orv::Ptr<Interface::IntfConfig> config(const char* id) {
  return Orv::Ptr<Interface::IntfConfig>(new Interface::EthPhyIntfConfig(IntfId(id)));
}
Orv::Ptr<Interface::IntfStatus> status(const char* id) {
  return Orv::Ptr<Interface::IntfStatus>(new Interface::EthPhyIntfStatus(IntfId(id)));
}

// Collects the complete set of ids, so a comparison also catches entries that should have gone.
// The branch is chosen at compile time, and a type other than EthIntfConfigDir must offer
// intfStatuses().
template <class D>
std::set<std::string> ids(const D& dir) {
  std::set<std::string> out;
  if constexpr (std::is_same_v<D, EthIntfConfigDir>) {
    for (auto it = dir.intfConfigs().begin(); it; ++it)
      out.insert(it.key().stringValue().stringValue());
  } else {
    for (auto it = dir.intfStatuses().begin(); it; ++it)
      out.insert(it.key().stringValue().stringValue());
  }
  return out;
}

// The agent's "eth" directories as inputs and the host's as outputs, with an
// activity that the test drains.
class Mirror : public ::testing::Test {
 protected:
  Orv::Ptr<AllEthReactor> make() {
    return AllEthReactor::AllEthReactorIs(activity, configOut, statusOut, configIn, statusIn);
  }

  Orv::Ptr<Orv::ActivityConfig> activity = new Orv::ActivityConfig("agent");
  Orv::Ptr<EthIntfConfigDir> configIn = new EthIntfConfigDir("config");
  Orv::Ptr<EthIntfConfigDir> configOut = new EthIntfConfigDir("hostConfig");
  Orv::Ptr<EthIntfStatusDir> statusIn = new EthIntfStatusDir("status");
  Orv::Ptr<EthIntfStatusDir> statusOut = new EthIntfStatusDir("hostStatus");
  Orv::Ptr<Interface::IntfConfig> a = config("Ethernet1"), b = config("Ethernet2"),
                                  c = config("Ethernet3");
};

// The outputs start with one wrong object and two stale ids. Afterwards Ethernet2 is the input's
// own object, Ethernet1 has been added, and Ethernet3 and Ethernet9 are gone.
TEST_F(Mirror, ConstructionResynchronisesBothSidesWithTheInputObjects) {
  configIn->intfConfigIs(a);
  configIn->intfConfigIs(b);
  configOut->intfConfigIs(config("Ethernet2"));  // same id, another object
  configOut->intfConfigIs(c);
  auto s1 = status("Ethernet1");
  statusIn->intfStatusIs(s1);
  statusOut->intfStatusIs(status("Ethernet9"));

  auto r = make();
  // Done inside the constructor, not later on the activity.
  EXPECT_EQ(ids(*configOut), (std::set<std::string>{"Ethernet1", "Ethernet2"}));
  EXPECT_EQ(configOut->intfConfig(a->intfId()), a);
  EXPECT_EQ(configOut->intfConfig(b->intfId()), b);
  EXPECT_EQ(ids(*statusOut), (std::set<std::string>{"Ethernet1"}));
  EXPECT_EQ(statusOut->intfStatus(s1->intfId()), s1);
  EXPECT_EQ(r->configIn(), configIn);
  EXPECT_EQ(r->statusOut(), statusOut);
}

// One run handles an addition, a removal and a replacement: from Ethernet1 and Ethernet2 the
// output goes to Ethernet2 and Ethernet4, with Ethernet2 now being b2.
TEST_F(Mirror, ChangesAreMirroredKeyByKeyWhenTheActivityRuns) {
  configIn->intfConfigIs(a);
  configIn->intfConfigIs(b);
  auto r = make();
  auto d = config("Ethernet4");
  auto b2 = config("Ethernet2");
  auto s = status("Ethernet4");
  configIn->intfConfigIs(d);
  configIn->intfConfigDel(a->intfId());
  configIn->intfConfigIs(b2);
  statusIn->intfStatusIs(s);
  EXPECT_FALSE(configOut->intfConfig(d->intfId())) << "deferred to the activity";
  // Removals wait as well: Ethernet1 has left the input but is still in the output.
  EXPECT_TRUE(configOut->intfConfig(a->intfId()));

  activity->run();
  EXPECT_EQ(ids(*configOut), (std::set<std::string>{"Ethernet2", "Ethernet4"}));
  EXPECT_EQ(configOut->intfConfig(d->intfId()), d);
  EXPECT_EQ(configOut->intfConfig(b->intfId()), b2);
  EXPECT_EQ(statusOut->intfStatus(s->intfId()), s);

  statusIn->intfStatusDel(s->intfId());
  activity->run();
  EXPECT_TRUE(ids(*statusOut).empty());
}

TEST_F(Mirror, WithoutActivityChangesAreMirroredAtOnce) {
  activity = nullptr;
  auto r = make();
  configIn->intfConfigIs(a);
  EXPECT_EQ(configOut->intfConfig(a->intfId()), a);
  configIn->intfConfigDel(a->intfId());
  EXPECT_FALSE(configOut->intfConfig(a->intfId()));
}

// The reactor does not watch its outputs, so manual edits survive a run. A change of Ethernet1 in
// the input repairs that key alone, giving 1 and 3. The full resynchronisation then restores 2 and
// drops 3.
TEST_F(Mirror, DirectOutputEditsWaitForTheIdOrAResynchronisation) {
  configIn->intfConfigIs(a);
  configIn->intfConfigIs(b);
  auto r = make();
  configOut->intfConfigDel(a->intfId());
  configOut->intfConfigDel(b->intfId());
  configOut->intfConfigIs(c);
  activity->run();
  EXPECT_EQ(ids(*configOut), (std::set<std::string>{"Ethernet3"}));

  configIn->intfConfigIs(config("Ethernet1"));  // this id changes in the input
  activity->run();
  EXPECT_EQ(ids(*configOut), (std::set<std::string>{"Ethernet1", "Ethernet3"}));

  r->onIntfConfigorvImmediate();
  EXPECT_EQ(ids(*configOut), (std::set<std::string>{"Ethernet1", "Ethernet2"}));
}

TEST_F(Mirror, RePointingAnInputResynchronisesThatSideOnly) {
  configIn->intfConfigIs(a);
  auto r = make();
  auto s = status("Ethernet5");
  // It is added after make(), since construction would have removed it as stale.
  statusOut->intfStatusIs(s);  // stale on the other side; must stay

  // The same directory again: nothing happens.
  configOut->intfConfigDel(a->intfId());
  // The output was emptied by hand first, so an unwanted resynchronisation would show by bringing
  // Ethernet1 back.
  r->configInIs(configIn);
  EXPECT_FALSE(configOut->intfConfig(a->intfId()));

  Orv::Ptr<EthIntfConfigDir> other = new EthIntfConfigDir("other");
  other->intfConfigIs(b);
  other->intfConfigIs(c);
  // This takes effect without a run: the old input's entries go and those of the new one appear.
  r->configInIs(other);
  EXPECT_EQ(ids(*configOut), (std::set<std::string>{"Ethernet2", "Ethernet3"}));
  EXPECT_EQ(configOut->intfConfig(b->intfId()), b);
  EXPECT_EQ(statusOut->intfStatus(s->intfId()), s);

  // Only the new input is followed from now on.
  configIn->intfConfigIs(config("Ethernet7"));
  other->intfConfigDel(c->intfId());
  activity->run();
  EXPECT_EQ(ids(*configOut), (std::set<std::string>{"Ethernet2"}));
}

TEST_F(Mirror, MissingOutputMirrorsNothingWhileTheOtherSideWorks) {
  configOut = nullptr;
  configIn->intfConfigIs(a);
  auto r = make();
  auto s = status("Ethernet1");
  statusIn->intfStatusIs(s);
  configIn->intfConfigIs(b);
  activity->run();
  // Both the queued path and the direct call have to cope with the null config output; the status
  // side proves that the run still did its work.
  r->onIntfConfigorvImmediate();
  EXPECT_EQ(statusOut->intfStatus(s->intfId()), s);
}

TEST_F(Mirror, RemovedInputKeepsTheOutputAndASecondInputStartsWithoutResync) {
  configIn->intfConfigIs(a);
  auto r = make();
  EXPECT_EQ(r->configInDel(), configIn);
  EXPECT_FALSE(r->configIn());
  configIn->intfConfigIs(b);
  configIn->intfConfigDel(a->intfId());
  activity->run();
  EXPECT_EQ(ids(*configOut), (std::set<std::string>{"Ethernet1"}));

  // A new inner reactor is created; creating one does not resynchronise.
  r->configInIs(configIn);
  // A resynchronisation would have left only Ethernet2 here. Going from no input to one thus
  // differs from exchanging one input for another, which does resynchronise.
  EXPECT_EQ(ids(*configOut), (std::set<std::string>{"Ethernet1"}));
  configIn->intfConfigIs(c);
  activity->run();
  // Only c's key was queued. Ethernet2, added while there was no input, stays missing, and
  // Ethernet1 stays although the input no longer has it.
  EXPECT_EQ(ids(*configOut), (std::set<std::string>{"Ethernet1", "Ethernet3"}));
}

TEST_F(Mirror, PendingKeysOfADestroyedReactorAreDropped) {
  auto r = make();
  configIn->intfConfigIs(a);
  statusIn->intfStatusIs(status("Ethernet1"));
  // Makes sure that keys really are queued; otherwise the empty outputs below would prove nothing.
  EXPECT_GT(activity->pending(), 0u);
  r = nullptr;
  activity->run();
  EXPECT_TRUE(ids(*configOut).empty());
  EXPECT_TRUE(ids(*statusOut).empty());
  // Nothing is registered any more either.
  configIn->intfConfigIs(b);
  EXPECT_EQ(activity->pending(), 0u);
}

// A change made while the reactor is inactive is not queued for later. Ethernet1 is still missing
// after reactivation, and only Ethernet2, added afterwards, arrives.
TEST_F(Mirror, DeactivatedReactorHearsNothingUntilReactivated) {
  auto r = make();
  r->hasNotificationActiveIs(false);
  configIn->intfConfigIs(a);
  activity->run();
  EXPECT_FALSE(configOut->intfConfig(a->intfId()));
  r->hasNotificationActiveIs(true);
  configIn->intfConfigIs(b);
  activity->run();
  EXPECT_EQ(ids(*configOut), (std::set<std::string>{"Ethernet2"}));
}

}  // namespace
