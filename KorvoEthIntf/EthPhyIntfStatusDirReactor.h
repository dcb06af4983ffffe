// Follows the interface statuses of one slice: publishes each status in the
// system-wide status directories with a status-local entry and, unless the
// owner is in standby, asks the slice's config directory for the interface's
// config ("Korvo" request) and links status and config. Withdraws all of this
// when a status, or the whole slice, goes away. An interface whose config is
// not served yet (no request reactor serves the slice, for now) is not
// published: it waits, and is reconciled again when a config for it reaches
// the system-wide config directory.
//
//   auto r = EthPhyIntfStatusDirReactor::EthPhyIntfStatusDirReactorIs(
//       "Linecard3", statusDir, configDir, allEthPhyStatus, allEthPhyConfig, statusLocal,
//       ethStatus, allStatus, ethStatusLocal, allStatusLocal, owner);  // already reconciled
//   r->doPrepareToDie();  // withdraw the slice before letting the reactor go
//
// Invariants: the config directory and the seven output directories never
// change after construction; the owner pointer is null or points at a live owner (the
// owner clears it when it lets this reactor go). Without an owner the reactor
// acts as in standby, since nobody could turn standby off. The system-wide
// config directory is watched exactly while some interface waits for its
// config; a waiting interface has a status, and its last reconcile published
// nothing of it.
#pragma once

#include "Interface/Interface.h"
#include "glue/GenericIfFwd.h"
#include "glue/Reactor.h"

namespace KorvoEthIntf {

class EthPhyIntfStatusSliceDirReactor;

// The seven system-wide directories that every per-slice status reactor writes
// and that the status slice-directory reactor hands to each of them. Fixed at
// construction.
class EthPhyIntfStatusOutputDirs {
 public:
  EthPhyIntfStatusOutputDirs(
      const Orv::Ptr<Interface::AllEthPhyIntfStatusDir>& allEthPhyIntfStatusDir,
      const Orv::Ptr<Interface::AllEthPhyIntfConfigDir>& allEthPhyIntfConfigDir,
      const Orv::Ptr<Interface::EthPhyIntfStatusLocalDir>& ethPhyIntfStatusLocalDir,
      const Orv::Ptr<Interface::EthIntfStatusDir>& allEthIntfStatusDir,
      const Orv::Ptr<Interface::AllIntfStatusDir>& allIntfStatusDir,
      const Orv::Ptr<Interface::EthIntfStatusLocalDir>& allEthIntfStatusLocalDir,
      const Orv::Ptr<Interface::AllIntfStatusLocalDir>& allIntfStatusLocalDir)
      : allEthPhyIntfStatusDir_(allEthPhyIntfStatusDir),
        allEthPhyIntfConfigDir_(allEthPhyIntfConfigDir),
        ethPhyIntfStatusLocalDir_(ethPhyIntfStatusLocalDir),
        allEthIntfStatusDir_(allEthIntfStatusDir),
        allIntfStatusDir_(allIntfStatusDir),
        allEthIntfStatusLocalDir_(allEthIntfStatusLocalDir),
        allIntfStatusLocalDir_(allIntfStatusLocalDir) {}

  const Orv::Ptr<Interface::AllEthPhyIntfStatusDir>& allEthPhyIntfStatusDir() const noexcept {
    return allEthPhyIntfStatusDir_;
  }
  const Orv::Ptr<Interface::AllEthPhyIntfConfigDir>& allEthPhyIntfConfigDir() const noexcept {
    return allEthPhyIntfConfigDir_;
  }
  const Orv::Ptr<Interface::EthPhyIntfStatusLocalDir>& ethPhyIntfStatusLocalDir() const noexcept {
    return ethPhyIntfStatusLocalDir_;
  }
  const Orv::Ptr<Interface::EthIntfStatusDir>& allEthIntfStatusDir() const noexcept {
    return allEthIntfStatusDir_;
  }
  const Orv::Ptr<Interface::AllIntfStatusDir>& allIntfStatusDir() const noexcept {
    return allIntfStatusDir_;
  }
  const Orv::Ptr<Interface::EthIntfStatusLocalDir>& allEthIntfStatusLocalDir() const noexcept {
    return allEthIntfStatusLocalDir_;
  }
  const Orv::Ptr<Interface::AllIntfStatusLocalDir>& allIntfStatusLocalDir() const noexcept {
    return allIntfStatusLocalDir_;
  }

 protected:
  Orv::Ptr<Interface::AllEthPhyIntfStatusDir> allEthPhyIntfStatusDir_;
  Orv::Ptr<Interface::AllEthPhyIntfConfigDir> allEthPhyIntfConfigDir_;
  Orv::Ptr<Interface::EthPhyIntfStatusLocalDir> ethPhyIntfStatusLocalDir_;
  Orv::Ptr<Interface::EthIntfStatusDir> allEthIntfStatusDir_;
  Orv::Ptr<Interface::AllIntfStatusDir> allIntfStatusDir_;
  Orv::Ptr<Interface::EthIntfStatusLocalDir> allEthIntfStatusLocalDir_;
  Orv::Ptr<Interface::AllIntfStatusLocalDir> allIntfStatusLocalDir_;
};

class EthPhyIntfStatusDirReactor : public Glue::Reactor, public EthPhyIntfStatusOutputDirs {
 public:
  // The runtime's record of this type: made on first call, never freed.
  using _Type = Glue::TypeRecordOf<EthPhyIntfStatusDirReactor>;
  static Orv::OrvType* _fwkType();
  // The reflective adapter on one object of this type (glue/GenericIf.h).
  using GenericIf_ = Glue::GenericIfOfModel<EthPhyIntfStatusDirReactor>;
  Orv::OrvType* fwkType() const { return _fwkType(); }

  static Orv::Ptr<EthPhyIntfStatusDirReactor> EthPhyIntfStatusDirReactorIs(
      const Orv::String8& sliceName, const Orv::Ptr<Interface::EthPhyIntfStatusDir>& statusDir,
      const Orv::Ptr<Interface::EthPhyIntfConfigDir>& configDir,
      const Orv::Ptr<Interface::AllEthPhyIntfStatusDir>& allEthPhyIntfStatusDir,
      const Orv::Ptr<Interface::AllEthPhyIntfConfigDir>& allEthPhyIntfConfigDir,
      const Orv::Ptr<Interface::EthPhyIntfStatusLocalDir>& ethPhyIntfStatusLocalDir,
      const Orv::Ptr<Interface::EthIntfStatusDir>& allEthIntfStatusDir,
      const Orv::Ptr<Interface::AllIntfStatusDir>& allIntfStatusDir,
      const Orv::Ptr<Interface::EthIntfStatusLocalDir>& allEthIntfStatusLocalDir,
      const Orv::Ptr<Interface::AllIntfStatusLocalDir>& allIntfStatusLocalDir,
      EthPhyIntfStatusSliceDirReactor* owner);

  const Orv::String8& sliceName() const noexcept { return sliceName_; }
  const Orv::String8& fwkKey() const noexcept { return sliceName_; }
  Orv::Ptr<Interface::EthPhyIntfStatusDir> ethPhyIntfStatusDir() const { return statusDir_.ptr(); }
  // Re-points, creates or (null) drops the inner reactor; runs no pass.
  void ethPhyIntfStatusDirIs(const Orv::Ptr<Interface::EthPhyIntfStatusDir>& dir) {
    statusDir_.is(dir);
  }
  Orv::Ptr<Interface::EthPhyIntfStatusDir> ethPhyIntfStatusDirDel() { return statusDir_.del(); }
  const Orv::Ptr<Interface::EthPhyIntfConfigDir>& ethPhyIntfConfigDir() const noexcept {
    return configDir_;
  }
  EthPhyIntfStatusSliceDirReactor* ethPhyInfStatusSliceDirReactor() const noexcept {
    return owner_;
  }
  void ethPhyInfStatusSliceDirReactorIs(EthPhyIntfStatusSliceDirReactor* owner) noexcept {
    owner_ = owner;
  }

  // Reconciles one interface: publishes its status, or withdraws it when gone.
  void handleIntfStatus(const Pomix::IntfId& intfId);
  // Reconciles the whole slice, and drops "Korvo" requests of interfaces without a status.
  void handleIntfStatus();
  // A config for the interface reached the system-wide config directory:
  // reconciles it if it waits for its config, and does nothing otherwise.
  void handleIntfConfig(const Pomix::IntfId& intfId);
  // Whether the interface waits for its config.
  bool awaitsIntfConfig(const Pomix::IntfId& intfId) const noexcept {
    return awaiting_.contains(intfId);
  }
  std::size_t awaitingIntfConfigCount() const noexcept { return awaiting_.size(); }
  // Withdraws one interface from the system-wide directories.
  void doDeleteIntfStatus(const Pomix::IntfId& intfId);
  // Withdraws every interface of the slice; the owner runs it before letting go.
  void doPrepareToDie();

  class OrvEthPhyIntfStatusDir
      : public Glue::KeyedInner<EthPhyIntfStatusDirReactor,
                                Interface::EthPhyIntfStatusDir::Notifiee, Pomix::IntfId> {
   public:
    using KeyedInner::KeyedInner;
    void onIntfStatus(const Pomix::IntfId& intfId) override { deliver(intfId); }
    // A change reported without a key runs no handler.
    void onIntfStatus() override {}

   private:
    void dispatch(EthPhyIntfStatusDirReactor& o, const Pomix::IntfId& intfId) override {
      o.handleIntfStatus(intfId);
    }
  };

  // Watches the system-wide config directory while interfaces wait for their configs.
  class OrvAllEthPhyIntfConfigDir
      : public Glue::KeyedInner<EthPhyIntfStatusDirReactor,
                                Interface::AllEthPhyIntfConfigDir::Notifiee, Pomix::IntfId> {
   public:
    using KeyedInner::KeyedInner;
    void onIntfConfig(const Pomix::IntfId& intfId) override { deliver(intfId); }
    void onIntfConfig() override {}

   private:
    void dispatch(EthPhyIntfStatusDirReactor& o, const Pomix::IntfId& intfId) override {
      o.handleIntfConfig(intfId);
    }
  };

 private:
  EthPhyIntfStatusDirReactor(const Orv::String8& sliceName,
                             const Orv::Ptr<Interface::EthPhyIntfStatusDir>& statusDir,
                             const Orv::Ptr<Interface::EthPhyIntfConfigDir>& configDir,
                             const EthPhyIntfStatusOutputDirs& outputs,
                             EthPhyIntfStatusSliceDirReactor* owner);
  ~EthPhyIntfStatusDirReactor() override;
  // Reconciles one interface with its status as the slice holds it now (null when gone).
  void reconcile(const Pomix::IntfId& intfId, const Orv::Ptr<Interface::EthPhyIntfStatus>& status);
  // Standby as the owner sees it; on without an owner.
  bool standby() const;
  // Requests, finds and links the interface's config; false, with nothing
  // linked, when the slice's config directory has not served it yet.
  bool doLinkIntfConfig(const Pomix::IntfId& intfId, Interface::EthPhyIntfStatus& status);
  // The interface waits for its config from now on / no longer does.
  void doAwaitIntfConfig(const Pomix::IntfId& intfId);
  void doStopAwaitingIntfConfig(const Pomix::IntfId& intfId);
  // Clears the config's sharedRef and withdraws the "Korvo" request for it.
  void doReleaseIntfConfig(const Pomix::IntfId& intfId, Interface::EthPhyIntfConfig& config);

  Orv::String8 sliceName_;
  Glue::WatchedInput<OrvEthPhyIntfStatusDir, Interface::EthPhyIntfStatusDir> statusDir_{this};
  Glue::WatchedInput<OrvAllEthPhyIntfConfigDir, Interface::AllEthPhyIntfConfigDir> configArrival_{
      this};
  Orv::Ptr<Interface::EthPhyIntfConfigDir> configDir_;
  EthPhyIntfStatusSliceDirReactor* owner_;
  // Interfaces that wait for their configs.
  Orv::HashMap<Pomix::IntfId, bool> awaiting_;
};

// The exported factory: the creation operation itself.
inline constexpr auto ethPhyIntfStatusDirReactorFactory =
    &EthPhyIntfStatusDirReactor::EthPhyIntfStatusDirReactorIs;

}  // namespace KorvoEthIntf
