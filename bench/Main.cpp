// korvo-bench: every scenario against its floor, the cold bring-ups, then the
// summary table. Exits 1 when a scenario failed its own check (a count, the
// state or a result), not for a missed target: timings vary with the machine.
//
// Its own options, beside Google Benchmark's:
//   --smoke        leave out the large bring-up sizes; one cold run a side
//   --cold=N       N cold runs a side and size (default 3; 0 leaves them out)
//   --chart=FILE   write the bring-up cost against size as an SVG chart
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Chart.h"
#include "Cold.h"
#include "Layout.h"
#include "Measure.h"
#include "Report.h"

namespace {

constexpr double kBringUpTarget = 1.5;

bool writeChart(const std::string& path) {
  std::vector<Bench::ChartPoint> points;
  for (const Bench::Size& s : Bench::kBringUpSizes)
    if (const Bench::Row* r = Bench::row("bring-up " + Bench::label(s)))
      points.push_back({static_cast<double>(s.slices) * s.perSlice, r->cost, r->floor});
  try {
    std::ofstream out(path);
    out << Bench::chartSvg(points, kBringUpTarget);
    if (out.flush()) return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korvo-bench: %s\n", e.what());
    return false;
  }
  std::fprintf(stderr, "korvo-bench: cannot write %s\n", path.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Our options out of the argument list before Google Benchmark reads it.
  bool smoke = false;
  int coldRuns = 3;
  std::string chart;
  std::vector<char*> rest{argv[0]};
  static std::string skipLarge = "--benchmark_filter=-^bring-up-large";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.starts_with("--cold-child=")) {
      const auto run = Bench::parseColdRun(a.substr(13));
      if (!run) {
        std::fprintf(stderr, "korvo-bench: bad %s\n", a.c_str());
        return 2;
      }
      return Bench::coldChild(*run);
    }
    if (a == "--smoke") {
      smoke = true;
      coldRuns = 1;
    } else if (a.starts_with("--cold=")) {
      const auto [end, ec] = std::from_chars(a.data() + 7, a.data() + a.size(), coldRuns);
      if (ec != std::errc() || end != a.data() + a.size() || coldRuns < 0 || coldRuns > 99) {
        std::fprintf(stderr, "korvo-bench: bad %s (0 to 99 runs)\n", a.c_str());
        return 2;
      }
    } else if (a.starts_with("--chart=") && a.size() > 8) {
      chart = a.substr(8);
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (smoke) rest.push_back(skipLarge.data());
  int n = static_cast<int>(rest.size());
  rest.push_back(nullptr);
  benchmark::Initialize(&n, rest.data());
  if (benchmark::ReportUnrecognizedArguments(n, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  const bool coldHeld = coldRuns == 0 || Bench::coldRuns("/proc/self/exe", coldRuns,
                                                         smoke ? Bench::kLargeSizesFrom
                                                               : std::size(Bench::kBringUpSizes));
  Bench::printTable(stdout);
  benchmark::Shutdown();
  const bool chartHeld = chart.empty() || writeChart(chart);
  return Bench::anyFailed() || !coldHeld || !chartHeld ? 1 : 0;
}
