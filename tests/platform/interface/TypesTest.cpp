/*
 * Checks the records that the interface types have in the type registry. Directory types are
 * created by name through a plain root directory and must come out as themselves, while the two
 * value types and the reactor have records that refuse to create an entity. The first test makes
 * no registration call, so it relies on the registry being filled at load.
 */
#include <gtest/gtest.h>

#include "Interface/Types.h"
#include "Orv/Orv.h"

namespace {

// Every directory type is created by its name, as the type it is named after.
TEST(InterfaceTypes, EachDirectoryIsCreatedByNameAsItself) {
  Orv::Ptr<Orv::Dir> root = new Orv::Dir("root");
  Orv::OrvType* dir = Orv::OrvType::type("Orv::Dir");
  for (const char* name :
       {"Interface::EthPhyIntfConfigDir", "Interface::EthPhyIntfStatusDir",
        "Interface::EthPhyIntfStatusLocalDir", "Interface::AllEthIntfCounterDir",
        "Interface::EthIntfCounterDir", "Interface::AllEthPhyIntfConfigDir",
        "Interface::EthIntfConfigDir", "Interface::AllIntfConfigDir",
        "Interface::AllEthPhyIntfStatusDir", "Interface::EthIntfStatusDir",
        "Interface::AllIntfStatusDir", "Interface::EthIntfStatusLocalDir",
        "Interface::AllIntfStatusLocalDir", "Interface::AllEthIntfCounterPtrDir"}) {
    SCOPED_TRACE(name);
    Orv::OrvType* t = Orv::OrvType::type(name);
    EXPECT_EQ(t->base(), dir);
    EXPECT_TRUE(t->isEntity());
    // The attribute is recorded as belonging to this directory type rather than to Orv::Dir, where
    // it is first defined.
    EXPECT_EQ(t->attr("entityPtr")->type(), t);  // a directory's attributes come with it
    // The first argument picks the type and the second names the entity, so each pass enters root
    // under a different key.
    Orv::Ptr<Orv::Entity> e = root->newEntity(name, name);
    EXPECT_STREQ(e->orvTypeName(), name);
    EXPECT_EQ(e->name(), name);
  }
}

TEST(InterfaceTypes, ValueTypesAndTheOutsideReactorAreRecordsButNotEntities) {
  Interface::orvInitTypes();  // already done at load: a second call changes nothing
  for (const char* name : {"Pomix::IntfId", "Interface::IntfConfigRequest",
                           "EthIntf::EthPhyIntfStatusDirOperStatusReactor"}) {
    SCOPED_TRACE(name);
    Orv::OrvType* t = Orv::OrvType::type(name);
    EXPECT_EQ(t->base(), nullptr);
    EXPECT_FALSE(t->isEntity());
    EXPECT_THROW(t->newEntity("x", nullptr), Orv::TypeException);
  }
  Orv::OrvType* oper = Orv::OrvType::type("EthIntf::EthPhyIntfStatusDirOperStatusReactor");
  // The comparison covers order as well as names and types, because constructor arguments are
  // matched by position.
  EXPECT_EQ(oper->constructorArgs(),
            (std::vector<Orv::OrvParameter>{{"notifier", "Interface::AllEthPhyIntfStatusDir"},
                                            {"inKorvo", "bool"}}));
  EXPECT_EQ(oper->attr("notifier")->valueType(),
            Orv::OrvType::type("Interface::AllEthPhyIntfStatusDir"));
}

}  // namespace
