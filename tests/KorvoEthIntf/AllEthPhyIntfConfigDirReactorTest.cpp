/*
 * Checks a reactor that mirrors interface configs from one input directory into two outputs, one
 * for Ethernet interfaces and one for all interfaces. The fixture owns the three directories, make
 * builds a reactor on them, and mirrored compares both outputs with one expected object. No
 * activity is involved: each change of the input shows in the outputs as soon as the call returns.
 * Together the tests fix when the outputs are swept, in which order they are written, and what is
 * left behind when the input is changed or the reactor goes away.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KorvoEthIntf/AllEthPhyIntfConfigDirReactor.h"
#include "Orv/Trace.h"

namespace {

using Interface::EthPhyIntfConfig;
using KorvoEthIntf::AllEthPhyIntfConfigDirReactor;
using Pomix::IntfId;

// The trace texts begin with the handler's full signature, so a change to its name, class or
// parameter type has to be repeated here.
const std::string kHandle =
    "void KorvoEthIntf::AllEthPhyIntfConfigDirReactor::handleIntfConfig(Pomix::IntfId)";

class EthConfigMirror : public ::testing::Test {
 protected:
  // The outputs are read from the fixture at the time of the call, so a test can clear one
  // beforehand. The caller must keep the result, because mirroring stops when the reactor is
  // destroyed.
  Orv::Ptr<AllEthPhyIntfConfigDirReactor> make(
      const Orv::Ptr<Interface::AllEthPhyIntfConfigDir>& notifier) {
    return AllEthPhyIntfConfigDirReactor::AllEthPhyIntfConfigDirReactorIs(notifier, allEth,
                                                                          allIntf);
  }
  // Whether both outputs hold exactly this object (or, for null, nothing) under id.
  ::testing::AssertionResult mirrored(const IntfId& id, const Orv::Ptr<EthPhyIntfConfig>& c) {
    // Both outputs are looked up before the verdict, so a failure message tells which of them is
    // wrong.
    const bool eth = allEth->intfConfig(id) == c, all = allIntf->intfConfig(id) == c;
    if (eth && all) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << id << ": Ethernet output " << (eth ? "ok" : "wrong")
                                         << ", all-interface output " << (all ? "ok" : "wrong");
  }
  Orv::Ptr<EthPhyIntfConfig> config(const char* id) { return new EthPhyIntfConfig(IntfId(id)); }

  Orv::Ptr<Interface::AllEthPhyIntfConfigDir> in = new Interface::AllEthPhyIntfConfigDir;
  Orv::Ptr<Interface::EthIntfConfigDir> allEth = new Interface::EthIntfConfigDir;
  Orv::Ptr<Interface::AllIntfConfigDir> allIntf = new Interface::AllIntfConfigDir;
  Orv::Ptr<EthPhyIntfConfig> a = config("Ethernet3/1"), b = config("Ethernet3/2");
};

TEST_F(EthConfigMirror, AddedConfigReachesBothOutputsAtOnceWithItsTraces) {
  auto r = make(in);
  Orv::TraceCapture cap;
  in->intfConfigIs(a);
  EXPECT_TRUE(mirrored(a->intfId(), a));
  EXPECT_TRUE(cap.has(8, kHandle + " Ethernet3/1", "KorvoEthIntf"));
  EXPECT_TRUE(cap.has(8, kHandle + " got eic"));
  // The expected text is computed from the object itself, because a pointer's value differs from
  // run to run.
  EXPECT_TRUE(cap.has(0, "eic is " + Orv::valueToStrepOfRawPtr(a.get()).stringValue()));
  EXPECT_EQ(cap.records().back().function, "handleIntfConfig");

  // Cleared so that the checks below see only what the removal records.
  cap.clear();
  in->intfConfigDel(a->intfId());
  EXPECT_TRUE(mirrored(a->intfId(), nullptr));
  EXPECT_TRUE(cap.has(8, kHandle + " no eic"));
  EXPECT_TRUE(cap.texts(0).empty());
}

// Records, at each change of the all-interface output, whether the Ethernet
// output already holds the id.
class OrderWatcher : public Interface::AllIntfConfigDir::NotifieeConst {
 public:
  // Takes the Ethernet output to look into; the directory it listens to is set separately through
  // notifierIs.
  explicit OrderWatcher(Orv::Ptr<Interface::EthIntfConfigDir> eth) : eth_(std::move(eth)) {}
  void onIntfConfig(const IntfId& id) override { ethHeld.push_back(bool(eth_->intfConfig(id))); }
  std::vector<bool> ethHeld;

 private:
  Orv::Ptr<Interface::EthIntfConfigDir> eth_;
};

TEST_F(EthConfigMirror, AddsReachTheGeneralOutputFirstAndRemovalsLeaveItLast) {
  auto r = make(in);
  Orv::Ptr<OrderWatcher> w = new OrderWatcher(allEth);
  w->notifierIs(allIntf);
  w->isRegisteredNotifieeIs(true);
  in->intfConfigIs(a);
  in->intfConfigDel(a->intfId());
  // The first false is the add: the all-interface output changes while the Ethernet one still
  // lacks the id. The second is the removal: the Ethernet output has already dropped it. The
  // opposite order in both steps would give true, true.
  EXPECT_EQ(w->ethHeld, (std::vector<bool>{false, false}));
}

TEST_F(EthConfigMirror, ConstructionMirrorsPresentConfigsDropsStaleOnesAndLeavesForeignEntries) {
  in->intfConfigIs(a);
  in->intfConfigIs(b);
  // Another kind of interface config, written by someone else.
  Orv::Ptr<Interface::IntfConfig> foreign = new Interface::IntfConfig(IntfId("Ethernet9/9"));
  allEth->intfConfigIs(foreign);
  allIntf->intfConfigIs(foreign);
  // Ethernet-phy configs mirrored by an earlier reactor that have left the
  // input since, and one the input now holds as another object.
  auto stale = config("Ethernet9/1"), replaced = config("Ethernet3/2");
  for (const auto& c : {stale, replaced}) {
    allEth->intfConfigIs(c);
    allIntf->intfConfigIs(c);
  }
  allIntf->intfConfigIs(config("Ethernet9/2"));  // in one output only

  // The input does not change after this line, so everything checked below is the work of
  // construction alone.
  auto r = make(in);
  EXPECT_TRUE(mirrored(a->intfId(), a));
  EXPECT_TRUE(mirrored(b->intfId(), b));
  EXPECT_TRUE(mirrored(stale->intfId(), nullptr));
  EXPECT_TRUE(mirrored(IntfId("Ethernet9/2"), nullptr));
  // Ethernet9/9 is missing from the input just as Ethernet9/1 is, yet it stays. The sweep goes by
  // the kind of config and not by the id alone, so entries of other writers survive.
  EXPECT_EQ(allEth->intfConfig(IntfId("Ethernet9/9")), foreign);
  EXPECT_EQ(allIntf->intfConfig(IntfId("Ethernet9/9")), foreign);
  EXPECT_EQ(r->configDir(), in);
}

TEST_F(EthConfigMirror, NullNotifierMirrorsNothingAndGettingOneDoesNotResynchronise) {
  in->intfConfigIs(a);
  auto r = make(nullptr);
  EXPECT_FALSE(r->configDir());
  EXPECT_TRUE(mirrored(a->intfId(), nullptr));

  // Setting an input later only starts the watching. Config a, already present, stays out of the
  // outputs, while b, added afterwards, arrives. Building a reactor on the input is what mirrors
  // the present entries.
  r->configDirIs(in);
  EXPECT_TRUE(mirrored(a->intfId(), nullptr)) << "no resynchronisation on a new input";
  in->intfConfigIs(b);
  EXPECT_TRUE(mirrored(b->intfId(), b));
}

TEST_F(EthConfigMirror, AnotherInputIsWatchedInsteadAndOldEntriesStay) {
  in->intfConfigIs(a);
  auto r = make(in);
  Orv::Ptr<Interface::AllEthPhyIntfConfigDir> other = new Interface::AllEthPhyIntfConfigDir("x");
  // Unlike construction, a change of input does not sweep the outputs: a stays there although the
  // new directory never held it.
  r->notifierIs(other);
  EXPECT_EQ(r->configDir(), other);
  in->intfConfigDel(a->intfId());
  EXPECT_TRUE(mirrored(a->intfId(), a)) << "the old input is no longer watched";
  other->intfConfigIs(b);
  EXPECT_TRUE(mirrored(b->intfId(), b));

  // Something that is not an all-Ethernet-phy directory counts as no input.
  r->notifierIs(Orv::Ptr<Orv::Dir>(new Orv::Dir("foreign")));
  EXPECT_FALSE(r->configDir());
  // The foreign directory has also ended the watch on the previous input, so this removal does not
  // reach the outputs.
  other->intfConfigDel(b->intfId());
  EXPECT_TRUE(mirrored(b->intfId(), b));
}

TEST_F(EthConfigMirror, ActivationGovernsDeliveryAcrossARetarget) {
  auto r = make(in);
  r->hasNotificationActiveIs(false);
  in->intfConfigIs(a);
  EXPECT_TRUE(mirrored(a->intfId(), nullptr));

  // Re-pointed while inactive: still deaf until activated again.
  Orv::Ptr<Interface::AllEthPhyIntfConfigDir> other = new Interface::AllEthPhyIntfConfigDir("x");
  r->configDirIs(other);
  other->intfConfigIs(b);
  EXPECT_TRUE(mirrored(b->intfId(), nullptr));
  r->hasNotificationActiveIs(true);
  // Uses a config added after reactivation. What becomes of b, which was added while the reactor
  // was inactive, is not checked.
  auto c = config("Ethernet3/3");
  other->intfConfigIs(c);
  EXPECT_TRUE(mirrored(c->intfId(), c));
}

TEST_F(EthConfigMirror, DestroyedReactorLeavesItsInputAndKeepsTheOutputs) {
  auto r = make(in);
  in->intfConfigIs(a);
  EXPECT_EQ(in->orvNotifiees().count(), 1u);
  // The test held the only reference, so this destroys the reactor. Its mirrored entries stay, and
  // a later reactor's construction is what sweeps those that have gone stale.
  r = nullptr;
  EXPECT_EQ(in->orvNotifiees().count(), 0u);
  in->intfConfigDel(a->intfId());
  EXPECT_TRUE(mirrored(a->intfId(), a));
}

TEST_F(EthConfigMirror, MissingOutputsAreSkippedAndNoInputMirrorsNothing) {
  allEth = nullptr;
  auto r = make(in);
  in->intfConfigIs(a);
  // Checked directly, because mirrored would dereference the cleared Ethernet output.
  EXPECT_EQ(allIntf->intfConfig(a->intfId()), a);
  in->intfConfigDel(a->intfId());
  EXPECT_FALSE(allIntf->intfConfig(a->intfId()));

  auto none = make(nullptr);
  in->intfConfigIs(a);
  // The first reactor still watches the input and has just mirrored a. Taking the entry out again
  // makes any write by the reactor without an input visible.
  allIntf->intfConfigDel(a->intfId());
  none->handleIntfConfig(a->intfId());
  none->handleIntfConfig();
  EXPECT_FALSE(allIntf->intfConfig(a->intfId()));
}

}  // namespace
