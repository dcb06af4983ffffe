// Randomized model test: seeded sequences of slice arrivals and departures
// (status, config and counter directories, in either order), interface statuses, counters, requests
// and standby switches, with the activity run at random points. At every quiescent point the audit
// compares the system-wide view with what the slices alone say.
//
// A run wires the agent through its typed setters, at once or after slices
// exist, or (one run in three) through the generic interface by name alone.
// Once wired, any of the agent's six reactors is removed and made again, through
// its typed setter and remover or through the agent's adapter, at random
// points; a removed reactor is now and then kept alive for a while. After
// every step that leaves all six reactors held and nothing pending on the
// activity, the audit must hold: whatever happened while a reactor was away,
// the view converges once it is back.
//
// CI runs forty fixed seeds of 4000 steps. KORVO_MODEL_SEEDS=FIRST..LAST[:STEPS]
// runs other seeds instead, e.g. KORVO_MODEL_SEEDS=1000..9999:8000 (or 17:4000
// to replay the one seed a failure names).
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string_view>

#include "tests/KorvoEthIntf/TypedAgent.h"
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
      : seed_(seed),
        rng_(seed),
        wiring_(seed % 3 == 0 ? KorvoSim::wireByName : wireDirectly),
        wired_(rng_() % 2 == 0),
        chassis_(wired_, wiring_) {}

  void step(int n) {
    step_ = n;
    const Card& card = kCards[pick(std::size(kCards))];
    const std::string slice = card.slice;
    const std::string intf =
        "Ethernet" + std::to_string(card.module) + "/" + std::to_string(1 + pick(6));
    const bool present = chassis_.hasSlice(slice);
    const std::size_t op = pick(15);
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
        } else if (pick(4) == 0) {
          chassis_.standbyIs(!chassis_.standby());
          if (!missing(kStatusSlice)) standby_ = chassis_.standby();
        }
        break;
      case 12:
        chassis_.activity->run(pick(5));
        break;
      case 13:
        if (wired_) reactorOp();
        break;
      default:
        quiesce();
        return;
    }
    if (wired_ && allReactorsHeld() && chassis_.activity->pending() == 0) check();
  }

  // Drains the activity; audits when all six reactors are held.
  void quiesce() {
    if (!wired_) return;
    chassis_.drain();
    if (allReactorsHeld()) check();
  }

  void check() {
    const auto found = KorvoSim::audit(chassis_);
    if (found.empty()) return;
    std::string text;
    for (const auto& d : found) text += "  " + d.text() + "\n";
    std::string recent;
    for (const auto& l : log_) recent += "  " + l + "\n";
    ADD_FAILURE() << "seed " << seed_ << " step " << step_
                  << (wiring_ == KorvoSim::wireByName ? " (wired by name)" : "") << ":\n"
                  << text << "last steps:\n"
                  << recent;
    failed_ = true;
  }

  bool failed() const { return failed_; }

  // Ends a run: every reactor held again, then drained and audited.
  void finish() {
    if (!wired_) return;
    for (const char* attr : KorvoSim::kReactorAttrs)
      if (missing(attr)) reactorIs(attr, pick(2) == 0);
    for (const char* attr : KorvoSim::kReactorAttrs)
      EXPECT_TRUE(chassis_.reactor(attr)) << "seed " << seed_ << ": " << attr;
    kept_.clear();
    quiesce();
  }

 private:
  std::size_t pick(std::size_t n) { return rng_() % n; }

  static constexpr const char* kStatusSlice = "ethPhyInfStatusSliceDirReactor";
  // The reactor attribute's bit in missing_.
  static unsigned bitOf(const char* attr) {
    for (unsigned n = 0; n < std::size(KorvoSim::kReactorAttrs); ++n)
      if (std::string_view(KorvoSim::kReactorAttrs[n]) == attr) return 1u << n;
    ADD_FAILURE() << "no reactor attribute " << attr;
    return 0;
  }
  bool missing(const char* attr) const { return missing_ & bitOf(attr); }
  bool allReactorsHeld() const { return missing_ == 0; }
  void reactorIs(const char* attr, bool typed) {
    log_.back() += std::string(typed ? " typed" : " by name") + " new " + attr;
    if (typed)
      wireReactorDirectly(chassis_, attr);
    else
      KorvoSim::wireReactorByName(chassis_, attr);
    missing_ &= ~bitOf(attr);
    // A new status slice-directory reactor starts in standby; the host
    // usually sets the mode it ran in before.
    if (std::string_view(attr) != kStatusSlice) return;
    if (!standby_ && pick(4) != 0) chassis_.standbyIs(false);
    standby_ = chassis_.standby();
  }
  // Makes a missing reactor, or removes a held one (sometimes making it again at once).
  void reactorOp() {
    const bool typed = pick(2) == 0;
    std::vector<const char*> missing;
    for (const char* attr : KorvoSim::kReactorAttrs)
      if (this->missing(attr)) missing.push_back(attr);
    if (!missing.empty() && pick(2) == 0) {
      reactorIs(missing[pick(missing.size())], typed);
      return;
    }
    const char* attr = KorvoSim::kReactorAttrs[pick(std::size(KorvoSim::kReactorAttrs))];
    if (this->missing(attr)) {
      reactorIs(attr, typed);
      return;
    }
    log_.back() += std::string(typed ? " typed" : " by name") + " del " + attr;
    Orv::Ptr<Orv::PtrInterface> removed =
        typed ? unwireReactorDirectly(chassis_, attr)
              : chassis_.agentView().op(attr, Orv::GenericIf::opDelete, nullptr, nullptr).object();
    EXPECT_TRUE(removed) << "seed " << seed_ << ": " << attr << " was held";
    missing_ |= bitOf(attr);
    // A host may hold a removed reactor: it must stay quiet until it goes.
    if (pick(3) == 0) kept_.push_back(removed);
    if (pick(4) == 0) kept_.clear();
    if (pick(3) == 0) reactorIs(attr, pick(2) == 0);
  }

  unsigned seed_;
  std::mt19937 rng_;
  KorvoSim::Wiring wiring_;
  bool wired_;
  KorvoSim::Chassis chassis_;
  int step_ = 0;
  bool failed_ = false;
  std::vector<std::string> log_;
  std::vector<Orv::Ptr<Orv::PtrInterface>> kept_;
  // The standby mode of the last status slice-directory reactor held.
  bool standby_ = true;
  // One bit per reactor attribute removed and not made again (kReactorAttrs order).
  unsigned missing_ = 0;
};

// The seeds and the step count of one run of the test.
struct Plan {
  std::uint32_t first = 1, last = 40;
  int steps = 4000;
  friend bool operator==(const Plan&, const Plan&) = default;
};

constexpr int kMaxSteps = 10'000'000;

// "FIRST..LAST[:STEPS]" or "SEED[:STEPS]"; nothing when the text is not that.
std::optional<Plan> planOf(std::string_view text) {
  const auto number = [](std::string_view s, std::uint64_t max) -> std::optional<std::uint64_t> {
    if (s.empty() || s.size() > 10) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + std::uint64_t(c - '0');
    }
    if (v > max) return std::nullopt;
    return v;
  };
  Plan p;
  const std::size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    const auto steps = number(text.substr(colon + 1), kMaxSteps);
    if (!steps || *steps == 0) return std::nullopt;
    p.steps = int(*steps);
    text = text.substr(0, colon);
  }
  const std::size_t dots = text.find("..");
  const auto first = number(text.substr(0, dots), 0xffffffffu);
  const auto last =
      dots == std::string_view::npos ? first : number(text.substr(dots + 2), 0xffffffffu);
  if (!first || !last || *first > *last) return std::nullopt;
  p.first = std::uint32_t(*first);
  p.last = std::uint32_t(*last);
  return p;
}

TEST(Model, SeedsVariableReadsARangeAndAStepCount) {
  EXPECT_EQ(planOf("1000..1999:8000"), (Plan{1000, 1999, 8000}));
  EXPECT_EQ(planOf("17"), (Plan{17, 17, 4000}));
  EXPECT_EQ(planOf("0..4294967295"), (Plan{0, 4294967295u, 4000}));
  for (const char* bad : {"", "x", "5..4", "1..", "..3", "1..3:", "1..3:0", "1..3:10000001",
                          "4294967296", "-1..3", "1...3", "1..3:2:2", "1..3;4"})
    EXPECT_EQ(planOf(bad), std::nullopt) << bad;
}

TEST(Model, RandomSequencesKeepTheSystemWideViewConsistent) {
  // Each seed is a different interleaving of arrivals, departures and partial runs.
  Plan plan;
  if (const char* env = std::getenv("KORVO_MODEL_SEEDS")) {
    const auto p = planOf(env);
    ASSERT_TRUE(p) << "KORVO_MODEL_SEEDS='" << env << "': expected FIRST..LAST[:STEPS], e.g. "
                   << "1000..1999:8000 (STEPS 1 to " << kMaxSteps << ")";
    plan = *p;
  }
  for (std::uint64_t seed = plan.first; seed <= plan.last; ++seed) {
    ModelRun run(static_cast<unsigned>(seed));
    for (int n = 0; n < plan.steps && !run.failed(); ++n) run.step(n);
    if (!run.failed()) run.finish();
  }
}

}  // namespace
