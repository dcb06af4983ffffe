// Serves the interface-config requests of one slice: a request (interface id,
// requestor) = true makes the config exist in the slice's directory, records
// the requestor on it and publishes it in the system-wide directory; the config
// goes from both when its last requestor withdraws.
//
//   auto r = EthPhyIntfConfigDirRequestReactor::EthPhyIntfConfigDirRequestReactorIs(
//       "Linecard3", sliceConfigDir, allEthPhyIntfConfigDir);   // replays present requests
//
// Invariant: a config is deleted, from either directory, only when no requestor
// is left on it, or (system-wide only) when it is already gone from the slice.
#pragma once

#include "Interface/Interface.h"
#include "glue/GenericIfFwd.h"
#include "glue/Reactor.h"

namespace KorvoEthIntf {

class EthPhyIntfConfigDirRequestReactor : public Glue::Reactor {
 public:
  // The runtime's record of this type: made on first call, never freed.
  using _Type = Glue::TypeRecordOf<EthPhyIntfConfigDirRequestReactor>;
  static Orv::OrvType* _fwkType();
  // The reflective adapter on one object of this type (glue/GenericIf.h).
  using GenericIf_ = Glue::GenericIfOfModel<EthPhyIntfConfigDirRequestReactor>;
  Orv::OrvType* fwkType() const { return _fwkType(); }

  static Orv::Ptr<EthPhyIntfConfigDirRequestReactor> EthPhyIntfConfigDirRequestReactorIs(
      const Orv::String8& sliceName, const Orv::Ptr<Interface::EthPhyIntfConfigDir>& dir,
      const Orv::Ptr<Interface::AllEthPhyIntfConfigDir>& allDir);

  const Orv::String8& sliceName() const noexcept { return sliceName_; }
  const Orv::String8& fwkKey() const noexcept { return sliceName_; }
  Orv::Ptr<Interface::EthPhyIntfConfigDir> ethPhyIntfConfigDir() const { return dir_.ptr(); }
  const Orv::Ptr<Interface::AllEthPhyIntfConfigDir>& allEthPhyIntfConfigDir() const noexcept {
    return allDir_;
  }
  void ethPhyIntfConfigDirIs(const Orv::Ptr<Interface::EthPhyIntfConfigDir>& dir) { dir_.is(dir); }
  Orv::Ptr<Interface::EthPhyIntfConfigDir> ethPhyIntfConfigDirDel() { return dir_.del(); }

  // Serves one request; an absent key or the value false withdraws it.
  void handleIntfConfigRequest(const Interface::IntfConfigRequest& key);
  // Serves every request present in the slice's directory (the requests,
  // then the withdrawals written as false), then withdraws each requestor
  // recorded on a config whose request is no longer there (withdrawn while
  // nobody served the slice).
  void handleIntfConfigRequest();

  class OrvEthPhyIntfConfigDir : public Glue::KeyedInner<EthPhyIntfConfigDirRequestReactor,
                                                         Interface::EthPhyIntfConfigDir::Notifiee,
                                                         Interface::IntfConfigRequest> {
   public:
    using KeyedInner::KeyedInner;
    void onIntfConfigRequest(const Interface::IntfConfigRequest& key) override { deliver(key); }

   private:
    void dispatch(EthPhyIntfConfigDirRequestReactor& o,
                  const Interface::IntfConfigRequest& key) override {
      o.handleIntfConfigRequest(key);
    }
  };

 private:
  EthPhyIntfConfigDirRequestReactor(const Orv::String8& sliceName,
                                    const Orv::Ptr<Interface::EthPhyIntfConfigDir>& dir,
                                    const Orv::Ptr<Interface::AllEthPhyIntfConfigDir>& allDir);
  ~EthPhyIntfConfigDirRequestReactor() override;
  Interface::EthPhyIntfConfigDir& watched() const;

  Orv::String8 sliceName_;
  Glue::WatchedInput<OrvEthPhyIntfConfigDir, Interface::EthPhyIntfConfigDir> dir_{this};
  Orv::Ptr<Interface::AllEthPhyIntfConfigDir> allDir_;
};

// The exported factory: the creation operation itself.
inline constexpr auto ethPhyIntfConfigDirRequestReactorFactory =
    &EthPhyIntfConfigDirRequestReactor::EthPhyIntfConfigDirRequestReactorIs;

}  // namespace KorvoEthIntf
