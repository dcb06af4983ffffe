#include "KorvoEthIntf/EthPhyIntfStatusSliceDirReactor.h"

#include <exception>
#include <type_traits>
#include <vector>

#include "KorvoEthIntf/Catalogue.h"
#include "KorvoEthIntf/Trace.h"
#include "glue/ArgsMatch.h"
#include "glue/Requestors.h"

namespace KorvoEthIntf {

namespace {
constexpr const char* kTag = "handleEthPhyIntfStatusDir";
constexpr const char* kOneFn =
    "void KorvoEthIntf::EthPhyIntfStatusSliceDirReactor::handleEthPhyIntfStatusDir(Orv::Name)";
constexpr const char* kAllFn =
    "void KorvoEthIntf::EthPhyIntfStatusSliceDirReactor::handleEthPhyIntfStatusDir()";
constexpr const char* kStandbyTag = "handleStandbyMode";
constexpr const char* kStandbyFn =
    "void KorvoEthIntf::EthPhyIntfStatusSliceDirReactor::handleStandbyMode()";
}  // namespace

Orv::Ptr<EthPhyIntfStatusSliceDirReactor>
EthPhyIntfStatusSliceDirReactor::EthPhyIntfStatusSliceDirReactorIs(
    const Orv::Ptr<Orv::ActivityConfig>& activity,
    const Orv::Ptr<Orv::Dir>& ethPhyIntfStatusSliceDir,
    const Orv::Ptr<Orv::Dir>& ethPhyIntfConfigSliceDir KORVO_STATUS_OUTPUT_PARAMS) {
  return create(activity, ethPhyIntfStatusSliceDir, ethPhyIntfConfigSliceDir,
                EthPhyIntfStatusOutputs{KORVO_STATUS_OUTPUT_VALUES});
}

Orv::Ptr<EthPhyIntfStatusSliceDirReactor> EthPhyIntfStatusSliceDirReactor::create(
    const Orv::Ptr<Orv::ActivityConfig>& activity,
    const Orv::Ptr<Orv::Dir>& ethPhyIntfStatusSliceDir,
    const Orv::Ptr<Orv::Dir>& ethPhyIntfConfigSliceDir, const EthPhyIntfStatusOutputs& outputs) {
  Orv::Ptr<EthPhyIntfStatusSliceDirReactor> r = new EthPhyIntfStatusSliceDirReactor(
      activity, ethPhyIntfStatusSliceDir, ethPhyIntfConfigSliceDir, outputs);
  r->hasNotificationActiveIs(true);
  return r;
}

EthPhyIntfStatusSliceDirReactor::EthPhyIntfStatusSliceDirReactor(
    const Orv::Ptr<Orv::ActivityConfig>& activity,
    const Orv::Ptr<Orv::Dir>& ethPhyIntfStatusSliceDir,
    const Orv::Ptr<Orv::Dir>& ethPhyIntfConfigSliceDir, const EthPhyIntfStatusOutputs& outputs)
    : Glue::Reactor(activity),
      EthPhyIntfStatusOutputDirs(outputs),
      configSliceDir_(ethPhyIntfConfigSliceDir) {
  partIs(&statusSliceDir_);
  partIs(&configSliceWatch_);
  partIs(&statusDirSm_);
  statusSliceDir_.is(ethPhyIntfStatusSliceDir);
  configSliceWatch_.is(ethPhyIntfConfigSliceDir);
  // Without a status slice directory there is nothing to reconcile yet.
  if (!ethPhyIntfStatusSliceDir) return;
  try {
    handleEthPhyIntfStatusDir();
  } catch (...) {
    // The destructor will not run: leave nothing pointing at this reactor.
    statusDirSmDelAll();
    orvRetire();
    throw;
  }
}

EthPhyIntfStatusSliceDirReactor::~EthPhyIntfStatusSliceDirReactor() {
  // Members go without withdrawing anything; clear their owner first, since
  // whoever still holds one must not reach this reactor afterwards.
  statusDirSmDelAll();
  orvRetire();
}

Orv::Dir& EthPhyIntfStatusSliceDirReactor::watched() const {
  return statusSliceDir_.required([] {
    return "KorvoEthIntf::EthPhyIntfStatusSliceDirReactor::handleEthPhyIntfStatusDir: no "
           "ethPhyIntfStatusSliceDir";
  });
}

void EthPhyIntfStatusSliceDirReactor::standbyModeIs(bool on) {
  if (on == standbyMode_) return;
  standbyMode_ = on;
  handleStandbyMode();
}

void EthPhyIntfStatusSliceDirReactor::handleStandbyMode() {
  KORVO_TRACE(8, kStandbyTag, kStandbyFn);
  Orv::Ptr<Orv::Dir> sliceDir = statusSliceDir_.ptr();
  if (!sliceDir) return;
  // A member that raises must not keep the other slices in the old mode, so
  // the first such failure is raised at the end.
  std::exception_ptr first;
  for (auto it = sliceDir->entityPtrs().begin(); it; ++it) {
    const Orv::Name name = it.key();
    if (!sliceDir->subdir(name)) continue;
    Orv::Ptr<EthPhyIntfStatusDirReactor> m = statusDirSm_.find(name);
    if (!m) continue;
    try {
      m->handleIntfStatus();
    } catch (const Orv::InternalException&) {
      if (!first) first = std::current_exception();
    }
  }
  if (!standbyMode_) doWithdrawGoneSlicesRequests();
  if (first) std::rethrow_exception(first);
}

void EthPhyIntfStatusSliceDirReactor::doWithdrawGoneSlicesRequests() {
  if (standbyMode_ || !configSliceDir_) return;
  const Orv::Ptr<Orv::Dir> configSlices = configSliceDir_;
  for (auto s = configSlices->entityPtrs().begin(); s; ++s) {
    const Orv::Name name = s.key();
    doWithdrawGoneSliceRequests(name);
  }
}

void EthPhyIntfStatusSliceDirReactor::doWithdrawGoneSliceRequests(const Orv::Name& name) {
  Orv::Dir* statusSlices = statusSliceDir_.get();
  if (standbyMode_ || !statusSlices || !configSliceDir_) return;
  if (statusSlices->entityRef<Interface::EthPhyIntfStatusDir>(name)) return;
  auto configDir = configSliceDir_->entityRef<Interface::EthPhyIntfConfigDir>(name);
  if (!configDir) return;
  // Collected first: each withdrawal is served at once and changes the directory.
  std::vector<Pomix::IntfId> held;
  for (auto it = configDir->intfConfigRequests().begin(); it; ++it)
    if (it.value() && it.key().requestor == Glue::korvoRequestor()) held.push_back(it.key().intfId);
  for (const Pomix::IntfId& intfId : held) {
    KORVO_TRACE(8, kTag, kOneFn << " " << name << " gone: withdrawing " << intfId);
    if (Orv::Ptr<Interface::EthPhyIntfConfig> config = configDir->intfConfig(intfId))
      config->sharedRefIs(nullptr);
    configDir->intfConfigRequestDel(Interface::IntfConfigRequest(intfId, Glue::korvoRequestor()));
  }
}

Orv::Ptr<Interface::EthPhyIntfConfigDir> EthPhyIntfStatusSliceDirReactor::sliceConfigDir(
    const Orv::Name& name, bool mayCreate) {
  if (!configSliceDir_)
    Orv::throwInternalException(
        "KorvoEthIntf::EthPhyIntfStatusSliceDirReactor::handleEthPhyIntfStatusDir: no "
        "ethPhyIntfConfigSliceDir for slice " +
        name);
  if (auto dir = configSliceDir_->entityRef<Interface::EthPhyIntfConfigDir>(name)) return dir;
  if (!mayCreate) return nullptr;
  configSliceDir_->newEntity(name, "Interface::EthPhyIntfConfigDir");
  auto dir = configSliceDir_->entityRef<Interface::EthPhyIntfConfigDir>(name);
  if (!dir)
    Orv::throwInternalException(
        "KorvoEthIntf::EthPhyIntfStatusSliceDirReactor::handleEthPhyIntfStatusDir: no "
        "Interface::EthPhyIntfConfigDir for slice " +
        name + " after creating it");
  return dir;
}

void EthPhyIntfStatusSliceDirReactor::handleEthPhyIntfStatusDir(const Orv::Name& name) {
  handleSlice(name);
}

void EthPhyIntfStatusSliceDirReactor::handleConfigDirChange(const Orv::Name& name) {
  Orv::Dir* sliceDir = statusSliceDir_.get();
  if (!sliceDir || !sliceDir->entityRef<Interface::EthPhyIntfStatusDir>(name)) return;
  // Nothing new for a member already serving the directory now under the name
  // (one this reactor made itself, for example).
  Orv::Ptr<EthPhyIntfStatusDirReactor> member = statusDirSm_.find(name);
  if (member && configSliceDir_ &&
      member->ethPhyIntfConfigDir() ==
          configSliceDir_->entityRef<Interface::EthPhyIntfConfigDir>(name))
    return;
  handleSlice(name);
}

void EthPhyIntfStatusSliceDirReactor::handleSlice(const Orv::Name& name) {
  KORVO_TRACE(8, kTag, kOneFn << " " << name);
  Orv::Dir& sliceDir = watched();
  if (auto statusDir = sliceDir.entityRef<Interface::EthPhyIntfStatusDir>(name)) {
    KORVO_TRACE(8, kTag, kOneFn << " " << name << " add");
    Orv::Ptr<EthPhyIntfStatusDirReactor> member = statusDirSm_.find(name);
    // A missing config directory is made only for a status directory that is
    // new to this reactor. One that left under a slice whose status directory
    // stays (a card leaving config-first) is not replaced: the member stays,
    // and leaves with the status directory.
    const bool statusDirKept = member && member->ethPhyIntfStatusDir() == statusDir;
    Orv::Ptr<Interface::EthPhyIntfConfigDir> configDir = sliceConfigDir(name, !statusDirKept);
    if (!configDir) return;
    // The slice came back with a new status or config directory before the
    // removal was delivered: withdraw what the old pair published, then start afresh.
    if (member && (member->ethPhyIntfStatusDir() != statusDir ||
                   member->ethPhyIntfConfigDir() != configDir)) {
      withdraw(name, *member);
      member = nullptr;
    }
    // An interface whose config is not served yet (a config directory made
    // just now, or one still queued for the config side) waits in the member
    // for its config.
    memberIs(name, statusDir, configDir, outputs_, this);
    return;
  }
  KORVO_TRACE(8, kTag, kOneFn << " " << name << " does not exist");
  if (Orv::Ptr<EthPhyIntfStatusDirReactor> member = statusDirSm_.find(name))
    withdraw(name, *member);
  // Requests the member did not hold, or made before a member existed
  // (the slice came and went in standby, or while no reactor watched).
  doWithdrawGoneSliceRequests(name);
}

void EthPhyIntfStatusSliceDirReactor::withdraw(const Orv::Name& name,
                                               EthPhyIntfStatusDirReactor& member) {
  KORVO_TRACE(8, kTag, kOneFn << " " << name << " delete");
  member.doPrepareToDie();
  statusDirSmDel(name);
}

bool EthPhyIntfStatusSliceDirReactor::sliceHolds(const Orv::Dir& sliceDir,
                                                 const Pomix::IntfId& intfId) const {
  for (auto it = sliceDir.entityPtrs().begin(); it; ++it) {
    auto statusDir = sliceDir.entityRef<Interface::EthPhyIntfStatusDir>(it.key());
    if (statusDir && statusDir->intfStatus(intfId)) return true;
  }
  return false;
}

void EthPhyIntfStatusSliceDirReactor::handleEthPhyIntfStatusDir() {
  KORVO_TRACE(8, kTag, kAllFn);
  Orv::Ptr<Orv::Dir> sliceDir(&watched());
  // Statuses left by an earlier run whose interface no slice holds any more,
  // and their local entries: a slice that left while no reactor watched took
  // nothing back. The two shared status directories and the two shared local
  // directories may hold other interfaces' entries: only Ethernet-phy
  // statuses, and this agent's own local entries, go from them.
  if (Orv::Ptr<Interface::AllEthPhyIntfStatusDir> all = outputs_.allEthPhyIntfStatusDir) {
    for (auto it = all->intfStatuses().begin(); it; ++it) {
      const Pomix::IntfId intfId = it.key();
      if (sliceHolds(*sliceDir, intfId)) continue;
      KORVO_TRACE(8, kTag, kAllFn << " " << intfId << " delete");
      all->intfStatusDel(intfId);
    }
  }
  const auto purgeShared = [&](auto* dir) {
    if (!dir) return;
    Orv::Ptr<std::remove_pointer_t<decltype(dir)>> hold(dir);
    for (auto it = dir->intfStatuses().begin(); it; ++it) {
      const Pomix::IntfId intfId = it.key();
      if (!dynamic_cast<const Interface::EthPhyIntfStatus*>(it.value().get())) continue;
      if (!sliceHolds(*sliceDir, intfId)) dir->intfStatusDel(intfId);
    }
  };
  purgeShared(outputs_.allEthIntfStatusDir.get());
  purgeShared(outputs_.allIntfStatusDir.get());
  if (Orv::Ptr<Interface::EthPhyIntfStatusLocalDir> local = outputs_.ethPhyIntfStatusLocalDir) {
    for (auto it = local->intfStatusLocals().begin(); it; ++it) {
      const Pomix::IntfId intfId = it.key();
      if (sliceHolds(*sliceDir, intfId)) continue;
      const Orv::Ptr<Interface::IntfStatusLocal> entry = it.value();
      if (outputs_.allEthIntfStatusLocalDir &&
          outputs_.allEthIntfStatusLocalDir->intfStatusLocal(intfId) == entry)
        outputs_.allEthIntfStatusLocalDir->intfStatusLocalDel(intfId);
      if (outputs_.allIntfStatusLocalDir &&
          outputs_.allIntfStatusLocalDir->intfStatusLocal(intfId) == entry)
        outputs_.allIntfStatusLocalDir->intfStatusLocalDel(intfId);
      local->intfStatusLocalDel(intfId);
    }
  }
  for (auto it = sliceDir->entityPtrs().begin(); it; ++it) {
    const Orv::Name name = it.key();
    handleEthPhyIntfStatusDir(name);
  }
  doWithdrawGoneSlicesRequests();
}

Orv::Ptr<EthPhyIntfStatusDirReactor> EthPhyIntfStatusSliceDirReactor::newStatusDirSm(
    const Orv::String8& sliceName, const Orv::Ptr<Interface::EthPhyIntfStatusDir>& statusDir,
    const Orv::Ptr<Interface::EthPhyIntfConfigDir>& configDir,
    const EthPhyIntfStatusOutputs& outputs, EthPhyIntfStatusSliceDirReactor* owner) {
  return EthPhyIntfStatusDirReactor::create(sliceName, statusDir, configDir, outputs, owner);
}

Orv::Ptr<EthPhyIntfStatusDirReactor> EthPhyIntfStatusSliceDirReactor::statusDirSmIs(
    const Orv::String8& sliceName, const Orv::Ptr<Interface::EthPhyIntfStatusDir>& statusDir,
    const Orv::Ptr<Interface::EthPhyIntfConfigDir>& configDir KORVO_STATUS_OUTPUT_PARAMS,
    EthPhyIntfStatusSliceDirReactor* owner) {
  return memberIs(sliceName, statusDir, configDir,
                  EthPhyIntfStatusOutputs{KORVO_STATUS_OUTPUT_VALUES}, owner);
}

Orv::Ptr<EthPhyIntfStatusDirReactor> EthPhyIntfStatusSliceDirReactor::memberIs(
    const Orv::String8& sliceName, const Orv::Ptr<Interface::EthPhyIntfStatusDir>& statusDir,
    const Orv::Ptr<Interface::EthPhyIntfConfigDir>& configDir,
    const EthPhyIntfStatusOutputs& outputs, EthPhyIntfStatusSliceDirReactor* owner) {
  return statusDirSm_.is(
      sliceName, [&] { return newStatusDirSm(sliceName, statusDir, configDir, outputs, owner); },
      [&](const EthPhyIntfStatusDirReactor& m) {
        return Glue::firstChangedArg(m, sliceName, statusDir, configDir KORVO_STATUS_OUTPUT_FIELDS,
                                     owner);
      });
}

Orv::Ptr<EthPhyIntfStatusDirReactor> EthPhyIntfStatusSliceDirReactor::statusDirSmDel(
    const Orv::String8& sliceName) {
  Orv::Ptr<EthPhyIntfStatusDirReactor> m = statusDirSm_.del(sliceName);
  if (m && m->ethPhyInfStatusSliceDirReactor() == this)
    m->ethPhyInfStatusSliceDirReactorIs(nullptr);
  return m;
}

Orv::Ptr<EthPhyIntfStatusDirReactor> EthPhyIntfStatusSliceDirReactor::statusDirSmDel(
    const StatusDirSm::iterator& it) {
  return it ? statusDirSmDel(Orv::String8(it.key())) : nullptr;
}

void EthPhyIntfStatusSliceDirReactor::statusDirSmDelAll() {
  for (auto it = statusDirSm_.begin(); it; ++it) statusDirSmDel(it);
}

}  // namespace KorvoEthIntf
