// The session copy framework's type records, defined when the library loads.
#include "Cli/Session/Types.h"

#include "Cli/Session/AttributeFilter.h"
#include "Cli/Session/EntityCopy.h"
#include "Cli/Session/EntityCopyHandler.h"
#include "Orv/Type.h"

namespace Cli::Session {

namespace {

template <class T>
Orv::Ptr<Orv::Entity> make(const Orv::Name& n) {
  return Orv::Ptr<Orv::Entity>(new T(n));
}

template <class T>
Orv::OrvType* defEntity(const char* qualifiedName, const char* base,
                        const std::vector<Orv::OrvAttrDef>& attrs = {}) {
  return Orv::defPlatformType(qualifiedName, Orv::OrvType::type(base), sizeof(T), true, &make<T>,
                              attrs);
}

bool defineTypes() {
  using Orv::AttrFlags;
  const AttrFlags value(0x1, 0x400);
  const AttrFlags reference(Orv::AttrFlag::objectReference | 0x1, 0x400);
  const std::uint32_t fn = Orv::OrvAttr::kindFunction;

  Orv::defPlatformType("Cli::Session::EntityCopy", Orv::OrvType::type("Orv::PtrInterface"),
                       sizeof(EntityCopy), false, nullptr);
  Orv::defPlatformType("Cli::Session::PostAttributeCopyMetadata", nullptr,
                       sizeof(PostAttributeCopyMetadata), false, nullptr);
  Orv::defPlatformType("Cli::Session::PostAttributeCopy", nullptr, sizeof(PostAttributeCopy), false,
                       nullptr);
  // An orphan announcement of a filter makes it through the name factory,
  // under the name its creation data carries.
  defEntity<AttributeFilter>("Cli::Session::AttributeFilter", "Orv::Entity");
  defEntity<Status>("Cli::Session::Status", "Orv::Entity");
  defEntity<EntityCopyCustomHandlerTable>("Cli::Session::EntityCopyCustomHandlerTable",
                                          "Orv::Entity");
  defEntity<EntityCopyHandler>(
      "Cli::Session::EntityCopyHandler", "Orv::Entity",
      {{"handleEntity",
        "Orv::Builtin<bool>",
        EntityCopyHandler::handleEntityAttrId,
        AttrFlags(0x22001, 0x400),
        fn,
        {{"ec", "Cli::Session::EntityCopy"},
         {"dest", "Orv::Entity"},
         {"src", "Orv::Entity"},
         {"path", "Orv::String"}}},
       {"sessionStatus", "Cli::Session::Status", EntityCopyHandler::sessionStatusAttrId, reference,
        0},
       {"copied", "Orv::Builtin<bool>", EntityCopyHandler::copiedAttrId, value, 0},
       {"handlerTable", "Cli::Session::EntityCopyCustomHandlerTable",
        EntityCopyHandler::handlerTableAttrId, reference, 0},
       {"externalDest", "Orv::Entity", EntityCopyHandler::externalDestAttrId, reference, 0},
       {"postAttributeCopyMetadata", "Cli::Session::PostAttributeCopyMetadata",
        EntityCopyHandler::postAttributeCopyMetadataAttrId, value, 0},
       {"postAttributeCopy", "Cli::Session::PostAttributeCopy",
        EntityCopyHandler::postAttributeCopyAttrId, value, 0}});
  // The last id below the 514 where a global handler's own attributes start.
  defEntity<EntityCopyGlobalSessionHandler>(
      "Cli::Session::EntityCopyGlobalSessionHandler", "Cli::Session::EntityCopyHandler",
      {{"orvNboAttrLogSaForMsgChannel", "Orv::PtrInterface", 0x201, reference, 0}});
  return true;
}

// Loading the library defines the records; the work itself sits behind a
// function-local static, so the order of static initialisers does not matter.
[[maybe_unused]] const bool typesDefined = (orvInitTypes(), true);

}  // namespace

void orvInitTypes() { [[maybe_unused]] static const bool once = defineTypes(); }

}  // namespace Cli::Session
