// The session process's container of the Ethernet-phy interface config copy
// handler: a named entity that holds at most one EthPhyIntfConfigDirCopyHandler.
//
//   Ptr<CopyHandlerDir> dir = copyHandlerDirFactory("ethIntfCopy");
//   auto handler = dir->configDirCopyHandlerIs();      // created once, then kept
//   handler->intfConfigSliceDirIs(sysdbSliceDir);
//
// Invariant: the held handler is parented to this container under the
// attribute id of configDirCopyHandler; a removed handler is detached.
#pragma once

#include "KorvoEthIntfCopy/EthPhyIntfConfigDirCopyHandler.h"
#include "glue/AttrLogEntity.h"
#include "glue/GenericIfFwd.h"
#include "glue/Notifiee.h"

namespace KorvoEthIntf {

class CopyHandlerDir : public Orv::Entity {
 public:
  // The runtime's record of this type: made on first call, never freed.
  using _Type = Glue::TypeRecordOf<CopyHandlerDir>;
  static Orv::OrvType* _fwkType();
  // The reflective adapter on one object of this type (glue/GenericIf.h).
  using GenericIf_ = Glue::NotifyingGenericIfOfModel<CopyHandlerDir>;
  Orv::OrvType* fwkType() const { return _fwkType(); }

  class NotifieeConst : public Glue::TypedNotifiee<CopyHandlerDir, Orv::Entity::NotifieeConst> {
   public:
    virtual void onConfigDirCopyHandler() {}
  };
  class Notifiee : public NotifieeConst {};

  static Orv::Ptr<CopyHandlerDir> CopyHandlerDirIs(const Orv::Name& name);

  const Orv::Ptr<EthPhyIntfConfigDirCopyHandler>& configDirCopyHandler() const noexcept {
    return configDirCopyHandler_;
  }
  // The existing handler, or a new one; never null. Only a creation notifies.
  virtual Orv::Ptr<EthPhyIntfConfigDirCopyHandler> configDirCopyHandlerIs();
  // Removes and detaches the handler; returns it, or null when there was none.
  virtual Orv::Ptr<EthPhyIntfConfigDirCopyHandler> configDirCopyHandlerDel();
  // Installs h as the handler (a peer streamed it), announced as a new one.
  void configDirCopyHandlerAdopt(const Orv::Ptr<EthPhyIntfConfigDirCopyHandler>& h);

  bool orvHasAttrLogInterface() const noexcept { return true; }
  // Streaming to another process; the adapter is in KorvoEthIntfCopy/AttrLog.h.
  GLUE_ATTR_LOG_ENTITY_DECLS;
  Orv::String8 attributeString(Orv::AttributeId id) const override;
  const char* orvTypeName() const override;  // from the type record

 protected:
  explicit CopyHandlerDir(const Orv::Name& name) : Entity(name) {}
  // Notifiees hear onConfigDirCopyHandler() once more if a handler is held;
  // the notifiee list empties with the entity afterwards.
  ~CopyHandlerDir() override;
  // The last reference went: every notifiee gets onZeroReferences().
  void zeroReferencesIs(bool) override;
  Orv::Ptr<EthPhyIntfConfigDirCopyHandler> newConfigDirCopyHandler();

 private:
  Orv::Ptr<EthPhyIntfConfigDirCopyHandler> configDirCopyHandler_;
};

// The exported factory, the creation operation itself: a new container of
// that name, without a handler and outside any directory.
inline constexpr auto copyHandlerDirFactory = &CopyHandlerDir::CopyHandlerDirIs;

}  // namespace KorvoEthIntf
