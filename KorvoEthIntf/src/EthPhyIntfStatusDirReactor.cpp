#include "KorvoEthIntf/EthPhyIntfStatusDirReactor.h"

#include <vector>

#include "KorvoEthIntf/EthPhyIntfStatusSliceDirReactor.h"
#include "KorvoEthIntf/Trace.h"
#include "glue/Requestors.h"

namespace KorvoEthIntf {

namespace {
constexpr const char* kHandleTag = "handleIntfStatus";
// The handler as some of its traces name it, without return type and parameters.
constexpr const char* kHandleShort = "EthPhyIntfStatusDirReactor::handleIntfStatus";
constexpr const char* kHandleFn =
    "void KorvoEthIntf::EthPhyIntfStatusDirReactor::handleIntfStatus(Pomix::IntfId)";
constexpr const char* kDeleteFn =
    "void KorvoEthIntf::EthPhyIntfStatusDirReactor::doDeleteIntfStatus(Pomix::IntfId)";
constexpr const char* kDeleteTag = "doDeleteIntfStatus";
constexpr const char* kDieTag = "doPrepareToDie";
constexpr const char* kDieFn = "void KorvoEthIntf::EthPhyIntfStatusDirReactor::doPrepareToDie()";
}  // namespace

Orv::Ptr<EthPhyIntfStatusDirReactor> EthPhyIntfStatusDirReactor::EthPhyIntfStatusDirReactorIs(
    const Orv::String8& sliceName, const Orv::Ptr<Interface::EthPhyIntfStatusDir>& statusDir,
    const Orv::Ptr<Interface::EthPhyIntfConfigDir>& configDir KORVO_STATUS_OUTPUT_PARAMS,
    EthPhyIntfStatusSliceDirReactor* owner) {
  return create(sliceName, statusDir, configDir,
                EthPhyIntfStatusOutputs{KORVO_STATUS_OUTPUT_VALUES}, owner);
}

Orv::Ptr<EthPhyIntfStatusDirReactor> EthPhyIntfStatusDirReactor::create(
    const Orv::String8& sliceName, const Orv::Ptr<Interface::EthPhyIntfStatusDir>& statusDir,
    const Orv::Ptr<Interface::EthPhyIntfConfigDir>& configDir,
    const EthPhyIntfStatusOutputs& outputs, EthPhyIntfStatusSliceDirReactor* owner) {
  Orv::Ptr<EthPhyIntfStatusDirReactor> r =
      new EthPhyIntfStatusDirReactor(sliceName, statusDir, configDir, outputs, owner);
  r->hasNotificationActiveIs(true);
  return r;
}

EthPhyIntfStatusDirReactor::EthPhyIntfStatusDirReactor(
    const Orv::String8& sliceName, const Orv::Ptr<Interface::EthPhyIntfStatusDir>& statusDir,
    const Orv::Ptr<Interface::EthPhyIntfConfigDir>& configDir,
    const EthPhyIntfStatusOutputs& outputs, EthPhyIntfStatusSliceDirReactor* owner)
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

EthPhyIntfStatusDirReactor::PublishedMark EthPhyIntfStatusDirReactor::publishedMark() const {
  PublishedMark m;
  m.held = true;
  if (const Interface::EthPhyIntfStatusDir* dir = statusDir_.get()) {
    m.slice = dir;
    m.sliceMods = dir->intfStatuses().modCount();
    m.sliceRemovals = dir->intfStatuses().removalCount();
  }
  const auto removals = [](const auto& dir) {
    return dir ? dir->intfStatuses().removalCount() : 0;
  };
  m.removals[0] = removals(outputs_.allEthPhyIntfStatusDir);
  m.removals[1] = removals(outputs_.allEthIntfStatusDir);
  m.removals[2] = removals(outputs_.allIntfStatusDir);
  if (const auto& local = outputs_.ethPhyIntfStatusLocalDir)
    m.removals[3] = local->intfStatusLocals().removalCount();
  return m;
}

bool EthPhyIntfStatusDirReactor::reconcile(const Pomix::IntfId& intfId,
                                           const Orv::Ptr<Interface::EthPhyIntfStatus>& status) {
  KORVO_TRACE(8, kHandleTag, kHandleShort << " " << intfId);
  if (!status) {
    doDeleteIntfStatus(intfId);
    return true;
  }
  // An interface whose config is not served yet is published once it is.
  if (!standby() && !doLinkIntfConfig(intfId, *status)) {
    doAwaitIntfConfig(intfId);
    return false;
  }
  doStopAwaitingIntfConfig(intfId);

  // Standby going off reconciles every status again: one the last pass
  // published, and that nobody moved since, is in every output already.
  const bool published = publishedStill();
  KORVO_TRACE(0, kHandleTag, kHandleShort << " adding to all " << intfId);
  if (!published) {
    if (outputs_.allEthPhyIntfStatusDir) outputs_.allEthPhyIntfStatusDir->intfStatusIs(status);
    // Both base-typed directories take the status through one converted reference.
    const Orv::Ptr<Interface::IntfStatus> asBase(status);
    if (outputs_.allEthIntfStatusDir) outputs_.allEthIntfStatusDir->intfStatusIs(asBase);
    if (outputs_.allIntfStatusDir) outputs_.allIntfStatusDir->intfStatusIs(asBase);
  }

  if (!outputs_.ethPhyIntfStatusLocalDir) return true;
  if (published || outputs_.ethPhyIntfStatusLocalDir->intfStatusLocal(intfId)) {
    KORVO_TRACE(0, kHandleTag, kHandleFn << " ISL for " << intfId << " already exists");
    return true;
  }
  KORVO_TRACE(0, kHandleTag, kHandleFn << " creating ISL for " << intfId);
  const Orv::Ptr<Interface::IntfStatusLocal> local =
      outputs_.ethPhyIntfStatusLocalDir->intfStatusLocalIs(intfId);
  if (outputs_.allEthIntfStatusLocalDir)
    outputs_.allEthIntfStatusLocalDir->intfStatusLocalIs(local);
  if (outputs_.allIntfStatusLocalDir) outputs_.allIntfStatusLocalDir->intfStatusLocalIs(local);
  return true;
}

bool EthPhyIntfStatusDirReactor::doLinkIntfConfig(const Pomix::IntfId& intfId,
                                                  Interface::EthPhyIntfStatus& status) {
  // The slice's request reactor serves this request before the call returns.
  if (configDir_)
    configDir_->intfConfigRequestIs(Interface::IntfConfigRequest(intfId, Glue::korvoRequestor()),
                                    true);
  Orv::Ptr<Interface::EthPhyIntfConfig> config =
      outputs_.allEthPhyIntfConfigDir ? outputs_.allEthPhyIntfConfigDir->intfConfig(intfId)
                                      : nullptr;
  // The entry must be the one the slice's request reactor just made; another
  // one is left over from a config directory that has gone and is not served.
  if (config && configDir_ && configDir_->intfConfig(intfId) != config) config = nullptr;
  if (!config) return false;
  status.ethPhyIntfConfigIs(config);
  if (!config->sharedRef()) config->sharedRefIs(status.sharedRef());
  return true;
}

void EthPhyIntfStatusDirReactor::doAwaitIntfConfig(const Pomix::IntfId& intfId) {
  KORVO_TRACE(0, kHandleTag,
              kHandleFn << " no config for " << intfId << " of slice " << sliceName_
                        << " after requesting it: published when it comes");
  awaiting_.insert(intfId, true);
  if (!configArrival_.get()) configArrival_.is(outputs_.allEthPhyIntfConfigDir);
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
  KORVO_TRACE(8, kDeleteTag, kDeleteFn << " deleting " << intfId);
  doStopAwaitingIntfConfig(intfId);
  if (outputs_.allEthPhyIntfStatusDir) outputs_.allEthPhyIntfStatusDir->intfStatusDel(intfId);
  if (outputs_.allIntfStatusDir) outputs_.allIntfStatusDir->intfStatusDel(intfId);
  if (outputs_.allEthIntfStatusDir) outputs_.allEthIntfStatusDir->intfStatusDel(intfId);

  if (!standby()) {
    Orv::Ptr<Interface::EthPhyIntfConfig> config =
        outputs_.allEthPhyIntfConfigDir ? outputs_.allEthPhyIntfConfigDir->intfConfig(intfId)
                                        : nullptr;
    const Interface::IntfConfigRequest korvo(intfId, Glue::korvoRequestor());
    if (config)
      doReleaseIntfConfig(intfId, *config);
    else if (configDir_ && configDir_->intfConfigRequest(korvo))
      // A request nothing served yet goes too, or it would outlive the status.
      configDir_->intfConfigRequestDel(korvo);
  }

  if (outputs_.ethPhyIntfStatusLocalDir &&
      outputs_.ethPhyIntfStatusLocalDir->intfStatusLocal(intfId)) {
    KORVO_TRACE(0, kDeleteTag, kDeleteFn << " deleting ISL for " << intfId);
    if (outputs_.allEthIntfStatusLocalDir)
      outputs_.allEthIntfStatusLocalDir->intfStatusLocalDel(intfId);
    if (outputs_.allIntfStatusLocalDir) outputs_.allIntfStatusLocalDir->intfStatusLocalDel(intfId);
    outputs_.ethPhyIntfStatusLocalDir->intfStatusLocalDel(intfId);
    return;
  }
  KORVO_TRACE(0, kDeleteTag, kDeleteFn << " ISL for " << intfId << " already gone");
}

void EthPhyIntfStatusDirReactor::handleIntfStatus() {
  KORVO_TRACE(8, kHandleTag, kHandleShort << "()");
  // Without a watched directory the slice counts as empty and there is nothing to reconcile.
  Orv::Ptr<Interface::EthPhyIntfStatusDir> dir = statusDir_.ptr();
  if (!dir) return;
  // The walk holds each status it hands on: that is the status a lookup by
  // its id would find now, so none is looked up again.
  const PublishedMark start = publishedMark();
  bool allPublished = true;
  for (auto it = dir->intfStatuses().begin(); it; ++it) {
    const Pomix::IntfId intfId = it.key();
    const Orv::Ptr<Interface::EthPhyIntfStatus> status = it.value();
    allPublished &= reconcile(intfId, status);
  }
  // Only inserts happened meanwhile: every status the walk published is there still.
  published_ = allPublished && publishedMark() == start ? start : PublishedMark{};
  KORVO_TRACE(8, kHandleTag, "sliceId is " << dir->name());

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
  KORVO_TRACE(8, kDieTag, kDieFn);
  Orv::Ptr<Interface::EthPhyIntfStatusDir> dir = statusDir_.ptr();
  if (!dir) return;
  for (auto it = dir->intfStatuses().begin(); it; ++it) {
    const Pomix::IntfId intfId = it.key();
    doDeleteIntfStatus(intfId);
  }
}

}  // namespace KorvoEthIntf
