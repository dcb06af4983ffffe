/*
 * Tests how EthPhyIntfStatusSliceDirReactor turns a directory of per-slice status directories into
 * one member per slice, published statuses in the system-wide directories and, out of standby,
 * config requests. A test changes statusSliceDir or a slice's own directory, then looks at
 * members, directories, requests and recorded traces. Building the reactor and switching standby
 * take effect within the call, while later directory changes are delivered when activity->run() is
 * called. The config slice reactor is the other half: it answers the requests with configs, to
 * which the statuses are then linked. Trace texts at level 8 serve as the record of which handler
 * ran, how often and in what order.
 */
#include <functional>
#include <utility>
#include <vector>

#include "KorvoEthIntf/EthPhyIntfStatusSliceDirReactor.h"
#include "StatusFixture.h"

namespace KorvoEthIntfTest {
namespace {

using KorvoEthIntf::EthPhyIntfStatusDirReactor;
using KorvoEthIntf::EthPhyIntfStatusSliceDirReactor;

// The parameter list is the part that tells the runs apart: with (Orv::Name) the trace belongs to
// the handling of one slice, with () to the full pass. Some tests compare whole trace texts, so
// these strings must match the handlers' signatures to the letter.
const std::string kOneFn =
    "void KorvoEthIntf::EthPhyIntfStatusSliceDirReactor::handleEthPhyIntfStatusDir(Orv::Name)";
const std::string kAllFn =
    "void KorvoEthIntf::EthPhyIntfStatusSliceDirReactor::handleEthPhyIntfStatusDir()";
const std::string kStandbyFn =
    "void KorvoEthIntf::EthPhyIntfStatusSliceDirReactor::handleStandbyMode()";

// A supervisor and a linecard with two interfaces each; only the supervisor's
// config directory exists in the config slice directory to begin with.
class StatusSliceDir : public StatusFixture {
 protected:
  // No reactor is made here: r and configs stay null until a test builds them, so each test
  // decides what the directories hold at that moment and which of the two reactors comes first.
  StatusSliceDir() {
    sup = addStatusSlice("Supervisor", {"Ethernet1", "Ethernet2"});
    lc3 = addStatusSlice("Linecard3", {"Ethernet3/1", "Ethernet3/2"});
    addConfigSlice("Supervisor");
  }
  // Both slice reactors, standby off: every interface requested and linked.
  void startOutOfStandby() {
    // The status reactor goes first because building it creates the config directory that
    // Linecard3 lacks, so the config reactor finds both directories. Standby goes off last, when
    // somebody is there to answer the requests.
    r = makeStatusSliceReactor();
    configs = makeConfigSliceReactor();
    r->standbyModeIs(false);
  }
  // Stops at the first id without a Korvo request and returns true for an empty list, so a caller
  // has to name the interfaces it means.
  bool sliceRequested(const char* slice, std::initializer_list<const char*> ids) const {
    for (const char* id : ids)
      if (!korvoRequest(configSlice(slice), id)) return false;
    return true;
  }
  // The test for a non-null config comes first for a reason: an interface with no config on either
  // side would otherwise compare null with null and count as linked. The id must be in dir,
  // because the status found is used without a check.
  bool linked(const Orv::Ptr<Interface::EthPhyIntfStatusDir>& dir, const char* id) const {
    auto s = dir->intfStatus(IntfId(id));
    return s->ethPhyIntfConfig() &&
           s->ethPhyIntfConfig() == allEthPhyConfig->intfConfig(IntfId(id));
  }

  Orv::Ptr<Interface::EthPhyIntfStatusDir> sup;
  Orv::Ptr<Interface::EthPhyIntfStatusDir> lc3;
  Orv::Ptr<EthPhyIntfStatusSliceDirReactor> r;
  Orv::Ptr<KorvoEthIntf::EthPhyIntfConfigSliceDirReactor> configs;
};

TEST_F(StatusSliceDir, ConstructionInStandbyPublishesEverySliceAndRequestsNothing) {
  // Fetched before the reactor exists, so that the later comparison proves this very directory was
  // taken over and not replaced by a new one of the same name.
  auto supConfig = configSlice("Supervisor");
  r = makeStatusSliceReactor();
  EXPECT_TRUE(r->standbyMode());
  ASSERT_EQ(r->statusDirSmCount(), 2u);
  auto supMember = r->statusDirSm("Supervisor");
  auto lcMember = r->statusDirSm("Linecard3");
  ASSERT_TRUE(supMember && lcMember);
  EXPECT_EQ(supMember->ethPhyIntfStatusDir(), sup);
  EXPECT_EQ(supMember->ethPhyIntfConfigDir(), supConfig) << "an existing config dir is used";
  ASSERT_TRUE(configSlice("Linecard3")) << "a missing config dir is created";
  EXPECT_EQ(lcMember->ethPhyIntfConfigDir(), configSlice("Linecard3"));
  // The member points back to the reactor that owns it. Other tests rely on this pointer becoming
  // null once the member is dropped or the reactor is gone.
  EXPECT_EQ(lcMember->ethPhyInfStatusSliceDirReactor(), r.get());
  EXPECT_TRUE(lcMember->isActive());

  for (const char* id : {"Ethernet1", "Ethernet2"})
    EXPECT_TRUE(published(sup->intfStatus(IntfId(id))));
  for (const char* id : {"Ethernet3/1", "Ethernet3/2"}) {
    EXPECT_TRUE(published(lc3->intfStatus(IntfId(id))));
    EXPECT_TRUE(hasLocal(id));
  }
  // Both config directories exist by now, so a count of zero means that standby held the requests
  // back, not that there was nowhere to put them.
  EXPECT_EQ(supConfig->intfConfigRequests().size(), 0u);
  EXPECT_EQ(configSlice("Linecard3")->intfConfigRequests().size(), 0u);
  // Both prefixes appear although the test never runs the activity: the full pass belongs to
  // construction, and it adds members through the handler for one name.
  EXPECT_TRUE(traces.has(8, kAllFn));
  EXPECT_TRUE(traces.has(8, kOneFn + " Linecard3 add"));
}

TEST_F(StatusSliceDir, StandbySwitchRerunsEverySliceOnlyWhenItChanges) {
  r = makeStatusSliceReactor();
  configs = makeConfigSliceReactor();  // finds both config directories now
  r->standbyModeIs(false);
  EXPECT_TRUE(sliceRequested("Supervisor", {"Ethernet1", "Ethernet2"}));
  EXPECT_TRUE(sliceRequested("Linecard3", {"Ethernet3/1", "Ethernet3/2"}));
  EXPECT_TRUE(linked(sup, "Ethernet1"));
  EXPECT_TRUE(linked(lc3, "Ethernet3/2"));
  r->standbyModeIs(false);
  // Still one trace after two calls: the second call passes the value already set and runs
  // nothing. Construction in standby does not count as a switch either, or the number would be
  // two.
  EXPECT_EQ(traces.count(8, kStandbyFn), 1u);

  // Entering standby re-publishes every slice and leaves the requests alone.
  allEthPhyStatus->intfStatusDel(IntfId("Ethernet3/1"));
  // With Ethernet3/1 just deleted from allEthPhyStatus, the switch has something to repair. If it
  // did not go through the slices again, the status would still be missing in the check below.
  r->standbyModeIs(true);
  EXPECT_EQ(traces.count(8, kStandbyFn), 2u);
  EXPECT_TRUE(published(lc3->intfStatus(IntfId("Ethernet3/1"))));
  EXPECT_TRUE(sliceRequested("Linecard3", {"Ethernet3/1", "Ethernet3/2"}));
  // Two interfaces on each of two slices make four configs, none of them lost by going back to
  // standby.
  EXPECT_EQ(allEthPhyConfig->intfConfigCount(), 4u);
}

// Standby going off writes no status that is published already, yet one that
// someone took out of (or replaced in) a system-wide directory since, or whose
// local entry went, is published again.
TEST_F(StatusSliceDir, StandbyOffRepublishesWhatOthersTookOutMeanwhile) {
  const IntfId id("Ethernet3/1");
  // Each row damages one place while the reactor is in standby. The lambdas capture the local id
  // by reference and use the fixture's directories, so they must be run inside this test.
  const std::vector<std::pair<const char*, std::function<void()>>> tampers{
      {"deleted from allEthPhyIntfStatusDir", [&] { allEthPhyStatus->intfStatusDel(id); }},
      {"deleted from allEthIntfStatusDir", [&] { ethStatus->intfStatusDel(id); }},
      {"replaced in allIntfStatusDir",
       [&] {
         // The new object has the same id as the slice's status but is another object, so a check
         // that merely looks for the id in the directory could not tell that the slice's own
         // status is gone.
         allStatus->intfStatusIs(
             Orv::Ptr<Interface::IntfStatus>(new Interface::EthPhyIntfStatus(id)));
       }},
      {"local entry deleted",
       [&] {
         // The entry is taken out of all three local directories, so none of them can supply it
         // and it has to be made again.
         allStatusLocal->intfStatusLocalDel(id);
         ethStatusLocal->intfStatusLocalDel(id);
         statusLocal->intfStatusLocalDel(id);
       }},
  };
  for (const auto& [what, tamper] : tampers) {
    SCOPED_TRACE(what);
    r = makeStatusSliceReactor();
    configs = makeConfigSliceReactor();
    tamper();
    r->standbyModeIs(false);
    // Ethernet3/2 was not tampered with. Checking it too shows that repairing one interface leaves
    // its neighbour on the same slice published.
    for (const char* intf : {"Ethernet3/1", "Ethernet3/2"}) {
      EXPECT_TRUE(published(lc3->intfStatus(IntfId(intf)))) << intf;
      EXPECT_TRUE(hasLocal(intf)) << intf;
    }
    EXPECT_TRUE(linked(lc3, "Ethernet3/1"));
    // Releasing both reactors makes the next row start in standby with new ones. The published
    // statuses outlive them, since destroying the status reactor withdraws nothing, and so the
    // next row again has something to tamper with.
    r = nullptr;
    configs = nullptr;
  }
}

TEST_F(StatusSliceDir, WithoutRequestReactorsInterfacesWaitForTheConfigSide) {
  r = makeStatusSliceReactor();
  // The count is shared by the whole process, so the test compares it with this starting value and
  // not with zero.
  const auto failed = Orv::notificationExceptionCount();
  r->standbyModeIs(false);
  activity->run();
  // Published in standby, the statuses stay; none can be linked yet.
  EXPECT_TRUE(published(lc3->intfStatus(IntfId("Ethernet3/1"))));
  EXPECT_FALSE(lc3->intfStatus(IntfId("Ethernet3/1"))->ethPhyIntfConfig());
  // Without a config reactor the request stays unanswered. The member notes each such interface
  // and finishes it when its config appears.
  EXPECT_TRUE(r->statusDirSm("Linecard3")->awaitsIntfConfig(IntfId("Ethernet3/1")));
  // A slice arriving now is not published at all until its configs come.
  auto lc4 = addStatusSlice("Linecard4", {"Ethernet4/1"});
  activity->run();
  // This differs from Linecard3 above, which was published in standby, where no config is needed.
  // Out of standby a new status is held back until it can be linked.
  EXPECT_FALSE(inAnyStatusDir("Ethernet4/1"));
  EXPECT_FALSE(inAnyLocalDir("Ethernet4/1"));
  EXPECT_EQ(activity->pending(), 0u) << "nothing is retried meanwhile";

  // The config side arrives: every slice is served, linked and published.
  configs = makeConfigSliceReactor();
  activity->run();
  // The three pairs cover different histories: a slice whose config directory existed from the
  // start, one whose directory the reactor created, and one that arrived after standby went off
  // and was not yet published.
  for (const auto& [dir, id] : {std::pair{sup, "Ethernet1"}, std::pair{lc3, "Ethernet3/2"},
                                std::pair{lc4, "Ethernet4/1"}}) {
    EXPECT_TRUE(published(dir->intfStatus(IntfId(id)))) << id;
    EXPECT_TRUE(linked(dir, id)) << id;
  }
  EXPECT_TRUE(hasLocal("Ethernet4/1"));
  // The iterator turns false after the last member. No member may still be waiting for a config,
  // or one interface would have been passed over when the config side arrived.
  for (auto it = r->statusDirSms().begin(); it; ++it)
    EXPECT_EQ(it.value()->awaitingIntfConfigCount(), 0u) << it.key();
  EXPECT_EQ(Orv::notificationExceptionCount(), failed);
}

TEST_F(StatusSliceDir, RequestsOfSlicesThatWentUnseenAreWithdrawnOutOfStandby) {
  startOutOfStandby();
  // Held here so that the checks after the card has left still ask the directory in which the
  // requests were made.
  auto lc3Config = configSlice("Linecard3");
  ASSERT_TRUE(sliceRequested("Linecard3", {"Ethernet3/1", "Ethernet3/2"}));
  // The card leaves in standby: its statuses go, its requests stay.
  r->standbyModeIs(true);
  statusSliceDir->entityPtrDel("Linecard3");
  activity->run();
  EXPECT_FALSE(inAnyStatusDir("Ethernet3/1"));
  EXPECT_TRUE(sliceRequested("Linecard3", {"Ethernet3/1", "Ethernet3/2"}));
  // No member is left for Linecard3, so the requests cannot be withdrawn through one. Leaving
  // standby has to find them in a config directory that has no matching status slice.
  r->standbyModeIs(false);
  EXPECT_FALSE(korvoRequest(lc3Config, "Ethernet3/1"));
  EXPECT_FALSE(korvoRequest(lc3Config, "Ethernet3/2"));
  EXPECT_FALSE(allEthPhyConfig->intfConfig(IntfId("Ethernet3/1"))) << "held by nothing else";
  EXPECT_TRUE(sliceRequested("Supervisor", {"Ethernet1", "Ethernet2"}));

  // A card that came and went before its arrival was delivered: the requests
  // an earlier run left in its config directory go when its departure is.
  auto lc4Config = addConfigSlice("Linecard4");
  // The Korvo request stands for the leftover, the Cli request for another user of the same
  // interface. With both present, the checks can tell withdrawing one requestor from deleting the
  // config.
  lc4Config->intfConfigRequestIs({IntfId("Ethernet4/1"), "Korvo"}, true);
  lc4Config->intfConfigRequestIs({IntfId("Ethernet4/1"), "Cli"}, true);
  activity->run();
  addStatusSlice("Linecard4", {"Ethernet4/1"});
  // Arrival and departure happen with no run in between, so when the change is delivered the slice
  // is already gone and no member was ever made for it. The cleanup must therefore work from the
  // name alone.
  statusSliceDir->entityPtrDel("Linecard4");
  activity->run();
  EXPECT_FALSE(r->statusDirSm("Linecard4"));
  EXPECT_FALSE(korvoRequest(lc4Config, "Ethernet4/1"));
  ASSERT_TRUE(lc4Config->intfConfig(IntfId("Ethernet4/1"))) << "the command line still holds it";
  EXPECT_FALSE(lc4Config->intfConfig(IntfId("Ethernet4/1"))->requestor("Korvo"));
}

TEST_F(StatusSliceDir, ArrivingSliceIsHandledWhenTheActivityRuns) {
  startOutOfStandby();
  addConfigSlice("Linecard4");
  auto lc4 = addStatusSlice("Linecard4", {"Ethernet4/1"});
  // Adding a slice merely queues the change. The member appears in the run below, so code that
  // adds a slice must not expect to find its member at once.
  EXPECT_FALSE(r->statusDirSm("Linecard4")) << "delivered through the activity";
  activity->run();
  ASSERT_TRUE(r->statusDirSm("Linecard4"));
  EXPECT_TRUE(traces.has(8, kOneFn + " Linecard4 add"));
  EXPECT_TRUE(published(lc4->intfStatus(IntfId("Ethernet4/1"))));
  EXPECT_TRUE(linked(lc4, "Ethernet4/1"));

  // A slice without a config directory gets one.
  addStatusSlice("Linecard5", {});
  // The slice has no interfaces either: an empty status directory still gets its member and its
  // config directory.
  activity->run();
  EXPECT_TRUE(configSlice("Linecard5"));
  EXPECT_TRUE(r->statusDirSm("Linecard5"));
}

TEST_F(StatusSliceDir, SliceThatGoesAwayIsWithdrawnEverywhere) {
  // The first way removes the name, the second keeps it with a null entry, and the third keeps it
  // with a plain Orv::Dir that is no status directory. The reactor has to treat all three as a
  // slice that does not exist.
  const std::pair<const char*, std::function<void(Orv::Dir&)>> ways[] = {
      {"removed", [](Orv::Dir& d) { d.entityPtrDel("Linecard3"); }},
      {"emptied", [](Orv::Dir& d) { d.entityPtrIs("Linecard3", nullptr); }},
      {"foreign object", [](Orv::Dir& d) { d.entityPtrIs("Linecard3", new Orv::Dir("x")); }},
  };
  for (const auto& [how, goAway] : ways) {
    SCOPED_TRACE(how);
    // The row before has taken lc3 out or covered it, so it is put back before new reactors are
    // built; in the first row this changes nothing.
    statusSliceDir->entityPtrIs("Linecard3", lc3);
    startOutOfStandby();
    ASSERT_TRUE(r->statusDirSm("Linecard3"));
    // Construction and the standby switch have left traces for Linecard3 too. Clearing them ties
    // the checks below to goAway.
    traces.clear();

    goAway(*statusSliceDir);
    activity->run();
    EXPECT_TRUE(traces.has(8, kOneFn + " Linecard3 does not exist"));
    EXPECT_TRUE(traces.has(8, kOneFn + " Linecard3 delete"));
    EXPECT_FALSE(r->statusDirSm("Linecard3"));
    for (const char* id : {"Ethernet3/1", "Ethernet3/2"}) {
      EXPECT_FALSE(inAnyStatusDir(id)) << id;
      EXPECT_FALSE(inAnyLocalDir(id)) << id;
      EXPECT_FALSE(korvoRequest(configSlice("Linecard3"), id)) << id;
      // Korvo was the only requestor here, so withdrawing its request also ends the config itself.
      EXPECT_FALSE(allEthPhyConfig->intfConfig(IntfId(id))) << "last requestor gone";
    }
    EXPECT_TRUE(published(sup->intfStatus(IntfId("Ethernet1"))));
    EXPECT_TRUE(linked(sup, "Ethernet1"));
  }

  // A name that has no member only says so.
  traces.clear();
  // Called directly, without a directory change. The exact list shows that no "delete" trace
  // follows when there is no member to drop.
  r->handleEthPhyIntfStatusDir("Linecard9");
  EXPECT_EQ(traces.texts(8), (std::vector<std::string>{kOneFn + " Linecard9",
                                                       kOneFn + " Linecard9 does not exist"}));
}

TEST_F(StatusSliceDir, FullPassPurgesEntriesThatNoSliceHolds) {
  // Left by an earlier reactor for a slice that went while nobody watched:
  // Ethernet9/1's status in all three status directories, Ethernet9/2's in
  // one of them, Ethernet9/1's local entry in all three local directories.
  Orv::Ptr<Interface::EthPhyIntfStatus> stale =
      new Interface::EthPhyIntfStatus(IntfId("Ethernet9/1"));
  allEthPhyStatus->intfStatusIs(stale);
  ethStatus->intfStatusIs(stale);
  allStatus->intfStatusIs(stale);
  // Present in this one directory alone, so a purge that took its candidates from allEthPhyStatus
  // would miss it.
  allStatus->intfStatusIs(new Interface::EthPhyIntfStatus(IntfId("Ethernet9/2")));
  const auto local = statusLocal->intfStatusLocalIs(IntfId("Ethernet9/1"));
  ethStatusLocal->intfStatusLocalIs(local);
  allStatusLocal->intfStatusLocalIs(local);
  // Other kinds of entries in the shared directories are someone else's.
  Orv::Ptr<Interface::IntfStatus> foreign = new Interface::IntfStatus(IntfId("Ethernet9/3"));
  // The object is a plain IntfStatus and not an EthPhyIntfStatus. That type is what sets it apart
  // from the stale entries, and the purge must leave this same object in place.
  allStatus->intfStatusIs(foreign);
  Orv::Ptr<Interface::IntfStatusLocal> foreignLocal =
      new Interface::IntfStatusLocal(IntfId("Ethernet9/3"));
  allStatusLocal->intfStatusLocalIs(foreignLocal);
  // Already in the system-wide directory before the reactor exists, but still held by Linecard3.
  // The purge must recognise that, hence the expected count of zero for its "delete" trace.
  allEthPhyStatus->intfStatusIs(lc3->intfStatus(IntfId("Ethernet3/1")));
  statusSliceDir->entityPtrIs("Fabric", new Orv::Dir("Fabric"));  // not a status dir: skipped

  r = makeStatusSliceReactor();
  EXPECT_TRUE(traces.has(8, kAllFn + " Ethernet9/1 delete"));
  EXPECT_EQ(traces.count(8, kAllFn + " Ethernet3/1 delete"), 0u);
  EXPECT_FALSE(inAnyStatusDir("Ethernet9/1"));
  EXPECT_FALSE(inAnyStatusDir("Ethernet9/2"));
  EXPECT_FALSE(inAnyLocalDir("Ethernet9/1"));
  EXPECT_EQ(allStatus->intfStatus(IntfId("Ethernet9/3")), foreign);
  EXPECT_EQ(allStatusLocal->intfStatusLocal(IntfId("Ethernet9/3")), foreignLocal);
  EXPECT_TRUE(published(lc3->intfStatus(IntfId("Ethernet3/1"))));
  EXPECT_TRUE(hasLocal("Ethernet3/1"));
  EXPECT_FALSE(r->statusDirSm("Fabric"));
  EXPECT_TRUE(traces.has(8, kOneFn + " Fabric does not exist"));
}

TEST_F(StatusSliceDir, MemberAskedWithOtherArgumentsIsRefusedByName) {
  r = makeStatusSliceReactor();
  auto member = r->statusDirSm("Linecard3");
  auto config = configSlice("Linecard3");
  Orv::Ptr<Interface::EthPhyIntfStatusDir> otherStatus = new Interface::EthPhyIntfStatusDir("x");
  Orv::Ptr<Interface::EthPhyIntfConfigDir> otherConfig = new Interface::EthPhyIntfConfigDir("x");
  Orv::Ptr<Interface::AllEthPhyIntfStatusDir> otherAll = new Interface::AllEthPhyIntfStatusDir("x");
  // Holds the four arguments that the rows vary; ask() fills in the others with the values the
  // member was made with, so they cannot be the difference that is named.
  struct Ask {
    Orv::Ptr<Interface::EthPhyIntfStatusDir> status;
    Orv::Ptr<Interface::EthPhyIntfConfigDir> config;
    Orv::Ptr<Interface::AllEthPhyIntfStatusDir> all;
    EthPhyIntfStatusSliceDirReactor* owner;
  };
  auto ask = [&](const Ask& a) {
    return r->statusDirSmIs("Linecard3", a.status, a.config, a.all, allEthPhyConfig, statusLocal,
                            ethStatus, allStatus, ethStatusLocal, allStatusLocal, a.owner);
  };
  // Counts the member's own passes before the call. An unchanged count afterwards shows that
  // asking again with equal arguments returns the member without running it again.
  const std::size_t passes = traces.count(8, "EthPhyIntfStatusDirReactor::handleIntfStatus()");
  EXPECT_EQ(ask({lc3, config, allEthPhyStatus, r.get()}), member);
  EXPECT_EQ(traces.count(8, "EthPhyIntfStatusDirReactor::handleIntfStatus()"), passes)
      << "an identical request keeps the member as it is";

  // Each row changes arguments from the named one on: the first difference is named.
  const struct {
    Ask ask;
    const char* named;
    const Orv::PtrInterface* proposed;
    const Orv::PtrInterface* current;
  } rows[] = {
      {{otherStatus, otherConfig, otherAll, nullptr},
       "ethPhyIntfStatusDir",
       otherStatus.get(),
       lc3.get()},
      {{lc3, otherConfig, otherAll, nullptr},
       "ethPhyIntfConfigDir",
       otherConfig.get(),
       config.get()},
      {{lc3, config, otherAll, nullptr},
       "allEthPhyIntfStatusDir",
       otherAll.get(),
       allEthPhyStatus.get()},
      {{lc3, config, allEthPhyStatus, nullptr}, "ethPhyInfStatusSliceDirReactor", nullptr, r.get()},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(messageOf<Orv::NameInUseException>([&] { ask(row.ask); }),
              reinstantiation(row.named, row.proposed, row.current));
    // A refusal must leave the old member in place, and the next row depends on it, since each row
    // compares against the same current values.
    EXPECT_EQ(r->statusDirSm("Linecard3"), member) << row.named;
  }
  EXPECT_EQ(member->ethPhyIntfStatusDir(), lc3);
}

TEST_F(StatusSliceDir, SliceBackWithNewStatusDirectoryBeforeDeliveryIsServedAfresh) {
  startOutOfStandby();
  // Keeping the old member alive also makes the later inequality reliable, because a new member
  // cannot be given the address of one that still exists.
  auto old = r->statusDirSm("Linecard3");
  // The linecard goes and comes back, with other interfaces, before the activity runs.
  statusSliceDir->entityPtrDel("Linecard3");
  // Ethernet3/1 is in the old directory alone, Ethernet3/5 in the new one alone and Ethernet3/2 in
  // both, so withdrawing, adding and handing over are each seen.
  auto back = addStatusSlice("Linecard3", {"Ethernet3/2", "Ethernet3/5"});
  traces.clear();
  activity->run();
  // Index 2 is the third trace since the clear, so the old member is dropped before the new one is
  // added. In the other order, the withdrawal could take out the Ethernet3/2 just published for
  // the new directory.
  EXPECT_EQ(traces.texts(8).at(2), kOneFn + " Linecard3 delete");
  auto fresh = r->statusDirSm("Linecard3");
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh, old);
  EXPECT_EQ(fresh->ethPhyIntfStatusDir(), back);
  EXPECT_EQ(old->ethPhyInfStatusSliceDirReactor(), nullptr);
  EXPECT_FALSE(inAnyStatusDir("Ethernet3/1")) << "the old directory's interface is withdrawn";
  EXPECT_FALSE(inAnyLocalDir("Ethernet3/1"));
  EXPECT_FALSE(korvoRequest(configSlice("Linecard3"), "Ethernet3/1"));
  for (const char* id : {"Ethernet3/2", "Ethernet3/5"}) {
    EXPECT_TRUE(published(back->intfStatus(IntfId(id)))) << id;
    EXPECT_TRUE(linked(back, id)) << id;
  }
}

TEST_F(StatusSliceDir, ChangesDeliveredTogetherAreHandledOncePerName) {
  // Taken out before the reactor is built, so that Linecard3 has no member at first and its return
  // below is a real arrival.
  statusSliceDir->entityPtrDel("Linecard3");
  r = makeStatusSliceReactor();
  traces.clear();
  statusSliceDir->entityPtrIs("Linecard3", lc3);
  addStatusSlice("Linecard4", {"Ethernet4/1"});
  statusSliceDir->entityPtrIs("Linecard3", nullptr);
  // Linecard3 has now changed three times: set, emptied and set again. One run handles the name
  // once and sees the final entry, so the intermediate null never costs the slice its member.
  statusSliceDir->entityPtrIs("Linecard3", lc3);
  activity->run();
  EXPECT_EQ(traces.count(8, kOneFn + " Linecard3"), 1u);
  EXPECT_EQ(traces.count(8, kOneFn + " Linecard4"), 1u);
  EXPECT_TRUE(r->statusDirSm("Linecard3"));
  EXPECT_TRUE(r->statusDirSm("Linecard4"));
}

TEST_F(StatusSliceDir, DestructionWithdrawsNothingAndLeavesNoOwnerBehind) {
  startOutOfStandby();
  // This extra reference keeps the member alive beyond its reactor, which shows that the reactor
  // clears the member's back pointer and does not leave it dangling.
  auto kept = r->statusDirSm("Linecard3");
  r = nullptr;
  EXPECT_EQ(kept->ethPhyInfStatusSliceDirReactor(), nullptr);
  EXPECT_TRUE(published(lc3->intfStatus(IntfId("Ethernet3/1"))));
  EXPECT_TRUE(sliceRequested("Linecard3", {"Ethernet3/1", "Ethernet3/2"}));

  // The kept member acts as in standby: it withdraws statuses but no requests.
  kept->doPrepareToDie();
  EXPECT_FALSE(inAnyStatusDir("Ethernet3/1"));
  EXPECT_TRUE(sliceRequested("Linecard3", {"Ethernet3/1", "Ethernet3/2"}));
  // With the reactor gone, a slice leaving the directory triggers no withdrawal, so Ethernet1
  // stays published.
  statusSliceDir->entityPtrDel("Supervisor");
  activity->run();
  EXPECT_TRUE(inAnyStatusDir("Ethernet1")) << "nobody watches the slice directory any more";
}

TEST_F(StatusSliceDir, DeactivationSilencesTheSliceDirectoryAndEveryMember) {
  r = makeStatusSliceReactor();
  r->hasNotificationActiveIs(false);
  EXPECT_FALSE(r->statusDirSm("Linecard3")->isActive());
  // One change of each kind while switched off: a new slice, which the reactor itself would
  // notice, and a new interface, which Linecard3's member would notice.
  addStatusSlice("Linecard4", {"Ethernet4/1"});
  lc3->intfStatusIs(IntfId("Ethernet3/3"));
  activity->run();
  EXPECT_FALSE(r->statusDirSm("Linecard4"));
  EXPECT_FALSE(inAnyStatusDir("Ethernet3/3"));

  r->hasNotificationActiveIs(true);
  // The checks use changes made after notifications are on again. They say nothing about Linecard4
  // and Ethernet3/3, which came while they were off.
  addStatusSlice("Linecard5", {"Ethernet5/1"});
  lc3->intfStatusIs(IntfId("Ethernet3/4"));
  activity->run();
  EXPECT_TRUE(r->statusDirSm("Linecard5"));
  EXPECT_TRUE(inAnyStatusDir("Ethernet3/4"));
}

}  // namespace
}  // namespace KorvoEthIntfTest
