#include "KorvoEthIntf/EthPhyIntfConfigDirRequestReactor.h"

#include <vector>

#include "KorvoEthIntf/Trace.h"

namespace KorvoEthIntf {

namespace {
constexpr const char* kTag = "handleIntfConfigRequest";
constexpr const char* kOneFn =
    "void KorvoEthIntf::EthPhyIntfConfigDirRequestReactor::handleIntfConfigRequest("
    "const Interface::IntfConfigRequest&)";
constexpr const char* kAllFn =
    "void KorvoEthIntf::EthPhyIntfConfigDirRequestReactor::handleIntfConfigRequest()";
}  // namespace

Orv::Ptr<EthPhyIntfConfigDirRequestReactor>
EthPhyIntfConfigDirRequestReactor::EthPhyIntfConfigDirRequestReactorIs(
    const Orv::String8& sliceName, const Orv::Ptr<Interface::EthPhyIntfConfigDir>& dir,
    const Orv::Ptr<Interface::AllEthPhyIntfConfigDir>& allDir) {
  Orv::Ptr<EthPhyIntfConfigDirRequestReactor> r =
      new EthPhyIntfConfigDirRequestReactor(sliceName, dir, allDir);
  r->hasNotificationActiveIs(true);
  return r;
}

EthPhyIntfConfigDirRequestReactor::EthPhyIntfConfigDirRequestReactor(
    const Orv::String8& sliceName, const Orv::Ptr<Interface::EthPhyIntfConfigDir>& dir,
    const Orv::Ptr<Interface::AllEthPhyIntfConfigDir>& allDir)
    : sliceName_(sliceName), allDir_(allDir) {
  partIs(&dir_);
  dir_.is(dir);
  // Without a directory there is nothing to replay; a later handler call reports it.
  if (dir) handleIntfConfigRequest();
}

EthPhyIntfConfigDirRequestReactor::~EthPhyIntfConfigDirRequestReactor() { orvRetire(); }

Interface::EthPhyIntfConfigDir& EthPhyIntfConfigDirRequestReactor::watched() const {
  return dir_.required([this] {
    return "KorvoEthIntf::EthPhyIntfConfigDirRequestReactor::handleIntfConfigRequest: no "
           "ethPhyIntfConfigDir for slice " +
           sliceName_;
  });
}

void EthPhyIntfConfigDirRequestReactor::handleIntfConfigRequest(
    const Interface::IntfConfigRequest& key) {
  Interface::EthPhyIntfConfigDir& dir = watched();
  const bool add = dir.intfConfigRequest(key);
  KORVO_TRACE(8, kTag,
              kOneFn << (add ? " add " : " del ") << key.intfId << " : " << key.requestor << " for "
                     << sliceName_);
  if (add) {
    Orv::Ptr<Interface::EthPhyIntfConfig> config = dir.intfConfigIs(key.intfId);
    config->requestorIs(key.requestor, true);
    if (allDir_) allDir_->intfConfigIs(config);
    return;
  }
  KORVO_TRACE(0, kTag, "Processing delete req " << Orv::valueToStrepOfRawPtr(&dir));
  Orv::Ptr<Interface::EthPhyIntfConfig> config = dir.intfConfig(key.intfId);
  KORVO_TRACE(0, kTag, "e is " << Orv::valueToStrepOfRawPtr(config.get()));
  if (!config) {
    KORVO_TRACE(0, kTag, "e gone but we still need to clean up pointers");
    if (allDir_) allDir_->intfConfigDel(key.intfId);
    return;
  }
  KORVO_TRACE(0, kTag, "Deleting requestor");
  config->requestorDel(key.requestor);
  if (config->requestorsEmpty()) {
    if (allDir_) allDir_->intfConfigDel(key.intfId);
    dir.intfConfigDel(key.intfId);
  }
}

void EthPhyIntfConfigDirRequestReactor::handleIntfConfigRequest() {
  Interface::EthPhyIntfConfigDir& dir = watched();
  KORVO_TRACE(8, kTag, kAllFn << " " << sliceName_);
  KORVO_TRACE(8, kTag, "Iterating intfConfigRequest to check if any requests were added");
  Orv::Ptr<Interface::EthPhyIntfConfigDir> hold(&dir);  // a handler may drop the input
  // Adds first: a config that a present request holds must not be deleted,
  // and made again without its attributes, because a withdrawal that came
  // while nobody served the slice was served before the request that keeps it.
  for (bool adds : {true, false}) {
    for (auto it = dir.intfConfigRequests().begin(); it; ++it) {
      if (it.value() != adds) continue;
      const Interface::IntfConfigRequest key = it.key();
      KORVO_TRACE(8, kTag, key);
      handleIntfConfigRequest(key);
    }
  }
  // A request removed while no reactor served the slice left its requestor
  // on the config: serve that removal now. Collected first, since serving
  // one changes the config's requestors and may delete the config.
  std::vector<Interface::IntfConfigRequest> withdrawn;
  for (auto it = dir.intfConfigs().begin(); it; ++it) {
    const Orv::Ptr<Interface::EthPhyIntfConfig>& config = it.value();
    if (!config) continue;
    for (const auto& [who, held] : config->requestors()) {
      Interface::IntfConfigRequest key(it.key(), who);
      if (!dir.intfConfigRequest(key)) withdrawn.push_back(std::move(key));
    }
  }
  for (const Interface::IntfConfigRequest& key : withdrawn) handleIntfConfigRequest(key);
}

}  // namespace KorvoEthIntf
