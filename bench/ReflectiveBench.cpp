// Three reflective operations on a wired agent, each against two floors. The
// replay floor makes the same call written by hand: a switch on the attribute
// id that calls the typed accessor, reads the library's own argument list and
// wraps the result the same way (Orv::OrvType::genericIf); its ratio is what
// the table-driven dispatch of the generic adapters costs over hand-written
// code. The ideal floor uses nothing of the reflection: each operation is
// given as text, the floor's own plain parser reads its words into typed
// arguments once, and each run makes the direct typed call with them. The
// library's argument list is built from the same text.
//
//   read         op 0 on the mirror reactor's input configIn
//   instantiate  op 128 on ethPhyInfConfigSliceDirReactor with the arguments
//                it runs with: the running reactor is kept
//   invoke       op 0 on a request reactor's handleIntfConfigRequest, one key
//
// Also the time from the first dlopen of the modules to a wired agent, in a
// fresh process (korvo-bench-wire, which links no module).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Interface/GenericIf.h"
#include "KorvoEthIntf/Agent.h"
#include "KorvoEthIntf/AllEthReactor.h"
#include "KorvoEthIntf/EthPhyIntfConfigDirRequestReactor.h"
#include "KorvoEthIntf/EthPhyIntfConfigSliceDirReactor.h"
#include "Measure.h"
#include "Report.h"
#include "tools/chassis/Chassis.h"

namespace Bench {

namespace {

using G = Orv::Ptr<Orv::GenericIf>;
using Orv::GenericIf;

constexpr double kTarget = 1.5;
constexpr int kBatch = 256;

G wrap(const Orv::PtrInterface* o, bool readOnly) {
  return Orv::OrvType::genericIf(Orv::Ptr<const Orv::PtrInterface>(o), readOnly);
}

// The hand-written floors: what an adapter written for one type would do.
[[gnu::noinline]] G floorRead(KorvoEthIntf::AllEthReactor& r, Orv::AttributeId id, bool ro) {
  switch (id) {
    case 130:
      return wrap(r.configOut().get(), ro);
    case 131:
      return wrap(r.statusOut().get(), ro);
    case 132:
      return wrap(r.configIn().get(), ro);
    case 133:
      return wrap(r.statusIn().get(), ro);
  }
  Orv::throwOpNotSupportedException("id", 0, false);
}

[[gnu::noinline]] G floorInstantiate(KorvoEthIntf::Agent& a, Orv::AttributeId id, const G& value,
                                     bool ro) {
  switch (id) {
    case 262: {
      const GenericIf::List_& l = GenericIf::List_::argsOf(value);
      const auto activity = l.objectArg<Orv::ActivityConfig>(0, "orvFwkActivity",
                                                             Orv::recordOf<Orv::ActivityConfig>());
      const auto slices =
          l.objectArg<Orv::Dir>(1, "ethPhyIntfConfigSliceDir", Orv::recordOf<Orv::Dir>());
      const auto all = l.objectArg<Interface::AllEthPhyIntfConfigDir>(
          2, "allEthPhyIntfConfigDir", Orv::recordOf<Interface::AllEthPhyIntfConfigDir>());
      l.noMoreArgs(3, "ethPhyInfConfigSliceDirReactor");
      return wrap(a.ethPhyInfConfigSliceDirReactorIs(activity, slices, all).get(), ro);
    }
  }
  Orv::throwOpNotSupportedException("id", 128, false);
}

[[gnu::noinline]] G floorInvoke(KorvoEthIntf::EthPhyIntfConfigDirRequestReactor& r,
                                Orv::AttributeId id, const G& value) {
  switch (id) {
    case 133: {
      const GenericIf::List_& l = GenericIf::List_::argsOf(value);
      const auto key = l.valueArg<Interface::IntfConfigRequest>(0, "key");
      l.noMoreArgs(1, "handleIntfConfigRequest");
      r.handleIntfConfigRequest(key);
      return nullptr;
    }
  }
  Orv::throwOpNotSupportedException("id", 0, false);
}

// A wired chassis with one linecard, its agent as the module's class.
struct Wired {
  KorvoSim::Chassis c;
  Orv::Ptr<KorvoEthIntf::Agent> agent;
  Wired() {
    c.sliceIs("Linecard3");
    for (int p = 1; p <= 4; ++p) c.statusIs("Linecard3", "Ethernet3/" + std::to_string(p));
    c.drain();
    c.standbyIs(false);
    c.drain();
    agent = dynamic_cast<KorvoEthIntf::Agent*>(c.agent.get());
  }
};

const Orv::PtrInterface* objectOf(const G& g) { return g ? g->genericObject() : nullptr; }

// The ideal floor's parser: the words of an operation's text, split on spaces.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> w;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) w.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return w;
}

// The objects an operation's text names, as the ideal floor and the library's
// argument list both take them.
struct Named {
  Orv::Ptr<Orv::ActivityConfig> activity;
  Orv::Ptr<Orv::Dir> slices;
  Orv::Ptr<Interface::AllEthPhyIntfConfigDir> all;
};
Named named(const KorvoSim::Chassis& c, const std::vector<std::string>& w) {
  Named n;
  for (const std::string& word : w) {
    if (word == "orvFwkActivity") n.activity = c.activity;
    if (word == "ethPhyIntfConfigSliceDir") n.slices = c.configSliceDir;
    if (word == "allEthPhyIntfConfigDir") n.all = c.allEthPhyIntfConfigDir;
  }
  return n;
}

// Times `op` on the adapter `g` against the replay floor `floor` and the
// direct typed call `direct`, after checking that all answer the same object.
template <class Floor, class Direct>
void timed(benchmark::State& state, const char* scenario, const G& g,
           const GenericIf::AttributeOp& op, const G& value, Floor floor, Direct direct) {
  const Sides& sd = sides();
  const Orv::PtrInterface* const want = objectOf(floor());
  if (objectOf(g->attributeOp(op, nullptr, value)) != want || direct() != want) {
    fail(state, std::string(scenario) + ": the adapter and the floors answer different objects");
    return;
  }
  TenthPercentile libNs, floorNs, directNs;
  for (auto _ : state) {
    if (sd.library) {
      const auto t0 = Clock::now();
      for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(g->attributeOp(op, nullptr, value));
      const double t = since(t0);
      iterationTime(state, t);
      libNs.add(t);
    }
    if (sd.replay) {
      const auto t0 = Clock::now();
      for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(floor());
      const double t = since(t0);
      if (!sd.library) iterationTime(state, t);
      floorNs.add(t);
    }
    if (sd.ideal) {
      const auto t0 = Clock::now();
      for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(direct());
      const double t = since(t0);
      if (!sd.library && !sd.replay) iterationTime(state, t);
      directNs.add(t);
    }
    // Each run ends checked, outside the timing: one more call answers as the first did.
    if ((sd.library && objectOf(g->attributeOp(op, nullptr, value)) != want) ||
        (sd.replay && objectOf(floor()) != want) || (sd.ideal && direct() != want)) {
      fail(state, std::string(scenario) + ": a run answered another object");
      return;
    }
  }
  report(state, {scenario, "ns/op", libNs.ns() / kBatch, floorNs.ns() / kBatch, Target::ratio,
                 kTarget, directNs.ns() / kBatch});
}

void BM_ReflectRead(benchmark::State& state) {
  if (nothingToTime(state, true)) return;
  Wired w;
  const auto mirror = w.agent->allEthReactor();
  // "configIn": the one word names the accessor.
  if (words("configIn") != std::vector<std::string>{"configIn"}) return fail(state, "parser");
  KorvoEthIntf::AllEthReactor& r = *mirror;
  timed(
      state, "reflect read", wrap(mirror.get(), false), {132, GenericIf::opRead}, nullptr,
      [&] { return floorRead(*mirror, 132, false); },
      [&]() -> const Orv::PtrInterface* { return r.configIn().get(); });
}

void BM_ReflectInstantiate(benchmark::State& state) {
  if (nothingToTime(state, true)) return;
  Wired w;
  const Named a =
      named(w.c, words("orvFwkActivity ethPhyIntfConfigSliceDir allEthPhyIntfConfigDir"));
  Orv::Ptr<GenericIf::List_> args = new GenericIf::List_;
  args->elementEnq(wrap(a.activity.get(), false));
  args->elementEnq(wrap(a.slices.get(), false));
  args->elementEnq(wrap(a.all.get(), false));
  const auto running = w.agent->ethPhyInfConfigSliceDirReactor();
  KorvoEthIntf::Agent& agent = *w.agent;
  timed(
      state, "reflect instantiate", wrap(w.agent.get(), false), {262, GenericIf::opWrite}, args,
      [&] { return floorInstantiate(*w.agent, 262, args, false); },
      [&]() -> const Orv::PtrInterface* {
        return agent.ethPhyInfConfigSliceDirReactorIs(a.activity, a.slices, a.all).get();
      });
  if (w.agent->ethPhyInfConfigSliceDirReactor() != running)
    fail(state, "instantiating with the same arguments replaced the running reactor");
}

void BM_ReflectInvoke(benchmark::State& state) {
  if (nothingToTime(state, true)) return;
  Wired w;
  const auto req = w.agent->ethPhyInfConfigSliceDirReactor()->reqSm("Linecard3");
  // "<interface> <requestor>": the key's two fields.
  const std::vector<std::string> w2 = words("Ethernet3/1 Korvo");
  if (w2.size() != 2) return fail(state, "parser");
  const Interface::IntfConfigRequest key{Pomix::IntfId(w2[0]), Orv::String8(w2[1])};
  Orv::Ptr<GenericIf::List_> args = new GenericIf::List_;
  args->elementEnq(Orv::genericIfOfValue(key, false));
  KorvoEthIntf::EthPhyIntfConfigDirRequestReactor& r = *req;
  timed(
      state, "reflect invoke", wrap(req.get(), false), {133, GenericIf::opRead}, args,
      [&] { return floorInvoke(*req, 133, args); },
      [&]() -> const Orv::PtrInterface* {
        r.handleIntfConfigRequest(key);
        return nullptr;
      });
  if (!w.c.allEthPhyIntfConfigDir->intfConfig(Pomix::IntfId("Ethernet3/1")))
    fail(state, "serving the request lost the interface's config");
}

// korvo-bench-wire beside this executable: one fresh process per run, each
// printing its nanoseconds from the first dlopen to the wired agent.
void BM_WireByName(benchmark::State& state) {
  if (!sides().library) {  // no floor: the library's process times it
    for (auto _ : state) state.SetIterationTime(1);
    return;
  }
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string child = (self.parent_path() / "korvo-bench-wire").string();
  TenthPercentile ns;
  for (auto _ : state) {
    int fds[2];
    if (::pipe(fds) != 0) {
      fail(state, "no pipe for korvo-bench-wire");
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::string a0 = child;
    char* argv[] = {a0.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, child.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    char buf[64] = {};
    const ssize_t n = spawned == 0 ? ::read(fds[0], buf, sizeof buf - 1) : -1;
    ::close(fds[0]);
    int status = 0;
    if (spawned == 0)
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    if (spawned != 0 || n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fail(state, "korvo-bench-wire did not wire an agent (" + child + ")");
      return;
    }
    const double t = std::strtod(buf, nullptr);
    iterationTime(state, t);
    ns.add(t);
  }
  keep({"dlopen to wired agent", "us", ns.ns() / 1000, 0, Target::none, 0});
  state.counters["us"] = ns.ns() / 1000;
}

}  // namespace

BENCHMARK(BM_ReflectRead)->Name("reflect-read")->UseManualTime()->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ReflectInstantiate)
    ->Name("reflect-instantiate")
    ->UseManualTime()
    ->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ReflectInvoke)->Name("reflect-invoke")->UseManualTime()->Unit(benchmark::kNanosecond);
BENCHMARK(BM_WireByName)
    ->Name("wire-by-name")
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace Bench
