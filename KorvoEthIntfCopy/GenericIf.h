// The notification adapters of the copy module's two types, for their
// reflective adapters (everything else those read from the catalogue rows).
// Hosts reach them through the registry only (Orv::OrvType::genericIf).
#pragma once

#include "Cli/Session/GenericIf.h"
#include "Interface/GenericIf.h"
#include "KorvoEthIntfCopy/Catalogue.h"
#include "glue/GenericIf.h"

namespace Glue {

template <>
class NotificationAdapterOf<KorvoEthIntf::CopyHandlerDir>
    : public NotificationAdapter<KorvoEthIntf::CopyHandlerDir> {
  using X = KorvoEthIntf::CopyHandlerDir;

 public:
  using NotificationAdapter::NotificationAdapter;
  void onConfigDirCopyHandler() override { forward(attrId<X>("configDirCopyHandler")); }
};

// The handler's own attributes and those it inherits from the copy framework.
template <>
class NotificationAdapterOf<KorvoEthIntf::EthPhyIntfConfigDirCopyHandler>
    : public NotificationAdapter<KorvoEthIntf::EthPhyIntfConfigDirCopyHandler> {
  using X = KorvoEthIntf::EthPhyIntfConfigDirCopyHandler;
  using Base = Cli::Session::EntityCopyHandler;

 public:
  using NotificationAdapter::NotificationAdapter;
  void onIntfConfigSliceDir() override { forward(attrId<X>("intfConfigSliceDir")); }
  void onFilteredAttribute() override { forward(attrId<X>("filteredAttribute")); }
  void onSessionStatus() override { forward(Base::sessionStatusAttrId); }
  void onCopied() override { forward(Base::copiedAttrId); }
  void onHandlerTable() override { forward(Base::handlerTableAttrId); }
  void onExternalDest() override { forward(Base::externalDestAttrId); }
  void onPostAttributeCopyMetadata() override { forward(Base::postAttributeCopyMetadataAttrId); }
  void onPostAttributeCopy(std::uint32_t) override { forward(Base::postAttributeCopyAttrId); }
  void onPostAttributeCopy() override { forward(Base::postAttributeCopyAttrId); }
};

}  // namespace Glue
