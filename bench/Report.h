// What each scenario reports: its cost per unit, its floor's, their ratio and
// the target, as benchmark counters and as a row of the final table.
//
//   Bench::report(state, {"link flap", "ns/flap", libNs / flaps, floorNs / flaps,
//                         Bench::Target::ratio, 2.0});
//   ...
//   Bench::printTable(stdout);   // after the benchmarks ran
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace Bench {

// What a target bounds: the ratio to the floor, the cost itself, or the cost
// by the floor's own figure (a growth no steeper than the floor's).
enum class Target { none, ratio, cost, floor };

struct Row {
  std::string scenario;
  std::string unit;
  double cost = 0;
  double floor = 0;
  Target kind = Target::none;
  double target = 0;
  double ratio() const noexcept { return floor > 0 ? cost / floor : 0; }
  bool met() const noexcept;
};

// Sets the counters cost, floor, ratio (and target) and keeps the row; a later
// run of the same scenario replaces it.
void report(benchmark::State& state, const Row& row);
// Keeps a row for the table only (the caller names its own counters).
void keep(const Row& row);
// The kept row of that scenario, or null.
const Row* row(const std::string& scenario);

// The table "scenario | cost | floor | ratio | target" of every kept row, with
// the growth of the per-interface bring-up cost from the smallest chassis to
// 64x128 and to the largest one run, followed by the targets that were
// missed. Returns how many were.
int printTable(std::FILE* out);

}  // namespace Bench
