#include "KorvoEthIntfCopy/CopyHandlerDir.h"

#include "KorvoEthIntfCopy/Catalogue.h"
#include "glue/Child.h"

namespace KorvoEthIntf {

namespace {
constexpr Orv::AttributeId kConfigDirCopyHandler =
    Glue::attrId<CopyHandlerDir>("configDirCopyHandler");
}  // namespace

Orv::Ptr<CopyHandlerDir> CopyHandlerDir::CopyHandlerDirIs(const Orv::Name& name) {
  return Orv::Ptr<CopyHandlerDir>(new CopyHandlerDir(name));
}

CopyHandlerDir::~CopyHandlerDir() { configDirCopyHandlerDel(); }

void CopyHandlerDir::zeroReferencesIs(bool on) { Orv::Entity::zeroReferencesIs(on); }

Orv::Ptr<EthPhyIntfConfigDirCopyHandler> CopyHandlerDir::newConfigDirCopyHandler() {
  return ethPhyIntfConfigDirCopyHandlerFactory();
}

Orv::Ptr<EthPhyIntfConfigDirCopyHandler> CopyHandlerDir::configDirCopyHandlerIs() {
  if (configDirCopyHandler_) return configDirCopyHandler_;
  return Glue::announcedChildIs(*this, configDirCopyHandler_, kConfigDirCopyHandler,
                                &NotifieeConst::onConfigDirCopyHandler,
                                [this] { return newConfigDirCopyHandler(); });
}

Orv::Ptr<EthPhyIntfConfigDirCopyHandler> CopyHandlerDir::configDirCopyHandlerDel() {
  return Glue::announcedChildDel(*this, configDirCopyHandler_, kConfigDirCopyHandler,
                                 &NotifieeConst::onConfigDirCopyHandler);
}

void CopyHandlerDir::configDirCopyHandlerAdopt(const Orv::Ptr<EthPhyIntfConfigDirCopyHandler>& h) {
  Glue::announcedChildIs(*this, configDirCopyHandler_, kConfigDirCopyHandler,
                         &NotifieeConst::onConfigDirCopyHandler, [&] { return h; });
}

Orv::String8 CopyHandlerDir::attributeString(Orv::AttributeId id) const {
  if (const char* n = Glue::attrName<CopyHandlerDir>(id)) return n;
  return Entity::attributeString(id);
}

}  // namespace KorvoEthIntf
