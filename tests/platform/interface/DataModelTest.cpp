#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "Cell/Cell.h"
#include "EthIntf/EthPhyIntfStatusDirOperStatusReactor.h"
#include "Interface/Interface.h"

namespace {

using Pomix::IntfId;

TEST(IntfId, ParsesInterfaceNames) {
  struct Case {
    const char* text;
    unsigned module;
    unsigned parts;
  };
  for (const Case& c :
       {Case{"Ethernet3/1", 3, 2}, Case{"Ethernet3/1/4", 3, 3}, Case{"Ethernet7", 0, 1},
        Case{"Ethernet10/48", 10, 2}, Case{"Ethernet0", 0, 1},
        Case{"Ethernet65535/0/65535", 65535, 3}, Case{"Ethernet100/10/9999", 100, 3}}) {
    IntfId id(c.text);
    EXPECT_EQ(id.stringValue(), c.text);
    EXPECT_EQ(id.hash(), Orv::String8(c.text).hash()) << c.text;
    Orv::String8 path = "/a/";
    id.appendTo(path);
    EXPECT_EQ(path, "/a/" + Orv::String8(c.text));
    EXPECT_EQ(Pomix::EthIntfId::module(id), c.module) << c.text;
    EXPECT_EQ(id.components(), c.parts) << c.text;
    std::ostringstream os;
    os << id;
    EXPECT_EQ(os.str(), c.text);
  }
}

TEST(IntfId, RejectsTextThatIsNoInterfaceName) {
  for (const char* bad : {"", "Ethernet", "Ethernet/1", "Ethernet3/", "Ethernet3//1", "Eth3/1",
                          "Ethernet3/1/2/3", "Ethernet70000", "Ethernet3a",
                          // one name per interface: no leading zeros
                          "Ethernet01", "Ethernet3/007"}) {
    EXPECT_THROW(IntfId{bad}, Orv::RangeException) << bad;
  }
}

TEST(IntfId, OrdersNumerically) {
  EXPECT_LT(IntfId("Ethernet2"), IntfId("Ethernet10"));
  EXPECT_LT(IntfId("Ethernet3/2"), IntfId("Ethernet3/10"));
  EXPECT_LT(IntfId("Ethernet3/1"), IntfId("Ethernet3/1/1"));
  EXPECT_FALSE(IntfId("Ethernet3/1") < IntfId("Ethernet3/1"));
  EXPECT_EQ(IntfId("Ethernet3/1"), IntfId("Ethernet3/1"));
  EXPECT_EQ(IntfId("Ethernet3/1").hash(), IntfId("Ethernet3/1").hash());
}

struct RequestWatcher : Interface::EthPhyIntfConfigDir::Notifiee {
  void onIntfConfigRequest(const Interface::IntfConfigRequest& r) override {
    std::ostringstream os;
    os << r;
    requests.push_back(os.str());
  }
  void onIntfConfig(const IntfId& id) override {
    configs.push_back(id.stringValue().stringValue());
  }
  std::vector<std::string> requests, configs;
};

TEST(Collection, GetOrMakeMakesOnceAndLeavesNothingWhenMakingThrows) {
  using Status = Interface::EthPhyIntfStatus;
  Interface::detail::Collection<IntfId, Status> c;
  const IntfId id("Ethernet3/1");
  auto failing = []() -> Orv::Ptr<Status> { throw std::runtime_error("no memory"); };
  EXPECT_THROW(c.getOrMake(id, failing), std::runtime_error);
  EXPECT_FALSE(c.map().contains(id));

  c.set(id, nullptr);  // a null entry counts as none
  auto [made, isNew] = c.getOrMake(id, [&] { return Orv::Ptr<Status>(new Status(id)); });
  EXPECT_TRUE(isNew);
  EXPECT_EQ(c.get(id), made);
  auto [again, isNew2] = c.getOrMake(id, failing);  // present: not made again
  EXPECT_FALSE(isNew2);
  EXPECT_EQ(again, made);
  EXPECT_EQ(made->name(), "Ethernet3/1");  // named on first use
}

TEST(EthPhyIntfConfigDir, AnnouncesRealChangesOnly) {
  Orv::Ptr<Interface::EthPhyIntfConfigDir> d = new Interface::EthPhyIntfConfigDir("Linecard3");
  Orv::Ptr<RequestWatcher> w = new RequestWatcher;
  w->notifierIs(d);
  w->isRegisteredNotifieeIs(true);
  const Interface::IntfConfigRequest r("Ethernet3/1", "Korvo");
  d->intfConfigRequestIs(r, true);
  d->intfConfigRequestIs(r, true);   // unchanged
  d->intfConfigRequestIs(r, false);  // changed value
  d->intfConfigRequestDel(r);
  d->intfConfigRequestDel(r);  // absent
  EXPECT_EQ(w->requests, (std::vector<std::string>(3, "(Ethernet3/1, Korvo)")));
  auto c = d->intfConfigIs(IntfId("Ethernet3/1"));
  EXPECT_EQ(d->intfConfigIs(IntfId("Ethernet3/1")), c);
  EXPECT_EQ(c->parent(), d.get());
  EXPECT_EQ(c->fullName(), "/Linecard3/Ethernet3/1");
  d->intfConfigDel(IntfId("Ethernet3/1"));
  EXPECT_EQ(c->parent(), nullptr);
  EXPECT_EQ(w->configs, (std::vector<std::string>(2, "Ethernet3/1")));
}

TEST(EthPhyIntfConfig, DefaultsRequestorsAndAttributeTable) {
  Orv::Ptr<Interface::EthPhyIntfConfig> c = new Interface::EthPhyIntfConfig(IntfId("Ethernet7"));
  EXPECT_TRUE(c->adminEnabled());
  EXPECT_EQ(c->mtu(), 1500u);
  EXPECT_EQ(c->loopbackMode(), "none");
  EXPECT_TRUE(c->requestorsEmpty());
  c->requestorIs("Korvo", true);
  c->requestorIs("Korvo", true);
  c->requestorIs("Cli", true);
  EXPECT_EQ(c->requestorCount(), 2u);
  c->requestorDel("Korvo");
  c->requestorDel("nobody");
  EXPECT_EQ(c->requestorCount(), 1u);

  const Orv::ValueAttr* mtu = Interface::EthPhyIntfConfig::valueAttrNamed("mtu");
  ASSERT_NE(mtu, nullptr);
  EXPECT_TRUE(mtu->textIs(*c, "9214"));
  EXPECT_FALSE(mtu->textIs(*c, "big"));
  EXPECT_FALSE(mtu->textIs(*c, "99999999999"));
  EXPECT_EQ(mtu->text(*c), "9214");
  Orv::Ptr<Interface::EthPhyIntfConfig> fresh =
      new Interface::EthPhyIntfConfig(IntfId("Ethernet7"));
  EXPECT_TRUE(mtu->copy(*fresh, *c));
  EXPECT_FALSE(mtu->copy(*fresh, *c));
  EXPECT_EQ(fresh->mtu(), 9214u);
}

TEST(EthPhyIntfConfigDir, DeepCopyMakesContentsEqual) {
  Orv::Ptr<Interface::EthPhyIntfConfigDir> src = new Interface::EthPhyIntfConfigDir("s");
  Orv::Ptr<Interface::EthPhyIntfConfigDir> dst = new Interface::EthPhyIntfConfigDir("d");
  src->intfConfigIs(IntfId("Ethernet3/1"))->descriptionIs("uplink");
  src->intfConfigRequestIs({"Ethernet3/1", "Cli"}, true);
  dst->intfConfigIs(IntfId("Ethernet3/9"));
  dst->intfConfigRequestIs({"Ethernet3/9", "Cli"}, true);
  EXPECT_TRUE(dst->orvCopyFrom(*src));
  EXPECT_EQ(dst->intfConfigCount(), 1u);
  EXPECT_EQ(dst->intfConfig(IntfId("Ethernet3/1"))->description(), "uplink");
  EXPECT_NE(dst->intfConfig(IntfId("Ethernet3/1")), src->intfConfig(IntfId("Ethernet3/1")));
  EXPECT_TRUE(dst->intfConfigRequest({"Ethernet3/1", "Cli"}));
  EXPECT_FALSE(dst->hasIntfConfigRequest({"Ethernet3/9", "Cli"}));
  EXPECT_FALSE(dst->orvCopyFrom(*src));
  Orv::Ptr<Orv::Dir> other = new Orv::Dir("o");
  EXPECT_THROW(dst->orvCopyFrom(*other), Orv::TypeException);
}

TEST(PointerDirs, StoreUnderTheObjectsOwnId) {
  Orv::Ptr<Interface::AllIntfConfigDir> all = new Interface::AllIntfConfigDir;
  Orv::Ptr<Interface::EthPhyIntfConfig> a = new Interface::EthPhyIntfConfig(IntfId("Ethernet3/1"));
  Orv::Ptr<Interface::EthPhyIntfConfig> b = new Interface::EthPhyIntfConfig(IntfId("Ethernet3/1"));
  all->intfConfigIs(a);
  all->intfConfigIs(b);
  EXPECT_EQ(all->intfConfigCount(), 1u);
  EXPECT_EQ(all->intfConfig(IntfId("Ethernet3/1")), b);
  EXPECT_EQ(a->parent(), nullptr);  // pointer directories do not parent
  all->intfConfigDel(IntfId("Ethernet9"));
  EXPECT_THROW(all->intfConfigIs(nullptr), Orv::RangeException);
}

TEST(Counters, ShmemBlocksAndCounterDirs) {
  Orv::Ptr<Interface::AllEthIntfCounterDir> slice =
      new Interface::AllEthIntfCounterDir("Linecard3");
  ASSERT_TRUE(slice->shmemMan());
  auto cd = slice->intfCounterDirIs(IntfId("Ethernet3/1"));
  cd->intfCounterIs("inOctets");
  EXPECT_TRUE(cd->intfCounter("inOctets"));
  auto b = slice->shmemMan()->newCounterBlock("Ethernet3/1-inOctets");
  EXPECT_EQ(slice->shmemMan()->counterBlock("Ethernet3/1-inOctets"), b);
  slice->shmemMan()->counterBlockIs("empty", nullptr);
  EXPECT_TRUE(slice->shmemMan()->hasCounterBlockEntry("empty"));
  EXPECT_FALSE(slice->shmemMan()->counterBlock("empty"));
}

TEST(TypeNames, DirectoriesCreateDataModelChildren) {
  Orv::Ptr<Orv::Dir> d = new Orv::Dir("slice");
  d->newEntity("Linecard3", "Interface::EthPhyIntfConfigDir");
  EXPECT_TRUE(d->entityRef<Interface::EthPhyIntfConfigDir>("Linecard3"));
  EXPECT_FALSE(d->entityRef<Interface::EthPhyIntfStatusDir>("Linecard3"));
}

TEST(Cell, IdentityIsSettable) {
  Cell::cellTypeIs("linecard");
  Cell::cellIdIs(5);
  EXPECT_EQ(Cell::cellType(), "linecard");
  EXPECT_EQ(Cell::cellId(), 5);
  Cell::cellTypeIs("supervisor");
  Cell::cellIdIs(1);
}

TEST(OperStatusReactor, CountsLinksUpAndFollowsItsNotifier) {
  Orv::Ptr<Interface::AllEthPhyIntfStatusDir> d1 = new Interface::AllEthPhyIntfStatusDir;
  Orv::Ptr<Interface::AllEthPhyIntfStatusDir> d2 = new Interface::AllEthPhyIntfStatusDir;
  Orv::Ptr<Interface::EthPhyIntfStatus> s = new Interface::EthPhyIntfStatus(IntfId("Ethernet3/1"));
  s->linkUpIs(true);
  auto r = EthIntf::EthPhyIntfStatusDirOperStatusReactor::EthPhyIntfStatusDirOperStatusReactorIs(
      d1, true);
  r->hasNotificationActiveIs(true);
  d1->intfStatusIs(s);
  EXPECT_EQ(r->operUpCount(), 1u);
  r->notifierIs(d2);
  EXPECT_EQ(r->operUpCount(), 0u);
  EXPECT_TRUE(r->inKorvo());
}

}  // namespace
