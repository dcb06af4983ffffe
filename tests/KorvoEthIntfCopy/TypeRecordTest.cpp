#include <gtest/gtest.h>

#include "KorvoEthIntfCopy/Catalogue.h"
#include "KorvoEthIntfCopy/CopyHandlerDir.h"
#include "Orv/Exception.h"
#include "glue/Registration.h"

namespace {

using KorvoEthIntf::CopyHandlerDir;
using KorvoEthIntf::EthPhyIntfConfigDirCopyHandler;

// The copy-handler directory's type record creates it as copyHandlerDirFactory
// does; through a directory it is entered there.
TEST(CopyHandlerDirType, CreatesByTypeName) {
  Orv::Ptr<Orv::Dir> dir = new Orv::Dir("copy");
  Orv::OrvType* t = Orv::OrvType::type("KorvoEthIntf::CopyHandlerDir");
  EXPECT_EQ(t, CopyHandlerDir::_fwkType());
  Orv::Ptr<Orv::Entity> e = t->newEntity("ethIntfCopy", dir.get());
  auto* chd = dynamic_cast<CopyHandlerDir*>(e.get());
  ASSERT_TRUE(chd);
  EXPECT_EQ(chd->name(), "ethIntfCopy");
  EXPECT_EQ(chd->parent(), nullptr);
  EXPECT_FALSE(chd->configDirCopyHandler());
  EXPECT_EQ(dir->entityPtrCount(), 0u);
  EXPECT_STREQ(chd->orvTypeName(), "KorvoEthIntf::CopyHandlerDir");

  Orv::Ptr<Orv::Entity> entered = dir->newEntity("second", "KorvoEthIntf::CopyHandlerDir");
  ASSERT_TRUE(dynamic_cast<CopyHandlerDir*>(entered.get()));
  EXPECT_EQ(dir->entityPtr("second"), entered);
  EXPECT_EQ(entered->parent(), dir.get());
}

TEST(CopyHandlerDirType, TheHandlerRecordKeepsTheRuntimesCreation) {
  Orv::OrvType* t = EthPhyIntfConfigDirCopyHandler::_fwkType();
  EXPECT_EQ(t->base(), Orv::OrvType::type("Cli::Session::EntityCopyGlobalSessionHandler"));
  EXPECT_THROW(t->newEntity("h", nullptr), Orv::Exception);
  EXPECT_STREQ(EthPhyIntfConfigDirCopyHandler::EthPhyIntfConfigDirCopyHandlerIs()->orvTypeName(),
               "KorvoEthIntf::EthPhyIntfConfigDirCopyHandler");
}

// The load looked up the inherited message-channel attribute first (the
// handler inherits one; the directory's base has none, its handle stays
// null), then kept a handle to each own attribute in row order.
template <class X>
void expectHandlesResolved() {
  const Orv::OrvType* t = X::_fwkType();
  EXPECT_EQ(Glue::AttrHandles<X>::inherited[0], t->attrIfAny("orvNboAttrLogSaForMsgChannel"));
  const auto rows = Glue::rows<X>();
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(Glue::AttrHandles<X>::own[i], t->attr(rows[i].name)) << rows[i].name;
}

TEST(CopyHandlerDirType, LoadKeepsTheHandles) {
  expectHandlesResolved<CopyHandlerDir>();
  expectHandlesResolved<EthPhyIntfConfigDirCopyHandler>();
  EXPECT_TRUE(Glue::AttrHandles<EthPhyIntfConfigDirCopyHandler>::inherited[0]);
}

}  // namespace
