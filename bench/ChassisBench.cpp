// Chassis scenarios: bring-up at every size, a link flap and a linecard
// removed and inserted again, each against its replay floor (Floor.h) and its
// ideal floor (Ideal.h). Every timed run of every side ends checked: the
// library's whole state against a replay floor that was checked against the
// layout, each floor's against the layout; the checks are not timed.
#include <memory>

#include "AllocCounter.h"
#include "Census.h"
#include "Drive.h"
#include "Floor.h"
#include "Ideal.h"
#include "Measure.h"
#include "Report.h"
#include "StateCheck.h"

namespace Bench {

namespace {

constexpr int kLargeSlices = 64;
constexpr int kLargePorts = 128;
constexpr double kBringUpTarget = 1.4;
constexpr double kFlapTarget = 1.25;
constexpr double kBytesTarget = 1.2;

double perUnit(double total, double units) { return units > 0 ? total / units : 0; }

// The replay floor's states every timed run must end in, brought up and with
// every slice out again, each checked against the layout first.
struct Expected {
  Floor::Chassis<false> up, down;
};

bool expect(benchmark::State& state, const Layout& l, Expected& e) {
  e.up.bringUp(l);
  e.down.bringUp(l);
  e.down.slicesOut(l);
  return stateAgrees(state, "replay floor up", expectedDifferences(e.up, l, Phase::up)) &&
         stateAgrees(state, "replay floor down", expectedDifferences(e.down, l, Phase::down));
}

// The library's announcements against the replay floor's changing writes, for
// bring-up and teardown; the state after each against the floor's.
bool census(benchmark::State& state, const Layout& l, Floor::Tally& tally) {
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

enum Part { on, off, up, down, cycle, parts };

// One side's run of bring-up and teardown, timed in parts: the slices in with
// standby on, standby off, and teardown (the slices out, then the side
// destroyed). Checks the state after bring-up and after the slices left,
// outside the timing. heap[0] is what bring-up left on the heap, heap[1] what
// teardown changed (its allocations, and its frees as fewer blocks).
struct Side {
  TenthPercentile ns[parts];
  HeapUse heap[2];

  template <class On, class Off, class CheckUp, class Out, class CheckDown, class Destroy>
  bool run(benchmark::State& state, const char* side, double& tUp, On&& standbyOn, Off&& standbyOff,
           CheckUp&& checkUp, Out&& out, CheckDown&& checkDown, Destroy&& destroy) {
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
    if (!stateAgrees(state, std::string(side) + " after bring-up", checkUp())) return false;
    settleHeap();
    const HeapUse beforeOut = heapUse();
    t0 = Clock::now();
    out();
    double tDown = since(t0);
    const HeapUse afterOut = heapUse();
    if (!stateAgrees(state, std::string(side) + " after the slices left", checkDown()))
      return false;
    settleHeap();
    const HeapUse beforeDestroy = heapUse();
    t0 = Clock::now();
    destroy();
    tDown += since(t0);
    heap[1] = (afterOut - beforeOut) + (heapUse() - beforeDestroy);
    ns[on].add(tOn);
    ns[off].add(tOff);
    ns[up].add(tOn + tOff);
    ns[down].add(tDown);
    ns[cycle].add(tOn + tOff + tDown);
    tUp = tOn + tOff;
    return true;
  }
};

void BM_BringUp(benchmark::State& state) {
  const Layout& l = layout(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const double n = static_cast<double>(l.interfaces());
  const Sides& sd = sides();
  Floor::Tally tally;
  Expected e;
  if (sd.library && !census(state, l, tally)) return;
  if (sd.library && !expect(state, l, e)) return;

  Side lib, replay, ideal;
  for (auto _ : state) {
    double first = -1, t = 0;
    const auto timed = [&first, &t] {
      if (first < 0) first = t;
    };
    if (sd.library) {
      auto c = std::make_unique<KorvoSim::Chassis>();
      if (!lib.run(
              state, "the library", t, [&] { slicesIn(*c, l); }, [&] { standbyOff(*c); },
              [&] { return differences(*c, e.up); }, [&] { slicesOut(*c, l); },
              [&] { return differences(*c, e.down); }, [&] { c.reset(); }))
        return;
      timed();
    }
    if (sd.replay) {
      auto f = std::make_unique<Floor::Chassis<false>>();
      if (!replay.run(
              state, "the replay floor", t, [&] { f->slicesIn(l); }, [&] { f->standbyOff(l); },
              [&] { return expectedDifferences(*f, l, Phase::up); }, [&] { f->slicesOut(l); },
              [&] { return expectedDifferences(*f, l, Phase::down); }, [&] { f.reset(); }))
        return;
      timed();
    }
    if (sd.ideal) {
      // The table's reservation is part of bring-up, its release of teardown.
      std::unique_ptr<Ideal::Chassis> f;
      if (!ideal.run(
              state, "the ideal floor", t,
              [&] {
                f = std::make_unique<Ideal::Chassis>(l);
                f->slicesIn();
              },
              [&] { f->standbyOff(); }, [&] { return Ideal::differences(*f, Phase::up); },
              [&] { f->slicesOut(); }, [&] { return Ideal::differences(*f, Phase::down); },
              [&] { f.reset(); }))
        return;
      timed();
    }
    iterationTime(state, first);
  }

  const auto row = [&](const char* scenario, const char* phase, Part p, Target kind,
                       double target) {
    return Row{scenario + (" " + l.label) + phase, "ns/intf", perUnit(lib.ns[p].ns(), n),
               perUnit(replay.ns[p].ns(), n),      kind,      target,
               perUnit(ideal.ns[p].ns(), n)};
  };
  keep(row("bring-up", " standby on", on, Target::none, 0));
  keep(row("bring-up", " standby off", off, Target::none, 0));
  keep(row("teardown", "", down, Target::ratio, kBringUpTarget));
  keep(row("full cycle", "", cycle, Target::ratio, kBringUpTarget));
  report(state, row("bring-up", "", up, Target::ratio, kBringUpTarget));
  if (sd.library) state.counters["keyed_ops"] = perUnit(static_cast<double>(tally.total()), n);
  const auto perIntf = [&](std::int64_t v) { return perUnit(static_cast<double>(v), n); };
  state.counters["allocs"] = perIntf(lib.heap[0].allocations);
  state.counters["floor_allocs"] = perIntf(replay.heap[0].allocations);
  state.counters["ideal_allocs"] = perIntf(ideal.heap[0].allocations);
  state.counters["down_allocs"] = perIntf(lib.heap[1].allocations);
  state.counters["floor_down_allocs"] = perIntf(replay.heap[1].allocations);
  state.counters["down_frees"] = perIntf(lib.heap[1].allocations - lib.heap[1].blocks);
  state.counters["floor_down_frees"] = perIntf(replay.heap[1].allocations - replay.heap[1].blocks);
  Row bytes{"live bytes " + l.label,       "B/intf",      perIntf(lib.heap[0].bytes),
            perIntf(replay.heap[0].bytes), Target::ratio, kBytesTarget,
            perIntf(ideal.heap[0].bytes)};
  state.counters["bytes"] = bytes.cost;
  state.counters["floor_bytes"] = bytes.floor;
  state.counters["ideal_bytes"] = bytes.ideal;
  keep(bytes);
}

// The sides of a scenario that starts from a brought-up chassis: only those
// this process times are built.
struct BroughtUp {
  explicit BroughtUp(const Layout& l) {
    if (sides().library) {
      chassis = std::make_unique<KorvoSim::Chassis>();
      bringUp(*chassis, l);
    }
    if (sides().replay) replay.bringUp(l);
    if (sides().ideal) {
      ideal = std::make_unique<Ideal::Chassis>(l);
      ideal->bringUp();
    }
  }
  std::unique_ptr<KorvoSim::Chassis> chassis;
  Floor::Chassis<false> replay;
  std::unique_ptr<Ideal::Chassis> ideal;
};

// Times `libRun`, `replayRun` and `idealRun` on the sides this process times,
// each run followed by its untimed check that the chassis is up as before.
// Each run starts with cold caches: the check before it walked the whole
// state, which would leave a small side's data cached and a large side's not,
// and a flap on a running chassis finds little of its data cached either.
template <class Lib, class Replay, class IdealRun>
void timedUp(benchmark::State& state, const char* scenario, const Layout& l, BroughtUp& b,
             const Expected& e, TenthPercentile* ns, Lib&& libRun, Replay&& replayRun,
             IdealRun&& idealRun) {
  const Sides& sd = sides();
  std::size_t next = 0;
  for (auto _ : state) {
    const std::size_t k = next++;
    double first = -1;
    const auto one = [&](TenthPercentile& into, auto&& work, auto&& check) {
      evictCaches();
      settleHeap();
      const auto t0 = Clock::now();
      work(k);
      const double t = since(t0);
      into.add(t);
      if (first < 0) first = t;
      return stateAgrees(state, scenario, check());
    };
    if (sd.library && !one(ns[0], libRun, [&] { return differences(*b.chassis, e.up); })) return;
    if (sd.replay &&
        !one(ns[1], replayRun, [&] { return expectedDifferences(b.replay, l, Phase::up); }))
      return;
    if (sd.ideal && !one(ns[2], idealRun, [&] { return Ideal::differences(*b.ideal, Phase::up); }))
      return;
    iterationTime(state, first);
  }
}

void BM_LinkFlap(benchmark::State& state) {
  const Layout& l = layout(kLargeSlices, kLargePorts);
  Expected e;
  if (sides().library) {
    if (!expect(state, l, e)) return;
    KorvoSim::Chassis c;
    bringUp(c, l);
    Census census;
    census.watchChassis(c);
    flap(c, l.slices[0], l.intfs[0][0]);
    Floor::Chassis<true> f;
    f.bringUp(l);
    f.tallyDel();
    f.flap(l.slices[0], l.intfs[0][0]);
    if (!censusAgrees(state, census.count(), f.tally().changed)) return;
    if (!stateAgrees(state, "link flap", differences(c, f))) return;
    state.counters["keyed_ops"] = static_cast<double>(f.tally().total());
  }
  BroughtUp b(l);

  // One flap per slice per run, a different port each time.
  TenthPercentile ns[3];
  const auto flaps = static_cast<double>(l.slices.size());  // per run
  const auto port = [&](std::size_t k) { return k % l.perSlice(); };
  timedUp(
      state, "link flap", l, b, e, ns,
      [&](std::size_t k) {
        for (std::size_t s = 0; s < l.slices.size(); ++s)
          flap(*b.chassis, l.slices[s], l.intfs[s][port(k)]);
      },
      [&](std::size_t k) {
        for (std::size_t s = 0; s < l.slices.size(); ++s)
          b.replay.flap(l.slices[s], l.intfs[s][port(k)]);
      },
      [&](std::size_t k) {
        for (std::size_t s = 0; s < l.slices.size(); ++s) b.ideal->flap(l.intfs[s][port(k)]);
      });
  report(state,
         {"link flap " + l.label, "ns/flap", perUnit(ns[0].ns(), flaps), perUnit(ns[1].ns(), flaps),
          Target::ratio, kFlapTarget, perUnit(ns[2].ns(), flaps)});
}

void BM_LinecardOutIn(benchmark::State& state) {
  const Layout& l = layout(kLargeSlices, kLargePorts);
  Expected e;
  if (sides().library) {
    if (!expect(state, l, e)) return;
    KorvoSim::Chassis c;
    bringUp(c, l);
    Census census;
    census.watchChassis(c);
    linecardOutIn(c, l, 0, [&](const Orv::Name& s) { census.watchSlice(c, s); });
    Floor::Chassis<true> f;
    f.bringUp(l);
    f.tallyDel();
    f.linecardOutIn(l, 0);
    if (!censusAgrees(state, census.count(), f.tally().changed)) return;
    if (!stateAgrees(state, "linecard out+in", differences(c, f))) return;
    state.counters["keyed_ops"] =
        perUnit(static_cast<double>(f.tally().total()), static_cast<double>(l.perSlice()));
  }
  BroughtUp b(l);

  TenthPercentile ns[3];
  const auto intfs = static_cast<double>(l.perSlice());  // per run
  const auto slice = [&](std::size_t k) { return k % l.slices.size(); };
  timedUp(
      state, "linecard out+in", l, b, e, ns,
      [&](std::size_t k) { linecardOutIn(*b.chassis, l, slice(k)); },
      [&](std::size_t k) { b.replay.linecardOutIn(l, slice(k)); },
      [&](std::size_t k) { b.ideal->linecardOutIn(slice(k)); });
  report(state, {"linecard out+in " + l.label, "ns/intf", perUnit(ns[0].ns(), intfs),
                 perUnit(ns[1].ns(), intfs), Target::none, 0, perUnit(ns[2].ns(), intfs)});
}

}  // namespace

void registerChassis(bool smoke) {
  // A fixed number of runs per size: every run of every side ends with a check
  // of the whole chassis, which takes longer than the run, and the floors'
  // runs are far shorter than the library's, so a minimum time would give
  // them ten times the runs. 64x128's sixty give its 10th percentile six.
  const struct {
    std::size_t size;
    int runs;
  } runs[] = {{0, 1000}, {1, 300}, {2, 60}, {3, 5}, {4, 5}};
  for (const auto& [i, n] : runs) {
    if (smoke && i >= kLargeSizesFrom) continue;
    benchmark::RegisterBenchmark(i < kLargeSizesFrom ? "bring-up" : "bring-up-large", BM_BringUp)
        ->ArgNames({"slices", "intfs"})
        ->Args({kBringUpSizes[i].slices, kBringUpSizes[i].perSlice})
        ->UseManualTime()
        ->Iterations(smoke ? 2 : n)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("link-flap", BM_LinkFlap)
      ->UseManualTime()
      ->Iterations(smoke ? 3 : 100)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("linecard-out-in", BM_LinecardOutIn)
      ->UseManualTime()
      ->Iterations(smoke ? 3 : 60)
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace Bench
