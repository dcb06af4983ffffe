// The agent's kept reactors handed another activity while keys are pending,
// and removed reactors with keys pending.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "KorvoEthIntf/Agent.h"

namespace {

using namespace KorvoEthIntf;
using Pomix::IntfId;
template <class T>
using P = Orv::Ptr<T>;

// Change i adds slice Linecard<i> with interface Ethernet<i>/1 (for the mirror:
// interface Ethernet<i>/1 itself).
std::string slice(int i) { return "Linecard" + std::to_string(i); }
IntfId intf(int i) { return IntfId("Ethernet" + std::to_string(i) + "/1"); }

class HandOver : public ::testing::Test {
 protected:
  // One reactor attribute of the agent, how a change of its input shows, and its remover.
  struct Path {
    const char* what;
    std::function<void(const P<Orv::ActivityConfig>&)> set;  // the setter, same directories
    std::function<void(int)> change;                         // one key of its input changes
    std::function<bool(int)> handled;                        // that change reached the output
    std::function<P<Glue::Reactor>()> del;
  };

  std::vector<Path> paths() {
    return {
        {"allEthReactor",
         [this](const P<Orv::ActivityConfig>& a) {
           agent->allEthReactorIs(a, ethConfig, ethStatus);
         },
         [this](int i) {
           agent->allEthDir()->config()->intfConfigIs(new Interface::EthPhyIntfConfig(intf(i)));
         },
         [this](int i) { return bool(ethConfig->intfConfig(intf(i))); },
         [this] { return P<Glue::Reactor>(agent->allEthReactorDel()); }},
        {"ethPhyInfConfigSliceDirReactor",
         [this](const P<Orv::ActivityConfig>& a) {
           agent->ethPhyInfConfigSliceDirReactorIs(a, configSlice, allConfig);
         },
         [this](int i) {
           P<Interface::EthPhyIntfConfigDir> dir = new Interface::EthPhyIntfConfigDir(slice(i));
           dir->intfConfigRequestIs({intf(i), "Korvo"}, true);
           configSlice->entityPtrIs(slice(i), dir);
         },
         [this](int i) { return bool(allConfig->intfConfig(intf(i))); },
         [this] { return P<Glue::Reactor>(agent->ethPhyInfConfigSliceDirReactorDel()); }},
        {"ethPhyInfStatusSliceDirReactor",
         [this](const P<Orv::ActivityConfig>& a) {
           agent->ethPhyInfStatusSliceDirReactorIs(a, statusSlice, configSlice, allStatus,
                                                   allConfig, local, ethStatus, allIntfStatus,
                                                   ethLocal, allLocal);
         },
         [this](int i) {
           P<Interface::EthPhyIntfStatusDir> dir = new Interface::EthPhyIntfStatusDir(slice(i));
           dir->intfStatusIs(intf(i));
           statusSlice->entityPtrIs(slice(i), dir);
         },
         [this](int i) { return bool(allStatus->intfStatus(intf(i))); },
         [this] { return P<Glue::Reactor>(agent->ethPhyInfStatusSliceDirReactorDel()); }},
        {"allIntfCounterReactor",
         [this](const P<Orv::ActivityConfig>& a) {
           agent->allIntfCounterReactorIs(a, counterPtr, counterSlice);
         },
         [this](int i) {
           P<Interface::AllEthIntfCounterDir> dir = new Interface::AllEthIntfCounterDir(slice(i));
           dir->intfCounterDirIs(intf(i))->intfCounterIs("inOctets");
           counterSlice->entityPtrIs(slice(i), dir);
         },
         [this](int i) { return bool(counterPtr->intfCounterDir(intf(i))); },
         [this] { return P<Glue::Reactor>(agent->allIntfCounterReactorDel()); }},
    };
  }

  P<Orv::ActivityConfig> a1 = new Orv::ActivityConfig("a1"), a2 = new Orv::ActivityConfig("a2");
  P<Agent> agent = agentFactory("x");
  P<Orv::Dir> statusSlice = new Orv::Dir("status"), configSlice = new Orv::Dir("config"),
              counterSlice = new Orv::Dir("counter");
  P<Interface::AllEthPhyIntfStatusDir> allStatus = new Interface::AllEthPhyIntfStatusDir;
  P<Interface::AllEthPhyIntfConfigDir> allConfig = new Interface::AllEthPhyIntfConfigDir;
  P<Interface::EthPhyIntfStatusLocalDir> local = new Interface::EthPhyIntfStatusLocalDir;
  P<Interface::EthIntfStatusDir> ethStatus = new Interface::EthIntfStatusDir("s");
  P<Interface::EthIntfConfigDir> ethConfig = new Interface::EthIntfConfigDir("c");
  P<Interface::AllIntfStatusDir> allIntfStatus = new Interface::AllIntfStatusDir;
  P<Interface::EthIntfStatusLocalDir> ethLocal = new Interface::EthIntfStatusLocalDir;
  P<Interface::AllIntfStatusLocalDir> allLocal = new Interface::AllIntfStatusLocalDir;
  P<Interface::AllEthIntfCounterPtrDir> counterPtr = new Interface::AllEthIntfCounterPtrDir;
};

// The setter keeps the reactor and refreshes its activity: the new activity
// delivers the pending key and every later one; the old one delivers nothing.
TEST_F(HandOver, TheAgentsSettersMovePendingKeysToTheNewActivity) {
  for (const Path& p : paths()) {
    p.set(a1);
    p.change(3);
    p.set(a2);
    p.change(4);
    a1->run();
    EXPECT_FALSE(p.handled(3)) << p.what << ": delivered by the old activity";
    a2->run();
    EXPECT_TRUE(p.handled(3)) << p.what << ": the pending key is lost";
    EXPECT_TRUE(p.handled(4)) << p.what << ": the later key is lost";
    p.change(5);
    a2->run();
    EXPECT_TRUE(p.handled(5)) << p.what << ": one key behind";
  }
}

// A reactor removed from its attribute handles nothing that was pending; put
// back into service, it handles the change it had not yet seen.
TEST_F(HandOver, ARemovedReactorHandlesNothingUntilReactivated) {
  for (const Path& p : paths()) {
    p.set(a1);
    p.change(3);
    const P<Glue::Reactor> removed = p.del();
    ASSERT_TRUE(removed) << p.what;
    a1->run();
    EXPECT_FALSE(p.handled(3)) << p.what << ": handled after removal";
    removed->hasNotificationActiveIs(true);
    a1->run();
    EXPECT_TRUE(p.handled(3)) << p.what << ": the pending key is lost";
  }
}

}  // namespace
