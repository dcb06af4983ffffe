// The bench's state check must see a difference in any directory it compares:
// each case breaks one entry on one side of a brought-up chassis and its floor.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "Drive.h"
#include "Floor.h"
#include "StateCheck.h"
#include "tools/sim/SessionHost.h"

namespace Bench {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Both sides come up from one layout, so a fresh pair agrees and a difference found later comes
// from what the test did.
struct BroughtUp {
  BroughtUp() {
    bringUp(chassis, l);
    floor.bringUp(l);
  }
  // Two slices of three interfaces, six in all, indexed from 0: slices[1] is the second slice and
  // intfs[1][2] its last interface.
  const Layout& l = layout(2, 3);
  KorvoSim::Chassis chassis;
  Floor::Chassis<false> floor;
};

TEST(StateCheck, AgreesAfterEveryDrivenScenario) {
  BroughtUp b;
  EXPECT_THAT(differences(b.chassis, b.floor), ::testing::IsEmpty());
  flap(b.chassis, b.l.slices[1], b.l.intfs[1][2]);
  b.floor.flap(b.l.slices[1], b.l.intfs[1][2]);
  linecardOutIn(b.chassis, b.l, 0);
  b.floor.linecardOutIn(b.l, 0);
  EXPECT_THAT(differences(b.chassis, b.floor), ::testing::IsEmpty());
  slicesOut(b.chassis, b.l);
  b.floor.slicesOut(b.l);
  EXPECT_THAT(differences(b.chassis, b.floor), ::testing::IsEmpty());
}

struct Break {
  const char* what;
  std::function<void(BroughtUp&)> apply;
  const char* expected;  // part of one listed difference
};

TEST(StateCheck, ListsWhatDiffers) {
  using namespace Interface;
  const IntfId e11("Ethernet1/1");
  const Orv::Name lc1("Linecard1");
  // A listed line gives the library's value first and the floor's after "against": the mtu set on
  // the chassis reads 9000 against 1500. The counter pointer case stores a null under Ethernet1/1,
  // and that entry still counts as present, hence "only in the floor".
  const Break cases[] = {
      {"a config attribute",
       [&](BroughtUp& b) { b.chassis.configDir("Linecard1")->intfConfig(e11)->mtuIs(9000); },
       "configSlice/Linecard1 Ethernet1/1: mtu 9000 against 1500"},
      {"a requestor",
       [&](BroughtUp& b) {
         b.floor.configSlices[lc1].configs[e11].requestors.emplaceBack("Cli", true);
       },
       "requestors Korvo=1 against Cli=1 Korvo=1"},
      {"a request",
       [&](BroughtUp& b) {
         // Only the request map loses its entry; the config's own requestors list still names
         // Korvo, so the two records must be compared separately.
         b.floor.configSlices[lc1].requests.erase({e11, "Korvo"});
       },
       "configSlice/Linecard1 requests (Ethernet1/1, Korvo): only in the library"},
      {"a status's link",
       [&](BroughtUp& b) { b.floor.statusSlices[lc1].statuses[e11].config = nullptr; },
       "statusSlice/Linecard1 Ethernet1/1: config its slice's against none"},
      {"a status-local entry", [&](BroughtUp& b) { b.floor.ethPhyIntfStatusLocal.erase(e11); },
       "ethPhyIntfStatusLocalDir Ethernet1/1: only in the library"},
      {"a shared entry that is another object",
       [&](BroughtUp& b) {
         // The replacement carries the same interface id, so comparing keys would not tell the two
         // apart; the check has to compare object identity.
         b.chassis.hostEthStatusDir->intfStatusIs(Orv::Ptr<IntfStatus>(new EthPhyIntfStatus(e11)));
       },
       "ethStatus Ethernet1/1: the library's entry is not the owner's object"},
      {"a floor pointer to another config",
       [&](BroughtUp& b) {
         b.floor.allIntfConfig[e11] = &b.floor.configSlices[lc1].configs[IntfId("Ethernet1/2")];
       },
       "allIntfConfigDir Ethernet1/1: the floor's entry is not the owner's object"},
      {"a counter block",
       [&](BroughtUp& b) { b.chassis.counterDir("Linecard1")->shmemMan()->newCounterBlock("x"); },
       "counterSlice/Linecard1 blocks x: only in the library"},
      {"a counter pointer", [&](BroughtUp& b) { b.floor.counterPtrs[e11] = nullptr; },
       "counterPtrDir Ethernet1/1: only in the floor"},
      {"a slice", [&](BroughtUp& b) { b.floor.statusSlices.erase(lc1); },
       "statusSlice Linecard1: only in the library"},
  };
  for (const Break& c : cases) {
    SCOPED_TRACE(c.what);
    // A new pair for each case, so that one break cannot hide or cause another's difference.
    BroughtUp b;
    c.apply(b);
    EXPECT_THAT(differences(b.chassis, b.floor), Contains(HasSubstr(c.expected)));
  }
}

// Four cleared maps of six entries give 24 differences. A last line that counts 4 more means 20
// are listed, so d holds 21 lines; another layout or limit changes these numbers.
TEST(StateCheck, ListsABoundedNumberThenCountsTheRest) {
  BroughtUp b;
  b.floor.allIntfStatus.clear();        // 6 differences
  b.floor.allIntfStatusLocal.clear();   // 6
  b.floor.allEthPhyIntfConfig.clear();  // 6
  b.floor.hostEthConfig.clear();        // 6
  const std::vector<std::string> d = differences(b.chassis, b.floor);
  ASSERT_EQ(d.size(), kDifferencesListed + 1);
  EXPECT_EQ(d.back(), "... and 4 more");
}

TEST(StateCheck, ComparesASessionCopyOfTheConfigSlices) {
  BroughtUp b;
  EXPECT_THAT(differences(*b.chassis.configSliceDir, b.floor.configSlices, "session"),
              ::testing::IsEmpty());
  // Changed on the floor alone. The library's description is empty, which leaves two spaces before
  // "against" in the expected text.
  b.floor.configSlices[Orv::Name("Linecard2")]
      .configs[Pomix::IntfId("Ethernet2/1")]
      .attrs.description = "uplink";
  EXPECT_THAT(differences(*b.chassis.configSliceDir, b.floor.configSlices, "session"),
              Contains(HasSubstr("session/Linecard2 Ethernet2/1: description  against uplink")));
}

// The floor's commit keeps, resets and drops what the library's does: an edit,
// an interface the session dropped that the database holds (reset), one it
// dropped whose holder left meanwhile (gone), and one the session kept but
// nobody holds any more (not brought back).
TEST(StateCheck, TheFloorCommitsAsTheLibraryDoes) {
  BroughtUp b;
  KorvoSim::SessionHost host(b.chassis.configSliceDir);
  Floor::Session<false> fs(b.floor.configSlices);
  const Orv::Name lc1("Linecard1"), lc2("Linecard2");
  const Pomix::IntfId edited("Ethernet1/1"), reset("Ethernet1/2"), gone("Ethernet2/1"),
      unheld("Ethernet2/2");
  // Set on both databases before the sessions begin, so that the reset has a value to lose: after
  // the commit the description is empty.
  b.chassis.configDir("Linecard1")->intfConfig(reset)->descriptionIs("uplink");
  b.floor.configSlices[lc1].configs[reset].attrs.description = "uplink";
  host.begin();
  fs.begin();

  // The library's counterpart of fs.working: the session's own copy of a slice. It asks host for
  // the session on each call, so it is for use between begin and commit.
  auto working = [&](const Orv::Name& slice) {
    return host.session()->sessionDir()->entityRef<Interface::EthPhyIntfConfigDir>(slice);
  };
  working(lc1)->intfConfig(edited)->mtuIs(9000);
  working(lc1)->intfConfigRequestIs({edited, "Cli"}, true);
  fs.working(lc1).configs[edited].attrs.mtu = 9000;
  fs.working(lc1).requests[{edited, "Cli"}] = true;
  // Only the configs leave the working copies; their Korvo requests stay. Ethernet1/2 is still
  // held in the database at commit, so it comes back without its description, while Ethernet2/1
  // loses its holder below and stays away.
  for (const auto& [slice, id] : {std::pair{lc1, reset}, std::pair{lc2, gone}}) {
    working(slice)->intfConfigDel(id);
    fs.working(slice).configs.erase(id);
  }
  // The database's own request of two interfaces goes while the session is
  // open; the agent drops their configs.
  for (const Pomix::IntfId& id : {gone, unheld}) {
    // On the library side deleting the request is enough, because the agent reacts to it; the
    // floor has no agent here, so its config is erased by hand.
    b.chassis.configDir("Linecard2")->intfConfigRequestDel({id, "Korvo"});
    b.floor.configSlices[lc2].requests.erase({id, "Korvo"});
    b.floor.configSlices[lc2].configs.erase(id);
  }
  // The config must be gone from the database before the commit, or the last check could not show
  // that the commit leaves it out.
  ASSERT_FALSE(b.chassis.configDir("Linecard2")->intfConfig(unheld));

  host.commit();
  fs.commit();
  // The agent's request reactor names the new requestor in the config.
  b.floor.configSlices[lc1].configs[edited].requestors.emplaceBack("Cli", true);
  EXPECT_THAT(differences(*b.chassis.configSliceDir, b.floor.configSlices, "database"),
              ::testing::IsEmpty());
  // Agreement would also hold if both sides were wrong in the same way, so the outcomes are
  // checked on the library by value too.
  const auto db1 = b.chassis.configDir("Linecard1");
  EXPECT_EQ(db1->intfConfig(edited)->mtu(), 9000u);
  EXPECT_EQ(db1->intfConfig(reset)->description(), "");
  EXPECT_FALSE(b.chassis.configDir("Linecard2")->intfConfig(gone));
  EXPECT_FALSE(b.chassis.configDir("Linecard2")->intfConfig(unheld));
}

}  // namespace
}  // namespace Bench
