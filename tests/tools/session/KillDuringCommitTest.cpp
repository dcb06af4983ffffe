// Kills during a commit, seeded: the session process (SIGKILL) at a random
// point of a commit of random size, and in one round of three the server
// instead. After each kill the database is wholly before the commit or
// wholly after it, and the audit holds; a session whose server died reports
// no commit that the database does not hold.
//
//   KORVO_SESSION_KILL_SEEDS=1..200 test_session_process --gtest_filter='KillDuringCommit.*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/tools/session/SessionSupport.h"

namespace {

using KorvoSessionTest::Session;
using KorvoSessionTest::SessionChassis;

struct Seeds {
  unsigned first = 1, last = 8;
};

Seeds seeds() {
  Seeds s;
  if (const char* e = std::getenv("KORVO_SESSION_KILL_SEEDS")) {
    const std::string v = e;
    const std::size_t dots = v.find("..");
    s.first = static_cast<unsigned>(std::stoul(v.substr(0, dots)));
    s.last =
        dots == std::string::npos ? s.first : static_cast<unsigned>(std::stoul(v.substr(dots + 2)));
  }
  return s;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Enough interfaces, each with a long description, that a large commit takes
// several frames.
constexpr int kPorts = 300;

// What the database holds, as a fresh session's copy shows it.
std::string view(Session& s) {
  s.run("begin");
  const std::string v = s.run("show");
  s.run("abort");
  return v;
}
const char* const kSlices[] = {"Linecard3", "Linecard4"};

TEST(KillDuringCommit, TheDatabaseIsWhollyBeforeOrAfter) {
  const Seeds range = seeds();
  SessionChassis c({{kSlices[0], kPorts}, {kSlices[1], kPorts}});
  unsigned before = 0, after = 0, serverKills = 0, sessionKills = 0, reportedApplied = 0;
  for (unsigned seed = range.first; seed <= range.last; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    Session reader(c.socket());
    const std::string start = view(reader);
    // A commit of 1 to every interface, each an mtu no interface has yet.
    const int size = std::uniform_int_distribution<int>(1, 2 * kPorts)(rng);
    const std::string mtu = std::to_string(2000 + seed % 7000);
    std::vector<std::string> intfs;
    for (int i = 0; i < size; ++i)
      intfs.push_back("Ethernet" + std::to_string(3 + i % 2) + "/" + std::to_string(1 + i / 2));
    const bool killServer = seed % 3 == 0;
    Session s(c.socket());
    s.run("begin");
    const std::string pad(std::uniform_int_distribution<std::size_t>(0, 200)(rng), 'x');
    for (const std::string& intf : intfs) {
      s.process().send("set " + intf + " mtu " + mtu);
      s.process().send("set " + intf + " description \"seed " + std::to_string(seed) + pad + "\"");
    }
    s.run("diff");  // every set is in
    const auto delay =
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 4000 + 40 * size)(rng));
    s.process().send("commit");
    std::this_thread::sleep_for(delay);
    if (killServer) {
      ++serverKills;
      c.killServer();
      // The session reports the commit applied only if the server said so before it died.
      const auto until = KorvoServerTest::Clock::now() + std::chrono::seconds(20);
      std::string out;
      while (!has(out = s.process().output(), "commit: the database changed") &&
             !has(out, "commit not applied") && KorvoServerTest::Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_TRUE(has(out, "commit: the database changed") || has(out, "commit not applied"))
          << out;
      reportedApplied += has(out, "commit: the database changed");
      c.restart();
      // A restarted server starts from the slices alone: none of the commit.
      Session fresh(c.socket());
      const std::string db = view(fresh);
      EXPECT_FALSE(has(db, " mtu " + mtu + " ")) << db;
      EXPECT_EQ(fresh.run("audit"), "   audit: holds\n");
      // The session that lost its server connects again for its next step.
      EXPECT_TRUE(has(s.run("database"), "config Linecard3 Ethernet3/1 ")) << s.process().output();
      continue;
    }
    ++sessionKills;
    s.process().stop(SIGKILL);
    // Whatever the server took of the commit before the session died is applied or gone.
    const std::string db = view(reader);
    std::size_t applied = 0, pos = 0;
    while ((pos = db.find(" mtu " + mtu + " ", pos)) != std::string::npos) ++applied, ++pos;
    EXPECT_TRUE(applied == 0 || applied == intfs.size())
        << applied << " of " << intfs.size() << " applied\n"
        << db;
    if (applied == 0) {
      EXPECT_EQ(db, start);
      ++before;
    } else {
      for (const std::string& intf : intfs)
        EXPECT_TRUE(has(db, "   " + intf + " (Linecard" + intf.substr(8, 1) +
                                "): adminEnabled true "
                                "description \"seed " +
                                std::to_string(seed) + pad + "\" speed 0 mtu " + mtu))
            << intf;
      ++after;
    }
    EXPECT_EQ(reader.run("audit"), "   audit: holds\n");
  }
  std::cout << "kills: " << sessionKills << " of the session (the database before the commit "
            << before << ", after " << after << "), " << serverKills << " of the server ("
            << reportedApplied << " reported applied before it died, "
            << serverKills - reportedApplied << " reported not applied)\n";
}

}  // namespace
