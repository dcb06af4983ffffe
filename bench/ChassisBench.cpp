// Chassis scenarios: bring-up at three sizes, a link flap and a linecard
// removed and inserted again, each against its floor (Floor.h).
#include <memory>

#include "AllocCounter.h"
#include "Census.h"
#include "Drive.h"
#include "Floor.h"
#include "Measure.h"
#include "Report.h"
#include "StateCheck.h"

namespace Bench {

namespace {

constexpr int kLargeSlices = 64;
constexpr int kLargePorts = 128;

double perUnit(double total, double units) { return units > 0 ? total / units : 0; }

// Bring-up, checked: the census and the full state after it, then after the
// slices left again. Fails the benchmark and returns false on a difference.
bool checkBringUp(benchmark::State& state, const Layout& l, Floor::Tally& tally) {
  KorvoSim::Chassis c;
  Census census;
  census.watchChassis(c);
  bringUp(c, l, [&](const Orv::Name& s) { census.watchSlice(c, s); });
  Floor::Chassis<true> f;
  f.bringUp(l);
  tally = f.tally();
  if (!censusAgrees(state, census.count(), tally.changed)) return false;
  if (!stateAgrees(state, "bring-up", differences(c, f))) return false;
  const std::uint64_t before = census.count();
  f.tallyDel();
  slicesOut(c, l);
  f.slicesOut(l);
  if (!censusAgrees(state, census.count() - before, f.tally().changed)) return false;
  return stateAgrees(state, "teardown", differences(c, f));
}

// Each run brings a chassis up and tears it down, timing the three parts apart:
// the slices in with standby on, standby off, and teardown (the slices out,
// then the agent and the directories destroyed). The floor does the same.
void BM_BringUp(benchmark::State& state) {
  const Layout& l = layout(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const double n = static_cast<double>(l.interfaces());
  Floor::Tally tally;
  if (!checkBringUp(state, l, tally)) return;

  enum Part { on, off, up, down, cycle, parts };
  TenthPercentile libNs[parts], floorNs[parts];
  // Times one side's run. heap[0] is what bring-up left on the heap, heap[1]
  // what teardown changed (its allocations, and its frees as fewer blocks).
  const auto time = [](TenthPercentile* ns, HeapUse* heap, auto&& standbyOn, auto&& standbyOff,
                       auto&& teardown) {
    const HeapUse start = heapUse();
    settleHeap();
    auto t0 = Clock::now();
    standbyOn();
    const double tOn = since(t0);
    t0 = Clock::now();
    standbyOff();
    const double tOff = since(t0);
    const HeapUse grown = heapUse();
    heap[0] = grown - start;
    settleHeap();
    t0 = Clock::now();
    teardown();
    const double tDown = since(t0);
    heap[1] = heapUse() - grown;
    ns[on].add(tOn);
    ns[off].add(tOff);
    ns[up].add(tOn + tOff);
    ns[down].add(tDown);
    ns[cycle].add(tOn + tOff + tDown);
    return tOn + tOff;
  };
  HeapUse lib[2], floor[2];
  for (auto _ : state) {
    auto c = std::make_unique<KorvoSim::Chassis>();
    const double t = time(
        libNs, lib, [&] { slicesIn(*c, l); }, [&] { standbyOff(*c); },
        [&] {
          slicesOut(*c, l);
          c.reset();
        });
    state.SetIterationTime(t * 1e-9);

    auto f = std::make_unique<Floor::Chassis<false>>();
    time(
        floorNs, floor, [&] { f->slicesIn(l); }, [&] { f->standbyOff(l); },
        [&] {
          f->slicesOut(l);
          f.reset();
        });
  }

  const auto row = [&](const char* scenario, const char* phase, Part p, Target kind,
                       double target) {
    return Row{scenario + (" " + l.label) + phase, "ns/intf", perUnit(libNs[p].ns(), n),
               perUnit(floorNs[p].ns(), n),        kind,      target};
  };
  keep(row("bring-up", " standby on", on, Target::none, 0));
  keep(row("bring-up", " standby off", off, Target::none, 0));
  keep(row("teardown", "", down, Target::ratio, 1.5));
  keep(row("full cycle", "", cycle, Target::ratio, 1.5));
  report(state, row("bring-up", "", up, Target::ratio, 1.5));
  state.counters["keyed_ops"] = perUnit(static_cast<double>(tally.total()), n);
  const auto perIntf = [&](std::int64_t v) { return perUnit(static_cast<double>(v), n); };
  state.counters["allocs"] = perIntf(lib[0].allocations);
  state.counters["floor_allocs"] = perIntf(floor[0].allocations);
  state.counters["down_allocs"] = perIntf(lib[1].allocations);
  state.counters["floor_down_allocs"] = perIntf(floor[1].allocations);
  state.counters["down_frees"] = perIntf(lib[1].allocations - lib[1].blocks);
  state.counters["floor_down_frees"] = perIntf(floor[1].allocations - floor[1].blocks);
  const Row bytes{"live bytes " + l.label, "B/intf",      perIntf(lib[0].bytes),
                  perIntf(floor[0].bytes), Target::ratio, 1.25};
  state.counters["bytes"] = bytes.cost;
  state.counters["floor_bytes"] = bytes.floor;
  state.counters["bytes_ratio"] = bytes.ratio();
  keep(bytes);
}

// A chassis and its floor, both brought up with standby off.
struct BroughtUp {
  explicit BroughtUp(const Layout& l) {
    bringUp(chassis, l);
    floor.bringUp(l);
  }
  KorvoSim::Chassis chassis;
  Floor::Chassis<false> floor;
};

void BM_LinkFlap(benchmark::State& state) {
  const Layout& l = layout(kLargeSlices, kLargePorts);
  BroughtUp up(l);
  {
    Census census;
    census.watchChassis(up.chassis);
    flap(up.chassis, l.slices[0], l.intfs[0][0]);
    Floor::Chassis<true> f;
    f.bringUp(l);
    f.tallyDel();
    f.flap(l.slices[0], l.intfs[0][0]);
    if (!censusAgrees(state, census.count(), f.tally().changed)) return;
    if (!stateAgrees(state, "link flap", differences(up.chassis, f))) return;
    state.counters["keyed_ops"] = static_cast<double>(f.tally().total());
  }

  // One flap per slice per iteration, a different port each time.
  TenthPercentile libNs, floorNs;
  const auto flaps = static_cast<double>(l.slices.size());  // per run
  std::size_t port = 0;
  for (auto _ : state) {
    const std::size_t p = port++ % l.perSlice();
    settleHeap();
    auto t0 = Clock::now();
    for (std::size_t s = 0; s < l.slices.size(); ++s) flap(up.chassis, l.slices[s], l.intfs[s][p]);
    const double t = since(t0);
    state.SetIterationTime(t * 1e-9);
    libNs.add(t);
    settleHeap();
    t0 = Clock::now();
    for (std::size_t s = 0; s < l.slices.size(); ++s) up.floor.flap(l.slices[s], l.intfs[s][p]);
    floorNs.add(since(t0));
  }
  report(state, {"link flap " + l.label, "ns/flap", perUnit(libNs.ns(), flaps),
                 perUnit(floorNs.ns(), flaps), Target::ratio, 1.3});
}

void BM_LinecardOutIn(benchmark::State& state) {
  const Layout& l = layout(kLargeSlices, kLargePorts);
  BroughtUp up(l);
  {
    Census census;
    census.watchChassis(up.chassis);
    linecardOutIn(up.chassis, l, 0, [&](const Orv::Name& s) { census.watchSlice(up.chassis, s); });
    Floor::Chassis<true> f;
    f.bringUp(l);
    f.tallyDel();
    f.linecardOutIn(l, 0);
    if (!censusAgrees(state, census.count(), f.tally().changed)) return;
    if (!stateAgrees(state, "linecard out+in", differences(up.chassis, f))) return;
    state.counters["keyed_ops"] =
        perUnit(static_cast<double>(f.tally().total()), static_cast<double>(l.perSlice()));
  }

  TenthPercentile libNs, floorNs;
  const auto intfs = static_cast<double>(l.perSlice());  // per run
  std::size_t next = 0;
  for (auto _ : state) {
    const std::size_t s = next++ % l.slices.size();
    settleHeap();
    auto t0 = Clock::now();
    linecardOutIn(up.chassis, l, s);
    const double t = since(t0);
    state.SetIterationTime(t * 1e-9);
    libNs.add(t);
    settleHeap();
    t0 = Clock::now();
    up.floor.linecardOutIn(l, s);
    floorNs.add(since(t0));
  }
  report(state, {"linecard out+in " + l.label, "ns/intf", perUnit(libNs.ns(), intfs),
                 perUnit(floorNs.ns(), intfs), Target::none, 0});
}

}  // namespace

void bringUpSizes(benchmark::internal::Benchmark* b, std::size_t from, std::size_t to) {
  b->ArgNames({"slices", "intfs"});
  for (std::size_t i = from; i < to; ++i)
    b->Args({kBringUpSizes[i].slices, kBringUpSizes[i].perSlice});
}

BENCHMARK(BM_BringUp)
    ->Name("bring-up")
    ->Apply([](benchmark::internal::Benchmark* b) { bringUpSizes(b, 0, kLargeSizesFrom); })
    ->UseManualTime()
    // About a hundred runs of 64x128 (a second of its own time), so that its
    // 10th percentile, and the growth taken from it, rests on ten.
    ->MinTime(1.0)
    ->Unit(benchmark::kMillisecond);
// Ten runs of each large size, whose runs take a good part of a second each.
// Smoke runs leave this family out (see Main.cpp).
BENCHMARK(BM_BringUp)
    ->Name("bring-up-large")
    ->Apply([](benchmark::internal::Benchmark* b) {
      bringUpSizes(b, kLargeSizesFrom, std::size(kBringUpSizes));
    })
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkFlap)->Name("link-flap")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinecardOutIn)
    ->Name("linecard-out-in")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace Bench
