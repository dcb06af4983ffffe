// The reflective side of the copy module's two types: everything comes from
// the catalogue rows and callbacks (glue/Catalogue.h) but the callbacks a
// handler inherits from the copy framework, which its notification adapter
// adds here.
// Hosts reach them through the registry only (Orv::OrvType::genericIf).
#pragma once

#include "Cli/Session/GenericIf.h"
#include "Interface/GenericIf.h"
#include "KorvoEthIntfCopy/Catalogue.h"
#include "glue/GenericIf.h"

namespace Glue {

// The callbacks a copy handler inherits from the copy framework, forwarded
// under the framework's ids; the handler's own come from its catalogue.
template <class X>
class SessionHandlerNotificationAdapter : public NotificationAdapter<X> {
  using Base = Cli::Session::EntityCopyHandler;

 public:
  using NotificationAdapter<X>::NotificationAdapter;
  void onSessionStatus() override { this->attrNotified(Base::sessionStatusAttrId); }
  void onCopied() override { this->attrNotified(Base::copiedAttrId); }
  void onHandlerTable() override { this->attrNotified(Base::handlerTableAttrId); }
  void onExternalDest() override { this->attrNotified(Base::externalDestAttrId); }
  void onPostAttributeCopyMetadata() override {
    this->attrNotified(Base::postAttributeCopyMetadataAttrId);
  }
  void onPostAttributeCopy(std::uint32_t) override {
    this->attrNotified(Base::postAttributeCopyAttrId);
  }
  void onPostAttributeCopy() override { this->attrNotified(Base::postAttributeCopyAttrId); }
};

template <>
class NotificationAdapterOf<KorvoEthIntf::EthPhyIntfConfigDirCopyHandler>
    : public Notifies<KorvoEthIntf::EthPhyIntfConfigDirCopyHandler>::Of<
          SessionHandlerNotificationAdapter<KorvoEthIntf::EthPhyIntfConfigDirCopyHandler>> {
 public:
  using Of::Of;
};

}  // namespace Glue
