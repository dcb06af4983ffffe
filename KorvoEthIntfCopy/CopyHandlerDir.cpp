#include "KorvoEthIntfCopy/CopyHandlerDir.h"

#include "KorvoEthIntfCopy/Catalogue.h"
#include "glue/Reactor.h"

namespace KorvoEthIntf {

namespace {
constexpr Orv::AttributeId kConfigDirCopyHandler =
    Glue::attrId<CopyHandlerDir>("configDirCopyHandler");
}  // namespace

Orv::Ptr<CopyHandlerDir> CopyHandlerDir::CopyHandlerDirIs(const Orv::Name& name) {
  return Orv::Ptr<CopyHandlerDir>(new CopyHandlerDir(name));
}

Orv::Ptr<CopyHandlerDir> copyHandlerDirFactory(const Orv::Name& name) {
  return CopyHandlerDir::CopyHandlerDirIs(name);
}

CopyHandlerDir::~CopyHandlerDir() { configDirCopyHandlerDel(); }

void CopyHandlerDir::zeroReferencesIs(bool on) { Orv::Entity::zeroReferencesIs(on); }

Orv::Ptr<EthPhyIntfConfigDirCopyHandler> CopyHandlerDir::newConfigDirCopyHandler() {
  return ethPhyIntfConfigDirCopyHandlerFactory();
}

Orv::Ptr<EthPhyIntfConfigDirCopyHandler> CopyHandlerDir::configDirCopyHandlerIs() {
  if (configDirCopyHandler_) return configDirCopyHandler_;
  Glue::instantiateChild(configDirCopyHandler_, this, kConfigDirCopyHandler,
                         [this] { return newConfigDirCopyHandler(); });
  orvNotifiees().announce<NotifieeConst>(kConfigDirCopyHandler,
                                         [](NotifieeConst& n) { n.onConfigDirCopyHandler(); });
  return configDirCopyHandler_;
}

Orv::Ptr<EthPhyIntfConfigDirCopyHandler> CopyHandlerDir::configDirCopyHandlerDel() {
  Orv::Ptr<EthPhyIntfConfigDirCopyHandler> old = Glue::removeChild(configDirCopyHandler_);
  if (old)
    orvNotifiees().announce<NotifieeConst>(kConfigDirCopyHandler,
                                           [](NotifieeConst& n) { n.onConfigDirCopyHandler(); });
  return old;
}

Orv::String8 CopyHandlerDir::attributeString(Orv::AttributeId id) const {
  if (const char* n = Glue::attrName<CopyHandlerDir>(id)) return n;
  return Entity::attributeString(id);
}

}  // namespace KorvoEthIntf
