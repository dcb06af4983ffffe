// Follows the status slice directory (slice name to Interface::EthPhyIntfStatusDir)
// and keeps one per-slice status reactor in statusDirSm for every slice whose
// status directory is present, finding or creating the slice's config directory
// in the config slice directory. Carries the standby switch that every per-slice
// reactor reads.
//
//   auto r = EthPhyIntfStatusSliceDirReactor::EthPhyIntfStatusSliceDirReactorIs(
//       activity, statusSliceDir, configSliceDir, allEthPhyStatus, allEthPhyConfig,
//       statusLocal, ethStatus, allStatus, ethStatusLocal, allStatusLocal);
//   r->standbyModeIs(false);  // every slice now requests and links its configs
//
// Invariants: a member of statusDirSm watches the status directory its slice
// held when the member was made; once the name holds no
// Interface::EthPhyIntfStatusDir, or another one, the member withdraws the
// slice's interfaces and leaves (another one then gets a fresh member). A member's owner pointer is
// this reactor while it is a member and is cleared when it leaves, so a member kept elsewhere never
// reaches a dead owner. A config directory is made under a name only for a
// status directory new to this reactor: when a slice's config directory leaves
// while its status directory stays, none is made in its place, and the member
// stays until the status directory leaves too.
#pragma once

#include "KorvoEthIntf/EthPhyIntfStatusDirReactor.h"
#include "glue/GenericIfFwd.h"

namespace KorvoEthIntf {

class EthPhyIntfStatusSliceDirReactor : public Glue::Reactor, public EthPhyIntfStatusOutputDirs {
 public:
  // The runtime's record of this type: made on first call, never freed.
  using _Type = Glue::TypeRecordOf<EthPhyIntfStatusSliceDirReactor>;
  static Orv::OrvType* _fwkType();
  // The reflective adapter on one object of this type (glue/GenericIf.h).
  using GenericIf_ = Glue::GenericIfOfModel<EthPhyIntfStatusSliceDirReactor>;
  Orv::OrvType* fwkType() const { return _fwkType(); }

  using StatusDirSm = Glue::InstantiatingMap<Orv::String8, EthPhyIntfStatusDirReactor>;

  static Orv::Ptr<EthPhyIntfStatusSliceDirReactor> EthPhyIntfStatusSliceDirReactorIs(
      const Orv::Ptr<Orv::ActivityConfig>& activity,
      const Orv::Ptr<Orv::Dir>& ethPhyIntfStatusSliceDir,
      const Orv::Ptr<Orv::Dir>& ethPhyIntfConfigSliceDir KORVO_STATUS_OUTPUT_PARAMS);
  // The same, with the output directories as one group.
  static Orv::Ptr<EthPhyIntfStatusSliceDirReactor> create(
      const Orv::Ptr<Orv::ActivityConfig>& activity,
      const Orv::Ptr<Orv::Dir>& ethPhyIntfStatusSliceDir,
      const Orv::Ptr<Orv::Dir>& ethPhyIntfConfigSliceDir, const EthPhyIntfStatusOutputs& outputs);

  Orv::Ptr<Orv::Dir> ethPhyIntfStatusSliceDir() const { return statusSliceDir_.ptr(); }
  // Input setter and detach: keep, re-point or drop the inner reactor; run no handler.
  void ethPhyIntfStatusSliceDirIs(const Orv::Ptr<Orv::Dir>& dir) { statusSliceDir_.is(dir); }
  Orv::Ptr<Orv::Dir> ethPhyIntfStatusSliceDirDel() { return statusSliceDir_.del(); }
  const Orv::Ptr<Orv::Dir>& ethPhyIntfConfigSliceDir() const noexcept { return configSliceDir_; }

  bool standbyMode() const noexcept { return standbyMode_; }
  // Sets the mode; a change re-runs every slice (and, leaving standby,
  // withdraws the "Korvo" requests of slices that have gone).
  void standbyModeIs(bool on);
  void handleStandbyMode();

  // Reconciles one slice: keeps its per-slice reactor, or withdraws and removes it.
  void handleEthPhyIntfStatusDir(const Orv::Name& name);
  // Purges stale system-wide statuses, then reconciles every slice; out of
  // standby, then withdraws the "Korvo" requests of slices that have gone.
  void handleEthPhyIntfStatusDir();

  // Lookup; null when absent.
  Orv::Ptr<EthPhyIntfStatusDirReactor> statusDirSm(const Orv::String8& sliceName) const {
    return statusDirSm_.find(sliceName);
  }
  StatusDirSm::iterator statusDirSmIteratorConst() const { return statusDirSm_.begin(); }
  std::size_t statusDirSmCount() const noexcept { return statusDirSm_.size(); }
  const StatusDirSm::Map& statusDirSms() const noexcept { return statusDirSm_.map(); }
  // Instantiating insert: creates, inserts and activates an absent member; keeps a
  // present one asked with identical arguments; raises name-in-use otherwise.
  Orv::Ptr<EthPhyIntfStatusDirReactor> statusDirSmIs(
      const Orv::String8& sliceName, const Orv::Ptr<Interface::EthPhyIntfStatusDir>& statusDir,
      const Orv::Ptr<Interface::EthPhyIntfConfigDir>& configDir KORVO_STATUS_OUTPUT_PARAMS,
      EthPhyIntfStatusSliceDirReactor* owner);
  // The creation step behind statusDirSmIs: a new, active, reconciled member, not yet inserted.
  Orv::Ptr<EthPhyIntfStatusDirReactor> newStatusDirSm(
      const Orv::String8& sliceName, const Orv::Ptr<Interface::EthPhyIntfStatusDir>& statusDir,
      const Orv::Ptr<Interface::EthPhyIntfConfigDir>& configDir,
      const EthPhyIntfStatusOutputs& outputs, EthPhyIntfStatusSliceDirReactor* owner);
  // Removes the member (withdrawing nothing); it dies with its last reference and
  // no longer has an owner. Absent names return null.
  Orv::Ptr<EthPhyIntfStatusDirReactor> statusDirSmDel(const Orv::String8& sliceName);
  Orv::Ptr<EthPhyIntfStatusDirReactor> statusDirSmDel(const StatusDirSm::iterator& it);
  void statusDirSmDelAll();

  class OrvEthPhyIntfStatusSliceDir
      : public Glue::DirEntryInner<EthPhyIntfStatusSliceDirReactor,
                                   &EthPhyIntfStatusSliceDirReactor::handleEthPhyIntfStatusDir> {
   public:
    using DirEntryInner::DirEntryInner;
  };

 private:
  EthPhyIntfStatusSliceDirReactor(const Orv::Ptr<Orv::ActivityConfig>& activity,
                                  const Orv::Ptr<Orv::Dir>& ethPhyIntfStatusSliceDir,
                                  const Orv::Ptr<Orv::Dir>& ethPhyIntfConfigSliceDir,
                                  const EthPhyIntfStatusOutputs& outputs);
  ~EthPhyIntfStatusSliceDirReactor() override;
  // statusDirSmIs, with the output directories as one group.
  Orv::Ptr<EthPhyIntfStatusDirReactor> memberIs(
      const Orv::String8& sliceName, const Orv::Ptr<Interface::EthPhyIntfStatusDir>& statusDir,
      const Orv::Ptr<Interface::EthPhyIntfConfigDir>& configDir,
      const EthPhyIntfStatusOutputs& outputs, EthPhyIntfStatusSliceDirReactor* owner);
  Orv::Dir& watched() const;
  // The slice's config directory; when missing, created in the config slice
  // directory if mayCreate, and null otherwise.
  Orv::Ptr<Interface::EthPhyIntfConfigDir> sliceConfigDir(const Orv::Name& name, bool mayCreate);
  // Whether some slice status directory holds a status for the interface.
  bool sliceHolds(const Orv::Dir& sliceDir, const Pomix::IntfId& intfId) const;
  // One slice's reconcile.
  void handleSlice(const Orv::Name& name);
  // The slice's member withdraws what it published and leaves statusDirSm.
  void withdraw(const Orv::Name& name, EthPhyIntfStatusDirReactor& member);
  // The slice's config directory changed: reconcile the slice if it has a status directory.
  void handleConfigDirChange(const Orv::Name& name);
  // Out of standby: withdraws every "Korvo" request of a slice config
  // directory whose slice has no status directory (it left in standby, or
  // while no reactor watched), clearing the config's sharedRef as a member
  // would.
  void doWithdrawGoneSlicesRequests();
  // The same for the slice of that name.
  void doWithdrawGoneSliceRequests(const Orv::Name& name);

  // Watches the config slice directory: a slice whose config directory comes,
  // goes or is replaced is reconciled again. Whether that runs before or after
  // the config side handles the same change depends on which registered first;
  // if before, the member's interfaces wait for their configs and are
  // published when the config side serves them.
  class OrvConfigSliceDir
      : public Glue::DirEntryInner<EthPhyIntfStatusSliceDirReactor,
                                   &EthPhyIntfStatusSliceDirReactor::handleConfigDirChange> {
   public:
    using DirEntryInner::DirEntryInner;
  };

  Glue::WatchedInput<OrvEthPhyIntfStatusSliceDir, Orv::Dir> statusSliceDir_{this};
  Glue::WatchedInput<OrvConfigSliceDir, Orv::Dir> configSliceWatch_{this};
  Orv::Ptr<Orv::Dir> configSliceDir_;
  StatusDirSm statusDirSm_;
  bool standbyMode_ = true;
};

// The exported factory: the creation operation itself.
inline constexpr auto ethPhyIntfStatusSliceDirReactorFactory =
    &EthPhyIntfStatusSliceDirReactor::EthPhyIntfStatusSliceDirReactorIs;

}  // namespace KorvoEthIntf
