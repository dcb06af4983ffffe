// One event end to end on a real agent: a chassis comes up, a linecard is
// added and later removed, standby first on and then off.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "tests/KorvoEthIntf/TypedAgent.h"
#include "tools/chassis/Audit.h"
#include "tools/chassis/Chassis.h"

namespace {

using KorvoSim::Chassis;
using Pomix::IntfId;

std::string auditText(const Chassis& c) {
  std::string out;
  for (const auto& d : KorvoSim::audit(c)) out += d.text() + "\n";
  return out;
}

void addCard(Chassis& c, const std::string& slice, int module, int ports) {
  c.sliceIs(slice);
  for (int p = 1; p <= ports; ++p) {
    const std::string intf = "Ethernet" + std::to_string(module) + "/" + std::to_string(p);
    c.statusIs(slice, intf);
    c.counterIs(slice, intf, "inOctets");
    c.counterIs(slice, intf, "outOctets");
  }
}

TEST(EndToEnd, ALinecardComesUpAndGoesAway) {
  Chassis c(/*wire=*/false);
  addCard(c, "1", 1, 2);
  addCard(c, "2", 2, 2);
  addCard(c, "Linecard3", 3, 4);
  addCard(c, "Linecard4", 4, 4);
  c.wire();  // every reactor reconciles what is present before it is active

  // Standby: statuses, status-local entries and counters are published; nothing is requested.
  EXPECT_EQ(c.allEthPhyIntfStatusDir->intfStatusCount(), 12u);
  EXPECT_EQ(c.allIntfStatusDir->intfStatusCount(), 12u);
  EXPECT_EQ(c.ethStatus()->intfStatusCount(), 12u);
  EXPECT_EQ(c.ethPhyIntfStatusLocalDir->intfStatusLocalCount(), 12u);
  EXPECT_EQ(c.allEthPhyIntfConfigDir->intfConfigCount(), 0u);
  EXPECT_EQ(c.counterPtrDir->intfCounterDirs().size(), 12u);
  EXPECT_EQ(c.counterDir("Linecard3")->shmemMan()->counterBlockCount(), 8u);
  EXPECT_TRUE(c.counterDir("Linecard3")->shmemMan()->counterBlock("Ethernet3/4-outOctets"));
  c.drain();
  EXPECT_EQ(auditText(c), "");
  EXPECT_EQ(c.hostEthStatusDir->intfStatusCount(), 12u);

  // Standby off: each interface gets its "Korvo" request, its config and the link.
  c.standbyIs(false);
  const IntfId e31("Ethernet3/1");
  auto config = c.configDir("Linecard3")->intfConfig(e31);
  ASSERT_TRUE(config);
  EXPECT_TRUE(c.configDir("Linecard3")->intfConfigRequest({e31, "Korvo"}));
  EXPECT_TRUE(config->requestor("Korvo"));
  EXPECT_EQ(c.allEthPhyIntfConfigDir->intfConfig(e31), config);
  EXPECT_EQ(c.ethConfig()->intfConfig(e31), config);
  EXPECT_EQ(c.allIntfConfigDir->intfConfig(e31), config);
  EXPECT_EQ(c.statusDir("Linecard3")->intfStatus(e31)->ethPhyIntfConfig(), config);
  EXPECT_FALSE(c.hostEthConfigDir->intfConfig(e31)) << "the host mirror runs on the activity";
  c.drain();
  EXPECT_EQ(c.hostEthConfigDir->intfConfig(e31), config);
  EXPECT_EQ(auditText(c), "");

  // A third linecard arrives; the agent's activity delivers it later.
  addCard(c, "Linecard5", 5, 3);
  const IntfId e52("Ethernet5/2");
  EXPECT_FALSE(c.allEthPhyIntfStatusDir->intfStatus(e52));
  c.drain();
  auto status = c.statusDir("Linecard5")->intfStatus(e52);
  EXPECT_EQ(c.allEthPhyIntfStatusDir->intfStatus(e52), status);
  EXPECT_EQ(c.hostEthStatusDir->intfStatus(e52), status);
  EXPECT_TRUE(c.ethIntfStatusLocalDir->intfStatusLocal(e52));
  auto config52 = c.configDir("Linecard5")->intfConfig(e52);
  ASSERT_TRUE(config52);
  EXPECT_EQ(status->ethPhyIntfConfig(), config52);
  EXPECT_EQ(c.hostEthConfigDir->intfConfig(e52), config52);
  EXPECT_EQ(c.counterPtrDir->intfCounterDir(e52), c.counterDir("Linecard5")->intfCounterDir(e52));
  EXPECT_EQ(c.counterDir("Linecard5")->shmemMan()->counterBlockCount(), 6u);
  EXPECT_EQ(auditText(c), "");

  // It goes away: statuses, local entries, requests, configs, mirrors and pointers are withdrawn.
  auto shmem = c.counterDir("Linecard5")->shmemMan();
  c.sliceDel("Linecard5");
  c.drain();
  for (const char* i : {"Ethernet5/1", "Ethernet5/2", "Ethernet5/3"}) {
    const IntfId id(i);
    EXPECT_FALSE(c.allEthPhyIntfStatusDir->intfStatus(id)) << i;
    EXPECT_FALSE(c.allIntfStatusDir->intfStatus(id)) << i;
    EXPECT_FALSE(c.hostEthStatusDir->intfStatus(id)) << i;
    EXPECT_FALSE(c.ethPhyIntfStatusLocalDir->intfStatusLocal(id)) << i;
    EXPECT_FALSE(c.allIntfStatusLocalDir->intfStatusLocal(id)) << i;
    EXPECT_FALSE(c.configDir("Linecard5")->hasIntfConfigRequest({id, "Korvo"})) << i;
    EXPECT_FALSE(c.configDir("Linecard5")->intfConfig(id)) << i;
    EXPECT_FALSE(c.allEthPhyIntfConfigDir->intfConfig(id)) << i;
    EXPECT_FALSE(c.allIntfConfigDir->intfConfig(id)) << i;
    EXPECT_FALSE(c.hostEthConfigDir->intfConfig(id)) << i;
    EXPECT_FALSE(c.counterPtrDir->intfCounterDir(id)) << i;
  }
  EXPECT_EQ(shmem->counterBlockCount(), 6u) << "counter blocks outlive their counters";
  EXPECT_EQ(c.allEthPhyIntfStatusDir->intfStatusCount(), 12u);
  EXPECT_EQ(auditText(c), "");
}

}  // namespace

// Slice directories that reach an active agent (standby off) in an awkward
// order before its activity runs. Once it has run, the system-wide view
// matches the slices again.
struct Race {
  const char* name;
  std::function<void(Chassis&)> events;
  friend void PrintTo(const Race& r, std::ostream* os) { *os << r.name; }
};

class Races : public ::testing::TestWithParam<Race> {};

void addStatuses(Chassis& c, const std::string& slice, int module) {
  for (int p = 1; p <= 3; ++p)
    c.statusIs(slice, "Ethernet" + std::to_string(module) + "/" + std::to_string(p));
}

TEST_P(Races, EndWithTheSlicesPublished) {
  Chassis c;
  addCard(c, "Linecard3", 3, 3);
  c.drain();
  c.standbyIs(false);
  c.drain();
  ASSERT_EQ(auditText(c), "");

  const auto exceptions = Orv::notificationExceptionCount();
  GetParam().events(c);
  c.drain();
  EXPECT_EQ(auditText(c), "") << GetParam().name;
  EXPECT_EQ(Orv::notificationExceptionCount(), exceptions) << Orv::lastNotificationException();
}

INSTANTIATE_TEST_SUITE_P(
    Agent, Races,
    ::testing::Values(
        // A new card's status directory with no config directory: the agent makes one.
        Race{"status without config",
             [](Chassis& c) {
               c.statusSliceDir->entityPtrIs("Linecard4",
                                             new Interface::EthPhyIntfStatusDir("Linecard4"));
               addStatuses(c, "Linecard4", 4);
             }},
        // A card swapped together with its config directory (status side first):
        // the first try finds the new config directory unserved, the second serves it.
        Race{"swap with config",
             [](Chassis& c) {
               c.sliceDel("Linecard3", true);
               c.sliceIs("Linecard3");
               addStatuses(c, "Linecard3", 3);
             }},
        // The same swap with the config side first.
        Race{"swap with config, config first",
             [](Chassis& c) {
               c.configSliceDir->entityPtrDel("Linecard3");
               c.statusSliceDir->entityPtrDel("Linecard3");
               c.configSliceDir->entityPtrIs("Linecard3",
                                             new Interface::EthPhyIntfConfigDir("Linecard3"));
               c.statusSliceDir->entityPtrIs("Linecard3",
                                             new Interface::EthPhyIntfStatusDir("Linecard3"));
               addStatuses(c, "Linecard3", 3);
             }},
        // Standby goes off while the config side still has the slice's new
        // config directory queued: the slice is served once that side ran.
        Race{"standby off before the config side ran",
             [](Chassis& c) {
               c.standbyIs(true);
               c.statusSliceDir->entityPtrIs("Linecard4",
                                             new Interface::EthPhyIntfStatusDir("Linecard4"));
               addStatuses(c, "Linecard4", 4);
               c.activity->run(1);  // the status side only: it makes the config directory
               c.standbyIs(false);
             }}),
    [](const ::testing::TestParamInfo<Race>& i) {
      std::string n;
      for (const char* p = i.param.name; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) n += *p;
      return n;
    });

// A card leaves, its status and config directories going in either order, with
// or without the activity running in between. Nothing of the slice is left:
// no config directory (the agent makes none in place of one that left), no
// request or per-slice reactor, and no config in the system-wide view, not
// even one that another requestor still held.
struct Departure {
  const char* name;
  bool configFirst;
  bool drainBetween;
  bool churnBetween;  // the remaining status directory changes, and standby toggles
  friend void PrintTo(const Departure& d, std::ostream* os) { *os << d.name; }
};

class CardLeaves : public ::testing::TestWithParam<Departure> {};

TEST_P(CardLeaves, LeavesNothingOfTheSliceBehind) {
  const Departure& p = GetParam();
  Chassis c;
  addCard(c, "1", 1, 2);
  addCard(c, "Linecard3", 3, 3);
  c.drain();
  c.standbyIs(false);
  c.requestIs("Linecard3", "Ethernet3/1", "Snmp", true);
  c.requestIs("Linecard3", "Ethernet3/9", "Snmp", true);  // a port the card does not have
  c.drain();
  ASSERT_EQ(auditText(c), "");
  ASSERT_TRUE(c.allEthPhyIntfConfigDir->intfConfig(IntfId("Ethernet3/9")));

  const auto exceptions = Orv::notificationExceptionCount();
  Orv::Dir* first = p.configFirst ? c.configSliceDir.get() : c.statusSliceDir.get();
  Orv::Dir* second = p.configFirst ? c.statusSliceDir.get() : c.configSliceDir.get();
  first->entityPtrDel("Linecard3");
  if (p.drainBetween) c.drain();
  if (p.churnBetween) {
    c.linkIs("Linecard3", "Ethernet3/1", true);
    c.statusIs("Linecard3", "Ethernet3/4");
    c.standbyIs(true);
    c.standbyIs(false);
    c.drain();
    EXPECT_FALSE(c.configSliceDir->entityPtrs().contains("Linecard3"));
  }
  second->entityPtrDel("Linecard3");
  c.counterSliceDir->entityPtrDel("Linecard3");
  c.drain();

  EXPECT_FALSE(c.configSliceDir->entityPtrs().contains("Linecard3"));
  EXPECT_FALSE(c.statusSliceDir->entityPtrs().contains("Linecard3"));
  const auto& agent = *agentOf(c);
  EXPECT_FALSE(agent.ethPhyInfConfigSliceDirReactor()->reqSm("Linecard3"));
  EXPECT_FALSE(agent.ethPhyInfStatusSliceDirReactor()->statusDirSm("Linecard3"));
  for (const char* i :
       {"Ethernet3/1", "Ethernet3/2", "Ethernet3/3", "Ethernet3/4", "Ethernet3/9"}) {
    const IntfId id(i);
    EXPECT_FALSE(c.allEthPhyIntfConfigDir->intfConfig(id)) << i;
    EXPECT_FALSE(c.allIntfConfigDir->intfConfig(id)) << i;
    EXPECT_FALSE(c.hostEthConfigDir->intfConfig(id)) << i;
    EXPECT_FALSE(c.allEthPhyIntfStatusDir->intfStatus(id)) << i;
  }
  EXPECT_EQ(c.allEthPhyIntfConfigDir->intfConfigCount(), 2u) << "the supervisor's stay";
  EXPECT_EQ(auditText(c), "");
  EXPECT_EQ(Orv::notificationExceptionCount(), exceptions) << Orv::lastNotificationException();
}

INSTANTIATE_TEST_SUITE_P(Agent, CardLeaves,
                         ::testing::Values(Departure{"StatusFirst", false, true, false},
                                           Departure{"StatusFirstOneDrain", false, false, false},
                                           Departure{"ConfigFirst", true, true, false},
                                           Departure{"ConfigFirstOneDrain", true, false, false},
                                           Departure{"ConfigFirstWithChurn", true, true, true}),
                         [](const ::testing::TestParamInfo<Departure>& i) {
                           return std::string(i.param.name);
                         });

// Out of standby, a "Korvo" request stands for a status of its slice: one
// left for an interface or a slice that has none is a discrepancy.
TEST(EndToEnd, TheAuditReportsKorvoRequestsWithoutAStatus) {
  Chassis c(true, wireDirectly);
  addCard(c, "Linecard3", 3, 2);
  c.drain();
  c.configSliceDir->entityPtrIs("Linecard4", new Interface::EthPhyIntfConfigDir("Linecard4"));
  for (const auto& [slice, intf] :
       {std::pair{"Linecard3", "Ethernet3/9"}, std::pair{"Linecard4", "Ethernet4/1"}})
    c.configDir(slice)->intfConfigRequestIs({IntfId(intf), "Korvo"}, true);
  c.drain();
  EXPECT_EQ(auditText(c), "") << "in standby requests are left alone";
  // Leaving standby withdraws both; written again afterwards, they are reported.
  c.standbyIs(false);
  c.drain();
  EXPECT_EQ(auditText(c), "");
  for (const auto& [slice, intf] :
       {std::pair{"Linecard3", "Ethernet3/9"}, std::pair{"Linecard4", "Ethernet4/1"}})
    c.configDir(slice)->intfConfigRequestIs({IntfId(intf), "Korvo"}, true);
  c.drain();
  EXPECT_EQ(auditText(c),
            "stale Ethernet3/9 for Korvo in Linecard3\nstale Ethernet4/1 for Korvo in Linecard4\n");
}
