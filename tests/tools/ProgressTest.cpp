// The progress line of long work: when it shows, what it says, and that it
// goes away; with a clock the test moves by hand.
#include <gtest/gtest.h>

#include <sstream>

#include "tools/SimSupport.h"
#include "tools/sim/Options.h"
#include "tools/sim/Progress.h"

namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

struct ManualClock {
  Time now{};
  KorvoSim::Progress::Clock clock() {
    return [this] { return now; };
  }
};

TEST(Progress, ShowsAfterTwoSecondsAndClearsAtTheEnd) {
  ManualClock c;
  std::ostringstream err;
  KorvoSim::Progress p(err, true, c.clock());
  p.begin("chassis up", "interfaces added", 1'000'000);
  c.now += 1500ms;
  p.advance(300'000, 1'000'000);
  c.now += 500ms;  // two seconds exactly: not yet
  p.advance(400'000, 1'000'000);
  EXPECT_EQ(err.str(), "");
  EXPECT_FALSE(p.showing());

  c.now += 500ms;
  p.advance(500'000, 1'000'000);
  EXPECT_EQ(err.str(), "\rchassis up: 500,000 of 1,000,000 interfaces added, 200,000/s\x1b[K");
  // Rewritten no more often than every interval; the total may grow.
  err.str("");
  c.now += 100ms;
  p.advance(510'000, 1'000'000);
  EXPECT_EQ(err.str(), "");
  c.now += 500ms;
  p.advance(930'000, 1'100'000);
  EXPECT_EQ(err.str(), "\rchassis up: 930,000 of 1,100,000 interfaces added, 300,000/s\x1b[K");

  err.str("");
  p.end();
  EXPECT_EQ(err.str(), "\r\x1b[K");
  EXPECT_FALSE(p.showing());
  err.str("");
  p.end();
  EXPECT_EQ(err.str(), "") << "cleared once";
}

TEST(Progress, QuickWorkAndNoTerminalWriteNothing) {
  ManualClock c;
  std::ostringstream err;
  KorvoSim::Progress quick(err, true, c.clock());
  quick.begin("up", "deliveries", 10);
  c.now += 1s;
  quick.advance(10, 10);
  quick.end();
  // The clock restarts with each piece of work.
  quick.begin("up", "deliveries", 10);
  c.now += 1500ms;
  quick.advance(5, 10);
  quick.end();
  EXPECT_EQ(err.str(), "");

  KorvoSim::Progress off(err, false, c.clock());
  off.begin("up", "deliveries", 10);
  c.now += 10s;
  off.advance(5, 10);
  off.end();
  EXPECT_EQ(err.str(), "");
}

TEST(Progress, KeepsToOneLineOfTheTerminal) {
  ManualClock c;
  std::ostringstream err;
  KorvoSim::Progress p(err, true, c.clock());
  p.begin(std::string(200, 's'), "deliveries", 4'000'000'000);
  c.now += 3s;
  p.advance(3'000'000'000, 4'000'000'000);
  const std::string line = err.str();
  ASSERT_EQ(line.substr(0, 1), "\r");
  ASSERT_EQ(line.substr(line.size() - 3), "\x1b[K");
  const std::string text = line.substr(1, line.size() - 4);
  EXPECT_LE(text.size(), KorvoSim::Progress::width);
  EXPECT_NE(text.find("...: 3,000,000,000 of 4,000,000,000 deliveries, 1,000,000,000/s"),
            std::string::npos)
      << text;
}

struct Invocation {
  int status;
  std::string out, err;
};

// korvo-sim with a clock that moves a second at every reading: every piece of
// work that reads it three times has run for more than two seconds.
Invocation slowKorvoSim(std::vector<const char*> args, bool terminal) {
  Time now{};
  KorvoSim::Host host;
  host.stderrIsTerminal = terminal;
  host.clock = [&now] { return now += 1s; };
  args.insert(args.begin(), "korvo-sim");
  // The drain takes a few rounds of deliveries.
  std::istringstream in(
      "supervisor add 1 2\nstep up\nlinecard add 3..6 8\nlinecard add 7..38 512\nstandby "
      "off\ndrain\n");
  std::ostringstream out, err;
  const int status =
      KorvoSim::runMain(static_cast<int>(args.size()), args.data(), in, out, err, host);
  return {status, out.str(), err.str()};
}

TEST(Progress, ShownByKorvoSimOnlyOnATerminalAndNeverWithJson) {
  const Invocation shown = slowKorvoSim({"-"}, true);
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.err.find("\rup: 16 of 32 interfaces added, 5/s\x1b[K"), std::string::npos)
      << shown.err;
  EXPECT_NE(shown.err.find(" deliveries, "), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("\rclosing audit: "), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find(" of 112 slice parts audited, "), std::string::npos) << shown.err;
  // Every line shown is cleared before anything else is written.
  std::size_t shownLines = 0, cleared = 0;
  for (std::size_t at = 0; (at = shown.err.find('\r', at)) != std::string::npos; ++at)
    (shown.err.compare(at, 4, "\r\x1b[K") == 0 ? cleared : shownLines) += 1;
  EXPECT_GT(shownLines, 0u);
  EXPECT_GT(cleared, 0u);
  EXPECT_EQ(shown.err.substr(shown.err.size() - 4), "\r\x1b[K") << "the last line is cleared";

  EXPECT_EQ(slowKorvoSim({"-"}, false).err, "") << "standard error is no terminal";
  const Invocation json = slowKorvoSim({"--json", "-"}, true);
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.err, "");
}

// The audit counts each slice once for its statuses, configs and counters,
// and the mirrors once: every part reported, in order, up to the total.
TEST(Progress, TheAuditReportsEveryPart) {
  auto r = SimSupport::run("supervisor add 1 2\nlinecard add 3..5 2\nstandby off\naudit\n");
  ASSERT_EQ(r->status, 0) << r->err.str();
  std::vector<std::pair<std::size_t, std::size_t>> heard;
  EXPECT_TRUE(KorvoSim::audit(r->sim->chassis(), [&](std::size_t done, std::size_t total) {
                heard.emplace_back(done, total);
              }).empty());
  ASSERT_EQ(heard.size(), 13u);
  for (std::size_t i = 0; i < heard.size(); ++i)
    EXPECT_EQ(heard[i], std::pair(i + 1, std::size_t(13)));
}

}  // namespace
