// Every timed run ends with each floor checked against the state its layout
// expects: both floors must reach it through every scenario, and the checks
// must see one broken entry, each case breaking one on a brought-up floor.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "Ideal.h"
#include "StateCheck.h"

namespace Bench {
namespace {

using Pomix::IntfId;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const Layout& small() { return layout(3, 4); }

TEST(ExpectedState, BothFloorsReachItThroughEveryScenario) {
  const Layout& l = small();
  Floor::Chassis<false> replay;
  Ideal::Chassis ideal(l);
  replay.bringUp(l);
  ideal.bringUp();
  EXPECT_THAT(expectedDifferences(replay, l, Phase::up), IsEmpty());
  EXPECT_THAT(Ideal::differences(ideal, Phase::up), IsEmpty());
  for (std::size_t s = 0; s < l.slices.size(); ++s) {
    replay.flap(l.slices[s], l.intfs[s][1]);
    ideal.flap(l.intfs[s][1]);
    replay.linecardOutIn(l, s);
    ideal.linecardOutIn(s);
  }
  EXPECT_THAT(expectedDifferences(replay, l, Phase::up), IsEmpty());
  EXPECT_THAT(Ideal::differences(ideal, Phase::up), IsEmpty());
  replay.slicesOut(l);
  ideal.slicesOut();
  EXPECT_THAT(expectedDifferences(replay, l, Phase::down), IsEmpty());
  EXPECT_THAT(Ideal::differences(ideal, Phase::down), IsEmpty());
  // Each phase's state is not the other's.
  EXPECT_THAT(expectedDifferences(replay, l, Phase::up), Not(IsEmpty()));
  EXPECT_THAT(Ideal::differences(ideal, Phase::up), Not(IsEmpty()));
  // And a floor brought up again reaches it again.
  ideal.bringUp();
  EXPECT_THAT(Ideal::differences(ideal, Phase::up), IsEmpty());
}

TEST(ExpectedState, TheReplayFloorsCheckSeesABrokenEntry) {
  const Layout& l = small();
  const IntfId e12("Ethernet1/2");
  const Orv::Name lc1("Linecard1");
  const struct {
    const char* what;
    std::function<void(Floor::Maps&)> apply;
    const char* expected;
  } cases[] = {
      {"a config attribute",
       [&](Floor::Maps& f) { f.configSlices[lc1].configs[e12].attrs.mtu = 9000; },
       "configSlice/Linecard1 Ethernet1/2: mtu 9000 against 1500"},
      {"a requestor",
       [&](Floor::Maps& f) {
         f.configSlices[lc1].configs[e12].requestors.emplaceBack("Cli", true);
       },
       "requested by Korvo alone"},
      {"a request value",
       [&](Floor::Maps& f) {
         f.configSlices[lc1].requests[{e12, "Korvo"}] = false;
       },
       "requested 0 against 1"},
      {"a status's link",
       [&](Floor::Maps& f) { f.statusSlices[lc1].statuses[e12].config = nullptr; },
       "linked 0 against 1"},
      {"a shared entry of another object",
       [&](Floor::Maps& f) {
         f.ethIntfConfig[e12] = &f.configSlices[lc1].configs[IntfId("Ethernet1/1")];
       },
       "eth/config Ethernet1/2: not the owner's object"},
      {"a missing shared entry", [&](Floor::Maps& f) { f.allIntfStatusLocal.erase(e12); },
       "allIntfStatusLocalDir Ethernet1/2: missing"},
      {"an extra entry", [&](Floor::Maps& f) { f.hostEthStatus[IntfId("Ethernet9/9")] = nullptr; },
       "ethStatus : 13 entries, not 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Floor::Chassis<false> f;
    f.bringUp(l);
    c.apply(f);
    EXPECT_THAT(expectedDifferences(f, l, Phase::up), Contains(HasSubstr(c.expected)));
  }
  Floor::Chassis<false> f;
  f.bringUp(l);
  f.slicesOut(l);
  f.configSlices[lc1].requests[{e12, "Korvo"}] = true;
  EXPECT_THAT(expectedDifferences(f, l, Phase::down),
              Contains(HasSubstr("configSlice/Linecard1 requests : 1 entries, not 0")));
}

// The ideal floor keeps its views as record indexes: a flap or a slice out
// moves others' places in them, which the check follows.
TEST(ExpectedState, TheIdealFloorsCheckSeesABrokenRecordOrView) {
  const Layout& l = small();
  Ideal::Chassis f(l);
  f.bringUp();
  ASSERT_THAT(Ideal::differences(f, Phase::up), IsEmpty());
  // A record's flag, and a view missing an entry, each on a floor of its own.
  Ideal::Chassis g(l);
  g.slicesIn();
  EXPECT_THAT(Ideal::differences(g, Phase::up),
              Contains(HasSubstr("Linecard1 Ethernet1/1: status, request or config")));
  EXPECT_THAT(Ideal::differences(g, Phase::up), Contains(HasSubstr("config view: 0 entries")));
  EXPECT_EQ(f.find(IntfId("Ethernet9/9")), Ideal::kNone);
  EXPECT_NE(f.find(IntfId("Ethernet3/4")), Ideal::kNone);
}

}  // namespace
}  // namespace Bench
