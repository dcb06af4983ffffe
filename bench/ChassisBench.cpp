// Chassis scenarios: bring-up at three sizes, a link flap and a linecard
// removed and inserted again, each against its floor (Floor.h).
#include <memory>

#include "AllocCounter.h"
#include "Census.h"
#include "Drive.h"
#include "Floor.h"
#include "Measure.h"
#include "Report.h"

namespace Bench {

namespace {

constexpr int kLargeSlices = 64;
constexpr int kLargePorts = 128;

double perUnit(double total, double units) { return units > 0 ? total / units : 0; }

void BM_BringUp(benchmark::State& state) {
  const Layout& l = layout(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const double n = static_cast<double>(l.interfaces());

  Floor::Tally tally;
  {
    KorvoSim::Chassis c;
    Census census;
    census.watchChassis(c);
    bringUp(c, l, [&](const Orv::Name& s) { census.watchSlice(c, s); });
    Floor::Chassis<true> f;
    f.bringUp(l);
    tally = f.tally();
    if (!censusAgrees(state, census.count(), tally.changed)) return;
  }

  // Each side's two phases timed apart: [0] the slices in, standby on; [1] standby off.
  TenthPercentile libNs[3], floorNs[3];  // [2]: both phases of one run
  HeapUse lib, floor;
  for (auto _ : state) {
    auto c = std::make_unique<KorvoSim::Chassis>();
    HeapUse before = heapUse();
    settleHeap();
    auto t0 = Clock::now();
    slicesIn(*c, l);
    const double on = since(t0);
    t0 = Clock::now();
    standbyOff(*c);
    const double off = since(t0);
    lib = heapUse() - before;
    state.SetIterationTime((on + off) * 1e-9);
    libNs[0].add(on);
    libNs[1].add(off);
    libNs[2].add(on + off);
    c.reset();

    auto f = std::make_unique<Floor::Chassis<false>>();
    before = heapUse();
    settleHeap();
    t0 = Clock::now();
    f->slicesIn(l);
    const double fOn = since(t0);
    t0 = Clock::now();
    f->standbyOff(l);
    const double fOff = since(t0);
    floorNs[0].add(fOn);
    floorNs[1].add(fOff);
    floorNs[2].add(fOn + fOff);
    floor = heapUse() - before;
    f.reset();
  }

  const std::string scenario = "bring-up " + l.label;
  const double units = n;
  keep({scenario + " standby on", "ns/intf", perUnit(libNs[0].ns(), units),
        perUnit(floorNs[0].ns(), units), Target::ratio, 2.0});
  keep({scenario + " standby off", "ns/intf", perUnit(libNs[1].ns(), units),
        perUnit(floorNs[1].ns(), units), Target::ratio, 2.0});
  report(state, {scenario, "ns/intf", perUnit(libNs[2].ns(), units),
                 perUnit(floorNs[2].ns(), units), Target::ratio, 2.0});
  state.counters["keyed_ops"] = perUnit(static_cast<double>(tally.total()), n);
  state.counters["allocs"] = perUnit(static_cast<double>(lib.allocations), n);
  state.counters["floor_allocs"] = perUnit(static_cast<double>(floor.allocations), n);
  const Row bytes{"live bytes " + l.label,
                  "B/intf",
                  perUnit(static_cast<double>(lib.bytes), n),
                  perUnit(static_cast<double>(floor.bytes), n),
                  Target::ratio,
                  1.5};
  state.counters["bytes"] = bytes.cost;
  state.counters["floor_bytes"] = bytes.floor;
  state.counters["bytes_ratio"] = bytes.ratio();
  keep(bytes);
  const Row* small = row("bring-up 4x48");
  if (small && small != row(scenario) && small->cost > 0)
    state.counters["growth"] = row(scenario)->cost / small->cost;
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
                 perUnit(floorNs.ns(), flaps), Target::ratio, 2.0});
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

BENCHMARK(BM_BringUp)
    ->Name("bring-up")
    ->ArgNames({"slices", "intfs"})
    ->Args({4, 48})
    ->Args({16, 64})
    ->Args({kLargeSlices, kLargePorts})
    ->UseManualTime()
    // About a hundred runs of the largest size (a second of its own time), so
    // that its 10th percentile, and the growth taken from it, rests on ten.
    ->MinTime(1.0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkFlap)->Name("link-flap")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinecardOutIn)
    ->Name("linecard-out-in")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace Bench
