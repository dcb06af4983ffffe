// Timing and checking helpers shared by the scenarios.
//
//   const auto t0 = Bench::Clock::now();  work();  const double ns = Bench::since(t0);
//
// Times are the calling thread's CPU time: the machine is shared, and time
// spent descheduled must count for neither side of a comparison.
//   if (Bench::sides().library) { ... Bench::iterationTime(state, ns); }
//   if (!Bench::censusAgrees(state, census.count(), floor.tally().changed)) return;
//   if (!Bench::stateAgrees(state, "bring-up", Bench::differences(chassis, floor))) return;
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Bench {

// A std::chrono clock over CLOCK_THREAD_CPUTIME_ID.
struct Clock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<Clock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return time_point(duration(std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec));
  }
};

inline double since(Clock::time_point t0) {
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

// Writes over a buffer twice the size of the last-level cache, so that the
// next timed run finds none of its data cached, whatever ran before it (an
// untimed check that walked the whole state, or another side's run).
void evictCaches() noexcept;

// The sides this process times. korvo-bench's own pass times all three in one
// process (the in-process column); each child of a round times one of them,
// so that no side shares a heap, caches or code placement with another.
struct Sides {
  bool library = true;
  bool replay = true;  // the replay floor (Floor.h)
  bool ideal = true;   // the ideal floor (Ideal.h), where a scenario has one
  bool floors() const noexcept { return replay || ideal; }
};
Sides& sides() noexcept;

// The benchmark's iteration time: that of the first side timed in the run.
inline void iterationTime(benchmark::State& state, double ns) { state.SetIterationTime(ns * 1e-9); }

// For a scenario of which this process times no side (one without an ideal
// floor, in the ideal floor's process): one empty run, and true.
inline bool nothingToTime(benchmark::State& state, bool hasIdeal = false) {
  if (sides().library || sides().replay || (hasIdeal && sides().ideal)) return false;
  for (auto _ : state) state.SetIterationTime(1);
  return true;
}

// The chassis scenarios, registered once the options are read: a smoke run
// makes only a few runs of each and leaves out the large sizes.
void registerChassis(bool smoke);

// The cost of a scenario's timed runs, each doing the same work: the 10th
// percentile of their times. On a shared machine the runs least disturbed by
// others tell the cost, but the single fastest one can be a clock glitch (a
// run of 512 announcements once read as a tenth of its usual time), and only
// a tenth of the runs need to be undisturbed. Both sides of a comparison are
// judged alike.
class TenthPercentile {
 public:
  void add(double ns) { samples_.push_back(ns); }
  double ns() {
    if (samples_.empty()) return 0;
    const auto q = samples_.begin() + static_cast<std::ptrdiff_t>(samples_.size() / 10);
    std::nth_element(samples_.begin(), q, samples_.end());
    return *q;
  }

 private:
  std::vector<double> samples_;
};

// Skips the benchmark with the message and remembers that one failed, so that
// korvo-bench exits non-zero (a wrong result is a fault, a slow one is not).
void fail(benchmark::State& state, const std::string& message);
bool anyFailed() noexcept;

// The library's announcements must equal the floor's changing writes; the
// benchmark is skipped with both numbers otherwise.
inline bool censusAgrees(benchmark::State& state, std::uint64_t announced,
                         std::uint64_t floorChanged) {
  if (announced == floorChanged) return true;
  fail(state, "the floor counts " + std::to_string(floorChanged) +
                  " changing writes and erases, the library announced " +
                  std::to_string(announced));
  return false;
}

// The library's state must equal the floor's (see StateCheck.h): the benchmark
// is skipped with the differences, after `scenario`, otherwise.
bool stateAgrees(benchmark::State& state, const std::string& scenario,
                 const std::vector<std::string>& differences);

}  // namespace Bench
