/*
 * Checks the type records registered for session classes against what the rest of the program
 * relies on. One test reads the global handler's record: its chain of bases, its attributes in
 * order, and the signature of its function. The other creates entities from type names and asks
 * each for its type.
 */
#include <gtest/gtest.h>

#include "Cli/Session/Types.h"
#include "Orv/Orv.h"

namespace {

// What a copy handler derived from the global session handler inherits.
TEST(SessionTypes, TheGlobalHandlerCarriesTheAttributesACopyHandlerInherits) {
  Orv::OrvType* global = Orv::OrvType::type("Cli::Session::EntityCopyGlobalSessionHandler");
  Orv::OrvType* handler = Orv::OrvType::type("Cli::Session::EntityCopyHandler");
  EXPECT_EQ(global->base(), handler);
  EXPECT_EQ(handler->base(), Orv::OrvType::type("Orv::Entity"));

  std::vector<std::string> names;
  for (const Orv::Ptr<Orv::OrvAttr>& a : global->attrDir()) {
    // Inherited attributes such as "name" must also report the global handler as their type, not
    // the base that introduced them.
    EXPECT_EQ(a->type(), global);
    names.push_back(a->name().stringValue());
  }
  // The comparison covers the order too, so a new or moved attribute has to be entered here at its
  // place.
  EXPECT_EQ(names,
            (std::vector<std::string>{"name", "parent", "handleEntity", "sessionStatus", "copied",
                                      "handlerTable", "externalDest", "postAttributeCopyMetadata",
                                      "postAttributeCopy", "orvNboAttrLogSaForMsgChannel"}));
  // Looked up by id, the way a generic call finds it; the parameter order below is the order in
  // which arguments must be passed.
  const Orv::OrvAttr* h = global->attrById(258);
  EXPECT_EQ(h->name(), "handleEntity");
  EXPECT_EQ(h->valueType(), Orv::Builtin<bool>::_fwkType());
  EXPECT_EQ(h->kind(), Orv::OrvAttr::kindFunction);
  EXPECT_EQ(h->parameters(), (std::vector<Orv::OrvParameter>{{"ec", "Cli::Session::EntityCopy"},
                                                             {"dest", "Orv::Entity"},
                                                             {"src", "Orv::Entity"},
                                                             {"path", "Orv::String"}}));
  EXPECT_EQ(global->attrIfAny("orvHasAttrLogInterface"), nullptr);  // the handler's own
}

TEST(SessionTypes, EntityTypesAreCreatedByNameAsThemselves) {
  Cli::Session::orvInitTypes();  // already done at load: a second call changes nothing
  Orv::Ptr<Orv::Dir> root = new Orv::Dir("root");
  for (const char* name :
       {"Cli::Session::AttributeFilter", "Cli::Session::Status",
        "Cli::Session::EntityCopyCustomHandlerTable", "Cli::Session::EntityCopyHandler",
        "Cli::Session::EntityCopyGlobalSessionHandler"}) {
    SCOPED_TRACE(name);
    // A type created as its base class would still be an entity, but would give the wrong name
    // here.
    EXPECT_STREQ(root->newEntity(name, name)->orvTypeName(), name);
  }
  // The copier has a record too but is no entity, which is why it is not in the list above.
  EXPECT_FALSE(Orv::OrvType::type("Cli::Session::EntityCopy")->isEntity());
}

}  // namespace
