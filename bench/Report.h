// What each scenario reports: its cost per unit and its floors', as benchmark
// counters and as a row of the final table (Table.h).
//
//   Bench::report(state, {"link flap", "ns/flap", libNs / flaps, floorNs / flaps,
//                         Bench::Target::ratio, 1.25, idealNs / flaps});
//   ...
//   Bench::printTable(stdout, Bench::combine(rounds, Bench::rows()));  // after the benchmarks
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Table.h"

namespace Bench {

// Sets the counters cost, floor, ratio (and target) and keeps the row; a later
// run of the same scenario replaces it.
void report(benchmark::State& state, const Row& row);
// Keeps a row for the table only (the caller names its own counters).
void keep(const Row& row);
// The kept row of that scenario, or null.
const Row* row(const std::string& scenario);
// Every kept row, in the order they were first kept.
const std::vector<Row>& rows();

}  // namespace Bench
