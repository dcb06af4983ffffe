#include "KorvoEthIntf/EthPhyIntfConfigDirRequestReactor.h"
#include "KorvoEthIntf/EthPhyIntfStatusDirReactor.h"
#include "StatusFixture.h"

namespace KorvoEthIntfTest {
namespace {

using KorvoEthIntf::EthPhyIntfStatusDirReactor;
using KorvoEthIntf::EthPhyIntfStatusSliceDirReactor;

const char* const kHandleFn =
    "void KorvoEthIntf::EthPhyIntfStatusDirReactor::handleIntfStatus(Pomix::IntfId)";
const char* const kDeleteFn =
    "void KorvoEthIntf::EthPhyIntfStatusDirReactor::doDeleteIntfStatus(Pomix::IntfId)";

// One linecard followed by a per-slice reactor made directly. Its config
// directory is served by a request reactor; the owner is a slice-directory
// reactor over an empty status slice directory, used only for its standby switch.
class StatusDirReactor : public StatusFixture {
 protected:
  // Both statuses exist before any reactor is made, so make() has to pick them up during
  // construction instead of through notifications.
  StatusDirReactor() {
    statusDir->intfStatusIs(IntfId("Ethernet3/1"));
    statusDir->intfStatusIs(IntfId("Ethernet3/2"));
  }
  // No activity is passed, so changes are handled inside the setter that causes them and tests can
  // check results directly. A null owner is allowed and counts as standby.
  Orv::Ptr<EthPhyIntfStatusDirReactor> make(EthPhyIntfStatusSliceDirReactor* o,
                                            const Orv::Ptr<Interface::EthPhyIntfConfigDir>& c) {
    return EthPhyIntfStatusDirReactor::EthPhyIntfStatusDirReactorIs(
        "Linecard3", statusDir, c, allEthPhyStatus, allEthPhyConfig, statusLocal, ethStatus,
        allStatus, ethStatusLocal, allStatusLocal, o);
  }
  Orv::Ptr<EthPhyIntfStatusDirReactor> make() { return make(owner.get(), configDir); }
  Orv::Ptr<Interface::EthPhyIntfStatus> status(const char* id) const {
    return statusDir->intfStatus(IntfId(id));
  }
  // Reads the system-wide directory, not the slice, so a result here also shows that the request
  // reactor has published the config.
  Orv::Ptr<Interface::EthPhyIntfConfig> config(const char* id) const {
    return allEthPhyConfig->intfConfig(IntfId(id));
  }
  bool requested(const char* id) const { return korvoRequest(configDir, id); }

  Orv::Ptr<Interface::EthPhyIntfStatusDir> statusDir =
      new Interface::EthPhyIntfStatusDir("Linecard3");
  Orv::Ptr<Interface::EthPhyIntfConfigDir> configDir =
      new Interface::EthPhyIntfConfigDir("Linecard3");
  // Must stay declared after configDir, because members are initialized in declaration order. It
  // has no activity either, so a request yields its config before the requesting call returns.
  Orv::Ptr<KorvoEthIntf::EthPhyIntfConfigDirRequestReactor> requests =
      KorvoEthIntf::EthPhyIntfConfigDirRequestReactor::EthPhyIntfConfigDirRequestReactorIs(
          "Linecard3", configDir, allEthPhyConfig);
  Orv::Ptr<EthPhyIntfStatusSliceDirReactor> owner = makeStatusSliceReactor();
};

// The owner is used as constructed, which shows that it starts in standby. Statuses and local
// entries appear in both rounds, but there are no requests and so no configs to link.
TEST_F(StatusDirReactor, InStandbyOrWithoutOwnerItPublishesButRequestsNothing) {
  for (bool withOwner : {true, false}) {
    SCOPED_TRACE(withOwner ? "owner in standby" : "no owner");
    auto r = make(withOwner ? owner.get() : nullptr, configDir);
    for (const char* id : {"Ethernet3/1", "Ethernet3/2"}) {
      EXPECT_TRUE(published(status(id))) << id;
      EXPECT_TRUE(hasLocal(id)) << id;
      EXPECT_FALSE(status(id)->ethPhyIntfConfig()) << id;
    }
    EXPECT_EQ(configDir->intfConfigRequests().size(), 0u);
    EXPECT_EQ(allEthPhyConfig->intfConfigCount(), 0u);
    // Clears the system-wide directories, so that the next round's entries can only come from the
    // next reactor.
    r->doPrepareToDie();
  }
  EXPECT_TRUE(traces.has(0, std::string(kHandleFn) + " creating ISL for Ethernet3/1"));
}

TEST_F(StatusDirReactor, WithStandbyOffItRequestsAndLinksEveryInterface) {
  Orv::Ptr<Orv::PtrInterface> statusRef = new Orv::PtrInterface;
  Orv::Ptr<Orv::PtrInterface> cliRef = new Orv::PtrInterface;
  status("Ethernet3/1")->sharedRefIs(statusRef);
  status("Ethernet3/2")->sharedRefIs(statusRef);
  // Ethernet3/2's config exists already (asked by the command line) with its own sharedRef.
  configDir->intfConfigRequestIs({IntfId("Ethernet3/2"), "Cli"}, true);
  config("Ethernet3/2")->sharedRefIs(cliRef);
  owner->standbyModeIs(false);

  auto r = make();
  for (const char* id : {"Ethernet3/1", "Ethernet3/2"}) {
    EXPECT_TRUE(requested(id)) << id;
    ASSERT_TRUE(config(id)) << id;
    EXPECT_EQ(status(id)->ethPhyIntfConfig(), config(id)) << id;
    EXPECT_TRUE(published(status(id))) << id;
  }
  // This config was created by the reactor's own request and had no sharedRef, so it takes the one
  // of the status.
  EXPECT_EQ(config("Ethernet3/1")->sharedRef(), statusRef);
  EXPECT_EQ(config("Ethernet3/2")->sharedRef(), cliRef) << "a set sharedRef is kept";

  // Status changes arrive synchronously: the reactor has no activity.
  auto added = statusDir->intfStatusIs(IntfId("Ethernet3/3"));
  EXPECT_TRUE(published(added));
  EXPECT_EQ(added->ethPhyIntfConfig(), config("Ethernet3/3"));
  EXPECT_EQ(activity->pending(), 0u);
}

TEST_F(StatusDirReactor, RemovedStatusIsWithdrawnAndOnlyOutOfStandbyItsRequestToo) {
  Orv::Ptr<Orv::PtrInterface> ref = new Orv::PtrInterface;
  for (bool standby : {false, true}) {
    SCOPED_TRACE(standby ? "standby" : "standby off");
    owner->standbyModeIs(false);
    // The first round deletes this status, so the second has to create it again before making its
    // reactor.
    statusDir->intfStatusIs(IntfId("Ethernet3/1"))->sharedRefIs(ref);
    auto r = make();
    // Holds a reference, so the config object can still be inspected after the request reactor has
    // dropped it from the directories.
    auto gone = config("Ethernet3/1");
    ASSERT_TRUE(gone);
    // Switched after the reactor was made and before the removal, so the removal follows the
    // owner's present mode and not the one in force at construction.
    owner->standbyModeIs(standby);

    statusDir->intfStatusDel(IntfId("Ethernet3/1"));
    EXPECT_FALSE(inAnyStatusDir("Ethernet3/1"));
    EXPECT_FALSE(inAnyLocalDir("Ethernet3/1"));
    EXPECT_TRUE(published(status("Ethernet3/2")));
    EXPECT_TRUE(hasLocal("Ethernet3/2"));
    // With standby false the request is withdrawn, the config deleted and its sharedRef cleared;
    // with standby true all three stay as they were. The status and local entries go in both
    // cases.
    EXPECT_EQ(requested("Ethernet3/1"), standby);
    EXPECT_EQ(config("Ethernet3/1") == gone, standby) << "the request reactor deleted it";
    EXPECT_EQ(gone->sharedRef() == nullptr, !standby);
    EXPECT_TRUE(requested("Ethernet3/2"));

    owner->standbyModeIs(false);
    r->doPrepareToDie();
  }
  EXPECT_TRUE(traces.has(0, std::string(kDeleteFn) + " deleting ISL for Ethernet3/1"));
  EXPECT_TRUE(traces.has(8, std::string(kDeleteFn) + " deleting Ethernet3/1"));
}

TEST_F(StatusDirReactor, HandlingAnInterfaceAgainKeepsItsEntries) {
  auto r = make();
  auto local = statusLocal->intfStatusLocal(IntfId("Ethernet3/1"));
  r->handleIntfStatus(IntfId("Ethernet3/1"));
  EXPECT_TRUE(published(status("Ethernet3/1")));
  // The same local object must survive, since replacing it would leave holders of the old pointer
  // with an entry no directory knows.
  EXPECT_EQ(ethStatusLocal->intfStatusLocal(IntfId("Ethernet3/1")), local);
  EXPECT_EQ(allStatus->intfStatusCount(), 2u);
  EXPECT_EQ(traces.count(0, std::string(kHandleFn) + " ISL for Ethernet3/1 already exists"), 1u);

  // Absent entries are no error either.
  r->doDeleteIntfStatus(IntfId("Ethernet3/7"));
  EXPECT_TRUE(traces.has(0, std::string(kDeleteFn) + " ISL for Ethernet3/7 already gone"));
}

TEST_F(StatusDirReactor, FullPassOutOfStandbyDropsRequestsOfInterfacesWithoutStatus) {
  Orv::Ptr<Orv::PtrInterface> ref = new Orv::PtrInterface;
  // Left by an earlier run: Ethernet3/8 held by "Korvo" only, Ethernet3/9 by the command line too.
  configDir->intfConfigRequestIs({IntfId("Ethernet3/8"), "Korvo"}, true);
  configDir->intfConfigRequestIs({IntfId("Ethernet3/9"), "Korvo"}, true);
  configDir->intfConfigRequestIs({IntfId("Ethernet3/9"), "Cli"}, true);
  config("Ethernet3/9")->sharedRefIs(ref);

  auto r = make();
  // The reactor was made while the owner was in standby, so the stale requests outlive its first
  // handling of the slice.
  EXPECT_TRUE(requested("Ethernet3/8")) << "standby leaves requests alone";
  owner->standbyModeIs(false);
  // Switching standby off does not by itself make this reactor run again here, as the owner's
  // slice directory is empty; the full pass is called by hand.
  r->handleIntfStatus();
  EXPECT_FALSE(requested("Ethernet3/8"));
  EXPECT_FALSE(configDir->intfConfig(IntfId("Ethernet3/8")));
  EXPECT_FALSE(requested("Ethernet3/9"));
  ASSERT_TRUE(config("Ethernet3/9")) << "still held by the command line";
  // Withdrawing "Korvo" clears the sharedRef even though the config lives on for "Cli".
  EXPECT_FALSE(config("Ethernet3/9")->sharedRef());
  EXPECT_TRUE(requested("Ethernet3/1"));
  EXPECT_TRUE(traces.has(8, "sliceId is Linecard3"));
}

TEST_F(StatusDirReactor, InterfaceWithoutServedConfigWaitsUnpublishedUntilItsConfigComes) {
  // Nobody serves this config directory yet, so no request yields a config.
  Orv::Ptr<Interface::EthPhyIntfConfigDir> unserved = new Interface::EthPhyIntfConfigDir("Lc3");
  unserved->intfConfigRequestIs({IntfId("Ethernet3/8"), "Korvo"}, true);  // an earlier run's
  owner->standbyModeIs(false);
  const auto watchers = allEthPhyConfig->orvNotifiees().count();
  auto r = make(owner.get(), unserved);
  EXPECT_FALSE(korvoRequest(unserved, "Ethernet3/8")) << "no status, no config: withdrawn too";
  for (const char* id : {"Ethernet3/1", "Ethernet3/2"}) {
    EXPECT_TRUE(r->awaitsIntfConfig(IntfId(id))) << id;
    EXPECT_TRUE(korvoRequest(unserved, id)) << id;
    EXPECT_FALSE(inAnyStatusDir(id)) << id;
    EXPECT_FALSE(inAnyLocalDir(id)) << id;
    EXPECT_FALSE(status(id)->ethPhyIntfConfig()) << id;
    EXPECT_TRUE(traces.has(0, std::string(kHandleFn) + " no config for " + id +
                                  " of slice Linecard3 after requesting it: published when it "
                                  "comes"))
        << id;
  }
  EXPECT_EQ(allEthPhyConfig->orvNotifiees().count(), watchers + 1);

  // Neither another interface's config nor one of another slice's directory is the one awaited.
  configDir->intfConfigRequestIs({IntfId("Ethernet3/9"), "Cli"}, true);
  configDir->intfConfigRequestIs({IntfId("Ethernet3/1"), "Cli"}, true);
  ASSERT_TRUE(config("Ethernet3/1"));
  EXPECT_TRUE(r->awaitsIntfConfig(IntfId("Ethernet3/1")));
  EXPECT_FALSE(inAnyStatusDir("Ethernet3/1"));

  // A status that goes while waiting waits no more, and its request goes.
  statusDir->intfStatusDel(IntfId("Ethernet3/2"));
  EXPECT_FALSE(r->awaitsIntfConfig(IntfId("Ethernet3/2")));
  EXPECT_FALSE(korvoRequest(unserved, "Ethernet3/2"));
  EXPECT_EQ(r->awaitingIntfConfigCount(), 1u);

  // The slice's directory is served: its request for Ethernet3/1 is replayed,
  // the config is published system-wide, and the status follows at once.
  auto served =
      KorvoEthIntf::EthPhyIntfConfigDirRequestReactor::EthPhyIntfConfigDirRequestReactorIs(
          "Linecard3", unserved, allEthPhyConfig);
  EXPECT_FALSE(r->awaitsIntfConfig(IntfId("Ethernet3/1")));
  EXPECT_TRUE(published(status("Ethernet3/1")));
  EXPECT_TRUE(hasLocal("Ethernet3/1"));
  ASSERT_TRUE(config("Ethernet3/1"));
  EXPECT_EQ(config("Ethernet3/1"), unserved->intfConfig(IntfId("Ethernet3/1")));
  EXPECT_EQ(status("Ethernet3/1")->ethPhyIntfConfig(), config("Ethernet3/1"));
  EXPECT_EQ(allEthPhyConfig->orvNotifiees().count(), watchers) << "nothing waits: not watched";
  r->doPrepareToDie();
}

TEST_F(StatusDirReactor, StandbyAndTheSlicesDepartureEndTheWait) {
  Orv::Ptr<Interface::EthPhyIntfConfigDir> unserved = new Interface::EthPhyIntfConfigDir("Lc3");
  const auto watchers = allEthPhyConfig->orvNotifiees().count();
  owner->standbyModeIs(false);
  auto r = make(owner.get(), unserved);
  ASSERT_EQ(r->awaitingIntfConfigCount(), 2u);
  // In standby no config is needed: the full pass publishes both.
  owner->standbyModeIs(true);
  r->handleIntfStatus();
  EXPECT_EQ(r->awaitingIntfConfigCount(), 0u);
  EXPECT_TRUE(published(status("Ethernet3/1")));
  EXPECT_EQ(allEthPhyConfig->orvNotifiees().count(), watchers);

  owner->standbyModeIs(false);
  r->handleIntfStatus();
  ASSERT_EQ(r->awaitingIntfConfigCount(), 2u);
  r->doPrepareToDie();
  EXPECT_EQ(r->awaitingIntfConfigCount(), 0u);
  EXPECT_FALSE(inAnyStatusDir("Ethernet3/1"));
  EXPECT_EQ(allEthPhyConfig->orvNotifiees().count(), watchers);
  // A destroyed reactor leaves no watcher behind either.
  r->handleIntfStatus();
  ASSERT_EQ(r->awaitingIntfConfigCount(), 2u);
  r = nullptr;
  EXPECT_EQ(allEthPhyConfig->orvNotifiees().count(), watchers);
  unserved->intfConfigIs(IntfId("Ethernet3/1"));  // must reach nobody
}

TEST_F(StatusDirReactor, PrepareToDieWithdrawsTheSliceWhileDestructionAloneDoesNot) {
  owner->standbyModeIs(false);
  auto r = make();
  r = nullptr;
  EXPECT_TRUE(published(status("Ethernet3/1")));
  EXPECT_TRUE(requested("Ethernet3/1"));
  statusDir->intfStatusDel(IntfId("Ethernet3/2"));  // reaches no dead reactor
  EXPECT_TRUE(inAnyStatusDir("Ethernet3/2"));

  // The new reactor takes over what the destroyed one left for Ethernet3/1, whose status is still
  // in the slice, and can therefore withdraw it.
  r = make();
  r->doPrepareToDie();
  EXPECT_TRUE(traces.has(8, "void KorvoEthIntf::EthPhyIntfStatusDirReactor::doPrepareToDie()"));
  EXPECT_FALSE(inAnyStatusDir("Ethernet3/1"));
  EXPECT_FALSE(inAnyLocalDir("Ethernet3/1"));
  // The request for Ethernet3/2 is gone too, although its status had left the slice: leftover
  // requests are found in the config directory, while leftover published statuses are not looked
  // for.
  EXPECT_EQ(configDir->intfConfigRequests().size(), 0u);
  EXPECT_EQ(allEthPhyConfig->intfConfigCount(), 0u);
  // Ethernet3/2 was left in the system-wide directories by the destroyed reactor;
  // with its status gone from the slice nothing here withdraws it.
  EXPECT_TRUE(inAnyStatusDir("Ethernet3/2"));
}

TEST_F(StatusDirReactor, WithoutWatchedDirectoryTheSliceCountsAsEmpty) {
  owner->standbyModeIs(false);
  auto r = make();
  EXPECT_EQ(r->ethPhyIntfStatusDirDel(), statusDir);
  EXPECT_FALSE(r->ethPhyIntfStatusDir());

  // With no directory attached the pass must return early. Treating each request as one without a
  // status would withdraw the whole slice.
  r->handleIntfStatus();
  EXPECT_TRUE(published(status("Ethernet3/1"))) << "the full pass does nothing";
  EXPECT_TRUE(requested("Ethernet3/1"));
  statusDir->intfStatusDel(IntfId("Ethernet3/2"));  // no longer watched
  EXPECT_TRUE(inAnyStatusDir("Ethernet3/2"));

  // Unlike the full pass, the handler for one interface takes the missing directory as a missing
  // status and withdraws the interface, although statusDir still holds it.
  r->handleIntfStatus(IntfId("Ethernet3/1"));
  EXPECT_FALSE(inAnyStatusDir("Ethernet3/1"));
  EXPECT_FALSE(requested("Ethernet3/1"));

  // Watching again runs no pass, but changes are delivered again.
  r->ethPhyIntfStatusDirIs(statusDir);
  EXPECT_FALSE(inAnyStatusDir("Ethernet3/1"));
  statusDir->intfStatusIs(IntfId("Ethernet3/6"));
  EXPECT_TRUE(published(status("Ethernet3/6")));
}

}  // namespace
}  // namespace KorvoEthIntfTest
