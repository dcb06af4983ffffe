// korvo-bench: every scenario against its floor, then the summary table.
// Exits 1 when a scenario failed its own check (a count or a result), not for
// a missed target: timings vary with the machine.
#include <benchmark/benchmark.h>

#include "Measure.h"
#include "Report.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  Bench::printTable(stdout);
  benchmark::Shutdown();
  return Bench::anyFailed() ? 1 : 0;
}
