// The attribute catalogue of the copy module's two types, in registration
// order, each row bound to the member it stands for. Both types take the
// runtime's orvHasAttrLogInterface id (154); handleEntity keeps the id of the
// session framework's attribute it replaces (258).
//
//   constexpr Orv::AttributeId id =
//       Glue::attrId<KorvoEthIntf::CopyHandlerDir>("configDirCopyHandler");
#pragma once

#include "KorvoEthIntfCopy/CopyHandlerDir.h"
#include "KorvoEthIntfCopy/EthPhyIntfConfigDirCopyHandler.h"
#include "glue/Catalogue.h"

namespace Glue {

namespace copy_flags {
// The copy module's streamed links: the handler's slice directory and the two
// children, each an entity the session process's stream carries.
inline constexpr std::uint32_t kLinked = Flags::objectReference | Flags::modelValue |
                                         Flags::constructed | Flags::settable | Flags::entityLink;
inline constexpr std::uint32_t kStreamedChild =
    Flags::present | Flags::streamed | Flags::instantiating;
}  // namespace copy_flags

template <>
struct Catalogue<KorvoEthIntf::EthPhyIntfConfigDirCopyHandler> {
  using X = KorvoEthIntf::EthPhyIntfConfigDirCopyHandler;
  static constexpr const char* name = "EthPhyIntfConfigDirCopyHandler";
  static constexpr const char* base = "Cli::Session::EntityCopyGlobalSessionHandler";
  using Accepts = TypeList<Cli::Session::EntityCopyGlobalSessionHandler,
                           Cli::Session::EntityCopyHandler, Orv::Entity, Orv::PtrInterface>;
  static constexpr auto factory = KorvoEthIntf::ethPhyIntfConfigDirCopyHandlerFactory;
  static constexpr CtorArgs ctorArgs{};
  static constexpr auto attrs = std::tuple{
      plain(&X::orvHasAttrLogInterface, 154, "orvHasAttrLogInterface", "Orv::Builtin<bool>",
            Flags::runtimeFunction, 8),
      function(&X::handleEntity, 258, "handleEntity", "Orv::Builtin<bool>", Flags::runtimeFunction,
               {{"ec", "Cli::Session::EntityCopy"},
                {"dest", "Orv::Entity"},
                {"src", "Orv::Entity"},
                {"path", "Orv::String"}}),
      plain(&X::intfConfigSliceDir, 514, "intfConfigSliceDir", "Orv::Dir",
            {copy_flags::kLinked | Flags::runtimeManaged, Flags::present | Flags::streamed}, 2)
          .setter(&X::intfConfigSliceDirIs)
          .stream(),
      instantiating(&X::filteredAttributeIs, 515, "filteredAttribute",
                    "Cli::Session::AttributeFilter",
                    {copy_flags::kLinked | Flags::runtimeManaged, copy_flags::kStreamedChild}, {})
          .held(&X::filteredAttribute, &X::filteredAttributeDel)
          .adopter(&X::filteredAttributeAdopt)
          .stream(),
      function(&X::sliceBasePath, 516, "sliceBasePath", "Orv::Builtin<Orv::String8>",
               Flags::handler, {{"basePath", "Orv::String"}, {"slice", "Orv::Name"}}),
      function(&X::newSlice, 517, "newSlice", "Interface::EthPhyIntfConfigDir",
               {Flags::objectReference | Flags::handler.first, Flags::present},
               {{"base", "Orv::Dir"}, {"slice", "Orv::Name"}}),
      function(&X::doDeleteOrReset, 518, "doDeleteOrReset", "Orv::Builtin<bool>", Flags::handler,
               {{"tc", "Cli::Session::EntityCopy"},
                {"destIntfConfigDir", "Interface::EthPhyIntfConfigDir"},
                {"korvoIntfConfigDir", "Interface::EthPhyIntfConfigDir"},
                {"path", "Orv::String"},
                {"intfId", "Pomix::IntfId"}}),
  };
};
static_assert(catalogueIsSound<KorvoEthIntf::EthPhyIntfConfigDirCopyHandler>());

// The handler's own callbacks; those it inherits from the copy framework are
// the framework's (each adapter's sink forwards them).
template <>
struct Notifies<KorvoEthIntf::EthPhyIntfConfigDirCopyHandler> {
  using X = KorvoEthIntf::EthPhyIntfConfigDirCopyHandler;
  template <class Sink>
  struct Of : Sink {
    using Sink::Sink;
    void onIntfConfigSliceDir() override { this->attrNotified(attrId<X>("intfConfigSliceDir")); }
    void onFilteredAttribute() override { this->attrNotified(attrId<X>("filteredAttribute")); }
  };
};

template <>
struct Catalogue<KorvoEthIntf::CopyHandlerDir> {
  using X = KorvoEthIntf::CopyHandlerDir;
  static constexpr const char* name = "CopyHandlerDir";
  static constexpr const char* base = "Orv::Entity";
  static constexpr auto factory = KorvoEthIntf::copyHandlerDirFactory;
  // By type name: made as copyHandlerDirFactory makes it, without handler and
  // outside any directory.
  static constexpr auto create = KorvoEthIntf::copyHandlerDirFactory;
  static constexpr CtorArgs ctorArgs{{"name", "Orv::Name"}};
  static constexpr auto attrs = std::tuple{
      plain(&X::orvHasAttrLogInterface, 154, "orvHasAttrLogInterface", "Orv::Builtin<bool>",
            Flags::runtimeFunction, 8),
      instantiating(&X::configDirCopyHandlerIs, 258, "configDirCopyHandler",
                    "KorvoEthIntf::EthPhyIntfConfigDirCopyHandler",
                    {copy_flags::kLinked, copy_flags::kStreamedChild}, {})
          .held(&X::configDirCopyHandler, &X::configDirCopyHandlerDel)
          .adopter(&X::configDirCopyHandlerAdopt)
          .stream(),
  };
};
static_assert(catalogueIsSound<KorvoEthIntf::CopyHandlerDir>());

template <>
struct Notifies<KorvoEthIntf::CopyHandlerDir> {
  using X = KorvoEthIntf::CopyHandlerDir;
  template <class Sink>
  struct Of : Sink {
    using Sink::Sink;
    void onConfigDirCopyHandler() override {
      this->attrNotified(attrId<X>("configDirCopyHandler"));
    }
  };
};

}  // namespace Glue
