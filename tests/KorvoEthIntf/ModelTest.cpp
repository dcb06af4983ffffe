// Randomized model test: seeded sequences of slice arrivals and departures
// (status, config and counter directories, in either order), interface statuses, counters, requests
// and standby switches, with the activity run at random points. At every quiescent point the audit
// compares the system-wide view with what the slices alone say.
#include <gtest/gtest.h>

#include <random>

#include "tools/chassis/Audit.h"
#include "tools/chassis/Chassis.h"

namespace {

struct Card {
  const char* slice;
  int module;
};
constexpr Card kCards[] = {{"1", 1},         {"2", 2},         {"Linecard3", 3},
                           {"Linecard4", 4}, {"Linecard7", 7}, {"Linecard10", 10}};
const char* const kCounters[] = {"inOctets", "outOctets", "inErrors"};
const char* const kRequestors[] = {"Cli", "Snmp"};

class ModelRun {
 public:
  // Half of the runs start with slices present before the agent's reactors exist.
  explicit ModelRun(unsigned seed)
      : seed_(seed), rng_(seed), wired_(rng_() % 2 == 0), chassis_(wired_) {}

  void step(int n) {
    step_ = n;
    const Card& card = kCards[pick(std::size(kCards))];
    const std::string slice = card.slice;
    const std::string intf =
        "Ethernet" + std::to_string(card.module) + "/" + std::to_string(1 + pick(6));
    const bool present = chassis_.hasSlice(slice);
    const std::size_t op = pick(14);
    log_.push_back(std::to_string(n) + ": op " + std::to_string(op) + " " + slice + " " + intf);
    if (log_.size() > 40) log_.erase(log_.begin());
    switch (op) {
      case 0:
        // Now and then a card's status directory comes without a config directory.
        if (pick(4) == 0 && !present && !chassis_.configDir(slice)) {
          chassis_.statusSliceDir->entityPtrIs(slice, new Interface::EthPhyIntfStatusDir(slice));
          chassis_.counterSliceDir->entityPtrIs(slice, new Interface::AllEthIntfCounterDir(slice));
        } else {
          chassis_.sliceIs(slice);
        }
        break;
      case 1:
        // A card leaves, sometimes with its config directory.
        if (pick(3) == 0) chassis_.sliceDel(slice, pick(3) == 0);
        break;
      case 2:
      case 3:
        if (present) chassis_.statusIs(slice, intf);
        break;
      case 4:
        if (present) chassis_.statusDel(slice, intf);
        break;
      case 5:
      case 6:
        if (present) chassis_.counterIs(slice, intf, kCounters[pick(3)]);
        break;
      case 7:
        if (present) chassis_.counterDel(slice, intf, kCounters[pick(3)]);
        break;
      case 8:
        if (present) chassis_.intfCountersDel(slice, intf);
        break;
      case 9:
        if (chassis_.configDir(slice))
          chassis_.requestIs(slice, intf, kRequestors[pick(2)], pick(3) != 0);
        break;
      case 10:
        if (chassis_.configDir(slice)) chassis_.requestDel(slice, intf, kRequestors[pick(2)]);
        break;
      case 11:
        if (!wired_ && pick(4) == 0) {
          chassis_.wire();
          wired_ = true;
        } else if (pick(8) == 0) {
          chassis_.standbyIs(!chassis_.standby());
        }
        break;
      case 12:
        chassis_.activity->run(pick(5));
        break;
      default:
        quiesce();
        break;
    }
  }

  void quiesce() {
    if (!wired_) return;
    chassis_.drain();
    const auto found = KorvoSim::audit(chassis_);
    if (found.empty()) return;
    std::string text;
    for (const auto& d : found) text += "  " + d.text() + "\n";
    std::string recent;
    for (const auto& l : log_) recent += "  " + l + "\n";
    ADD_FAILURE() << "seed " << seed_ << " step " << step_ << ":\n"
                  << text << "last steps:\n"
                  << recent;
    failed_ = true;
  }

  bool failed() const { return failed_; }

 private:
  std::size_t pick(std::size_t n) { return rng_() % n; }
  unsigned seed_;
  std::mt19937 rng_;
  bool wired_;
  KorvoSim::Chassis chassis_;
  int step_ = 0;
  bool failed_ = false;
  std::vector<std::string> log_;
};

TEST(Model, RandomSequencesKeepTheSystemWideViewConsistent) {
  // Forty fixed seeds, each a different interleaving of arrivals, departures and partial runs.
  for (unsigned seed = 1; seed <= 40; ++seed) {
    ModelRun run(seed);
    for (int n = 0; n < 4000 && !run.failed(); ++n) run.step(n);
    if (!run.failed()) run.quiesce();
  }
}

}  // namespace
