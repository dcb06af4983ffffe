#include "KorvoEthIntf/AllEthPhyIntfConfigDirReactor.h"

#include "KorvoEthIntf/Trace.h"

namespace KorvoEthIntf {

namespace {
constexpr const char* kTag = "handleIntfConfig";
constexpr const char* kHandleOne =
    "void KorvoEthIntf::AllEthPhyIntfConfigDirReactor::handleIntfConfig(Pomix::IntfId)";
}  // namespace

Orv::Ptr<AllEthPhyIntfConfigDirReactor>
AllEthPhyIntfConfigDirReactor::AllEthPhyIntfConfigDirReactorIs(
    const Orv::Ptr<Interface::AllEthPhyIntfConfigDir>& notifier,
    const Orv::Ptr<Interface::EthIntfConfigDir>& allEthConfigDir,
    const Orv::Ptr<Interface::AllIntfConfigDir>& allIntfConfigDir) {
  Orv::Ptr<AllEthPhyIntfConfigDirReactor> r =
      new AllEthPhyIntfConfigDirReactor(notifier, allEthConfigDir, allIntfConfigDir);
  // The runtime lists only counted notifiees, so registering waits for the Ptr.
  r->isRegisteredNotifieeIs(true);
  r->hasNotificationActiveIs(true);
  return r;
}

AllEthPhyIntfConfigDirReactor::AllEthPhyIntfConfigDirReactor(
    const Orv::Ptr<Interface::AllEthPhyIntfConfigDir>& notifier,
    const Orv::Ptr<Interface::EthIntfConfigDir>& allEthConfigDir,
    const Orv::Ptr<Interface::AllIntfConfigDir>& allIntfConfigDir)
    : allEthConfigDir_(allEthConfigDir), allIntfConfigDir_(allIntfConfigDir) {
  // Not registered yet, so this only stores the notifier.
  Orv::Entity::NotifieeConst::notifierIs(notifier);
  if (notifier) handleIntfConfig();
}

AllEthPhyIntfConfigDirReactor::~AllEthPhyIntfConfigDirReactor() { orvDoZombieReactors(true); }

Orv::Ptr<Interface::AllEthPhyIntfConfigDir> AllEthPhyIntfConfigDirReactor::configDir() const {
  return Orv::Ptr<Interface::AllEthPhyIntfConfigDir>(watched());
}

void AllEthPhyIntfConfigDirReactor::notifierIs(const Orv::Ptr<const Orv::Entity>& n) {
  Orv::Ptr<const Interface::AllEthPhyIntfConfigDir> dir(
      dynamic_cast<const Interface::AllEthPhyIntfConfigDir*>(n.get()));
  if (dir.get() == notifier()) return;
  Orv::Entity::NotifieeConst::notifierIs(dir);
  if (isActive()) isRegisteredNotifieeIs(true);
}

void AllEthPhyIntfConfigDirReactor::onIntfConfig(const Pomix::IntfId& intfId) {
  if (!orvMarkedForDeletion()) handleIntfConfig(intfId);
}

Interface::AllEthPhyIntfConfigDir* AllEthPhyIntfConfigDirReactor::watched() const {
  // The constructor and notifierIs admit nothing but this directory type.
  return const_cast<Interface::AllEthPhyIntfConfigDir*>(
      static_cast<const Interface::AllEthPhyIntfConfigDir*>(notifier()));
}

void AllEthPhyIntfConfigDirReactor::handleIntfConfig(const Pomix::IntfId& intfId) {
  // Without an input there is nothing to mirror.
  Interface::AllEthPhyIntfConfigDir* in = watched();
  if (!in) return;
  Interface::AllEthPhyIntfConfigDir& dir = *in;
  KORVO_TRACE(8, kTag, kHandleOne << " " << intfId);
  // Held here: the outputs' notifiees may drop the outputs meanwhile.
  const Orv::Ptr<Interface::EthIntfConfigDir> allEth = allEthConfigDir_;
  const Orv::Ptr<Interface::AllIntfConfigDir> allIntf = allIntfConfigDir_;
  if (Orv::Ptr<Interface::EthPhyIntfConfig> eic = dir.intfConfig(intfId)) {
    KORVO_TRACE(8, kTag, kHandleOne << " got eic");
    KORVO_TRACE(0, kTag, "eic is " << Orv::valueToStrepOfRawPtr(eic.get()));
    if (allIntf) allIntf->intfConfigIs(eic);
    if (allEth) allEth->intfConfigIs(eic);
    return;
  }
  KORVO_TRACE(8, kTag, kHandleOne << " no eic");
  if (allEth) allEth->intfConfigDel(intfId);
  if (allIntf) allIntf->intfConfigDel(intfId);
}

void AllEthPhyIntfConfigDirReactor::handleIntfConfig() {
  Orv::Ptr<Interface::AllEthPhyIntfConfigDir> dir(watched());
  if (!dir) return;
  for (auto it = dir->intfConfigs().begin(); it; ++it) {
    const Pomix::IntfId intfId = it.key();
    handleIntfConfig(intfId);
  }
  // An Ethernet-phy config that left the input while no reactor watched it is
  // stale in the outputs; entries of other kinds are someone else's.
  const auto purge = [&](const auto& output) {
    if (!output) return;
    const auto hold = output;
    for (auto it = hold->intfConfigs().begin(); it; ++it) {
      const Pomix::IntfId intfId = it.key();
      const auto* eic = dynamic_cast<const Interface::EthPhyIntfConfig*>(it.value().get());
      if (eic && dir->intfConfig(intfId).get() != eic) handleIntfConfig(intfId);
    }
  };
  purge(allEthConfigDir_);
  purge(allIntfConfigDir_);
}

}  // namespace KorvoEthIntf
