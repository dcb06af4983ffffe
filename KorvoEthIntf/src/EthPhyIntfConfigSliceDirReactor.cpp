#include "KorvoEthIntf/EthPhyIntfConfigSliceDirReactor.h"

#include <array>

#include "KorvoEthIntf/Trace.h"

namespace KorvoEthIntf {

namespace {
constexpr const char* kTag = "handleEthPhyIntfConfigDir";
constexpr const char* kOneFn =
    "void KorvoEthIntf::EthPhyIntfConfigSliceDirReactor::handleEthPhyIntfConfigDir(Orv::Name)";
constexpr const char* kAllFn =
    "void KorvoEthIntf::EthPhyIntfConfigSliceDirReactor::handleEthPhyIntfConfigDir()";
}  // namespace

Orv::Ptr<EthPhyIntfConfigSliceDirReactor>
EthPhyIntfConfigSliceDirReactor::EthPhyIntfConfigSliceDirReactorIs(
    const Orv::Ptr<Orv::ActivityConfig>& activity, const Orv::Ptr<Orv::Dir>& sliceDir,
    const Orv::Ptr<Interface::AllEthPhyIntfConfigDir>& allDir) {
  Orv::Ptr<EthPhyIntfConfigSliceDirReactor> r =
      new EthPhyIntfConfigSliceDirReactor(activity, sliceDir, allDir);
  r->hasNotificationActiveIs(true);
  return r;
}

EthPhyIntfConfigSliceDirReactor::EthPhyIntfConfigSliceDirReactor(
    const Orv::Ptr<Orv::ActivityConfig>& activity, const Orv::Ptr<Orv::Dir>& sliceDir,
    const Orv::Ptr<Interface::AllEthPhyIntfConfigDir>& allDir)
    : Glue::Reactor(activity), allDir_(allDir) {
  partIs(&sliceDir_);
  partIs(&reqSm_);
  sliceDir_.is(sliceDir);
  // Without a slice directory there is nothing to reconcile yet.
  if (!sliceDir) return;
  try {
    handleEthPhyIntfConfigDir();
  } catch (...) {
    // The destructor will not run: leave no inner reactor pointing at this one.
    orvRetire();
    throw;
  }
}

EthPhyIntfConfigSliceDirReactor::~EthPhyIntfConfigSliceDirReactor() { orvRetire(); }

Orv::Dir& EthPhyIntfConfigSliceDirReactor::watched() const {
  return sliceDir_.required([] {
    return "KorvoEthIntf::EthPhyIntfConfigSliceDirReactor::handleEthPhyIntfConfigDir: no "
           "ethPhyIntfConfigSliceDir";
  });
}

void EthPhyIntfConfigSliceDirReactor::handleEthPhyIntfConfigDir(const Orv::Name& name) {
  KORVO_TRACE(8, kTag, kOneFn << " " << name);
  Orv::Dir& sliceDir = watched();
  if (auto configDir = sliceDir.entityRef<Interface::EthPhyIntfConfigDir>(name)) {
    KORVO_TRACE(8, kTag, "adding " << name);
    // Another config directory under the name (the old one left and this one
    // came before the removal was delivered): the old one's request reactor
    // goes, as if its removal had been seen, and this one gets its own.
    Orv::Ptr<EthPhyIntfConfigDirRequestReactor> member = reqSm_.find(name);
    if (member && member->ethPhyIntfConfigDir() != configDir) {
      KORVO_TRACE(8, kTag, kOneFn << " " << name << " delete");
      retire(name);
    }
    reqSmIs(name, configDir, allDir_);
    return;
  }
  // The slice's directory is gone or replaced by something else: a request
  // reactor must not go on serving it. The configs it created stay.
  if (!reqSm_.find(name)) return;
  KORVO_TRACE(8, kTag, kOneFn << " " << name << " delete");
  retire(name);
}

void EthPhyIntfConfigSliceDirReactor::retire(const Orv::Name& name) {
  Orv::Ptr<EthPhyIntfConfigDirRequestReactor> m = reqSmDel(name);
  if (!m) return;
  // Whoever still holds the member must not see it serve the old directory.
  m->hasNotificationActiveIs(false);
  // The configs went with their directory: none of them stays system-wide.
  Orv::Ptr<Interface::EthPhyIntfConfigDir> gone = m->ethPhyIntfConfigDir();
  if (!gone || !allDir_) return;
  for (auto it = gone->intfConfigs().begin(); it; ++it) {
    const Pomix::IntfId id = it.key();
    if (allDir_->intfConfig(id) == it.value()) allDir_->intfConfigDel(id);
  }
}

void EthPhyIntfConfigSliceDirReactor::handleEthPhyIntfConfigDir() {
  KORVO_TRACE(8, kTag, kAllFn);
  Orv::Ptr<Orv::Dir> sliceDir(&watched());
  if (Orv::Ptr<Interface::AllEthPhyIntfConfigDir> all = allDir_) {
    for (auto it = all->intfConfigs().begin(); it; ++it) {
      const Pomix::IntfId id = it.key();
      if (!heldBySlice(*sliceDir, id, it.value().get())) all->intfConfigDel(id);
    }
  }
  for (auto it = sliceDir->entityPtrs().begin(); it; ++it) {
    const Orv::Name name = it.key();
    handleEthPhyIntfConfigDir(name);
  }
}

bool EthPhyIntfConfigSliceDirReactor::heldBySlice(const Orv::Dir& sliceDir, const Pomix::IntfId& id,
                                                  const Interface::EthPhyIntfConfig* config) {
  auto* owner =
      config ? dynamic_cast<const Interface::EthPhyIntfConfigDir*>(config->parent()) : nullptr;
  return owner && owner->intfConfig(id).get() == config &&
         sliceDir.entityRef<Interface::EthPhyIntfConfigDir>(owner->name()).get() == owner;
}

Orv::Ptr<EthPhyIntfConfigDirRequestReactor> EthPhyIntfConfigSliceDirReactor::newReqSm(
    const Orv::String8& sliceName, const Orv::Ptr<Interface::EthPhyIntfConfigDir>& dir,
    const Orv::Ptr<Interface::AllEthPhyIntfConfigDir>& allDir) {
  return EthPhyIntfConfigDirRequestReactor::EthPhyIntfConfigDirRequestReactorIs(sliceName, dir,
                                                                                allDir);
}

Orv::Ptr<EthPhyIntfConfigDirRequestReactor> EthPhyIntfConfigSliceDirReactor::reqSmIs(
    const Orv::String8& sliceName, const Orv::Ptr<Interface::EthPhyIntfConfigDir>& dir,
    const Orv::Ptr<Interface::AllEthPhyIntfConfigDir>& allDir) {
  return reqSm_.is(
      sliceName, [&] { return newReqSm(sliceName, dir, allDir); },
      [&](const EthPhyIntfConfigDirRequestReactor& m) {
        return std::array<Glue::ArgCheck, 2>{{
            {"ethPhyIntfConfigDir", dir.get(), m.ethPhyIntfConfigDir().get()},
            {"allEthPhyIntfConfigDir", allDir.get(), m.allEthPhyIntfConfigDir().get()},
        }};
      });
}

}  // namespace KorvoEthIntf
