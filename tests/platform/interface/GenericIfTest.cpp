// Generic adapters of the interface data model: the two value types and the
// platform adapter on its directories and reactor.
#include <gtest/gtest.h>

#include "EthIntf/EthPhyIntfStatusDirOperStatusReactor.h"
#include "Interface/GenericIf.h"

namespace {

using Orv::GenericIf;
using Orv::Ptr;

// The request joins IntfId Ethernet3/1 with the text Korvo and prints both in parentheses, while
// the plain id prints bare. One adapter is read-only and the other writable; reading the value
// works through both.
TEST(InterfaceGenericIf, ValuesRoundTripAndRefuseEachOther) {
  const Interface::IntfConfigRequest req{Pomix::IntfId("Ethernet3/1"), "Korvo"};
  const Ptr<GenericIf> id = Orv::genericIfOfValue(Pomix::IntfId("Ethernet3/1"), true);
  const Ptr<GenericIf> r = Orv::genericIfOfValue(req, false);
  EXPECT_EQ(Orv::valueOf<Pomix::IntfId>(*id), Pomix::IntfId("Ethernet3/1"));
  EXPECT_EQ(Orv::valueOf<Interface::IntfConfigRequest>(*r), req);
  EXPECT_EQ(id->strRep(), "Ethernet3/1");
  EXPECT_EQ(r->strRep(), "(Ethernet3/1, Korvo)");
  EXPECT_EQ(r->type(), Orv::OrvType::type("Interface::IntfConfigRequest"));
  EXPECT_THROW(Orv::valueOf<Pomix::IntfId>(*r), Orv::TypeException);
  // The text names the type the adapter holds, not the one asked for: a request is wanted, an
  // IntfId is held, so "IntfId" is expected. ADD_FAILURE catches a call that returns instead of
  // throwing.
  try {
    Orv::valueOf<Interface::IntfConfigRequest>(*id);
    ADD_FAILURE();
  } catch (const Orv::TypeException& e) {
    EXPECT_STREQ(e.what(), "IntfId");
  }
}

TEST(InterfaceGenericIf, DirectoriesAndReactorGetTheirOwnRecords) {
  Ptr<Interface::EthPhyIntfConfigDir> cfg = new Interface::EthPhyIntfConfigDir("Linecard3");
  const Ptr<GenericIf> g = Orv::OrvType::genericIf(cfg, false);
  EXPECT_EQ(g->type(), Orv::OrvType::type("Interface::EthPhyIntfConfigDir"));
  EXPECT_EQ(g->voidPtrIs(g->type()), cfg.get());
  // The result is an untyped address, so it must already point at the Orv::Dir part of the object.
  // Comparing with the static_cast checks that, whatever the offset of that part.
  EXPECT_EQ(g->voidPtrIs(Orv::OrvType::type("Orv::Dir")), static_cast<Orv::Dir*>(cfg.get()));
  try {
    // The status directory type is a sibling: it shares the base Orv::Dir but is no base of this
    // object, so the request is refused under the object's own type name.
    g->voidPtrIs(Orv::OrvType::type("Interface::EthPhyIntfStatusDir"));
    ADD_FAILURE();
  } catch (const Orv::TypeException& e) {
    EXPECT_STREQ(e.what(), "EthPhyIntfConfigDir");
  }
  // As an argument: converted to its directory type, null stays null.
  Ptr<GenericIf::List_> args = new GenericIf::List_;
  args->elementEnq(g);
  args->elementEnq(nullptr);
  const Orv::OrvType* cfgType = Orv::OrvType::type("Interface::EthPhyIntfConfigDir");
  EXPECT_EQ(args->objectArg<Interface::EthPhyIntfConfigDir>(0, "ethPhyIntfConfigDir", cfgType),
            cfg);
  EXPECT_EQ(args->objectArg<Interface::EthPhyIntfConfigDir>(1, "ethPhyIntfConfigDir", cfgType),
            nullptr);

  Ptr<Interface::AllEthPhyIntfStatusDir> all = new Interface::AllEthPhyIntfStatusDir("all");
  auto oper = EthIntf::EthPhyIntfStatusDirOperStatusReactor::EthPhyIntfStatusDirOperStatusReactorIs(
      all, true);
  const Ptr<GenericIf> o = Orv::OrvType::genericIf(oper, true);
  EXPECT_EQ(o->type(), Orv::OrvType::type("EthIntf::EthPhyIntfStatusDirOperStatusReactor"));
  EXPECT_EQ(o->voidPtrIs(Orv::OrvType::type("Orv::PtrInterface")),
            static_cast<Orv::PtrInterface*>(oper.get()));
  // Operation 128 is a write and this adapter was made read-only, hence ConstException.
  EXPECT_THROW(o->attributeOp(GenericIf::AttributeOp(130, 128), nullptr, nullptr),
               Orv::ConstException);
}

}  // namespace
