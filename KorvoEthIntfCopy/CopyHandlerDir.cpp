/*
 * Manages a container's single handler slot. Creation and removal hand the slot, its attribute id
 * and the notifiee callback to a matching pair of Glue helpers, and destruction takes the same
 * removal path, so a held handler is never dropped silently.
 */
#include "KorvoEthIntfCopy/CopyHandlerDir.h"

#include "glue/Child.h"

namespace KorvoEthIntf {

Orv::Ptr<CopyHandlerDir> CopyHandlerDir::CopyHandlerDirIs(const Orv::Name& name) {
  return Orv::Ptr<CopyHandlerDir>(new CopyHandlerDir(name));
}

// Virtual calls in a destructor resolve to this class, so a subclass's override of
// configDirCopyHandlerDel() does not run here.
CopyHandlerDir::~CopyHandlerDir() { configDirCopyHandlerDel(); }

void CopyHandlerDir::zeroReferencesIs(bool on) { Orv::Entity::zeroReferencesIs(on); }

Orv::Ptr<EthPhyIntfConfigDirCopyHandler> CopyHandlerDir::newConfigDirCopyHandler() {
  return ethPhyIntfConfigDirCopyHandlerFactory();
}

Orv::Ptr<EthPhyIntfConfigDirCopyHandler> CopyHandlerDir::configDirCopyHandlerIs() {
  // Returning early keeps a repeated call from replacing the handler or notifying again.
  if (configDirCopyHandler_) return configDirCopyHandler_;
  return Glue::announcedChildIs(*this, configDirCopyHandler_, configDirCopyHandlerAttrId,
                                &NotifieeConst::onConfigDirCopyHandler,
                                [this] { return newConfigDirCopyHandler(); });
}

Orv::Ptr<EthPhyIntfConfigDirCopyHandler> CopyHandlerDir::configDirCopyHandlerDel() {
  return Glue::announcedChildDel(*this, configDirCopyHandler_, configDirCopyHandlerAttrId,
                                 &NotifieeConst::onConfigDirCopyHandler);
}

Orv::String8 CopyHandlerDir::attributeString(Orv::AttributeId id) const {
  switch (id) {
    case orvHasAttrLogInterfaceAttrId:
      return "orvHasAttrLogInterface";
    case configDirCopyHandlerAttrId:
      return "configDirCopyHandler";
    default:
      // Ids that this class does not define, inherited ones included, are left to the base.
      return Entity::attributeString(id);
  }
}

}  // namespace KorvoEthIntf
