#include <gtest/gtest.h>

#include <algorithm>

#include "KorvoEthIntf/Agent.h"
#include "KorvoEthIntf/Catalogue.h"
#include "Orv/Exception.h"
#include "glue/Registration.h"

namespace {

using namespace KorvoEthIntf;

// The agent's type record creates agents as agentFactory does: without
// parent, with the "eth" directory, leaving the directory it is given alone.
TEST(AgentType, CreatesAnAgentByTypeName) {
  Orv::Ptr<Orv::Dir> dir = new Orv::Dir("agents");
  Orv::OrvType* t = Orv::OrvType::type("KorvoEthIntf::Agent");
  EXPECT_EQ(t, Agent::_fwkType());
  Orv::Ptr<Orv::Entity> e = t->newEntity("ethIntf", dir.get());
  auto* agent = dynamic_cast<Agent*>(e.get());
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->name(), "ethIntf");
  EXPECT_EQ(agent->parent(), nullptr);
  ASSERT_TRUE(agent->allEthDir());
  EXPECT_EQ(agent->allEthDir()->name(), "eth");
  EXPECT_EQ(agent->allEthDir()->config()->name(), "eth");
  EXPECT_EQ(dir->entityPtrCount(), 0u);
  EXPECT_STREQ(agent->orvTypeName(), "KorvoEthIntf::Agent");
  EXPECT_EQ(agent->fwkType(), t);

  // Through the directory: entered, and parented by the directory.
  Orv::Ptr<Orv::Entity> entered = dir->newEntity("second", "KorvoEthIntf::Agent");
  ASSERT_TRUE(dynamic_cast<Agent*>(entered.get()));
  EXPECT_EQ(dir->entityPtr("second"), entered);
  EXPECT_TRUE(static_cast<Agent&>(*entered).allEthDir());
}

// Records are made once, queued on their base, and only the agent creates by name.
TEST(AgentType, RecordsHangUnderTheirBasesAndTheRestRefuseCreation) {
  const Orv::OrvType* entity = Orv::OrvType::type("Orv::Entity");
  const auto& derived = entity->derivedTypes();
  for (const Orv::OrvType* t : {Agent::_fwkType(), AllEthDir::_fwkType()}) {
    EXPECT_EQ(std::count(derived.begin(), derived.end(), t), 1) << t->name();
    EXPECT_TRUE(t->isLeaked()) << t->name();
  }
  EXPECT_EQ(AllEthPhyIntfConfigDirReactor::_fwkType()->base(),
            Orv::OrvType::type("Orv::Entity::NotifieeConst"));
  EXPECT_EQ(AllEthReactor::_fwkType()->base(), nullptr);
  EXPECT_STREQ(Orv::Ptr<AllEthDir>(new AllEthDir("d"))->orvTypeName(), "KorvoEthIntf::AllEthDir");
  for (const char* name : {"KorvoEthIntf::AllEthDir", "KorvoEthIntf::AllEthReactor",
                           "KorvoEthIntf::EthPhyIntfConfigSliceDirReactor"})
    EXPECT_THROW(Orv::OrvType::type(name)->newEntity("x", nullptr), Orv::Exception) << name;
}

// The load kept a handle to each registered attribute, in row order.
template <class X>
void expectHandlesResolved() {
  const auto rows = Glue::rows<X>();
  const auto& handles = Glue::AttrHandles<X>::own;
  ASSERT_EQ(handles.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_NE(handles[i], nullptr) << rows[i].name;
    EXPECT_EQ(handles[i], X::_fwkType()->attr(rows[i].name)) << rows[i].name;
  }
}

TEST(AgentType, LoadKeepsAHandleToEveryAttribute) {
  expectHandlesResolved<Agent>();
  expectHandlesResolved<AllEthIntfCounterSliceReactor>();
  expectHandlesResolved<AllEthPhyIntfConfigDirReactor>();
}

}  // namespace
