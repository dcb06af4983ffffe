// The reflective adapters of the copy module's two types: what each adds to
// its catalogue rows (the handler's and the filter's accessors and removers,
// the setter of intfConfigSliceDir, the list constructors' factories, the
// session types the handler is accepted as) and their notification adapters.
// Hosts reach them through the registry only (Orv::OrvType::genericIf).
#pragma once

#include "Cli/Session/GenericIf.h"
#include "Interface/GenericIf.h"
#include "KorvoEthIntfCopy/Catalogue.h"
#include "glue/GenericIf.h"

namespace Glue {

template <>
struct Reflect<KorvoEthIntf::EthPhyIntfConfigDirCopyHandler> {
  using X = KorvoEthIntf::EthPhyIntfConfigDirCopyHandler;
  using Accepts = TypeList<Cli::Session::EntityCopyGlobalSessionHandler,
                           Cli::Session::EntityCopyHandler, Orv::Entity, Orv::PtrInterface>;
  static constexpr auto factory = KorvoEthIntf::ethPhyIntfConfigDirCopyHandlerFactory;
  static constexpr auto members =
      std::tuple{setter("intfConfigSliceDir", &X::intfConfigSliceDirIs),
                 held("filteredAttribute", &X::filteredAttribute, &X::filteredAttributeDel)};
};

template <>
struct Reflect<KorvoEthIntf::CopyHandlerDir> {
  using X = KorvoEthIntf::CopyHandlerDir;
  static constexpr auto factory = KorvoEthIntf::copyHandlerDirFactory;
  static constexpr auto members = std::tuple{
      held("configDirCopyHandler", &X::configDirCopyHandler, &X::configDirCopyHandlerDel)};
};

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
