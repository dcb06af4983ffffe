/*
 * Holds the results all scenarios of a process share: the table rows, the failure flag and the
 * choice of sides. Scenarios add to them while they run and main reads them afterwards; nothing is
 * locked, so they must run on one thread.
 */
#include "Report.h"

#include "Measure.h"

namespace Bench {

namespace {

std::vector<Row>& kept() {
  static std::vector<Row> r;
  return r;
}

bool failed = false;

}  // namespace

Sides& sides() noexcept {
  static Sides s;
  return s;
}

void evictCaches() noexcept {
  static std::vector<unsigned char> buffer(64u << 20);
  static unsigned char round = 0;
  ++round;
  // One write per 64 bytes, 1,048,576 in all, touches every cache line of that size without
  // writing each byte.
  for (std::size_t i = 0; i < buffer.size(); i += 64) buffer[i] = round;
  benchmark::DoNotOptimize(buffer.data());
}

void fail(benchmark::State& state, const std::string& message) {
  // Never cleared, so one failure decides the exit code even if later scenarios pass.
  failed = true;
  state.SkipWithError(message.c_str());
}

bool anyFailed() noexcept { return failed; }

bool stateAgrees(benchmark::State& state, const std::string& scenario,
                 const std::vector<std::string>& differences) {
  if (differences.empty()) return true;
  std::string message = scenario + ": the state differs from the expected one:";
  for (const std::string& d : differences) message += "\n  " + d;
  fail(state, message);
  return false;
}

void keep(const Row& r) {
  for (Row& old : kept()) {
    if (old.scenario == r.scenario) {
      old = r;
      return;
    }
  }
  kept().push_back(r);
}

// The pointer is into the kept vector: keeping a new scenario may reallocate it and leave the
// pointer dangling.
const Row* row(const std::string& scenario) {
  for (const Row& r : kept())
    if (r.scenario == scenario) return &r;
  return nullptr;
}

const std::vector<Row>& rows() { return kept(); }

void report(benchmark::State& state, const Row& r) {
  state.counters["cost"] = r.cost;
  state.counters["floor"] = r.floor;
  state.counters["ratio"] = r.ratio();
  // An ideal of 0, as when that side was not timed, gets no counter.
  if (r.ideal > 0) state.counters["ideal"] = r.ideal;
  if (r.kind != Target::none) state.counters["target"] = r.target;
  state.SetLabel(r.unit);
  keep(r);
}

}  // namespace Bench
