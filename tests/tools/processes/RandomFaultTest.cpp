// Faults at random: a seeded scenario brings up a random chassis with a
// reader, changes links, statuses, requests and the standby mode, and at
// random points kills a random process (a slice, an agent, the reader or the
// server), changes more while it is gone, restarts it and audits, which waits
// for quiet and checks the server's view against every process and every
// reader. KORVO_PROCESS_SEEDS=FIRST..LAST runs other seeds (default 1..3:
// seed 3 once left a reader a link value behind).
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "tools/processes/ProcessesSupport.h"

namespace {

// scenario() takes the first pick(4) of these names, so a run has 0 to 3 counters; 0 leaves the
// bare word "counters" on its line.
const char* const kCounters[] = {"inOctets", "outOctets", "inUcastPkts"};
const char* const kRequestors[] = {"Cli", "Snmp", "Lldp"};

// Counted in fault() just before the kill line is written, so the numbers match the kills in the
// scenario text.
struct Kills {
  int slice = 0, agent = 0, reader = 0, server = 0;
};

// Writes a scenario from a seed, keeping the model it needs to write only
// lines that the processes serve.
class Generator {
 public:
  // The seed alone decides the scenario: the choices all draw from rng_, so a failing seed gives
  // the same text again. Adding, dropping or reordering a pick() changes what existing seeds
  // produce.
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  std::string scenario() {
    const int counters = pick(4);
    line("counters" + [&] {
      std::string s;
      for (int i = 0; i < counters; ++i) s += std::string(" ") + kCounters[i];
      return s;
    }());
    line("step up");
    line("reader start");
    // The last slot is 4 to 7 and is drawn once, before the loop. Slot 2 is left out half of the
    // time, so runs have one supervisor or two, and at least the linecards 3 and 4.
    for (int slot = 1, last = 4 + pick(4); slot <= last; ++slot) {
      if (slot == 2 && pick(2)) continue;
      Slice& s = slices_[slot];
      s.slot = slot;
      s.ports = 1 + pick(12);
      for (int p = 1; p <= s.ports; ++p) s.statuses.insert(p);
      configDirs_.insert(slot);
      line(std::string(slot <= 2 ? "supervisor" : "linecard") + " add " + std::to_string(slot) +
           " " + std::to_string(s.ports));
    }
    // The comma puts both halves under the if: the line and the model's flag change together, in
    // three runs of four.
    if (pick(4)) line("standby off"), standbyOn_ = false;
    for (int step = 0, steps = 20 + pick(15); step < steps; ++step) {
      // Out of 100: 70 ordinary changes, 5 standby flips, 5 card changes and 20 faults. fault()
      // restarts what it kills before it returns, so serverUp_ holds again by the next step.
      const int r = pick(100);
      if (r < 70) {
        change();
      } else if (r < 75 && serverUp_) {
        line(std::string("standby ") + ((standbyOn_ = !standbyOn_) ? "on" : "off"));
      } else if (r < 80 && serverUp_) {
        cardChange();
      } else {
        fault();
      }
    }
    // Covers the changes made since the last fault, which no audit has seen yet.
    line("step the end");
    line("audit");
    return text_.str();
  }

  const Kills& kills() const { return kills_; }

 private:
  // What the model knows of one card: statuses are the ports that have a status now, which may
  // differ from 1..ports, and up is the last link state written. A port missing from up counts as
  // down.
  struct Slice {
    int slot = 0, ports = 0;
    std::set<int> statuses;
    std::map<int, bool> up;
    bool killed = false;
  };

  // Gives 0 to n-1, so n must be above 0. A plain remainder instead of a standard distribution,
  // whose results may differ between libraries, keeps a seed's scenario the same everywhere.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
  void line(const std::string& l) { text_ << l << '\n'; }
  static std::string intf(int slot, int port) {
    return "Ethernet" + std::to_string(slot) + "/" + std::to_string(port);
  }
  // The name that the kill and restart lines use: "2" for slot 2, "Linecard3" for slot 3.
  static std::string sliceName(int slot) {
    return slot <= 2 ? std::to_string(slot) : "Linecard" + std::to_string(slot);
  }

  // A running slice, or 0 when none runs.
  int runningSlot() {
    std::vector<int> running;
    for (const auto& [slot, s] : slices_)
      if (!s.killed) running.push_back(slot);
    // 0 is free to mean none because slots are numbered from 1.
    return running.empty() ? 0 : running[static_cast<std::size_t>(pick(int(running.size())))];
  }

  // A link, a status or a request changes.
  void change() {
    // Six in ten are links, two statuses, two requests. When the drawn kind has no target, the
    // method returns without writing a line, so a step may add nothing.
    const int r = pick(10);
    if (r < 6) {
      const int slot = runningSlot();
      if (!slot || slices_[slot].statuses.empty()) return;
      Slice& s = slices_[slot];
      auto it = s.statuses.begin();
      std::advance(it, pick(int(s.statuses.size())));
      // operator[] makes a missing entry false, so the first change of a port is "up" and later
      // ones alternate.
      const bool up = !s.up[*it];
      s.up[*it] = up;
      line(std::string("link ") + (up ? "up " : "down ") + intf(slot, *it));
    } else if (r < 8) {
      const int slot = runningSlot();
      if (!slot) return;
      Slice& s = slices_[slot];
      // Reaches two ports past the card's own: with 4 ports the range is 1 to 6, so a status can
      // also appear on port 5 or 6.
      const int port = 1 + pick(s.ports + 2);
      const bool add = !s.statuses.count(port);
      if (add)
        s.statuses.insert(port);
      else
        s.statuses.erase(port), s.up.erase(port);
      line(std::string("status ") + (add ? "add " : "remove ") + intf(slot, port));
    } else {
      if (configDirs_.empty()) return;
      auto it = configDirs_.begin();
      std::advance(it, pick(int(configDirs_.size())));
      const std::string who = kRequestors[pick(3)];
      // An agent that is down can't be given requests; the other requestors go on.
      if (killedAgents_.count(who)) return;
      // A slot whose card has left can still be in configDirs_; its port count is gone with the
      // card, so ports 1 to 4 are used.
      const std::string i = intf(*it, 1 + pick(slices_.count(*it) ? slices_[*it].ports : 4));
      // Removal needs an agent that has set a request before, though not necessarily on this
      // interface.
      if (pick(5) == 0 && agents_.count(who)) {
        line("request remove " + i + " " + who);
        return;
      }
      agents_.insert(who);
      line("request set " + i + " " + who + (pick(4) ? " true" : " false"));
    }
  }

  // A card leaves or a free slot gets one.
  void cardChange() {
    // Slots 3 to 8 only, so supervisors stay and at least one slice remains to run.
    const int slot = 3 + pick(6);
    const auto it = slices_.find(slot);
    if (it == slices_.end()) {
      Slice& s = slices_[slot];
      s.slot = slot;
      s.ports = 1 + pick(8);
      for (int p = 1; p <= s.ports; ++p) s.statuses.insert(p);
      configDirs_.insert(slot);
      line("linecard add " + std::to_string(slot) + " " + std::to_string(s.ports));
    } else if (!it->second.killed) {
      // configDirs_ keeps the slot, so change() may go on requesting interfaces of the departed
      // card.
      slices_.erase(it);
      line("linecard remove " + std::to_string(slot));
    }
  }

  // A random process killed, changes meanwhile, the process restarted, an audit.
  void fault() {
    std::vector<std::string> kinds = {"slice", "server"};
    // An agent can be killed only once a request has named it, which is what puts it in agents_.
    if (!agents_.empty()) kinds.push_back("agent");
    if (readerUp_) kinds.push_back("reader");
    const std::string kind = kinds[static_cast<std::size_t>(pick(int(kinds.size())))];
    std::string name;
    line("step " + kind + " killed");
    if (kind == "slice") {
      const int slot = runningSlot();
      if (!slot) return;
      name = sliceName(slot);
      // Hides the slice from runningSlot(), so the changes before its restart go to other slices.
      slices_[slot].killed = true;
      ++kills_.slice;
    } else if (kind == "agent") {
      auto it = agents_.begin();
      std::advance(it, pick(int(agents_.size())));
      name = *it;
      if (killedAgents_.count(name)) return;
      killedAgents_.insert(name);
      ++kills_.agent;
    } else if (kind == "reader") {
      name = "reader";
      readerUp_ = false;
      ++kills_.reader;
    } else {
      name = "server";
      serverUp_ = false;
      ++kills_.server;
    }
    line("kill " + name);
    // Up to three changes land between kill and restart; these are what the restarted process has
    // to catch up with.
    for (int i = pick(4); i > 0; --i) change();
    line("restart " + name);
    if (kind == "slice") {
      for (auto& [slot, s] : slices_)
        if (sliceName(slot) == name) s.killed = false, configDirs_.insert(slot);
    } else if (kind == "agent") {
      killedAgents_.erase(name);
    } else if (kind == "reader") {
      readerUp_ = true;
    } else {
      serverUp_ = true;
      // The new server holds the config directories of the slices that came back.
      configDirs_.clear();
      // A slot whose card left before the server was killed drops out here, and requests for it
      // stop until a card is added there again.
      for (const auto& [slot, s] : slices_)
        if (!s.killed) configDirs_.insert(slot);
    }
    line("audit");
  }

  std::mt19937_64 rng_;
  std::ostringstream text_;
  std::map<int, Slice> slices_;
  // Slots whose interfaces may be requested. It outlives a removed card but not a server restart.
  std::set<int> configDirs_;
  // agents_ only grows: a requestor stays in it after its requests are removed. killedAgents_
  // holds a name just between its kill and restart lines.
  std::set<std::string> agents_, killedAgents_;
  bool serverUp_ = true, readerUp_ = true, standbyOn_ = true;
  Kills kills_;
};

// "5..9" gives 5 to 9, and "7" gives 7 alone, as find() then returns npos and substr() takes the
// whole text. Text that doesn't start with a number makes stoull throw. The range includes both
// ends; a first above the last runs nothing.
std::pair<std::uint64_t, std::uint64_t> seeds() {
  const char* env = std::getenv("KORVO_PROCESS_SEEDS");
  if (!env || !*env) return {1, 3};
  const std::string s = env;
  const std::size_t dots = s.find("..");
  const std::uint64_t first = std::stoull(s.substr(0, dots));
  return {first, dots == std::string::npos ? first : std::stoull(s.substr(dots + 2))};
}

TEST(RandomFaults, EveryAuditAndEveryReaderHoldsAfterEachRestart) {
  const auto [first, last] = seeds();
  Kills all;
  for (std::uint64_t seed = first; seed <= last; ++seed) {
    Generator g(seed);
    const std::string scenario = g.scenario();
    const auto r = ProcessesTest::sim(scenario, {"--processes"});
    const Kills& k = g.kills();
    all.slice += k.slice, all.agent += k.agent, all.reader += k.reader, all.server += k.server;
    std::cout << "seed " << seed << ": kills of slices " << k.slice << ", agents " << k.agent
              << ", the reader " << k.reader << ", the server " << k.server << ": "
              << (r.status == 0 ? "every audit held" : "FAILED") << std::endl;
    // Stops at the first failing seed and prints its whole scenario, so that the run can be
    // repeated by hand.
    ASSERT_EQ(r.status, 0) << "seed " << seed << "\n"
                           << scenario << "\n--- output\n"
                           << r.out << "\n--- errors\n"
                           << r.err;
    // Checked besides the exit status; the cut word matches both "discrepancy" and
    // "discrepancies".
    EXPECT_EQ(r.out.find("discrepanc"), std::string::npos) << r.out;
  }
  std::cout << "seeds " << first << ".." << last << ": kills of slices " << all.slice << ", agents "
            << all.agent << ", the reader " << all.reader << ", the server " << all.server
            << std::endl;
}

}  // namespace
