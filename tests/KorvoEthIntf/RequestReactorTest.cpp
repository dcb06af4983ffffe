#include <gtest/gtest.h>

#include "KorvoEthIntf/EthPhyIntfConfigDirRequestReactor.h"
#include "Orv/Trace.h"

namespace {

using Interface::IntfConfigRequest;
using KorvoEthIntf::EthPhyIntfConfigDirRequestReactor;
using Pomix::IntfId;

const IntfId kA("Ethernet3/1");
const char* const kAddTrace =
    "void KorvoEthIntf::EthPhyIntfConfigDirRequestReactor::handleIntfConfigRequest(const "
    "Interface::IntfConfigRequest&)";

// When the reactor hears of a change: at once, or later, when the test runs
// the reactor's activity.
enum class Delivery { atOnce, later };
const char* nameOf(Delivery d) { return d == Delivery::later ? "Later" : "AtOnce"; }
void PrintTo(Delivery d, std::ostream* os) { *os << nameOf(d); }

// One slice served by a request reactor, with an activity for later delivery.
class RequestReactor : public ::testing::TestWithParam<Delivery> {
 protected:
  void SetUp() override {
    if (GetParam() == Delivery::later) activity = new Orv::ActivityConfig("test");
    reactor = EthPhyIntfConfigDirRequestReactor::EthPhyIntfConfigDirRequestReactorIs("Linecard3",
                                                                                     slice, all);
    if (activity) reactor->orvFwkActivityIs(activity);
  }
  void settle() {
    if (activity) activity->run();
  }
  void request(const char* who, bool v) {
    slice->intfConfigRequestIs({kA, who}, v);
    settle();
  }
  void withdraw(const char* who) {
    slice->intfConfigRequestDel({kA, who});
    settle();
  }

  Orv::Ptr<Orv::ActivityConfig> activity;
  Orv::Ptr<Interface::EthPhyIntfConfigDir> slice = new Interface::EthPhyIntfConfigDir("Linecard3");
  Orv::Ptr<Interface::AllEthPhyIntfConfigDir> all = new Interface::AllEthPhyIntfConfigDir;
  Orv::Ptr<EthPhyIntfConfigDirRequestReactor> reactor;
};

TEST_P(RequestReactor, RequestCreatesAndPublishesTheConfig) {
  slice->intfConfigRequestIs({kA, "Korvo"}, true);
  if (activity) {
    EXPECT_FALSE(slice->intfConfig(kA)) << "served only when the loop runs";
  }
  settle();
  auto config = slice->intfConfig(kA);
  ASSERT_TRUE(config);
  // Both sides are pointers, so this checks that the system-wide directory refers to the slice's
  // own config object and not to an equal one.
  EXPECT_EQ(all->intfConfig(kA), config);
  EXPECT_TRUE(config->requestor("Korvo"));
  EXPECT_EQ(config->parent(), slice.get());
}

TEST_P(RequestReactor, ConfigLivesWhileAnyRequestorHoldsIt) {
  // Withdrawing by removing the key and by writing false are the same.
  for (bool byFalse : {false, true}) {
    request("Korvo", true);
    request("Cli", true);
    // Two requestors are recorded here. The first withdrawal leaves a count of 1 and the config
    // stays; withdrawing "Cli" leaves none and both directories lose it.
    byFalse ? request("Korvo", false) : withdraw("Korvo");
    ASSERT_TRUE(slice->intfConfig(kA)) << byFalse;
    EXPECT_TRUE(all->intfConfig(kA));
    EXPECT_EQ(slice->intfConfig(kA)->requestorCount(), 1u);
    byFalse ? request("Cli", false) : withdraw("Cli");
    EXPECT_FALSE(all->intfConfig(kA)) << byFalse;
    EXPECT_FALSE(slice->intfConfig(kA)) << byFalse;
    // After the round that writes false, both keys are still in the request collection with the
    // value false. Removing them sends the reactor a withdrawal for a config that is already gone.
    slice->intfConfigRequestDel({kA, "Korvo"});
    slice->intfConfigRequestDel({kA, "Cli"});
    settle();
  }
}

TEST_P(RequestReactor, WithdrawalAfterTheConfigWentStillCleansTheSystemWideEntry) {
  request("Korvo", true);
  slice->intfConfigDel(kA);  // someone else deleted it; intfConfig changes trigger nothing
  EXPECT_TRUE(all->intfConfig(kA));
  Orv::TraceCapture cap;
  withdraw("Korvo");
  EXPECT_FALSE(all->intfConfig(kA));
  // The lookup in the slice yields null, traced as 0x0, yet the handler goes on to the system-wide
  // directory. If it stopped here, that directory would keep a config its slice no longer has.
  EXPECT_TRUE(cap.has(0, "e gone but we still need to clean up pointers"));
  EXPECT_TRUE(cap.has(0, "e is 0x0"));
  EXPECT_TRUE(
      cap.has(0, "Processing delete req " + Orv::valueToStrepOfRawPtr(slice.get()).stringValue()));
}

// "Nobody" was never recorded on the config, so the request removes no holder. The config is
// deleted all the same, because what counts is that no requestor is left.
TEST_P(RequestReactor, WithdrawalByAnUnrecordedRequestorStillDeletesAnUnheldConfig) {
  // Both directories are filled by hand, since no request has been made that would let the reactor
  // create and publish the config.
  slice->intfConfigIs(kA);  // exists without requestors
  all->intfConfigIs(slice->intfConfig(kA));
  request("Nobody", false);
  EXPECT_FALSE(slice->intfConfig(kA));
  EXPECT_FALSE(all->intfConfig(kA));
}

INSTANTIATE_TEST_SUITE_P(Delivery, RequestReactor,
                         ::testing::Values(Delivery::atOnce, Delivery::later),
                         [](const auto& info) { return nameOf(info.param); });

TEST(RequestReactorTraces, AddAndDeletePaths) {
  Orv::Ptr<Interface::EthPhyIntfConfigDir> slice = new Interface::EthPhyIntfConfigDir("Linecard3");
  Orv::Ptr<Interface::AllEthPhyIntfConfigDir> all = new Interface::AllEthPhyIntfConfigDir;
  auto r = EthPhyIntfConfigDirRequestReactor::EthPhyIntfConfigDirRequestReactorIs("Linecard3",
                                                                                  slice, all);
  Orv::TraceCapture cap;
  slice->intfConfigRequestIs({kA, "Korvo"}, true);
  // The text is taken while the config is still in the slice; after the withdrawal below there is
  // no pointer left to format.
  const std::string configText =
      Orv::valueToStrepOfRawPtr(slice->intfConfig(kA).get()).stringValue();
  slice->intfConfigRequestDel({kA, "Korvo"});
  // Adding and deleting share one handler, so both level 8 lines carry the same signature and
  // differ in "add" or "del".
  EXPECT_EQ(cap.texts(8), (std::vector<std::string>{
                              std::string(kAddTrace) + " add Ethernet3/1 : Korvo for Linecard3",
                              std::string(kAddTrace) + " del Ethernet3/1 : Korvo for Linecard3"}));
  // The whole level 0 list is compared, which also shows that the add path traces nothing at this
  // level.
  EXPECT_EQ(cap.texts(0),
            (std::vector<std::string>{
                "Processing delete req " + Orv::valueToStrepOfRawPtr(slice.get()).stringValue(),
                "e is " + configText, "Deleting requestor"}));
  for (const auto& rec : cap.records()) {
    EXPECT_EQ(rec.function, "handleIntfConfigRequest");
    EXPECT_EQ(rec.facility, "KorvoEthIntf");
  }
}

TEST(RequestReactorReplay, ServesPresentRequestsOnceAtConstruction) {
  Orv::Ptr<Interface::EthPhyIntfConfigDir> slice = new Interface::EthPhyIntfConfigDir("Linecard3");
  Orv::Ptr<Interface::AllEthPhyIntfConfigDir> all = new Interface::AllEthPhyIntfConfigDir;
  const IntfId kB("Ethernet3/2");
  slice->intfConfigRequestIs({kA, "Korvo"}, true);
  // A key may be present and still ask for nothing: kB's value is false, so the replay has to
  // treat it as a withdrawal and not as a request.
  slice->intfConfigRequestIs({kB, "Korvo"}, false);
  slice->intfConfigIs(kB);  // a leftover config nobody holds
  Orv::TraceCapture cap;
  auto r = EthPhyIntfConfigDirRequestReactor::EthPhyIntfConfigDirRequestReactorIs("Linecard3",
                                                                                  slice, all);
  EXPECT_TRUE(all->intfConfig(kA));
  EXPECT_FALSE(slice->intfConfig(kB)) << "a false key goes through the delete path";
  const auto texts = cap.texts(8);
  ASSERT_GE(texts.size(), 2u);
  // The replay is the handler without arguments, so its trace opens with that signature and the
  // slice name before the single keys are gone through.
  EXPECT_EQ(texts[0],
            "void KorvoEthIntf::EthPhyIntfConfigDirRequestReactor::handleIntfConfigRequest() "
            "Linecard3");
  EXPECT_EQ(texts[1], "Iterating intfConfigRequest to check if any requests were added");
  EXPECT_TRUE(cap.has(8, "(Ethernet3/1, Korvo)"));

  // Destroying the reactor withdraws nothing; later requests are not served.
  r = nullptr;
  EXPECT_TRUE(slice->intfConfig(kA));
  EXPECT_TRUE(all->intfConfig(kA));
  // The key goes, but with the reactor destroyed nothing reacts, so the config stays although its
  // requestor has withdrawn.
  slice->intfConfigRequestDel({kA, "Korvo"});
  EXPECT_TRUE(slice->intfConfig(kA));
}

// A slice left unserved for a while (its request reactor gone), then served
// again: what the new reactor's replay makes of withdrawals it never saw.
TEST(RequestReactorReplay, WithdrawalsMadeWhileUnservedAreServedAndKeepHeldConfigs) {
  const IntfId kB("Ethernet3/2");
  // How the other requestor's withdrawal was made while nobody served the slice.
  const std::pair<const char*,
                  void (*)(Interface::EthPhyIntfConfigDir&, const IntfId&, const char*)>
      ways[] = {
          {"removed",
           [](auto& d, const IntfId& id, const char* who) {
             d.intfConfigRequestDel({id, who});
           }},
          {"written false",
           [](auto& d, const IntfId& id, const char* who) {
             d.intfConfigRequestIs({id, who}, false);
           }},
      };
  // Several names, so that the withdrawal is met both before and after the
  // request that still holds the config.
  for (const auto& [how, withdraw] : ways) {
    for (const char* who : {"Cli", "Snmp", "A", "Lldp", "Z", "Sflow"}) {
      SCOPED_TRACE(std::string(how) + " by " + who);
      Orv::Ptr<Interface::EthPhyIntfConfigDir> slice =
          new Interface::EthPhyIntfConfigDir("Linecard3");
      Orv::Ptr<Interface::AllEthPhyIntfConfigDir> all = new Interface::AllEthPhyIntfConfigDir;
      auto r = EthPhyIntfConfigDirRequestReactor::EthPhyIntfConfigDirRequestReactorIs("Linecard3",
                                                                                      slice, all);
      slice->intfConfigRequestIs({kA, who}, true);
      slice->intfConfigRequestIs({kB, who}, true);
      const auto held = slice->intfConfig(kA);
      ASSERT_TRUE(held);
      held->descriptionIs("uplink");
      r = nullptr;
      // Unserved: the Korvo request for A is written, both withdrawals are made.
      slice->intfConfigRequestIs({kA, "Korvo"}, true);
      withdraw(*slice, kA, who);
      withdraw(*slice, kB, who);

      r = EthPhyIntfConfigDirRequestReactor::EthPhyIntfConfigDirRequestReactorIs("Linecard3", slice,
                                                                                 all);
      EXPECT_EQ(slice->intfConfig(kA), held) << "kept, attributes and all";
      EXPECT_EQ(held->description(), "uplink");
      EXPECT_EQ(all->intfConfig(kA), held);
      EXPECT_TRUE(held->requestor("Korvo"));
      EXPECT_FALSE(held->requestor(who));
      EXPECT_FALSE(slice->intfConfig(kB)) << "its last requestor is gone";
      EXPECT_FALSE(all->intfConfig(kB));
    }
  }
}

TEST(RequestReactorInput, HandlersWithoutADirectoryRaiseInternalError) {
  Orv::Ptr<Interface::AllEthPhyIntfConfigDir> all = new Interface::AllEthPhyIntfConfigDir;
  // Construction accepts a null directory; the error is raised when a handler needs it.
  auto r = EthPhyIntfConfigDirRequestReactor::EthPhyIntfConfigDirRequestReactorIs("Linecard9",
                                                                                  nullptr, all);
  try {
    r->handleIntfConfigRequest({kA, "Korvo"});
    FAIL();
  } catch (const Orv::InternalException& e) {
    EXPECT_NE(std::string(e.what()).find("EthPhyIntfConfigDirRequestReactor"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("Linecard9"), std::string::npos);
  }
  EXPECT_THROW(r->handleIntfConfigRequest(), Orv::InternalException);

  // The input setter attaches a directory without running a handler; Del detaches it.
  Orv::Ptr<Interface::EthPhyIntfConfigDir> slice = new Interface::EthPhyIntfConfigDir("Linecard9");
  slice->intfConfigRequestIs({kA, "Korvo"}, true);
  r->ethPhyIntfConfigDirIs(slice);
  // The "Korvo" request was already there when the directory was attached, and no replay takes
  // place. The config appears with the next change, the "Cli" request below.
  EXPECT_FALSE(slice->intfConfig(kA));
  slice->intfConfigRequestIs({kA, "Cli"}, true);
  EXPECT_TRUE(all->intfConfig(kA));
  EXPECT_EQ(r->ethPhyIntfConfigDirDel(), slice);
  slice->intfConfigRequestDel({kA, "Cli"});
  EXPECT_TRUE(all->intfConfig(kA));
}

}  // namespace
