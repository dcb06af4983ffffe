// The session process of the simulator: edits in a session and what a commit reports.
#include <gtest/gtest.h>

#include "Cell/Cell.h"
#include "tools/sim/Scenario.h"
#include "tools/sim/SessionHost.h"

namespace {

using KorvoSim::CommitReport;
using Pomix::IntfId;

// A supervisor slice "1" with Ethernet1/1..3 out of standby, and a session host on it.
class SessionHostTest : public ::testing::Test {
 protected:
  // The cell is set before the first slice because slices are named after it. The closing drain
  // lets the reactors act on the new statuses and the end of standby, so tests start from settled
  // configs.
  void SetUp() override {
    Cell::cellTypeIs("supervisor");
    Cell::cellIdIs(1);
    chassis.sliceIs("1");
    for (const char* i : {"Ethernet1/1", "Ethernet1/2", "Ethernet1/3"}) chassis.statusIs("1", i);
    chassis.standbyIs(false);
    chassis.drain();
  }
  // Reduces entries to their names, so that one comparison checks content, number and order.
  static std::vector<std::string> intfs(const std::vector<CommitReport::Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.intf);
    return out;
  }
  // Flattens the changes into one string, such as "mtu:1500->9214;", which is empty when nothing
  // differs from before.
  static std::string attrs(const CommitReport::Entry& e) {
    std::string out;
    for (const auto& a : e.attrs) out += a.name + ":" + a.before + "->" + a.after + ";";
    return out;
  }

  // The chassis must be declared ahead of the host, whose initializer reads configSliceDir from
  // it; it is then also destroyed after the host.
  KorvoSim::Chassis chassis;
  KorvoSim::SessionHost host{chassis.configSliceDir};
};

TEST_F(SessionHostTest, CommitReportsChangedAddedResetAndDeleted) {
  // A first commit leaves Ethernet1/2 configured and Ethernet1/7 held by the command line only.
  host.begin();
  host.attrIs(IntfId("Ethernet1/2"), "description", "to be reset");
  host.add(IntfId("Ethernet1/7"));
  CommitReport first = host.commit();
  EXPECT_TRUE(first.databaseChanged);
  EXPECT_EQ(intfs(first.changed), std::vector<std::string>{"Ethernet1/2"});
  EXPECT_EQ(intfs(first.added), std::vector<std::string>{"Ethernet1/7"});
  // Stops the test before added[0] is read from an empty list.
  ASSERT_EQ(first.added.size(), 1u);
  EXPECT_EQ(attrs(first.added[0]), "") << "added with default attributes";
  chassis.drain();

  EXPECT_EQ(host.begin(), 1u);
  // mtu is set before adminEnabled, yet the report below lists adminEnabled first: its order is
  // not that of the edits.
  host.attrIs(IntfId("Ethernet1/1"), "mtu", "9214");
  host.attrIs(IntfId("Ethernet1/1"), "adminEnabled", "false");
  host.add(IntfId("Ethernet1/8"));
  host.attrIs(IntfId("Ethernet1/8"), "speed", "25000");
  host.del(IntfId("Ethernet1/2"));  // required by the database: reset
  host.del(IntfId("Ethernet1/7"));  // held by the command line only: deleted
  const CommitReport r = host.commit();
  EXPECT_FALSE(host.isOpen());
  EXPECT_TRUE(r.databaseChanged);
  ASSERT_EQ(intfs(r.changed), std::vector<std::string>{"Ethernet1/1"});
  EXPECT_EQ(attrs(r.changed[0]), "adminEnabled:true->false;mtu:1500->9214;");
  ASSERT_EQ(intfs(r.added), std::vector<std::string>{"Ethernet1/8"});
  EXPECT_EQ(attrs(r.added[0]), "speed:0->25000;");
  ASSERT_EQ(intfs(r.reset), std::vector<std::string>{"Ethernet1/2"});
  EXPECT_EQ(attrs(r.reset[0]), "description:to be reset->;");
  EXPECT_EQ(intfs(r.deleted), std::vector<std::string>{"Ethernet1/7"});

  // The commit writes to the slice directories; the reactors carry it to the system-wide ones only
  // during this drain.
  chassis.drain();
  auto dir = chassis.configDir("1");
  EXPECT_TRUE(dir->intfConfigRequest({IntfId("Ethernet1/1"), "Cli"}))
      << "configuring an interface writes the command line's request";
  EXPECT_TRUE(dir->intfConfigRequest({IntfId("Ethernet1/8"), "Cli"}));
  EXPECT_EQ(chassis.allEthPhyIntfConfigDir->intfConfig(IntfId("Ethernet1/8")),
            dir->intfConfig(IntfId("Ethernet1/8")));
  // The reset took away the command line's request, while the database's own request still keeps
  // the config of Ethernet1/2.
  EXPECT_FALSE(dir->hasIntfConfigRequest({IntfId("Ethernet1/2"), "Cli"}));
  EXPECT_FALSE(dir->intfConfig(IntfId("Ethernet1/7")));
}

TEST_F(SessionHostTest, AbortLeavesTheDatabaseAlone) {
  host.begin();
  host.attrIs(IntfId("Ethernet1/1"), "mtu", "9000");
  host.del(IntfId("Ethernet1/3"));
  host.abort();
  EXPECT_FALSE(host.isOpen());
  auto dir = chassis.configDir("1");
  // 1500 is the value before the session, so the edit to 9000 stayed in the working copy.
  EXPECT_EQ(dir->intfConfig(IntfId("Ethernet1/1"))->mtu(), 1500u);
  EXPECT_TRUE(dir->intfConfig(IntfId("Ethernet1/3")));
  // Setting an attribute also asks for a Cli request, and that too must vanish with the session.
  EXPECT_FALSE(dir->hasIntfConfigRequest({IntfId("Ethernet1/1"), "Cli"}));
  EXPECT_THROW(host.abort(), KorvoSim::ScenarioError) << "nothing left to abort";
}

// A session may add an interface of a slice the database has no config for yet.
TEST_F(SessionHostTest, AddingToAnAbsentSliceCreatesIt) {
  host.begin();
  // Slot 7 belongs to slice Linecard7, which the fixture never creates.
  host.add(IntfId("Ethernet7/1"));
  const CommitReport r = host.commit();
  EXPECT_EQ(intfs(r.added), std::vector<std::string>{"Ethernet7/1"});
  chassis.drain();
  // Asserted first, since without the slice the next check could not succeed.
  ASSERT_TRUE(chassis.configDir("Linecard7"));
  EXPECT_TRUE(chassis.allEthPhyIntfConfigDir->intfConfig(IntfId("Ethernet7/1")))
      << "the new slice got its request reactor";
}

}  // namespace
