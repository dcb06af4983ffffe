// Configuration sessions on the config slices of a 64x128 chassis (8,192
// interfaces) with the agent running, through the copy handler, against their
// floors: the begin (the database copied into the session), and the commit
// of a session in which every tenth interface changed.
#include <memory>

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
    floor.bringUp(l);
  }
  // The declaration order matters: host takes its directory from chassis, session refers to what
  // host holds, and floorSession keeps a reference to floor's map.
  KorvoSim::Chassis chassis;
  KorvoSim::SessionHost host{chassis.configSliceDir};
  Cli::Session::ConfigSession& session = *host.session();
  Floor::Chassis<false> floor;
  Floor::Session<false> floorSession{floor.configSlices};
};

void BM_SessionBegin(benchmark::State& state) {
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
    // The floor's one tallied write in begin() is the session's entry in its root, so changed is 1
    // here; the map copies are not counted.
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
  for (auto _ : state) {
    settleHeap();
    auto t0 = Clock::now();
    w.session.begin();
    const double t = since(t0);
    // Only the library's time, turned from nanoseconds into seconds, becomes the iteration time;
    // the floor's goes to its own percentile.
    state.SetIterationTime(t * 1e-9);
    libNs.add(t);
    w.session.abort();

    settleHeap();
    t0 = Clock::now();
    w.floorSession.begin();
    floorNs.add(since(t0));
    w.floorSession.abort();
  }
  report(state,
         {"session begin 8192", "ns/intf", libNs.ns() / n, floorNs.ns() / n, Target::ratio, 1.5});
}

void BM_Commit(benchmark::State& state) {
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
    // Taken after begin and edit, so that their announcements are subtracted; tallyDel() below
    // likewise clears what the floor's begin() tallied.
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
    // Per interface the floor's commit tallies an erase of an absent "Cli" request and a
    // get-or-create of a present config, plus one erase of the session's entry: 16,385 / 8,192,
    // about 2.
    state.counters["keyed_ops"] = static_cast<double>(fs.tally().total()) / n;
  }

  TenthPercentile libNs, floorNs;
  for (auto _ : state) {
    // A new revision each time, going on from the check's 1, keeps the commit from finding its
    // values already in the database.
    ++rev;
    session.begin();
    edit(session, l, rev);
    settleHeap();
    auto t0 = Clock::now();
    const bool changed = session.commit();
    const double t = since(t0);
    state.SetIterationTime(t * 1e-9);
    libNs.add(t);
    if (!changed) {
      fail(state, "the commit changed nothing");
      break;
    }

    floorSession.begin();
    edit(floorSession, l, rev);
    settleHeap();
    t0 = Clock::now();
    floorSession.commit();
    floorNs.add(since(t0));
  }
  // Interface 0 of slice 0 has n = 0 and so is edited in every revision; it must now carry the
  // last one.
  const auto db = chassis.configDir(l.slices[0].stringValue())->intfConfig(l.intfs[0][0]);
  if (!db || db->description() != description(rev)) {
    fail(state, "the commit did not reach the database");
    return;
  }
  report(state, {"commit 8192 (10% changed)", "ns/intf", libNs.ns() / n, floorNs.ns() / n,
                 Target::ratio, 1.75});
}

}  // namespace

// Manual time is needed because the loop bodies also hold the floor's run and steps that must not
// be timed.
BENCHMARK(BM_SessionBegin)->Name("session-begin")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Commit)->Name("session-commit")->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace Bench
