/*
 * Collects one row of figures per scenario while the benchmarks run, then prints them as an
 * aligned table followed by the missed targets. report and keep put rows into one process-wide
 * list, row finds them by scenario name, and printTable reads that list, so it has to come after
 * the runs. A failed check takes another path: fail sets a flag that anyFailed returns, and a
 * missed target does not touch it.
 */
#include "Report.h"

#include <vector>

#include "Layout.h"
#include "Measure.h"

namespace Bench {

namespace {

// Built on first use. Adding a row can reallocate the vector, so a pointer from row() must not be
// held across a keep() of a new scenario.
std::vector<Row>& rows() {
  static std::vector<Row> r;
  return r;
}

// Fewer decimals as the value grows: 250.4 gives "250", 12.34 gives "12.3" and 1.5 gives "1.50".
std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, v >= 100 ? "%.0f" : v >= 10 ? "%.1f" : "%.2f", v);
  return buf;
}

std::string targetText(const Row& r) {
  switch (r.kind) {
    case Target::ratio:
      return "ratio <= " + number(r.target);
    case Target::cost:
      return "cost <= " + number(r.target);
    case Target::floor:
      return "<= the floor's";
    case Target::none:
      break;
  }
  return "-";
}

// Growth of the bring-up cost per interface from the smallest chassis to
// 64x128 and to the largest one that ran, each side against its own.
void addGrowth(std::vector<Row>& out) {
  const std::string from = label(kBringUpSizes[0]);
  const Row* small = row("bring-up " + from);
  // Both figures are divisors below, so without a usable smallest run no growth is shown.
  if (!small || small->cost <= 0 || small->floor <= 0) return;
  const auto growth = [&](const Size& to) {
    const Row* large = row("bring-up " + label(to));
    if (!large) return false;
    out.push_back({"growth " + from + " -> " + label(to), "x", large->cost / small->cost,
                   large->floor / small->floor, Target::floor, 0});
    return true;
  };
  growth(kBringUpSizes[2]);
  // Goes from the last size down to index 3 and stops at the first that ran; index 2 has just been
  // handled. With six sizes i would take 5, 4 and 3.
  for (std::size_t i = std::size(kBringUpSizes); i-- > 3;)
    if (growth(kBringUpSizes[i])) break;
}

bool failed = false;

}  // namespace

void fail(benchmark::State& state, const std::string& message) {
  // Not cleared again, so one failure marks the whole process. The caller still has to leave the
  // benchmark function itself.
  failed = true;
  state.SkipWithError(message.c_str());
}

bool anyFailed() noexcept { return failed; }

bool stateAgrees(benchmark::State& state, const std::string& scenario,
                 const std::vector<std::string>& differences) {
  if (differences.empty()) return true;
  std::string message = scenario + ": the library's state differs from the floor's:";
  for (const std::string& d : differences) message += "\n  " + d;
  fail(state, message);
  return false;
}

bool Row::met() const noexcept {
  switch (kind) {
    case Target::ratio:
      return ratio() <= target;
    case Target::cost:
      return cost <= target;
    case Target::floor:
      return cost <= floor;
    case Target::none:
      break;
  }
  return true;
}

void keep(const Row& r) {
  for (Row& old : rows()) {
    // Overwritten in place, so a scenario that runs again keeps its first position in the table.
    if (old.scenario == r.scenario) {
      old = r;
      return;
    }
  }
  rows().push_back(r);
}

const Row* row(const std::string& scenario) {
  for (const Row& r : rows())
    if (r.scenario == scenario) return &r;
  return nullptr;
}

void report(benchmark::State& state, const Row& r) {
  state.counters["cost"] = r.cost;
  state.counters["floor"] = r.floor;
  state.counters["ratio"] = r.ratio();
  if (r.kind != Target::none) state.counters["target"] = r.target;
  state.SetLabel(r.unit);
  keep(r);
}

int printTable(std::FILE* out) {
  // Each cold row right after its warm one.
  std::vector<Row> all;
  const auto cold = [](const Row& r) { return r.scenario.ends_with(" cold"); };
  for (const Row& r : rows()) {
    if (cold(r)) {
      // A cold row is added here only if its warm one is missing; otherwise the warm row brings it
      // along below. The 5 is the length of " cold".
      if (!row(r.scenario.substr(0, r.scenario.size() - 5))) all.push_back(r);
      continue;
    }
    all.push_back(r);
    if (const Row* c = row(r.scenario + " cold")) all.push_back(*c);
  }
  addGrowth(all);
  if (all.empty()) return 0;
  std::vector<std::vector<std::string>> cells{{"scenario", "cost", "floor", "ratio", "target"}};
  for (const Row& r : all) {
    // A growth factor reads "1.20x", other figures get a space, as in "12.3 ns/op".
    const std::string unit = r.unit == "x" ? "x" : " " + r.unit;
    // A figure without a floor (a time of its own) shows none, nor a ratio.
    const bool floorless = r.floor <= 0 && r.kind == Target::none;
    cells.push_back({r.scenario, number(r.cost) + unit, floorless ? "-" : number(r.floor) + unit,
                     r.unit == "x" || floorless ? "-" : number(r.ratio()), targetText(r)});
  }
  // Each column is as wide as its longest cell, header included; the 5 must match the number of
  // cells in a line.
  std::vector<std::size_t> width(5, 0);
  for (const auto& line : cells)
    for (std::size_t i = 0; i < line.size(); ++i) width[i] = std::max(width[i], line[i].size());
  std::fprintf(out, "\n");
  for (std::size_t n = 0; n < cells.size(); ++n) {
    for (std::size_t i = 0; i < cells[n].size(); ++i)
      std::fprintf(out, i ? " | %-*s" : "%-*s", static_cast<int>(width[i]), cells[n][i].c_str());
    std::fprintf(out, "\n");
    if (n == 0) {
      for (std::size_t i = 0; i < width.size(); ++i)
        std::fprintf(out, "%s%s", i ? "-+-" : "", std::string(width[i], '-').c_str());
      std::fprintf(out, "\n");
    }
  }
  int missed = 0;
  for (const Row& r : all) {
    if (r.met()) continue;
    ++missed;
    std::fprintf(out, "target missed: %s (%s, is %s)\n", r.scenario.c_str(), targetText(r).c_str(),
                 number(r.kind == Target::ratio ? r.ratio() : r.cost).c_str());
  }
  if (!missed) std::fprintf(out, "every target met\n");
  return missed;
}

}  // namespace Bench
