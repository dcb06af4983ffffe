/*
 * Exercises the reactor that watches the slice config directory and holds one request reactor for
 * each entry that contains an interface config directory. Entries present at construction are
 * taken in before the constructor returns, while later changes to entries reach it only when the
 * activity runs. Once a slice has its request reactor, though, a request written to its directory
 * is served at once, with no activity run. The tests therefore change configSliceDir, run the
 * activity where needed, and compare r->reqSm() and the system-wide allEthPhyConfig with what the
 * slices hold.
 */
#include <functional>

#include "KorvoEthIntf/EthPhyIntfConfigSliceDirReactor.h"
#include "StatusFixture.h"

namespace KorvoEthIntfTest {
namespace {

using KorvoEthIntf::EthPhyIntfConfigSliceDirReactor;

// Prefixes of the handlers' trace texts. The per-entry form continues with the entry's name and,
// for a departure, " delete", as in kOneFn + " Linecard3 delete".
const std::string kOneFn =
    "void KorvoEthIntf::EthPhyIntfConfigSliceDirReactor::handleEthPhyIntfConfigDir(Orv::Name)";
const std::string kAllFn =
    "void KorvoEthIntf::EthPhyIntfConfigSliceDirReactor::handleEthPhyIntfConfigDir()";
// Checked only for its absence, so it has to match the reactor's wording exactly or that check
// proves nothing.
const std::string kReplay = "Iterating intfConfigRequest to check if any requests were added";

class ConfigSliceDir : public StatusFixture {
 protected:
  // A slice config directory already holding a "Korvo" request for id.
  Orv::Ptr<Interface::EthPhyIntfConfigDir> addRequestedSlice(const char* name, const char* id) {
    auto dir = addConfigSlice(name);
    dir->intfConfigRequestIs({IntfId(id), "Korvo"}, true);
    return dir;
  }
  // Whether a request written now is served at once (config created and published).
  bool serves(const Orv::Ptr<Interface::EthPhyIntfConfigDir>& dir, const char* id) {
    // Leaves the request behind, so each call needs an id not yet requested in this directory;
    // otherwise an earlier config could answer for this write. The activity is deliberately not
    // run here.
    dir->intfConfigRequestIs({IntfId(id), "Cli"}, true);
    auto config = dir->intfConfig(IntfId(id));
    // Compares identity: the system-wide entry must be the very config object the slice holds. A
    // missing config yields false before the lookup.
    return config && allEthPhyConfig->intfConfig(IntfId(id)) == config;
  }

  // Tests set this to nullptr to destroy the reactor midway. As a member of the derived fixture it
  // is also destroyed before the base fixture's members.
  Orv::Ptr<EthPhyIntfConfigSliceDirReactor> r;
};

TEST_F(ConfigSliceDir, ConstructionServesEverySlicePresent) {
  const std::pair<const char*, const char*> slices[] = {
      {"Supervisor", "Ethernet1"}, {"Linecard3", "Ethernet3/1"}, {"Linecard4", "Ethernet4/1"}};
  for (const auto& [name, id] : slices) addRequestedSlice(name, id);
  r = makeConfigSliceReactor();
  EXPECT_TRUE(traces.has(8, kAllFn));
  EXPECT_EQ(r->reqSmCount(), 3u);
  for (const auto& [name, id] : slices) {
    auto member = r->reqSm(name);
    ASSERT_TRUE(member) << name;
    EXPECT_EQ(member->sliceName(), name);
    EXPECT_EQ(member->ethPhyIntfConfigDir(), configSlice(name));
    EXPECT_TRUE(member->isActive()) << name;
    ASSERT_TRUE(allEthPhyConfig->intfConfig(IntfId(id)))
        << "served before the constructor returned";
    EXPECT_EQ(allEthPhyConfig->intfConfig(IntfId(id)), configSlice(name)->intfConfig(IntfId(id)));
  }
}

TEST_F(ConfigSliceDir, ConstructionDropsSystemWideConfigsThatNoSliceHolds) {
  // An earlier reactor published these; then, while nobody watched, Linecard4's
  // directory left, Linecard3's Ethernet3/2 config was deleted with its
  // request, and Linecard5's directory was replaced by another one.
  auto lc3 = addRequestedSlice("Linecard3", "Ethernet3/1");
  auto lc4 = addRequestedSlice("Linecard4", "Ethernet4/1");
  auto lc5 = addRequestedSlice("Linecard5", "Ethernet5/1");
  // Fourth request, beside Ethernet3/1, 4/1 and 5/1, hence the count of 4 below.
  lc3->intfConfigRequestIs({IntfId("Ethernet3/2"), "Korvo"}, true);
  r = makeConfigSliceReactor();
  ASSERT_EQ(allEthPhyConfig->intfConfigCount(), 4u);
  // The published configs survive the reactor, which leaves stale entries for the next one to
  // find.
  r = nullptr;
  configSliceDir->entityPtrDel("Linecard4");
  lc3->intfConfigRequestDel({IntfId("Ethernet3/2"), "Korvo"});
  // With no reactor watching, deleting the request does not take the config along, so the test
  // deletes both.
  lc3->intfConfigDel(IntfId("Ethernet3/2"));
  // The old directory, still held by lc5, keeps its Ethernet5/1 config. The system-wide entry then
  // belongs to a directory that is no longer under the name.
  auto lc5Again = addConfigSlice("Linecard5");

  r = makeConfigSliceReactor();
  EXPECT_EQ(allEthPhyConfig->intfConfig(IntfId("Ethernet3/1")),
            lc3->intfConfig(IntfId("Ethernet3/1")));
  for (const char* gone : {"Ethernet4/1", "Ethernet3/2", "Ethernet5/1"})
    EXPECT_FALSE(allEthPhyConfig->intfConfig(IntfId(gone))) << gone;
  // The new directory holds no request yet; once it does, it is served.
  EXPECT_TRUE(serves(lc5Again, "Ethernet5/1"));
}

TEST_F(ConfigSliceDir, NewSliceGetsAnActiveRequestReactorWhenTheActivityRuns) {
  r = makeConfigSliceReactor();
  auto lc5 = addRequestedSlice("Linecard5", "Ethernet5/1");
  EXPECT_FALSE(r->reqSm("Linecard5"));
  activity->run();
  EXPECT_TRUE(traces.has(8, "adding Linecard5"));
  ASSERT_TRUE(r->reqSm("Linecard5"));
  EXPECT_TRUE(allEthPhyConfig->intfConfig(IntfId("Ethernet5/1")));
  EXPECT_TRUE(serves(lc5, "Ethernet5/2"));

  // Handling the unchanged entry again keeps the member and replays nothing.
  auto member = r->reqSm("Linecard5");
  // Drops the traces of the first arrival, whose replay would otherwise be counted.
  traces.clear();
  r->handleEthPhyIntfConfigDir("Linecard5");
  EXPECT_EQ(r->reqSm("Linecard5"), member);
  EXPECT_EQ(traces.count(8, kReplay), 0u);
}

TEST_F(ConfigSliceDir, EntryWithoutConfigDirectoryCreatesNothing) {
  r = makeConfigSliceReactor();
  traces.clear();
  // One entry of another type and one null entry: each is handled once, in order of arrival, and
  // neither leads to an "adding" trace.
  configSliceDir->entityPtrIs("Fabric", new Orv::Dir("Fabric"));
  configSliceDir->entityPtrIs("Spare", nullptr);
  activity->run();
  EXPECT_EQ(traces.texts(8), (std::vector<std::string>{kOneFn + " Fabric", kOneFn + " Spare"}));
  EXPECT_EQ(r->reqSmCount(), 0u);
}

TEST_F(ConfigSliceDir, EntryThatStopsHoldingItsConfigDirectoryLosesItsRequestReactor) {
  const std::pair<const char*, std::function<void(Orv::Dir&)>> ways[] = {
      {"removed", [](Orv::Dir& d) { d.entityPtrDel("Linecard3"); }},
      {"emptied", [](Orv::Dir& d) { d.entityPtrIs("Linecard3", nullptr); }},
      {"foreign object", [](Orv::Dir& d) { d.entityPtrIs("Linecard3", new Orv::Dir("x")); }},
  };
  r = makeConfigSliceReactor();
  // One reactor goes through all three rounds, so the later ones also show that the name can be
  // served again after a departure.
  for (const auto& [how, goAway] : ways) {
    SCOPED_TRACE(how);
    auto lc3 = addRequestedSlice("Linecard3", "Ethernet3/1");
    activity->run();
    ASSERT_TRUE(r->reqSm("Linecard3"));
    auto config = allEthPhyConfig->intfConfig(IntfId("Ethernet3/1"));
    ASSERT_TRUE(config);

    goAway(*configSliceDir);
    activity->run();
    EXPECT_TRUE(traces.has(8, kOneFn + " Linecard3 delete"));
    EXPECT_FALSE(r->reqSm("Linecard3"));
    EXPECT_FALSE(allEthPhyConfig->intfConfig(IntfId("Ethernet3/1")))
        << "the configs leave the system-wide directory with their own";
    // Only the system-wide entry is withdrawn; the departed directory keeps its own config object.
    EXPECT_EQ(lc3->intfConfig(IntfId("Ethernet3/1")), config);
    EXPECT_FALSE(serves(lc3, "Ethernet3/2")) << "nobody serves the old directory";
  }
}

TEST_F(ConfigSliceDir, AnotherConfigDirectoryUnderTheNameIsServedInstead) {
  auto lc3 = addRequestedSlice("Linecard3", "Ethernet3/1");
  r = makeConfigSliceReactor();
  auto member = r->reqSm("Linecard3");
  Orv::Ptr<Interface::AllEthPhyIntfConfigDir> otherAll = new Interface::AllEthPhyIntfConfigDir("x");
  // Asking again with the same arguments returns the existing member; a different directory in
  // either argument throws and names the argument that differs.
  EXPECT_EQ(r->reqSmIs("Linecard3", lc3, allEthPhyConfig), member);
  EXPECT_EQ(messageOf<Orv::NameInUseException>([&] { r->reqSmIs("Linecard3", lc3, otherAll); }),
            reinstantiation("allEthPhyIntfConfigDir", otherAll.get(), allEthPhyConfig.get()));

  Orv::Ptr<Interface::EthPhyIntfConfigDir> other = new Interface::EthPhyIntfConfigDir("Linecard3");
  EXPECT_EQ(
      messageOf<Orv::NameInUseException>([&] { r->reqSmIs("Linecard3", other, allEthPhyConfig); }),
      reinstantiation("ethPhyIntfConfigDir", other.get(), lc3.get()));

  // The slice's directory replaced before the activity ran: the old one's
  // request reactor goes and the new directory is served.
  const auto before = Orv::notificationExceptionCount();
  configSliceDir->entityPtrIs("Linecard3", other);
  activity->run();
  EXPECT_EQ(Orv::notificationExceptionCount(), before);
  ASSERT_TRUE(r->reqSm("Linecard3"));
  EXPECT_NE(r->reqSm("Linecard3"), member);
  EXPECT_EQ(r->reqSm("Linecard3")->ethPhyIntfConfigDir(), other);
  EXPECT_FALSE(serves(lc3, "Ethernet3/2")) << "the old directory is not served any more";
  EXPECT_TRUE(serves(other, "Ethernet3/3"));
}

TEST_F(ConfigSliceDir, DeactivationReachesEveryRequestReactor) {
  auto lc3 = addRequestedSlice("Linecard3", "Ethernet3/1");
  r = makeConfigSliceReactor();
  r->hasNotificationActiveIs(false);
  EXPECT_FALSE(r->reqSm("Linecard3")->isActive());
  EXPECT_FALSE(serves(lc3, "Ethernet3/2"));
  // An inactive reactor takes in no new entries either, even when the activity runs.
  addRequestedSlice("Linecard4", "Ethernet4/1");
  activity->run();
  EXPECT_FALSE(r->reqSm("Linecard4"));

  r->hasNotificationActiveIs(true);
  // Uses a new port, because Ethernet3/2 was already requested while the reactor was inactive.
  EXPECT_TRUE(serves(lc3, "Ethernet3/3"));
  addRequestedSlice("Linecard5", "Ethernet5/1");
  activity->run();
  EXPECT_TRUE(r->reqSm("Linecard5"));
}

TEST_F(ConfigSliceDir, DestructionLetsEveryRequestReactorGoAndKeepsTheConfigs) {
  auto lc3 = addRequestedSlice("Linecard3", "Ethernet3/1");
  r = makeConfigSliceReactor();
  addRequestedSlice("Linecard4", "Ethernet4/1");  // pending in the activity
  r = nullptr;
  activity->run();  // reaches no dead reactor
  EXPECT_TRUE(allEthPhyConfig->intfConfig(IntfId("Ethernet3/1")));
  // Linecard4 was still waiting for the activity when the reactor went, so its request was never
  // served.
  EXPECT_FALSE(allEthPhyConfig->intfConfig(IntfId("Ethernet4/1")));
  EXPECT_FALSE(serves(lc3, "Ethernet3/2"));
  // The destroyed reactor must also have taken itself off the directory's list of notifiees.
  EXPECT_EQ(configSliceDir->orvNotifiees().count(), 0u);
}

}  // namespace
}  // namespace KorvoEthIntfTest
