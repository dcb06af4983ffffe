// One announcement to 1, 8 and 64 notifiees: a request of a slice's config
// directory toggled, each notifiee counting the call. The floor is the same
// toggle in std::unordered_map followed by one plain virtual call per
// listener: the listeners' own work stays, the notifier machinery (list
// walk, type check, exception guard) goes.
#include <memory>
#include <unordered_map>
#include <vector>

#include "Floor.h"
#include "Measure.h"
#include "Report.h"

namespace Bench {

namespace {

using Interface::IntfConfigRequest;

class Listener : public Interface::EthPhyIntfConfigDir::NotifieeConst {
 public:
  explicit Listener(std::uint64_t* hits) : hits_(hits) {}
  void onIntfConfigRequest(const IntfConfigRequest&) override { ++*hits_; }

 private:
  std::uint64_t* hits_;
};

constexpr int kBatch = 512;

void BM_Announce(benchmark::State& state) {
  if (nothingToTime(state)) return;
  const Sides& sd = sides();
  const auto listeners = static_cast<std::size_t>(state.range(0));
  const IntfConfigRequest r("Ethernet1/1", "Korvo");
  Orv::Ptr<Interface::EthPhyIntfConfigDir> dir = new Interface::EthPhyIntfConfigDir("Linecard1");
  dir->intfConfigRequestIs(r, false);
  std::uint64_t hits = 0, floorHits = 0;
  std::vector<Orv::Ptr<Listener>> ls;
  std::vector<std::unique_ptr<Floor::Listener>> fls;
  for (std::size_t i = 0; i < listeners; ++i) {
    Orv::Ptr<Listener> li = new Listener(&hits);
    li->notifierIs(dir);
    li->isRegisteredNotifieeIs(true);
    ls.push_back(li);
    fls.push_back(Floor::countingListener(&floorHits));
  }
  std::unordered_map<IntfConfigRequest, bool, Floor::RequestHash> m{{r, false}};

  TenthPercentile libNs, floorNs, writeNs;
  std::uint64_t events = 0;
  bool v = false, fv = false;
  for (auto _ : state) {
    if (sd.library) {
      const auto t0 = Clock::now();
      for (int i = 0; i < kBatch; ++i) dir->intfConfigRequestIs(r, v = !v);
      const double t = since(t0);
      iterationTime(state, t);
      libNs.add(t);
    }
    if (sd.replay) {
      auto t0 = Clock::now();
      for (int i = 0; i < kBatch; ++i) {
        m.insert_or_assign(r, fv = !fv);
        for (const auto& fl : fls) fl->onIntfConfigRequest(r);
      }
      const double t = since(t0);
      floorNs.add(t);
      if (!sd.library) iterationTime(state, t);

      t0 = Clock::now();
      for (int i = 0; i < kBatch; ++i) m.insert_or_assign(r, fv = !fv);
      benchmark::DoNotOptimize(m);
      writeNs.add(since(t0));
    }
    events += kBatch;
    // Every run checked: each side's notifiees heard every announcement of it.
    if ((sd.library && hits != events * listeners) ||
        (sd.replay && floorHits != events * listeners)) {
      fail(state, "an announcement missed a notifiee");
      return;
    }
  }
  if (hits != floorHits && sd.library && sd.replay) {
    fail(state, "an announcement missed a notifiee");
    return;
  }
  report(state, {"announce to " + std::to_string(listeners), "ns/event", libNs.ns() / kBatch,
                 floorNs.ns() / kBatch, listeners > 1 ? Target::ratio : Target::none, 4.0});
  state.counters["write_only"] = writeNs.ns() / kBatch;
}

}  // namespace

BENCHMARK(BM_Announce)
    ->Name("announce")
    ->ArgName("notifiees")
    ->Arg(1)
    ->Arg(8)
    ->Arg(64)
    ->UseManualTime()
    ->Unit(benchmark::kNanosecond);

}  // namespace Bench
