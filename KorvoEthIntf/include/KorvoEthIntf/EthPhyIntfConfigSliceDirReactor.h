// Follows the config slice directory (slice name to Interface::EthPhyIntfConfigDir)
// and keeps one request reactor in reqSm for every slice whose config directory
// is present; all of them publish into the same system-wide config directory.
//
//   auto r = EthPhyIntfConfigSliceDirReactor::EthPhyIntfConfigSliceDirReactorIs(
//       activity, configSliceDir, allEthPhyIntfConfigDir);  // a request reactor per slice
//
// Invariant: a reqSm member under a name serves the Interface::EthPhyIntfConfigDir
// the slice directory holds there. When the name stops holding one, or holds
// another one, the member is removed and deactivated, and the configs of its
// directory leave the system-wide directory (the departed directory keeps
// them); another directory under the name then gets a member of its own.
// reqSmIs itself still refuses a member asked with other arguments
// (name-in-use).
#pragma once

#include "KorvoEthIntf/EthPhyIntfConfigDirRequestReactor.h"
#include "glue/GenericIfFwd.h"

namespace KorvoEthIntf {

class EthPhyIntfConfigSliceDirReactor : public Glue::Reactor {
 public:
  // The runtime's record of this type: made on first call, never freed.
  using _Type = Glue::TypeRecordOf<EthPhyIntfConfigSliceDirReactor>;
  static Orv::OrvType* _fwkType();
  // The reflective adapter on one object of this type (glue/GenericIf.h).
  using GenericIf_ = Glue::GenericIfOfModel<EthPhyIntfConfigSliceDirReactor>;
  Orv::OrvType* fwkType() const { return _fwkType(); }

  using ReqSm = Glue::InstantiatingMap<Orv::String8, EthPhyIntfConfigDirRequestReactor>;

  static Orv::Ptr<EthPhyIntfConfigSliceDirReactor> EthPhyIntfConfigSliceDirReactorIs(
      const Orv::Ptr<Orv::ActivityConfig>& activity, const Orv::Ptr<Orv::Dir>& sliceDir,
      const Orv::Ptr<Interface::AllEthPhyIntfConfigDir>& allDir);

  Orv::Ptr<Orv::Dir> ethPhyIntfConfigSliceDir() const { return sliceDir_.ptr(); }
  // Input setter and detach: keep, re-point or drop the inner reactor; run no handler.
  void ethPhyIntfConfigSliceDirIs(const Orv::Ptr<Orv::Dir>& dir) { sliceDir_.is(dir); }
  Orv::Ptr<Orv::Dir> ethPhyIntfConfigSliceDirDel() { return sliceDir_.del(); }
  const Orv::Ptr<Interface::AllEthPhyIntfConfigDir>& allEthPhyIntfConfigDir() const noexcept {
    return allDir_;
  }

  // Reconciles one entry of the slice directory.
  void handleEthPhyIntfConfigDir(const Orv::Name& name);
  // Reconciles every entry, after dropping from the system-wide config
  // directory each config that no config directory of the slice directory
  // holds any more (its directory left while nobody watched).
  void handleEthPhyIntfConfigDir();

  // Lookup; null when absent.
  Orv::Ptr<EthPhyIntfConfigDirRequestReactor> reqSm(const Orv::String8& sliceName) const {
    return reqSm_.find(sliceName);
  }
  ReqSm::iterator reqSmIteratorConst() const { return reqSm_.begin(); }
  std::size_t reqSmCount() const noexcept { return reqSm_.size(); }
  const ReqSm::Map& reqSms() const noexcept { return reqSm_.map(); }
  // Instantiating insert: creates, inserts and activates an absent member; keeps a
  // present one asked with identical arguments; raises name-in-use otherwise.
  Orv::Ptr<EthPhyIntfConfigDirRequestReactor> reqSmIs(
      const Orv::String8& sliceName, const Orv::Ptr<Interface::EthPhyIntfConfigDir>& dir,
      const Orv::Ptr<Interface::AllEthPhyIntfConfigDir>& allDir);
  // The creation step behind reqSmIs: a new, active member that has served the
  // slice's present requests, not yet inserted.
  Orv::Ptr<EthPhyIntfConfigDirRequestReactor> newReqSm(
      const Orv::String8& sliceName, const Orv::Ptr<Interface::EthPhyIntfConfigDir>& dir,
      const Orv::Ptr<Interface::AllEthPhyIntfConfigDir>& allDir);
  // Removes the member; it dies with its last reference. Absent names return null.
  Orv::Ptr<EthPhyIntfConfigDirRequestReactor> reqSmDel(const Orv::String8& sliceName) {
    return reqSm_.del(sliceName);
  }
  Orv::Ptr<EthPhyIntfConfigDirRequestReactor> reqSmDel(const ReqSm::iterator& it) {
    return reqSm_.del(it);
  }
  void reqSmDelAll() { reqSm_.delAll(); }

  class OrvEthPhyIntfConfigSliceDir
      : public Glue::DirEntryInner<EthPhyIntfConfigSliceDirReactor,
                                   &EthPhyIntfConfigSliceDirReactor::handleEthPhyIntfConfigDir> {
   public:
    using DirEntryInner::DirEntryInner;
  };

 private:
  // Whether config is the one that a config directory of the slice directory
  // holds for id, under that directory's own name.
  static bool heldBySlice(const Orv::Dir& sliceDir, const Pomix::IntfId& id,
                          const Interface::EthPhyIntfConfig* config);
  EthPhyIntfConfigSliceDirReactor(const Orv::Ptr<Orv::ActivityConfig>& activity,
                                  const Orv::Ptr<Orv::Dir>& sliceDir,
                                  const Orv::Ptr<Interface::AllEthPhyIntfConfigDir>& allDir);
  ~EthPhyIntfConfigSliceDirReactor() override;
  Orv::Dir& watched() const;
  // Removes the slice's request reactor, deactivates it and takes the configs
  // of its directory out of the system-wide directory.
  void retire(const Orv::Name& name);

  Glue::WatchedInput<OrvEthPhyIntfConfigSliceDir, Orv::Dir> sliceDir_{this};
  Orv::Ptr<Interface::AllEthPhyIntfConfigDir> allDir_;
  ReqSm reqSm_;
};

// The exported factory: the creation operation itself.
inline constexpr auto ethPhyIntfConfigSliceDirReactorFactory =
    &EthPhyIntfConfigSliceDirReactor::EthPhyIntfConfigSliceDirReactorIs;

}  // namespace KorvoEthIntf
