/*
 * Builds the directory tree, creates the agent by its registered type name and wires the agent's
 * reactors to the tree by writing argument lists through its generic adapter. The editing methods
 * then change the per-slice directories, and drain runs the shared activity so that the reactors
 * can carry the changes to the system-wide ones. The standby accessors and the eth directory
 * getters go through the same adapter, so they must cope with parts of the agent that do not exist
 * yet. summarize counts what both sides hold.
 */
#include "tools/chassis/Chassis.h"

#include <algorithm>

#include "Interface/GenericIf.h"
#include "Orv/Type.h"
#include "tools/chassis/Modules.h"

namespace KorvoSim {

namespace {

// The modules are loaded before the lookup because the agent's type is known here by its
// registered name alone.
P<Orv::Entity> newAgent() {
  loadModules();
  return Orv::OrvType::type("KorvoEthIntf::Agent")->newEntity("ethIntf", nullptr);
}

// One argument list element: an object's adapter (null for a null object).
template <class T>
P<Orv::GenericIf> arg(const P<T>& o) {
  return Orv::genericIfOf(o.get(), false);
}

// The fold over the comma operator appends the objects from left to right, so the list keeps the
// order of the call's arguments.
template <class... T>
P<Orv::GenericIf> argList(const P<T>&... objects) {
  P<Orv::GenericIf::List_> l = new Orv::GenericIf::List_;
  (l->elementEnq(arg(objects)), ...);
  return l;
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here: the
// directories and the activity first, then the agent, then the adapter, which needs the agent.
// Keep agentIf_ declared after agent.
Chassis::Chassis(bool wireNow, Wiring wiring)
    : agent(newAgent()),
      wiring_(wiring),
      agentIf_(Orv::OrvType::genericIf(P<const Orv::PtrInterface>(agent), false)) {
  // Hangs the directories under the root by name. The agent itself is not part of the tree.
  for (auto [name, dir] :
       {std::pair<const char*, Orv::Entity*>{"statusSlice", statusSliceDir.get()},
        {"configSlice", configSliceDir.get()},
        {"counterSlice", counterSliceDir.get()},
        {"allEthPhyIntfConfig", allEthPhyIntfConfigDir.get()},
        {"allEthPhyIntfStatus", allEthPhyIntfStatusDir.get()},
        {"allIntfConfig", allIntfConfigDir.get()},
        {"allIntfStatus", allIntfStatusDir.get()},
        {"ethPhyIntfStatusLocal", ethPhyIntfStatusLocalDir.get()},
        {"ethIntfStatusLocal", ethIntfStatusLocalDir.get()},
        {"allIntfStatusLocal", allIntfStatusLocalDir.get()},
        {"counterPtr", counterPtrDir.get()},
        {"ethConfig", hostEthConfigDir.get()},
        {"ethStatus", hostEthStatusDir.get()}}) {
    root->entityPtrIs(name, P<Orv::Entity>(dir));
  }
  // Comes last, as the wiring function receives the whole chassis and uses its directories,
  // activity and adapter.
  if (wireNow) wire();
}

Chassis::~Chassis() {
  // The agent goes first so that no reactor outlives the tree it watches.
  agentIf_ = nullptr;
  agent = nullptr;
  // Runs whatever is still pending while the directories exist, since the members are destroyed
  // after this body ends.
  activity->run();
}

void Chassis::wire() { wiring_(*this); }

const char* const kReactorAttrs[6] = {"allEthReactor",
                                      "ethConfigReactor",
                                      "ethPhyInfConfigSliceDirReactor",
                                      "ethPhyInfStatusSliceDirReactor",
                                      "ethOperStatusReactor",
                                      "allIntfCounterReactor"};

void wireByName(Chassis& c) {
  for (const char* attr : kReactorAttrs) wireReactorByName(c, attr);
}

// Builds the argument lists for all six attributes but writes just the one that matches. The
// agent's eth directories are read again on each call, so a list gets what the agent holds at that
// moment. An unknown name writes nothing and throws.
void wireReactorByName(Chassis& c, const std::string& attr) {
  const Reflected agent = c.agentView();
  const P<Orv::GenericIf> inKorvo = Orv::genericIfOfValue(true, false);
  // Put together by hand because its second argument is a plain true, while argList takes object
  // pointers.
  P<Orv::GenericIf::List_> oper = new Orv::GenericIf::List_;
  oper->elementEnq(arg(c.allEthPhyIntfStatusDir));
  oper->elementEnq(inKorvo);
  // The list elements carry no names, so the position of each directory matters. A null eth
  // directory still takes its place as a null element.
  const std::pair<const char*, P<Orv::GenericIf>> attrs[] = {
      {"allEthReactor", argList(c.activity, c.hostEthConfigDir, c.hostEthStatusDir)},
      {"ethConfigReactor", argList(c.allEthPhyIntfConfigDir, c.ethConfig(), c.allIntfConfigDir)},
      {"ethPhyInfConfigSliceDirReactor",
       argList(c.activity, c.configSliceDir, c.allEthPhyIntfConfigDir)},
      {"ethPhyInfStatusSliceDirReactor",
       argList(c.activity, c.statusSliceDir, c.configSliceDir, c.allEthPhyIntfStatusDir,
               c.allEthPhyIntfConfigDir, c.ethPhyIntfStatusLocalDir, c.ethStatus(),
               c.allIntfStatusDir, c.ethIntfStatusLocalDir, c.allIntfStatusLocalDir)},
      {"ethOperStatusReactor", oper},
      {"allIntfCounterReactor", argList(c.activity, c.counterPtrDir, c.counterSliceDir)},
  };
  for (const auto& [name, args] : attrs)
    if (name == attr) return void(agent.op(name, Orv::GenericIf::opWrite, nullptr, args));
  Orv::throwRangeException("the agent has no reactor attribute " + attr);
}

// Looks the directory up through the adapter on each call instead of caching it. Callers must test
// for null, as the audit does.
P<Interface::EthIntfConfigDir> Chassis::ethConfig() const {
  const Reflected eth = agentView().attr("allEthDir");
  return eth ? eth.object<Interface::EthIntfConfigDir>("config") : nullptr;
}

P<Interface::EthIntfStatusDir> Chassis::ethStatus() const {
  const Reflected eth = agentView().attr("allEthDir");
  return eth ? eth.object<Interface::EthIntfStatusDir>("status") : nullptr;
}

// Adds just the directories that are absent, so repeating the call changes nothing. A slice that
// comes back after sliceDel finds its old config directory with the requests still in it.
void Chassis::sliceIs(const std::string& slice) {
  if (!configDir(slice))
    configSliceDir->entityPtrIs(slice, new Interface::EthPhyIntfConfigDir(slice));
  if (!statusDir(slice))
    statusSliceDir->entityPtrIs(slice, new Interface::EthPhyIntfStatusDir(slice));
  if (!counterDir(slice))
    counterSliceDir->entityPtrIs(slice, new Interface::AllEthIntfCounterDir(slice));
}

void Chassis::sliceDel(const std::string& slice, bool withConfig) {
  statusSliceDir->entityPtrDel(slice);
  counterSliceDir->entityPtrDel(slice);
  if (withConfig) configSliceDir->entityPtrDel(slice);
}

// The status directory decides: a slice with just its config directory left does not count as
// present.
bool Chassis::hasSlice(const std::string& slice) const { return bool(statusDir(slice)); }

std::vector<std::string> Chassis::slices() const {
  std::vector<std::string> out;
  for (auto it = statusSliceDir->entityPtrs().begin(); it; ++it)
    if (statusSliceDir->entityRef<Interface::EthPhyIntfStatusDir>(it.key()))
      out.push_back(it.key().stringValue());
  // Sorted so that callers get a stable order whatever order the directory iterates in.
  std::sort(out.begin(), out.end());
  return out;
}

namespace {
// Turns a missing slice directory into an exception naming the slice, so the editing methods below
// can chain calls on the result. They do not create slices; sliceIs has to come first.
template <class D>
P<D> need(const P<D>& d, const std::string& slice, const char* what) {
  if (!d) Orv::throwRangeException("no " + std::string(what) + " directory for slice " + slice);
  return d;
}
}  // namespace

P<Interface::EthPhyIntfStatus> Chassis::statusIs(const std::string& slice,
                                                 const std::string& intf) {
  return need(statusDir(slice), slice, "status")->intfStatusIs(Pomix::IntfId(intf));
}

void Chassis::statusDel(const std::string& slice, const std::string& intf) {
  need(statusDir(slice), slice, "status")->intfStatusDel(Pomix::IntfId(intf));
}

// Does not create the status: an interface without one throws, so call statusIs beforehand.
void Chassis::linkIs(const std::string& slice, const std::string& intf, bool up) {
  auto s = need(statusDir(slice), slice, "status")->intfStatus(Pomix::IntfId(intf));
  if (!s) Orv::throwRangeException("no status for " + intf + " in slice " + slice);
  s->linkUpIs(up);
}

// Creates the interface's counter directory on the way if needed; just the slice has to exist
// already.
void Chassis::counterIs(const std::string& slice, const std::string& intf,
                        const std::string& counter) {
  need(counterDir(slice), slice, "counter")
      ->intfCounterDirIs(Pomix::IntfId(intf))
      ->intfCounterIs(counter);
}

// An interface without a counter directory is passed over silently, while an unknown slice throws.
// The directory is not removed here even when its last counter goes; intfCountersDel does that.
void Chassis::counterDel(const std::string& slice, const std::string& intf,
                         const std::string& counter) {
  if (auto d = need(counterDir(slice), slice, "counter")->intfCounterDir(Pomix::IntfId(intf)))
    d->intfCounterDel(counter);
}

void Chassis::intfCountersDel(const std::string& slice, const std::string& intf) {
  need(counterDir(slice), slice, "counter")->intfCounterDirDel(Pomix::IntfId(intf));
}

// A request set to false stays as an entry but counts for nothing in summarize or the audit.
// requestDel removes the entry itself.
void Chassis::requestIs(const std::string& slice, const std::string& intf, const std::string& who,
                        bool v) {
  need(configDir(slice), slice, "config")->intfConfigRequestIs({Pomix::IntfId(intf), who}, v);
}

void Chassis::requestDel(const std::string& slice, const std::string& intf,
                         const std::string& who) {
  need(configDir(slice), slice, "config")->intfConfigRequestDel({Pomix::IntfId(intf), who});
}

// Has no effect while the reactor does not exist, and the value is not remembered. Turning standby
// off before wire() is therefore lost, and standby() goes on returning true.
void Chassis::standbyIs(bool on) {
  if (const Reflected r = reactor("ethPhyInfStatusSliceDirReactor"))
    r.op("standbyMode", Orv::GenericIf::opWrite, nullptr, Orv::genericIfOfValue(on, false));
}

bool Chassis::standby() const {
  const Reflected r = reactor("ethPhyInfStatusSliceDirReactor");
  return !r || r.value<bool>("standbyMode");
}

std::size_t Chassis::drain() { return activity->run(); }

P<Interface::EthPhyIntfStatusDir> Chassis::statusDir(const std::string& slice) const {
  return statusSliceDir->entityRef<Interface::EthPhyIntfStatusDir>(slice);
}
P<Interface::EthPhyIntfConfigDir> Chassis::configDir(const std::string& slice) const {
  return configSliceDir->entityRef<Interface::EthPhyIntfConfigDir>(slice);
}
P<Interface::AllEthIntfCounterDir> Chassis::counterDir(const std::string& slice) const {
  return counterSliceDir->entityRef<Interface::AllEthIntfCounterDir>(slice);
}

Summary summarize(const Chassis& c) {
  Summary s;
  s.standby = c.standby();
  std::vector<std::string> names;
  for (auto it = c.configSliceDir->entityPtrs().begin(); it; ++it)
    names.push_back(it.key().stringValue());
  // Adds the slices that have a status directory but no config directory. Configs for A and B with
  // statuses for B and C give A, B and C, with no name twice.
  for (auto it = c.statusSliceDir->entityPtrs().begin(); it; ++it)
    if (std::find(names.begin(), names.end(), it.key().stringValue()) == names.end())
      names.push_back(it.key().stringValue());
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    SliceSummary ss;
    ss.name = n;
    // A directory the slice lacks leaves its figures at zero, so a slice with just a config
    // directory still gets a row.
    if (auto d = c.statusDir(n)) ss.statuses = d->intfStatusCount();
    if (auto d = c.configDir(n)) {
      ss.configs = d->intfConfigCount();
      // Counts true requests alone. With "Korvo" true, a second requestor true and a third false,
      // requests is 2 and korvoRequests is 1.
      for (auto it = d->intfConfigRequests().begin(); it; ++it) {
        if (!it.value()) continue;
        ++ss.requests;
        ss.korvoRequests += it.key().requestor == "Korvo";
      }
    }
    if (auto d = c.counterDir(n)) {
      for (auto it = d->intfCounterDirs().begin(); it; ++it)
        if (it.value()) ss.counters += it.value()->intfCounters().size();
      // Blocks are added up over the slices into one system figure, as each counter directory has
      // its own manager.
      if (d->shmemMan()) s.counterBlocks += d->shmemMan()->counterBlockCount();
    }
    s.slices.push_back(ss);
  }
  // Read from the system-wide directories themselves, not summed from the rows above, so the two
  // can be compared. Slices holding four statuses against three here means one has not been
  // aggregated.
  s.allEthPhyIntfStatus = c.allEthPhyIntfStatusDir->intfStatusCount();
  s.allEthPhyIntfConfig = c.allEthPhyIntfConfigDir->intfConfigCount();
  s.allIntfConfig = c.allIntfConfigDir->intfConfigCount();
  s.allIntfStatus = c.allIntfStatusDir->intfStatusCount();
  s.statusLocal = c.ethPhyIntfStatusLocalDir->intfStatusLocalCount();
  s.hostEthConfig = c.hostEthConfigDir->intfConfigCount();
  s.hostEthStatus = c.hostEthStatusDir->intfStatusCount();
  s.counterPtrs = c.counterPtrDir->intfCounterDirs().size();
  return s;
}

}  // namespace KorvoSim
