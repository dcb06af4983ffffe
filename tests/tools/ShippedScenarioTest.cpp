// The scenarios shipped under tools/scenarios run clean, and end where they say.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tools/SimSupport.h"
#include "tools/sim/DefaultScenario.h"

namespace {

using KorvoSim::summarize;
using Pomix::IntfId;

std::string readScenario(const std::string& file) {
  std::ifstream in(std::string(KORVO_SIM_SCENARIO_DIR) + "/" + file);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Shipped {
  const char* file;
  std::size_t statuses, configs, counterPtrs, counterBlocks;
  bool standby;
  friend void PrintTo(const Shipped& s, std::ostream* os) { *os << s.file; }
};

class ShippedScenario : public ::testing::TestWithParam<Shipped> {};

TEST_P(ShippedScenario, RunsCleanAndEndsWithTheExpectedChassis) {
  const Shipped& p = GetParam();
  const std::string text = readScenario(p.file);
  ASSERT_FALSE(text.empty()) << p.file;
  auto r = SimSupport::run(text, false, p.file);
  EXPECT_EQ(r->status, 0) << r->out.str() << r->err.str();
  EXPECT_EQ(r->err.str(), "");
  EXPECT_EQ(r->out.str().find("discrepanc"), std::string::npos) << r->out.str();
  EXPECT_EQ(r->out.str().find("warning"), std::string::npos) << r->out.str();
  EXPECT_TRUE(r->sim->auditsHeld());
  EXPECT_TRUE(KorvoSim::audit(r->sim->chassis()).empty());

  const KorvoSim::Summary s = summarize(r->sim->chassis());
  EXPECT_EQ(s.allEthPhyIntfStatus, p.statuses);
  EXPECT_EQ(s.allEthPhyIntfConfig, p.configs);
  EXPECT_EQ(s.counterPtrs, p.counterPtrs);
  EXPECT_EQ(s.counterBlocks, p.counterBlocks);
  EXPECT_EQ(s.standby, p.standby);
  EXPECT_FALSE(r->sim->session().isOpen());

  // The same run as JSON: every line one object, the last one the audit that holds.
  // The first simulator goes first: while it lives, the database's full names
  // (/sysdb/...) keep naming its tree, not the new one's.
  r.reset();
  auto j = SimSupport::run(text, true, p.file);
  EXPECT_EQ(j->status, 0);
  std::istringstream lines(j->out.str());
  std::string line, last;
  std::size_t objects = 0;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(SimSupport::JsonCheck::isObject(line)) << line;
    ++objects;
    last = line;
  }
  EXPECT_GT(objects, 1u);
  EXPECT_EQ(last.rfind(R"({"type":"audit",)", 0), 0u) << last;
  EXPECT_NE(last.find(R"("holds":true,"discrepancies":[])"), std::string::npos) << last;
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, ShippedScenario,
    ::testing::Values(
        // 2 supervisor slices of 4 ports and 8 linecards of 48; Ethernet3/49 added by the
        // session, held by the command line only; 4 counters on every port.
        Shipped{"default.ksim", 392, 393, 392, 1568, false},
        // Ethernet3/8's status went in standby; its stale request went when standby ended.
        Shipped{"standby.ksim", 9, 9, 10, 20, false},
        // Slot 4 now holds 24 ports with 2 counters; Ethernet4/30 stays configured.
        Shipped{"linecard-swap.ksim", 76, 77, 76, 256, false},
        // Ethernet3/2 was deleted by the second session.
        Shipped{"commit-reset.ksim", 5, 5, 0, 0, false},
        // Ethernet3/9, held by Snmp and deleted in the session, was reset and stays published.
        Shipped{"session-delete-held.ksim", 6, 7, 0, 0, false},
        // Ethernet3/9, requested during the session, left the system-wide view with its card.
        Shipped{"request-during-session.ksim", 2, 2, 0, 0, false},
        // The card that left during the untouched session did not come back.
        Shipped{"untouched-session.ksim", 1, 1, 0, 0, false},
        // Standby went off through the reactor's attribute; one counter on every port.
        Shipped{"generic-access.ksim", 6, 6, 6, 6, false},
        // The mirror's scenario: Ethernet3/1 configured through the handler it set back.
        Shipped{"mirror.ksim", 6, 6, 0, 0, false},
        // A filter of 25,000 names mirrored, the last 20,000 while the mirror stalled.
        Shipped{"mirror-large.ksim", 6, 6, 0, 0, false},
        // Linecard5, which came while no reactor served configs, published once one did;
        // Linecard3, which left while no status reactor existed, withdrawn once one did.
        Shipped{"reactor-recreated.ksim", 4, 4, 0, 0, false}),
    [](const auto& info) {
      std::string n = info.param.file;
      n = n.substr(0, n.find('.'));
      std::erase(n, '-');
      return n;
    });

TEST(DefaultScenario, BuiltInTextIsTheShippedFile) {
  EXPECT_EQ(std::string(KorvoSim::defaultScenario()), readScenario("default.ksim"));
}

// What the default session leaves in the database, interface by interface.
TEST(DefaultScenario, SessionChangesAddsResetsAndDeletes) {
  auto r = SimSupport::run(std::string(KorvoSim::defaultScenario()), false, "default.ksim");
  ASSERT_EQ(r->status, 0) << r->err.str();
  const KorvoSim::Chassis& c = r->sim->chassis();

  auto sup = c.configDir("1")->intfConfig(IntfId("Ethernet1/1"));
  ASSERT_TRUE(sup);
  EXPECT_EQ(sup->description(), "uplink to core");
  EXPECT_EQ(sup->mtu(), 9214u);
  EXPECT_TRUE(sup->requestor("Cli"));
  EXPECT_TRUE(sup->requestor("Korvo"));

  auto added = c.configDir("Linecard3")->intfConfig(IntfId("Ethernet3/49"));
  ASSERT_TRUE(added);
  EXPECT_EQ(added->loopbackMode(), "mac");
  EXPECT_EQ(c.allEthPhyIntfConfigDir->intfConfig(IntfId("Ethernet3/49")), added);
  EXPECT_EQ(c.hostEthConfigDir->intfConfig(IntfId("Ethernet3/49")), added);

  // Reset: still there for its "Korvo" request, linked, without the command line's request.
  const IntfId reset("Ethernet4/1");
  auto cfg = c.configDir("Linecard4")->intfConfig(reset);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(c.statusDir("Linecard4")->intfStatus(reset)->ethPhyIntfConfig(), cfg);
  EXPECT_FALSE(c.configDir("Linecard4")->hasIntfConfigRequest({reset, "Cli"}));

  // Deleted: held by the command line only, so gone everywhere.
  const IntfId gone("Ethernet2/5");
  EXPECT_FALSE(c.configDir("2")->intfConfig(gone));
  EXPECT_FALSE(c.configDir("2")->hasIntfConfigRequest({gone, "Cli"}));
  EXPECT_FALSE(c.allEthPhyIntfConfigDir->intfConfig(gone));
  EXPECT_FALSE(c.allIntfConfigDir->intfConfig(gone));

  const std::string out = r->out.str();
  EXPECT_NE(out.find("     reset    Ethernet4/1"), std::string::npos) << out;
  EXPECT_NE(out.find("     deleted  Ethernet2/5"), std::string::npos) << out;
  EXPECT_NE(out.find("     added    Ethernet3/49 (loopbackMode \"none\" -> \"mac\")"),
            std::string::npos)
      << out;
}

}  // namespace
