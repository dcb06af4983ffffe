#include "KorvoEthIntf/EthPhyIntfStatusDirReactor.h"

#include <vector>

#include "KorvoEthIntf/EthPhyIntfStatusSliceDirReactor.h"
#include "KorvoEthIntf/Trace.h"
#include "glue/Requestors.h"

namespace KorvoEthIntf {

namespace {
constexpr const char* kHandleFn =
    "void KorvoEthIntf::EthPhyIntfStatusDirReactor::handleIntfStatus(Pomix::IntfId)";
constexpr const char* kDeleteFn =
    "void KorvoEthIntf::EthPhyIntfStatusDirReactor::doDeleteIntfStatus(Pomix::IntfId)";
}  // namespace

Orv::Ptr<EthPhyIntfStatusDirReactor> EthPhyIntfStatusDirReactor::EthPhyIntfStatusDirReactorIs(
    const Orv::String8& sliceName, const Orv::Ptr<Interface::EthPhyIntfStatusDir>& statusDir,
    const Orv::Ptr<Interface::EthPhyIntfConfigDir>& configDir,
    const Orv::Ptr<Interface::AllEthPhyIntfStatusDir>& allEthPhyIntfStatusDir,
    const Orv::Ptr<Interface::AllEthPhyIntfConfigDir>& allEthPhyIntfConfigDir,
    const Orv::Ptr<Interface::EthPhyIntfStatusLocalDir>& ethPhyIntfStatusLocalDir,
    const Orv::Ptr<Interface::EthIntfStatusDir>& allEthIntfStatusDir,
    const Orv::Ptr<Interface::AllIntfStatusDir>& allIntfStatusDir,
    const Orv::Ptr<Interface::EthIntfStatusLocalDir>& allEthIntfStatusLocalDir,
    const Orv::Ptr<Interface::AllIntfStatusLocalDir>& allIntfStatusLocalDir,
    EthPhyIntfStatusSliceDirReactor* owner) {
  Orv::Ptr<EthPhyIntfStatusDirReactor> r = new EthPhyIntfStatusDirReactor(
      sliceName, statusDir, configDir,
      EthPhyIntfStatusOutputDirs(allEthPhyIntfStatusDir, allEthPhyIntfConfigDir,
                                 ethPhyIntfStatusLocalDir, allEthIntfStatusDir, allIntfStatusDir,
                                 allEthIntfStatusLocalDir, allIntfStatusLocalDir),
      owner);
  r->hasNotificationActiveIs(true);
  return r;
}

EthPhyIntfStatusDirReactor::EthPhyIntfStatusDirReactor(
    const Orv::String8& sliceName, const Orv::Ptr<Interface::EthPhyIntfStatusDir>& statusDir,
    const Orv::Ptr<Interface::EthPhyIntfConfigDir>& configDir,
    const EthPhyIntfStatusOutputDirs& outputs, EthPhyIntfStatusSliceDirReactor* owner)
    : EthPhyIntfStatusOutputDirs(outputs),
      sliceName_(sliceName),
      configDir_(configDir),
      owner_(owner) {
  partIs(&statusDir_);
  partIs(&configArrival_);
  statusDir_.is(statusDir);
  try {
    handleIntfStatus();
  } catch (...) {
    // No member will own what the pass published before it failed: take it
    // back, so the system-wide directories hold none of the slice. The
    // destructor will not run: leave no inner reactor pointing at this one.
    try {
      doPrepareToDie();
    } catch (...) {
    }
    orvRetire();
    throw;
  }
}

EthPhyIntfStatusDirReactor::~EthPhyIntfStatusDirReactor() { orvRetire(); }

bool EthPhyIntfStatusDirReactor::standby() const { return !owner_ || owner_->standbyMode(); }

void EthPhyIntfStatusDirReactor::handleIntfStatus(const Pomix::IntfId& intfId) {
  Interface::EthPhyIntfStatusDir* dir = statusDir_.get();
  reconcile(intfId, dir ? dir->intfStatus(intfId) : nullptr);
}

void EthPhyIntfStatusDirReactor::reconcile(const Pomix::IntfId& intfId,
                                           const Orv::Ptr<Interface::EthPhyIntfStatus>& status) {
  KORVO_TRACE(8, "handleIntfStatus", "EthPhyIntfStatusDirReactor::handleIntfStatus " << intfId);
  if (!status) {
    doDeleteIntfStatus(intfId);
    return;
  }
  // An interface whose config is not served yet is published once it is.
  if (!standby() && !doLinkIntfConfig(intfId, *status)) {
    doAwaitIntfConfig(intfId);
    return;
  }
  doStopAwaitingIntfConfig(intfId);

  KORVO_TRACE(0, "handleIntfStatus",
              "EthPhyIntfStatusDirReactor::handleIntfStatus adding to all " << intfId);
  if (allEthPhyIntfStatusDir_) allEthPhyIntfStatusDir_->intfStatusIs(status);
  // Both base-typed directories take the status through one converted reference.
  const Orv::Ptr<Interface::IntfStatus> asBase(status);
  if (allEthIntfStatusDir_) allEthIntfStatusDir_->intfStatusIs(asBase);
  if (allIntfStatusDir_) allIntfStatusDir_->intfStatusIs(asBase);

  if (!ethPhyIntfStatusLocalDir_) return;
  if (ethPhyIntfStatusLocalDir_->intfStatusLocal(intfId)) {
    KORVO_TRACE(0, "handleIntfStatus", kHandleFn << " ISL for " << intfId << " already exists");
    return;
  }
  KORVO_TRACE(0, "handleIntfStatus", kHandleFn << " creating ISL for " << intfId);
  const Orv::Ptr<Interface::IntfStatusLocal> local =
      ethPhyIntfStatusLocalDir_->intfStatusLocalIs(intfId);
  if (allEthIntfStatusLocalDir_) allEthIntfStatusLocalDir_->intfStatusLocalIs(local);
  if (allIntfStatusLocalDir_) allIntfStatusLocalDir_->intfStatusLocalIs(local);
}

bool EthPhyIntfStatusDirReactor::doLinkIntfConfig(const Pomix::IntfId& intfId,
                                                  Interface::EthPhyIntfStatus& status) {
  // The slice's request reactor serves this request before the call returns.
  if (configDir_)
    configDir_->intfConfigRequestIs(Interface::IntfConfigRequest(intfId, Glue::korvoRequestor()),
                                    true);
  Orv::Ptr<Interface::EthPhyIntfConfig> config =
      allEthPhyIntfConfigDir_ ? allEthPhyIntfConfigDir_->intfConfig(intfId) : nullptr;
  // The entry must be the one the slice's request reactor just made; another
  // one is left over from a config directory that has gone and is not served.
  if (config && configDir_ && configDir_->intfConfig(intfId) != config) config = nullptr;
  if (!config) return false;
  status.ethPhyIntfConfigIs(config);
  if (!config->sharedRef()) config->sharedRefIs(status.sharedRef());
  return true;
}

void EthPhyIntfStatusDirReactor::doAwaitIntfConfig(const Pomix::IntfId& intfId) {
  KORVO_TRACE(0, "handleIntfStatus",
              kHandleFn << " no config for " << intfId << " of slice " << sliceName_
                        << " after requesting it: published when it comes");
  awaiting_.insert(intfId, true);
  if (!configArrival_.get()) configArrival_.is(allEthPhyIntfConfigDir_);
}

void EthPhyIntfStatusDirReactor::doStopAwaitingIntfConfig(const Pomix::IntfId& intfId) {
  // Nothing waits: the system-wide config directory need not be watched.
  if (awaiting_.erase(intfId) && awaiting_.empty()) configArrival_.is(nullptr);
}

void EthPhyIntfStatusDirReactor::handleIntfConfig(const Pomix::IntfId& intfId) {
  if (awaiting_.contains(intfId)) handleIntfStatus(intfId);
}

void EthPhyIntfStatusDirReactor::doReleaseIntfConfig(const Pomix::IntfId& intfId,
                                                     Interface::EthPhyIntfConfig& config) {
  config.sharedRefIs(nullptr);
  if (configDir_)
    configDir_->intfConfigRequestDel(Interface::IntfConfigRequest(intfId, Glue::korvoRequestor()));
}

void EthPhyIntfStatusDirReactor::doDeleteIntfStatus(const Pomix::IntfId& intfId) {
  KORVO_TRACE(8, "doDeleteIntfStatus", kDeleteFn << " deleting " << intfId);
  doStopAwaitingIntfConfig(intfId);
  if (allEthPhyIntfStatusDir_) allEthPhyIntfStatusDir_->intfStatusDel(intfId);
  if (allIntfStatusDir_) allIntfStatusDir_->intfStatusDel(intfId);
  if (allEthIntfStatusDir_) allEthIntfStatusDir_->intfStatusDel(intfId);

  if (!standby()) {
    Orv::Ptr<Interface::EthPhyIntfConfig> config =
        allEthPhyIntfConfigDir_ ? allEthPhyIntfConfigDir_->intfConfig(intfId) : nullptr;
    const Interface::IntfConfigRequest korvo(intfId, Glue::korvoRequestor());
    if (config)
      doReleaseIntfConfig(intfId, *config);
    else if (configDir_ && configDir_->intfConfigRequest(korvo))
      // A request nothing served yet goes too, or it would outlive the status.
      configDir_->intfConfigRequestDel(korvo);
  }

  if (ethPhyIntfStatusLocalDir_ && ethPhyIntfStatusLocalDir_->intfStatusLocal(intfId)) {
    KORVO_TRACE(0, "doDeleteIntfStatus", kDeleteFn << " deleting ISL for " << intfId);
    if (allEthIntfStatusLocalDir_) allEthIntfStatusLocalDir_->intfStatusLocalDel(intfId);
    if (allIntfStatusLocalDir_) allIntfStatusLocalDir_->intfStatusLocalDel(intfId);
    ethPhyIntfStatusLocalDir_->intfStatusLocalDel(intfId);
    return;
  }
  KORVO_TRACE(0, "doDeleteIntfStatus", kDeleteFn << " ISL for " << intfId << " already gone");
}

void EthPhyIntfStatusDirReactor::handleIntfStatus() {
  KORVO_TRACE(8, "handleIntfStatus", "EthPhyIntfStatusDirReactor::handleIntfStatus()");
  // Without a watched directory the slice counts as empty and there is nothing to reconcile.
  Orv::Ptr<Interface::EthPhyIntfStatusDir> dir = statusDir_.ptr();
  if (!dir) return;
  // The walk holds each status it hands on: that is the status a lookup by
  // its id would find now, so none is looked up again.
  for (auto it = dir->intfStatuses().begin(); it; ++it) {
    const Pomix::IntfId intfId = it.key();
    const Orv::Ptr<Interface::EthPhyIntfStatus> status = it.value();
    reconcile(intfId, status);
  }
  KORVO_TRACE(8, "handleIntfStatus", "sliceId is " << dir->name());

  // Requests left by an earlier run for interfaces that have no status any more.
  if (!configDir_ || standby()) return;
  Orv::Ptr<Interface::EthPhyIntfConfigDir> configDir = configDir_;
  const auto hasStatus = [&](const Pomix::IntfId& intfId) {
    const auto* status = dir->intfStatuses().find(intfId);
    return status && *status;
  };
  for (auto it = configDir->intfConfigs().begin(); it; ++it) {
    const Pomix::IntfId intfId = it.key();
    if (hasStatus(intfId)) continue;
    if (Orv::Ptr<Interface::EthPhyIntfConfig> config = it.value())
      doReleaseIntfConfig(intfId, *config);
  }
  // Requests that were never served (no config came of them) go as well.
  std::vector<Pomix::IntfId> unserved;
  for (auto it = configDir->intfConfigRequests().begin(); it; ++it)
    if (it.value() && it.key().requestor == Glue::korvoRequestor() && !hasStatus(it.key().intfId))
      unserved.push_back(it.key().intfId);
  for (const Pomix::IntfId& intfId : unserved)
    configDir->intfConfigRequestDel(Interface::IntfConfigRequest(intfId, Glue::korvoRequestor()));
}

void EthPhyIntfStatusDirReactor::doPrepareToDie() {
  KORVO_TRACE(8, "doPrepareToDie",
              "void KorvoEthIntf::EthPhyIntfStatusDirReactor::doPrepareToDie()");
  Orv::Ptr<Interface::EthPhyIntfStatusDir> dir = statusDir_.ptr();
  if (!dir) return;
  for (auto it = dir->intfStatuses().begin(); it; ++it) {
    const Pomix::IntfId intfId = it.key();
    doDeleteIntfStatus(intfId);
  }
}

}  // namespace KorvoEthIntf
