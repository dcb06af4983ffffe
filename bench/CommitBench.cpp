// Configuration sessions on the config slices of a 64x128 chassis (8,192
// interfaces) with the agent running, through the copy handler, against their
// floors: the begin (the database copied into the session), and the commit
// of a session in which every tenth interface changed.
#include <memory>
#include <string>
#include <tuple>

#include "AllocCounter.h"
#include "Census.h"
#include "Cli/Session/ConfigSession.h"
#include "Drive.h"
#include "Floor.h"
#include "Measure.h"
#include "Report.h"
#include "StateCheck.h"
#include "tools/sim/SessionHost.h"

namespace Bench {

namespace {

constexpr std::size_t kChangedEvery = 10;

Orv::String8 description(int rev) { return Orv::format("rev %d", rev); }
// Odd revisions give 9000 and even ones 9100, so two successive revisions differ in the MTU as
// well as in the description.
std::uint32_t mtu(int rev) { return rev % 2 ? 9000 : 9100; }

// Edits every tenth interface of the open session's working copy.
void edit(Cli::Session::ConfigSession& s, const Layout& l, int rev) {
  // The count runs on across slices instead of restarting: with 128 interfaces per slice, slice 0
  // is edited at indexes 0, 10 and so on to 120, slice 1 from index 2 (n = 130), 820 of the 8,192
  // in all.
  std::size_t n = 0;
  for (std::size_t k = 0; k < l.slices.size(); ++k) {
    auto slice = s.sessionDir()->entityRef<Interface::EthPhyIntfConfigDir>(l.slices[k]);
    for (const Pomix::IntfId& id : l.intfs[k]) {
      if (n++ % kChangedEvery) continue;
      const Orv::Ptr<Interface::EthPhyIntfConfig> c = slice->intfConfig(id);
      c->descriptionIs(description(rev));
      c->mtuIs(mtu(rev));
    }
  }
}

template <bool kTally>
void edit(Floor::Session<kTally>& s, const Layout& l, int rev) {
  std::size_t n = 0;
  for (std::size_t k = 0; k < l.slices.size(); ++k) {
    Floor::ConfigSlice& slice = s.working(l.slices[k]);
    for (const Pomix::IntfId& id : l.intfs[k]) {
      if (n++ % kChangedEvery) continue;
      // Dereferenced unchecked: begin() must have copied a database brought up on this same
      // layout, so that every id has a config. The writes below bypass the tallied operations.
      Floor::ConfigAttrs& a = slice.configs.find(id)->second.attrs;
      a.description = description(rev);
      a.mtu = mtu(rev);
    }
  }
}

// A brought-up chassis with the session process as the simulator wires it
// (the copy handler for the database's config slice directory and a session
// rooted at "/cli"), and its floor.
struct WithSession {
  explicit WithSession(const Layout& l) {
    bringUp(chassis, l);
    if (sides().replay) floor.bringUp(l);
  }
  KorvoSim::Chassis chassis;
  KorvoSim::SessionHost host{chassis.configSliceDir};
  Cli::Session::ConfigSession& session = *host.session();
  Floor::Chassis<false> floor;
  Floor::Session<false> floorSession{floor.configSlices};
};

// Every config of the database as the commit of `rev` leaves it: every tenth
// interface's description and mtu of that revision, the others' the defaults,
// each requested by "Korvo" alone; "" when all are.
template <class Config>
std::string committed(const Layout& l, int rev, Config&& config) {
  std::size_t n = 0;
  const Floor::ConfigAttrs defaults;
  for (std::size_t k = 0; k < l.slices.size(); ++k) {
    for (const Pomix::IntfId& id : l.intfs[k]) {
      const bool changed = n++ % kChangedEvery == 0;
      const Orv::String8 want = changed ? description(rev) : defaults.description;
      const std::uint32_t wantMtu = changed ? mtu(rev) : defaults.mtu;
      const auto [held, text, m] = config(k, id);
      if (!held || text != want || m != wantMtu)
        return l.slices[k].stringValue() + " " + id.stringValue().stringValue() +
               (held ? ": not as committed" : ": no config");
    }
  }
  return "";
}

void BM_SessionBegin(benchmark::State& state) {
  if (nothingToTime(state)) return;
  const Sides& sd = sides();
  const Layout& l = layout(64, 128);
  const double n = static_cast<double>(l.interfaces());
  WithSession w(l);
  {
    Census census;
    census.watchDir(w.session.root());
    w.session.begin();
    Floor::Chassis<true> f;
    f.bringUp(l);
    Floor::Session<true> fs(f.configSlices);
    fs.begin();
    if (!censusAgrees(state, census.count(), fs.tally().changed)) return;
    if (!stateAgrees(state, "session begin",
                     differences(*w.session.sessionDir(), fs.working(), "session")))
      return;
    if (!stateAgrees(state, "session begin",
                     differences(*w.session.ancestorDir(), fs.ancestor(), "ancestor")))
      return;
    w.session.abort();
  }

  TenthPercentile libNs, floorNs;
  const std::size_t configs = l.interfaces();
  for (auto _ : state) {
    // Every run checked: the session's copy holds every config of the database.
    if (sd.library) {
      settleHeap();
      const auto t0 = Clock::now();
      w.session.begin();
      const double t = since(t0);
      iterationTime(state, t);
      libNs.add(t);
      std::size_t copied = 0;
      for (auto s = w.session.sessionDir()->entityPtrs().begin(); s; ++s)
        if (const auto* d = dynamic_cast<const Interface::EthPhyIntfConfigDir*>(s.value().get()))
          copied += d->intfConfigs().size();
      w.session.abort();
      if (copied != configs) {
        fail(state, "the session's copy holds " + std::to_string(copied) + " configs");
        return;
      }
    }
    if (sd.replay) {
      settleHeap();
      const auto t0 = Clock::now();
      w.floorSession.begin();
      const double t = since(t0);
      floorNs.add(t);
      if (!sd.library) iterationTime(state, t);
      std::size_t copied = 0;
      for (const auto& [name, slice] : w.floorSession.working()) copied += slice.configs.size();
      w.floorSession.abort();
      if (copied != configs) {
        fail(state, "the floor's copy holds " + std::to_string(copied) + " configs");
        return;
      }
    }
  }
  report(state,
         {"session begin 8192", "ns/intf", libNs.ns() / n, floorNs.ns() / n, Target::ratio, 1.5});
}

void BM_Commit(benchmark::State& state) {
  if (nothingToTime(state)) return;
  const Sides& sd = sides();
  const Layout& l = layout(64, 128);
  const double n = static_cast<double>(l.interfaces());
  WithSession w(l);
  KorvoSim::Chassis& chassis = w.chassis;
  Cli::Session::ConfigSession& session = w.session;
  Floor::Session<false>& floorSession = w.floorSession;
  int rev = 0;

  {
    Census census;
    census.watchChassis(chassis);
    census.watchDir(session.root());
    session.begin();
    edit(session, l, ++rev);
    const std::uint64_t before = census.count();
    session.commit();
    Floor::Chassis<true> f;
    f.bringUp(l);
    Floor::Session<true> fs(f.configSlices);
    fs.begin();
    edit(fs, l, rev);
    fs.tallyDel();
    fs.commit();
    if (!censusAgrees(state, census.count() - before, fs.tally().changed)) return;
    if (!stateAgrees(state, "commit", differences(chassis, f))) return;
    state.counters["keyed_ops"] = static_cast<double>(fs.tally().total()) / n;
  }

  // The database's configs as each side holds them.
  const auto libConfig = [&](std::size_t k, const Pomix::IntfId& id) {
    const auto c = chassis.configDir(l.slices[k].stringValue())->intfConfig(id);
    const bool byKorvo = c && c->requestors().size() == 1;
    return std::tuple(byKorvo, c ? c->description() : Orv::String8(), c ? c->mtu() : 0u);
  };
  const auto floorConfig = [&](std::size_t k, const Pomix::IntfId& id) {
    const auto& slice = w.floor.configSlices.find(l.slices[k])->second;
    const auto c = slice.configs.find(id);
    const bool held = c != slice.configs.end() && c->second.requestors.size() == 1;
    return std::tuple(held, held ? c->second.attrs.description : Orv::String8(),
                      held ? c->second.attrs.mtu : 0u);
  };
  TenthPercentile libNs, floorNs;
  for (auto _ : state) {
    ++rev;
    // Every run checked, outside the timing: each side's database holds every
    // config as that commit leaves it.
    if (sd.library) {
      session.begin();
      edit(session, l, rev);
      settleHeap();
      const auto t0 = Clock::now();
      const bool changed = session.commit();
      const double t = since(t0);
      iterationTime(state, t);
      libNs.add(t);
      if (!changed) {
        fail(state, "the commit changed nothing");
        return;
      }
      if (const std::string d = committed(l, rev, libConfig); !d.empty()) {
        fail(state, "the library's commit: " + d);
        return;
      }
    }
    if (sd.replay) {
      floorSession.begin();
      edit(floorSession, l, rev);
      settleHeap();
      const auto t0 = Clock::now();
      floorSession.commit();
      const double t = since(t0);
      floorNs.add(t);
      if (!sd.library) iterationTime(state, t);
      if (const std::string d = committed(l, rev, floorConfig); !d.empty()) {
        fail(state, "the floor's commit: " + d);
        return;
      }
    }
  }
  report(state, {"commit 8192 (10% changed)", "ns/intf", libNs.ns() / n, floorNs.ns() / n,
                 Target::ratio, 1.5});
}

}  // namespace

// Manual time is needed because the loop bodies also hold the floor's run and steps that must not
// be timed.
BENCHMARK(BM_SessionBegin)->Name("session-begin")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Commit)->Name("session-commit")->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace Bench
