/*
 * Measures bring-up in a fresh process for each run, so that nothing earlier runs left in memory
 * can help it. coldRuns has child start the program again, once for the library and once for the
 * floor; coldChild times a single bring-up and prints the figure, which child reads back through a
 * pipe. The medians are kept as rows without a target.
 */
#include "Cold.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Drive.h"
#include "Floor.h"
#include "Measure.h"
#include "Report.h"

namespace Bench {

namespace {

// Runs `self --cold-child=<arg>` and reads the nanoseconds it prints; null on failure.
std::optional<double> child(const std::string& self, const std::string& arg) {
  int fd[2];
  if (pipe(fd) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fd[0]);
    close(fd[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    dup2(fd[1], STDOUT_FILENO);
    close(fd[0]);
    close(fd[1]);
    const std::string flag = "--cold-child=" + arg;
    execl(self.c_str(), self.c_str(), flag.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, which would otherwise be flushed twice.
    _exit(127);
  }
  // While the parent held this write end open, the read loop would never see end of file.
  close(fd[1]);
  char buf[64];
  std::size_t got = 0;
  while (got < sizeof buf - 1) {
    const ssize_t r = read(fd[0], buf + got, sizeof buf - 1 - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  close(fd[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Checked after waitpid, so that a failed child is reaped too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  buf[got] = '\0';
  char* end = nullptr;
  const double ns = std::strtod(buf, &end);
  if (end == buf || !(ns > 0)) return std::nullopt;
  return ns;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // v must not be empty; an even count gives the upper of the two middle values.
  return v[v.size() / 2];
}

}  // namespace

int coldChild(const ColdRun& run) {
  const Layout& l = layout(run.slices, run.perSlice);
  double ns = 0;
  if (run.library) {
    // Construction and destruction of the chassis stay outside the timed span, as for the floor
    // below.
    KorvoSim::Chassis c;
    const auto t0 = Clock::now();
    bringUp(c, l);
    ns = since(t0);
  } else {
    Floor::Chassis<false> f;
    const auto t0 = Clock::now();
    f.bringUp(l);
    ns = since(t0);
  }
  std::printf("%.0f\n", ns);
  return 0;
}

bool coldRuns(const std::string& self, int runs, std::size_t sizes) {
  for (std::size_t i = 0; i < sizes && i < std::size(kBringUpSizes); ++i) {
    const Size& s = kBringUpSizes[i];
    // Only beside a warm bring-up that ran: a filtered run asks for no other.
    if (!row("bring-up " + label(s))) continue;
    const std::string dims = "," + std::to_string(s.slices) + "," + std::to_string(s.perSlice);
    std::vector<double> lib, floor;
    // Library and floor runs alternate, so a slow drift in machine speed falls on both medians.
    for (int k = 0; k < runs; ++k) {
      const auto l = child(self, "lib" + dims);
      const auto f = child(self, "floor" + dims);
      if (!l || !f) {
        std::fprintf(stderr, "korvo-bench: a cold run of %dx%d failed\n", s.slices, s.perSlice);
        return false;
      }
      lib.push_back(*l);
      floor.push_back(*f);
    }
    const double n = static_cast<double>(s.slices) * s.perSlice;
    keep({"bring-up " + label(s) + " cold", "ns/intf", median(lib) / n, median(floor) / n,
          Target::none, 0});
  }
  return true;
}

}  // namespace Bench
