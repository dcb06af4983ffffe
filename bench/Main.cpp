// korvo-bench: every scenario against its floors, first with every side in
// this process (the in-process column), then in rounds of child processes
// that each time one side (the library, the replay floor, the ideal floor),
// started alternately; then the table. Exits 1 when a scenario failed its own
// check (a count, the state or a result), not for a missed target: timings
// vary with the machine.
//
// Its own options, beside Google Benchmark's (which the children get too):
//   --smoke        few runs of each scenario, no large bring-up sizes, one round
//   --rounds=N     N rounds of separate processes (default 3; 0: in-process only)
//   --chart=FILE   write the bring-up cost against size as an SVG chart
//   --side=SIDE    (a child) time only library, replay or ideal; print the rows
//   --xproc-reader=mount|poll|show  the reader the cross-process figures time (XProc.h)
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Chart.h"
#include "Layout.h"
#include "Measure.h"
#include "Report.h"
#include "XProc.h"

namespace {

constexpr double kBringUpTarget = 1.4;
constexpr std::size_t kMaxChildOutput = 16 << 20;

struct ChildResult {
  bool ok = false;
  std::string out;
};

// Runs `self` with `args` and reads all it prints.
ChildResult runChild(const std::string& self, const std::vector<std::string>& args) {
  int fd[2];
  if (pipe(fd) != 0) return {};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fd[0]);
    close(fd[1]);
    return {};
  }
  if (pid == 0) {
    dup2(fd[1], STDOUT_FILENO);
    close(fd[0]);
    close(fd[1]);
    std::vector<char*> argv{const_cast<char*>(self.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(self.c_str(), argv.data());
    _exit(127);
  }
  close(fd[1]);
  ChildResult r;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (r.out.size() < kMaxChildOutput) r.out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

bool writeChart(const std::string& path, const std::vector<Bench::Row>& rows) {
  std::vector<Bench::ChartPoint> points;
  for (const Bench::Size& s : Bench::kBringUpSizes)
    for (const Bench::Row& r : rows)
      if (r.scenario == "bring-up " + Bench::label(s))
        points.push_back({static_cast<double>(s.slices) * s.perSlice, r.cost, r.floor, r.ideal});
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

const char* sideName(Bench::Side s) {
  switch (s) {
    case Bench::Side::library:
      return "library";
    case Bench::Side::replay:
      return "replay";
    case Bench::Side::ideal:
      break;
  }
  return "ideal";
}

// The rounds: in each, one child per side, in turn; every other round in the
// opposite order, so that no side always runs first on a machine warming up.
bool runRounds(int rounds, const std::vector<std::string>& forwarded,
               std::vector<std::vector<Bench::Row>>& out) {
  using Bench::Side;
  bool held = true;
  for (int r = 0; r < rounds; ++r) {
    std::vector<Side> order{Side::library, Side::replay, Side::ideal};
    if (r % 2) std::swap(order[0], order[2]);
    std::vector<Bench::Row>& round = out.emplace_back();
    for (const Side side : order) {
      std::fprintf(stderr, "korvo-bench: round %d of %d, %s alone\n", r + 1, rounds,
                   sideName(side));
      std::vector<std::string> args{std::string("--side=") + sideName(side)};
      args.insert(args.end(), forwarded.begin(), forwarded.end());
      const ChildResult c = runChild("/proc/self/exe", args);
      const auto rows = Bench::parseRows(c.out);
      if (!c.ok || !rows) {
        std::fprintf(stderr, "korvo-bench: the %s child of round %d failed%s:\n%s\n",
                     sideName(side), r + 1, c.ok ? " (its rows are malformed)" : "", c.out.c_str());
        held = false;
        continue;
      }
      Bench::mergeSide(round, *rows, side);
    }
  }
  return held;
}

}  // namespace

int main(int argc, char** argv) {
  // The cross-process figures' helper processes (a reader, the floor's server).
  if (const int rc = Bench::xprocChild(argc, argv); rc >= 0) return rc;
  // Our options out of the argument list before Google Benchmark reads it.
  bool smoke = false;
  int rounds = -1;
  std::optional<Bench::Side> side;
  std::string chart;
  std::vector<char*> rest{argv[0]};
  std::vector<std::string> forwarded;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--smoke") {
      smoke = true;
      forwarded.push_back(a);
    } else if (a.starts_with("--rounds=")) {
      const auto [end, ec] = std::from_chars(a.data() + 9, a.data() + a.size(), rounds);
      if (ec != std::errc() || end != a.data() + a.size() || rounds < 0 || rounds > 99) {
        std::fprintf(stderr, "korvo-bench: bad %s (0 to 99 rounds)\n", a.c_str());
        return 2;
      }
    } else if (a.starts_with("--side=")) {
      const std::string s = a.substr(7);
      if (s == "library") {
        side = Bench::Side::library;
      } else if (s == "replay") {
        side = Bench::Side::replay;
      } else if (s == "ideal") {
        side = Bench::Side::ideal;
      } else {
        std::fprintf(stderr, "korvo-bench: bad %s (library, replay or ideal)\n", a.c_str());
        return 2;
      }
    } else if (Bench::xprocOption(a)) {
      forwarded.push_back(a);
    } else if (a.starts_with("--chart=") && a.size() > 8) {
      chart = a.substr(8);
    } else {
      rest.push_back(argv[i]);
      forwarded.push_back(a);
    }
  }
  if (rounds < 0) rounds = smoke ? 1 : 3;
  if (side) {
    Bench::sides() = {*side == Bench::Side::library, *side == Bench::Side::replay,
                      *side == Bench::Side::ideal};
  }
  Bench::registerChassis(smoke);
  Bench::registerXProc(smoke);
  int n = static_cast<int>(rest.size());
  rest.push_back(nullptr);
  benchmark::Initialize(&n, rest.data());
  if (benchmark::ReportUnrecognizedArguments(n, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (side) {
    std::fputs(Bench::serialize(Bench::rows()).c_str(), stdout);
    return Bench::anyFailed() ? 1 : 0;
  }

  std::vector<std::vector<Bench::Row>> roundRows;
  const bool roundsHeld = runRounds(rounds, forwarded, roundRows);
  const std::vector<Bench::Row> table = Bench::combine(roundRows, Bench::rows());
  std::printf(
      "\nEach figure: the median of %d rounds' 10th percentiles, each side in its own "
      "process; spread: the width of the judged figure across the rounds; in-process: "
      "the ratio with every side in one process.\n",
      rounds);
  Bench::printTable(stdout, table);
  Bench::printBeside(stdout, table);
  const bool chartHeld = chart.empty() || writeChart(chart, table);
  return Bench::anyFailed() || !roundsHeld || !chartHeld ? 1 : 0;
}
