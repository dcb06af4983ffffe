/*
 * Checks a three-level tree of reactors: the top one watches the slice directory, a slice reactor
 * watches each slice's interfaces, and an interface reactor watches the counters of one interface.
 * Interface directories are published as pointers in the shared directory out, and each counter
 * gets a block in its slice's shared memory. Changes to the list of slices wait for the activity,
 * while the lower levels act at once unless a slice reactor has been handed an activity of its
 * own. Withdrawing a slice or interface removes its pointers but leaves its blocks in place.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "KorvoEthIntf/AllEthIntfCounterReactor.h"
#include "Orv/Trace.h"

namespace {

using Interface::AllEthIntfCounterDir;
using Interface::EthIntfCounterDir;
using KorvoEthIntf::AllEthIntfCounterReactor;
using KorvoEthIntf::AllEthIntfCounterSliceReactor;
using Pomix::IntfId;

// Expected traces start with the handler's full signature, whose argument type tells the one-key
// overload from the one that takes no key. Tests append the key and the outcome, as in kTopOne + "
// Linecard3 add".
const std::string kTopOne =
    "void KorvoEthIntf::AllEthIntfCounterReactor::handleCounterDir(Orv::String)";
const std::string kTopAll = "void KorvoEthIntf::AllEthIntfCounterReactor::handleCounterDir()";
const std::string kSliceOne =
    "void KorvoEthIntf::AllEthIntfCounterSliceReactor::handleCounterDir(Pomix::IntfId)";
const std::string kIntfOne =
    "void KorvoEthIntf::AllEthIntfCounterSliceIntfCounterReactor::handleCounter(Orv::String)";

const IntfId kE1("Ethernet3/1"), kE2("Ethernet3/2");

// Entries whose value is null are skipped, so a name that is listed without a block does not count
// as a block.
std::set<std::string> blocks(const Sablo::ShmemMan& m) {
  std::set<std::string> out;
  for (auto it = m.counterBlocks().begin(); it; ++it)
    if (it.value()) out.insert(it.key().stringValue());
  return out;
}
// Collects the keys alone; tests that care which directory a pointer leads to compare
// intfCounterDir() as well.
std::set<std::string> pointers(const Interface::AllEthIntfCounterPtrDir& d) {
  std::set<std::string> out;
  for (auto it = d.intfCounterDirs().begin(); it; ++it)
    out.insert(it.key().stringValue().stringValue());
  return out;
}

// A counter slice directory holding Linecard3 with two interfaces of two
// counters each; the top reactor runs on an activity the test drains.
class Counters : public ::testing::Test {
 protected:
  // Everything is in place before a reactor exists, so make() has to find it by itself: two
  // interfaces with two counters each give the four blocks of kFourBlocks.
  void SetUp() override {
    for (const IntfId& id : {kE1, kE2}) {
      auto d = lc3->intfCounterDirIs(id);
      d->intfCounterIs("inOctets");
      d->intfCounterIs("outOctets");
    }
    sliceDir->entityPtrIs("Linecard3", lc3);
  }
  // The caller has to hold the result, since releasing it destroys the top reactor and ends the
  // watching.
  Orv::Ptr<AllEthIntfCounterReactor> make() {
    return AllEthIntfCounterReactor::AllEthIntfCounterReactorIs(activity, out, sliceDir);
  }
  // Dereferences the slice's manager, so it must not be called once a test has set that manager to
  // null.
  Sablo::ShmemMan& shmem() const { return *lc3->shmemMan(); }

  Orv::Ptr<Orv::ActivityConfig> activity = new Orv::ActivityConfig("agent");
  Orv::Ptr<Interface::AllEthIntfCounterPtrDir> out = new Interface::AllEthIntfCounterPtrDir;
  Orv::Ptr<Orv::Dir> sliceDir = new Orv::Dir("counter");
  // The fixture keeps its own reference, so tests can still change this directory after it has
  // left sliceDir and check that nobody reacts.
  Orv::Ptr<AllEthIntfCounterDir> lc3 = new AllEthIntfCounterDir("Linecard3");
};

// A block is named after its interface and counter, joined by a hyphen.
const std::set<std::string> kFourBlocks = {"Ethernet3/1-inOctets", "Ethernet3/1-outOctets",
                                           "Ethernet3/2-inOctets", "Ethernet3/2-outOctets"};

TEST_F(Counters, ConstructionPublishesPointersAndOneBlockPerCounter) {
  auto r = make();
  EXPECT_EQ(pointers(*out), (std::set<std::string>{"Ethernet3/1", "Ethernet3/2"}));
  EXPECT_EQ(out->intfCounterDir(kE1), lc3->intfCounterDir(kE1));
  EXPECT_EQ(out->intfCounterDir(kE2), lc3->intfCounterDir(kE2));
  EXPECT_EQ(blocks(shmem()), kFourBlocks);
  // Four creations for four names: no block was made twice on the way.
  EXPECT_EQ(shmem().blocksCreated(), 4u);
  auto slice = r->sliceSm("Linecard3");
  ASSERT_TRUE(slice);
  EXPECT_EQ(slice->counterIn(), lc3);
  EXPECT_EQ(slice->intfCounterSms().size(), 2u);
  EXPECT_TRUE(slice->isActive());
  EXPECT_TRUE(slice->intfCounterSm(kE1)->isActive());
  // Without an activity a child handles a change inside the call that makes it, which is why later
  // tests see interfaces and counters follow without a run.
  EXPECT_FALSE(slice->orvFwkActivity()) << "children run without an activity";
}

TEST_F(Counters, AnExistingBlockIsKeptAndAnEmptyEntryIsFilled) {
  auto kept = shmem().newCounterBlock("Ethernet3/1-inOctets");
  shmem().counterBlockIs("Ethernet3/2-inOctets", nullptr);
  // Read after the preset block was made, so the difference below counts the reactor's work alone.
  // Of four names one already has a block, and the null entry still needs one, which leaves 4 - 1
  // = 3.
  const auto before = shmem().blocksCreated();
  auto r = make();
  EXPECT_EQ(shmem().counterBlock("Ethernet3/1-inOctets"), kept);
  EXPECT_EQ(blocks(shmem()), kFourBlocks);
  EXPECT_EQ(shmem().blocksCreated() - before, 3u);
}

TEST_F(Counters, ConstructionSweepsPointersThatNoSliceLists) {
  auto stale = Orv::Ptr<EthIntfCounterDir>(new EthIntfCounterDir("Ethernet9/1"));
  out->intfCounterDirIs(IntfId("Ethernet9/1"), stale);
  // This pointer is already right, so the sweep must leave it alone; the missing delete trace
  // below shows it was not removed and added again.
  out->intfCounterDirIs(kE1, lc3->intfCounterDir(kE1));
  // Has to exist before make(), because the sweep happens during construction.
  Orv::TraceCapture cap;
  auto r = make();
  EXPECT_EQ(pointers(*out), (std::set<std::string>{"Ethernet3/1", "Ethernet3/2"}));
  EXPECT_TRUE(cap.has(8, kTopAll));
  EXPECT_TRUE(cap.has(8, kTopAll + " Ethernet9/1 delete"));
  EXPECT_FALSE(cap.has(8, kTopAll + " Ethernet3/1 delete"));
  EXPECT_TRUE(cap.has(8, kTopOne + " Linecard3 add"));
}

TEST_F(Counters, ChildrenThatAreNotSliceCounterDirectoriesAreIgnored) {
  // A plain directory and a directory of the wrong kind.
  sliceDir->entityPtrIs("Aaa", new Orv::Dir("Aaa"));
  // An interface's counter directory sits one level too low to count as a slice.
  sliceDir->entityPtrIs("Zzz", new EthIntfCounterDir("Zzz"));
  out->intfCounterDirIs(IntfId("Ethernet9/1"), new EthIntfCounterDir("x"));
  Orv::TraceCapture cap;
  auto r = make();
  EXPECT_EQ(pointers(*out), (std::set<std::string>{"Ethernet3/1", "Ethernet3/2"}));
  EXPECT_EQ(r->sliceSms().size(), 1u);
  EXPECT_TRUE(cap.has(8, kTopOne + " Aaa does not exist"));
  EXPECT_TRUE(cap.has(8, kTopOne + " Zzz does not exist"));
  // "delete" is traced when a member is dropped, and this name never had one.
  EXPECT_FALSE(cap.has(8, kTopOne + " Zzz delete"));
}

TEST_F(Counters, SlicesComeAndGoThroughTheActivity) {
  auto r = make();
  auto blocksBefore = blocks(shmem());
  Orv::Ptr<AllEthIntfCounterDir> lc4 = new AllEthIntfCounterDir("Linecard4");
  // Filled before it is listed, so a single handler run has to pick up the interface and its
  // counter.
  lc4->intfCounterDirIs(IntfId("Ethernet4/1"))->intfCounterIs("inOctets");
  sliceDir->entityPtrIs("Linecard4", lc4);
  EXPECT_FALSE(out->intfCounterDir(IntfId("Ethernet4/1"))) << "deferred to the activity";
  activity->run();
  EXPECT_TRUE(out->intfCounterDir(IntfId("Ethernet4/1")));
  EXPECT_EQ(blocks(*lc4->shmemMan()), (std::set<std::string>{"Ethernet4/1-inOctets"}));

  Orv::TraceCapture cap;
  sliceDir->entityPtrDel("Linecard3");
  activity->run();
  EXPECT_EQ(pointers(*out), (std::set<std::string>{"Ethernet4/1"}));
  EXPECT_FALSE(r->sliceSm("Linecard3"));
  EXPECT_EQ(blocks(shmem()), blocksBefore) << "blocks outlive their slice";
  // The handler first finds no directory under the name, then drops the member it had, so both
  // texts appear for one removal.
  EXPECT_TRUE(cap.has(8, kTopOne + " Linecard3 does not exist"));
  EXPECT_TRUE(cap.has(8, kTopOne + " Linecard3 delete"));
  EXPECT_TRUE(cap.has(8, "void KorvoEthIntf::AllEthIntfCounterSliceReactor::doPrepareToDie()"));

  // The withdrawn slice is no longer watched.
  lc3->intfCounterDirIs(IntfId("Ethernet3/9"));
  EXPECT_FALSE(out->intfCounterDir(IntfId("Ethernet3/9")));
}

TEST_F(Counters, InterfacesAndCountersOfALiveSliceFollowAtOnce) {
  auto r = make();
  // The activity is not run anywhere in this test; each result below is there when the triggering
  // call returns.
  auto e3 = lc3->intfCounterDirIs(IntfId("Ethernet3/3"));
  EXPECT_EQ(out->intfCounterDir(IntfId("Ethernet3/3")), e3);
  e3->intfCounterIs("crcErrors");
  EXPECT_TRUE(shmem().counterBlock("Ethernet3/3-crcErrors"));

  Orv::TraceCapture cap;
  lc3->intfCounterDir(kE1)->intfCounterDel("inOctets");
  EXPECT_TRUE(cap.has(8, kIntfOne + " inOctets delete"));
  EXPECT_TRUE(shmem().counterBlock("Ethernet3/1-inOctets")) << "a counter's block stays";

  // Keeps the directory alive past its removal, so that a counter can still be added to it below.
  auto e1 = lc3->intfCounterDir(kE1);
  lc3->intfCounterDirDel(kE1);
  EXPECT_TRUE(cap.has(8, kSliceOne + " Ethernet3/1 delete"));
  EXPECT_FALSE(out->intfCounterDir(kE1));
  EXPECT_FALSE(r->sliceSm("Linecard3")->intfCounterSm(kE1));
  e1->intfCounterIs("late");
  EXPECT_FALSE(shmem().hasCounterBlockEntry("Ethernet3/1-late")) << "its reactor is gone";
}

TEST_F(Counters, AskingAgainWithAnotherSliceDirectoryIsRefused) {
  auto r = make();
  auto slice = r->sliceSm("Linecard3");
  Orv::Ptr<AllEthIntfCounterDir> other = new AllEthIntfCounterDir("Linecard3");
  // The message is compared in full, which EXPECT_THROW could not do: it names the attribute, the
  // refused pointer and the current one.
  try {
    r->sliceSmIs(nullptr, "Linecard3", out, other);
    FAIL() << "expected the name-in-use exception";
  } catch (const Orv::NameInUseException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Reinstantiating the pointer interface where constructor parameter attribute "
              "_counterIn has a different value of " +
                  Orv::valueToStrepOfRawPtr(other.get()).stringValue() +
                  " than the current value of " +
                  Orv::valueToStrepOfRawPtr(lc3.get()).stringValue() + " not allowed");
  }
  EXPECT_EQ(r->sliceSm("Linecard3"), slice);
  EXPECT_EQ(slice->counterIn(), lc3);
  // The pointer directory is fixed in the same way as the counter directory; the activity is the
  // one argument that may change.
  EXPECT_THROW(r->sliceSmIs(nullptr, "Linecard3", new Interface::AllEthIntfCounterPtrDir, lc3),
               Orv::NameInUseException);

  // The same arguments keep the member, which takes the activity handed over.
  EXPECT_EQ(r->sliceSmIs(activity, "Linecard3", out, lc3), slice);
  EXPECT_EQ(slice->orvFwkActivity(), activity);
}

// A member handed another activity by the collection keeps no key on the old
// one; handed none, it handles what was pending at once.
TEST_F(Counters, AMemberHandedAnotherActivityLosesNoPendingKey) {
  auto r = make();
  Orv::Ptr<Orv::ActivityConfig> a2 = new Orv::ActivityConfig("a2");
  // From here on the slice queues its changes on the activity, so e3 below is pending rather than
  // published.
  auto slice = r->sliceSmIs(activity, "Linecard3", out, lc3);
  const IntfId e3("Ethernet3/3"), e4("Ethernet3/4"), e5("Ethernet3/5");
  lc3->intfCounterDirIs(e3);
  // Has to take the pending e3 along to a2. Running the old activity then delivers nothing, and
  // one run of a2 publishes both e3 and e4.
  EXPECT_EQ(r->sliceSmIs(a2, "Linecard3", out, lc3), slice);
  lc3->intfCounterDirIs(e4);
  activity->run();
  EXPECT_FALSE(out->intfCounterDir(e3)) << "delivered by the old activity";
  a2->run();
  EXPECT_TRUE(out->intfCounterDir(e3));
  EXPECT_TRUE(out->intfCounterDir(e4));
  lc3->intfCounterDirIs(e5);
  // With no activity left to deliver e5, the call itself must handle it before returning.
  r->sliceSmIs(nullptr, "Linecard3", out, lc3);
  EXPECT_TRUE(out->intfCounterDir(e5));
  EXPECT_EQ(a2->pending(), 0u);
}

// A card restart: its counter directory leaves and a new one arrives before
// the activity runs, so the reactor sees one change to another object.
TEST_F(Counters, ASliceThatCameBackWithANewDirectoryIsServedAfresh) {
  auto r = make();
  Orv::Ptr<AllEthIntfCounterDir> fresh = new AllEthIntfCounterDir("Linecard3");
  // The new directory lists kE2 but not kE1, so the old pointer for kE1 must disappear and the one
  // for kE2 must lead to another object.
  fresh->intfCounterDirIs(kE2)->intfCounterIs("inErrors");
  sliceDir->entityPtrDel("Linecard3");
  sliceDir->entityPtrIs("Linecard3", fresh);
  Orv::TraceCapture cap;
  // An exception thrown in a handler is counted instead of reaching the caller. Asking for the new
  // directory while the old member lived would raise the count, so an equal count shows the member
  // was dropped first.
  const auto failures = Orv::notificationExceptionCount();
  activity->run();
  EXPECT_EQ(Orv::notificationExceptionCount(), failures);
  EXPECT_TRUE(cap.has(8, kTopOne + " Linecard3 delete"));
  EXPECT_TRUE(cap.has(8, kTopOne + " Linecard3 add"));
  EXPECT_EQ(pointers(*out), (std::set<std::string>{"Ethernet3/2"}));
  EXPECT_EQ(out->intfCounterDir(kE2), fresh->intfCounterDir(kE2));
  EXPECT_EQ(blocks(*fresh->shmemMan()), (std::set<std::string>{"Ethernet3/2-inErrors"}));
  ASSERT_TRUE(r->sliceSm("Linecard3"));
  EXPECT_EQ(r->sliceSm("Linecard3")->counterIn(), fresh);
  // The old directory is no longer watched.
  lc3->intfCounterDirIs(IntfId("Ethernet3/9"));
  EXPECT_FALSE(out->intfCounterDir(IntfId("Ethernet3/9")));
}

TEST_F(Counters, ReplacedInterfaceDirectoryMovesThePointerThenIsRefused) {
  auto r = make();
  auto member = r->sliceSm("Linecard3")->intfCounterSm(kE1);
  auto old = lc3->intfCounterDir(kE1);
  Orv::Ptr<EthIntfCounterDir> fresh = new EthIntfCounterDir("Ethernet3/1");
  const auto failures = Orv::notificationExceptionCount();
  // Unlike a replaced slice, the interface's member is not dropped first. The pointer moves to the
  // new directory, then the request for a member with another directory throws, which accounts for
  // exactly one more exception.
  lc3->intfCounterDirIs(kE1, fresh);
  EXPECT_EQ(Orv::notificationExceptionCount(), failures + 1);
  EXPECT_NE(Orv::lastNotificationException().find("attribute _intfCounterDir has a different"),
            std::string::npos);
  EXPECT_EQ(out->intfCounterDir(kE1), fresh);
  EXPECT_EQ(r->sliceSm("Linecard3")->intfCounterSm(kE1), member);
  // The interface reactor keeps watching the old directory.
  fresh->intfCounterIs("viaFresh");
  // Adding a counter to each directory shows which one the surviving member watches: viaOld gets a
  // block and viaFresh does not.
  old->intfCounterIs("viaOld");
  EXPECT_FALSE(shmem().hasCounterBlockEntry("Ethernet3/1-viaFresh"));
  EXPECT_TRUE(shmem().counterBlock("Ethernet3/1-viaOld"));
}

TEST_F(Counters, DestroyingTheTopReactorKeepsThePointersAndStopsWatching) {
  auto r = make();
  sliceDir->entityPtrDel("Linecard3");  // pending when the reactor goes
  r = nullptr;
  activity->run();
  // The pending removal dies with the reactor, and destruction withdraws nothing, so both pointers
  // remain.
  EXPECT_EQ(pointers(*out), (std::set<std::string>{"Ethernet3/1", "Ethernet3/2"}));
  lc3->intfCounterDirIs(IntfId("Ethernet3/3"))->intfCounterIs("inOctets");
  EXPECT_FALSE(out->intfCounterDir(IntfId("Ethernet3/3")));
  EXPECT_FALSE(shmem().hasCounterBlockEntry("Ethernet3/3-inOctets"));
}

TEST_F(Counters, DeactivationReachesTheWholeTree) {
  auto r = make();
  r->hasNotificationActiveIs(false);
  // The flag was set on the top reactor alone. This change tests the interface level and the next
  // one the slice level.
  lc3->intfCounterDir(kE1)->intfCounterIs("crcErrors");
  lc3->intfCounterDirIs(IntfId("Ethernet3/3"));
  EXPECT_FALSE(shmem().hasCounterBlockEntry("Ethernet3/1-crcErrors"));
  EXPECT_FALSE(out->intfCounterDir(IntfId("Ethernet3/3")));
  r->hasNotificationActiveIs(true);
  // Uses kE2 because crcErrors was already added to kE1 while the tree was inactive.
  lc3->intfCounterDir(kE2)->intfCounterIs("crcErrors");
  EXPECT_TRUE(shmem().counterBlock("Ethernet3/2-crcErrors"));
}

TEST_F(Counters, MissingDirectoriesLeaveAloneWhatCannotBeReached) {
  // No shared-memory manager: pointers still published, no block.
  lc3->shmemManIs(nullptr);
  // The pointer directory is null as well, so members must be created, dropped and prepared to die
  // with neither destination to write to.
  auto r = AllEthIntfCounterReactor::AllEthIntfCounterReactorIs(activity, nullptr, sliceDir);
  ASSERT_TRUE(r->sliceSm("Linecard3"));
  lc3->intfCounterDir(kE1)->intfCounterIs("crcErrors");
  lc3->intfCounterDirDel(kE2);
  EXPECT_FALSE(r->sliceSm("Linecard3")->intfCounterSm(kE2));
  r->sliceSm("Linecard3")->doPrepareToDie();

  // No input: nothing is swept.
  out->intfCounterDirIs(IntfId("Ethernet9/1"), new EthIntfCounterDir("x"));
  // With a null input no slice lists Ethernet9/1, yet its pointer must stay: a missing input is
  // not the same as an empty one, for which the sweep would remove it.
  auto none = AllEthIntfCounterReactor::AllEthIntfCounterReactorIs(activity, out, nullptr);
  // Called directly, since a reactor without an input has no directory to notify it; the lookup
  // must cope with the null input and create no member.
  none->handleCounterDir("Linecard3");
  EXPECT_EQ(pointers(*out), (std::set<std::string>{"Ethernet9/1"}));
  EXPECT_EQ(none->sliceSms().size(), 0u);
}

}  // namespace
