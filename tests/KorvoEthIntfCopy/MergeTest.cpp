/*
 * Runs handleEntity of the copy handler over small directory trees for the database, a config
 * session and a second session tree, and checks the result, the tree, the paths given to the copy
 * object and the traces. A merge copies the interfaces of the source and settles those it lacks:
 * one that a requestor other than Cli holds in the database goes back to its defaults, the others
 * are deleted. A source in the database is copied by whole slices instead. An ordinary merge needs
 * the database's directory, which SetUp hands over. Several tests run the merge twice to show when
 * a repeat is no change.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "KorvoEthIntfCopy/EthPhyIntfConfigDirCopyHandler.h"
#include "Orv/Trace.h"
#include "platform/session/TreeDump.h"

namespace {

using Cli::Session::EntityCopy;
using Interface::EthPhyIntfConfigDir;
using KorvoEthIntf::EthPhyIntfConfigDirCopyHandler;
using Orv::Dir;
using Orv::Ptr;
using TreeDump::dump;

// The ordinary copy, recording the session path of every call.
class RecordingCopy : public EntityCopy {
 public:
  // Notes the path, then goes on to the ordinary copy. A whole slice copied as one entity lands
  // here, an interface in doCopyEntityAttrs, so the two lists tell which way the handler took.
  bool doCopyEntity(const Ptr<Orv::Entity>& dest, const Ptr<const Orv::Entity>& src,
                    const Orv::String8& path) override {
    entityPaths.push_back(path.stringValue());
    return EntityCopy::doCopyEntity(dest, src, path);
  }
  bool doCopyEntityAttrs(const Ptr<Orv::Entity>& dest, const Ptr<const Orv::Entity>& src,
                         const Cli::Session::PathRef& path,
                         const Ptr<const Cli::Session::AttributeFilter>& filter) override {
    attrPaths.push_back(path.text().stringValue());
    return EntityCopy::doCopyEntityAttrs(dest, src, path, filter);
  }
  std::vector<std::string> entityPaths;
  std::vector<std::string> attrPaths;
};

// Returns the slice already there or makes one, so a test can name the same slice repeatedly and
// get the same object. dirAt, in contrast, makes a new directory on every call.
Ptr<EthPhyIntfConfigDir> slice(const Ptr<Dir>& d, const char* name) {
  if (auto s = d->entityRef<EthPhyIntfConfigDir>(name)) return s;
  Ptr<EthPhyIntfConfigDir> s = new EthPhyIntfConfigDir(name);
  d->entityPtrIs(name, s);
  return s;
}

Ptr<Dir> dirAt(const Ptr<Dir>& parent, const char* name) {
  Ptr<Dir> d = new Dir(name);
  parent->entityPtrIs(name, d);
  return d;
}

// A merge from a session copy into a destination that is not the database
// (a second session tree), with the database's slices beside them.
class Merge : public ::testing::Test {
 protected:
  void SetUp() override { handler->intfConfigSliceDirIs(korvo); }
  bool run(const char* path = "P") { return handler->handleEntity(ec, dest, src, path); }

  // Members are built in the order declared, so each parent must stand above the directories made
  // under it. sysdb and cli also hold the roots for the length of the test. The paths come out as
  // /Sysdb/slice, /cli/session/slice and /cli/checkpoint/slice, so the last name alone does not
  // tell the three apart.
  Ptr<Dir> sysdb = new Dir("Sysdb");
  Ptr<Dir> korvo = dirAt(sysdb, "slice");
  Ptr<Dir> cli = new Dir("cli");
  Ptr<Dir> src = dirAt(dirAt(cli, "session"), "slice");
  Ptr<Dir> dest = dirAt(dirAt(cli, "checkpoint"), "slice");
  Ptr<RecordingCopy> ec = new RecordingCopy;
  Ptr<EthPhyIntfConfigDirCopyHandler> handler =
      EthPhyIntfConfigDirCopyHandler::EthPhyIntfConfigDirCopyHandlerIs();
};

TEST_F(Merge, CopiesEverySourceInterfaceThroughTheFilterAtItsPath) {
  auto s = slice(src, "Linecard3");
  s->intfConfigIs("Ethernet3/1")->mtuIs(9000);
  s->intfConfigIs("Ethernet3/1")->descriptionIs("from session");
  s->intfConfigIs("Ethernet3/12");  // ids of two lengths share the slice's path prefix
  auto d = slice(dest, "Linecard3");
  d->intfConfigIs("Ethernet3/1")->descriptionIs("kept");
  handler->filteredAttributeIs()->excludedIs("description");

  Orv::TraceCapture cap;
  EXPECT_TRUE(run());
  // The order in which the interfaces are visited is not part of the check, so the paths are
  // sorted first.
  std::sort(ec->attrPaths.begin(), ec->attrPaths.end());
  EXPECT_EQ(ec->attrPaths, (std::vector<std::string>{"P/Linecard3.intfConfig/Ethernet3/1",
                                                     "P/Linecard3.intfConfig/Ethernet3/12"}));
  EXPECT_EQ(d->intfConfig("Ethernet3/1")->mtu(), 9000u);
  EXPECT_EQ(d->intfConfig("Ethernet3/1")->description(), Orv::String8("kept"));
  EXPECT_TRUE(cap.has(2, "copying interface Ethernet3/1 config to destination"));
  EXPECT_EQ(cap.records().front().function, "handleEntity");
  EXPECT_EQ(cap.records().front().facility, "KorvoEthIntfCopy");

  EXPECT_FALSE(run()) << "only filtered attributes still differ";
}

TEST_F(Merge, MissingSlicesAndInterfacesAreChangesEvenWhenEmpty) {
  auto s = slice(src, "Linecard3");
  Orv::TraceCapture cap;
  // The source slice is empty, so creating the destination slice is the only change there is; the
  // second run has nothing left to create.
  EXPECT_TRUE(run());
  EXPECT_TRUE(dest->entityRef<EthPhyIntfConfigDir>("Linecard3"));
  EXPECT_TRUE(cap.has(2, "newSlice Linecard3"));
  EXPECT_FALSE(run());

  s->intfConfigIs("Ethernet3/1");  // default values: the attribute copy changes nothing
  EXPECT_TRUE(run()) << "the interface had to be created";
  EXPECT_TRUE(dest->entityRef<EthPhyIntfConfigDir>("Linecard3")->intfConfig("Ethernet3/1"));
  EXPECT_FALSE(run());
}

TEST_F(Merge, CliRequestFollowsTheSource) {
  auto s = slice(src, "1");
  s->intfConfigIs("Ethernet1");
  auto d = slice(dest, "1");
  d->intfConfigIs("Ethernet1");
  // An entry of another requestor, checked after each row: the merge may change only the one of
  // Cli.
  d->intfConfigRequestIs({"Ethernet1", "Korvo"}, true);
  // -1 absent, 0 false, 1 true; destCli -2 leaves the destination as the last case left it.
  struct Case {
    const char* what;
    int srcCli;
    int destCli;
    int destCliAfter;
    bool changed;
  };
  // The rows run in order and build on one another. "set" leaves a true entry, "kept" finds it and
  // reports no change, and "false removes" takes it out, since a false in the source counts as no
  // request and is not copied as false. The last three rows first plant a false entry in the
  // destination: it becomes true or is deleted, and both are changes.
  const Case cases[] = {
      {"set", 1, -2, 1, true},
      {"kept", 1, -2, 1, false},
      {"false removes", 0, -2, -1, true},
      {"absent stays", -1, -2, -1, false},
      {"set again", 1, -2, 1, true},
      {"absent removes", -1, -2, -1, true},
      {"false in the destination is set", 1, 0, 1, true},
      {"false in the destination is removed", 0, 0, -1, true},
      {"false in the destination is removed when absent", -1, 0, -1, true},
  };
  const Interface::IntfConfigRequest cli("Ethernet1", "Cli");
  const auto setTo = [&](EthPhyIntfConfigDir& slice, int v) {
    if (v == -1) {
      slice.intfConfigRequestDel(cli);
    } else if (v >= 0) {
      slice.intfConfigRequestIs(cli, v == 1);
    }
  };
  for (const Case& c : cases) {
    setTo(*s, c.srcCli);
    setTo(*d, c.destCli);
    EXPECT_EQ(run(), c.changed) << c.what;
    // Presence and value are checked apart, because the value alone is false for an absent entry
    // too.
    EXPECT_EQ(d->hasIntfConfigRequest(cli), c.destCliAfter >= 0) << c.what;
    EXPECT_EQ(d->intfConfigRequest(cli), c.destCliAfter == 1) << c.what;
    EXPECT_TRUE(d->intfConfigRequest({"Ethernet1", "Korvo"})) << "other requests are not touched";
  }
}

TEST_F(Merge, DatabaseInterfacesThatBothSidesLackAreResetOrDeleted) {
  // Three cases in one database slice: Ethernet3/1 has a request but is missing from the source,
  // Ethernet3/2 has no request, and Ethernet3/3 has a request and is also in the source. The
  // destination starts without the slice, so what it ends up with comes from this run.
  auto k = slice(korvo, "Linecard3");
  k->intfConfigIs("Ethernet3/1")->mtuIs(9000);
  k->intfConfigRequestIs({"Ethernet3/1", "Korvo"}, true);
  k->intfConfigIs("Ethernet3/2");  // not required by the database
  k->intfConfigIs("Ethernet3/3");
  k->intfConfigRequestIs({"Ethernet3/3", "Korvo"}, true);
  slice(src, "Linecard3")->intfConfigIs("Ethernet3/3");

  Orv::TraceCapture cap;
  EXPECT_TRUE(run());
  auto d = dest->entityRef<EthPhyIntfConfigDir>("Linecard3");
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->intfConfig("Ethernet3/1")) << "required: recreated";
  // The database has 9000 here: the interface is recreated with the defaults of a new config and
  // not with the database's values.
  EXPECT_EQ(d->intfConfig("Ethernet3/1")->mtu(), 1500u) << "with default values";
  EXPECT_FALSE(d->intfConfig("Ethernet3/2"));
  EXPECT_TRUE(d->intfConfig("Ethernet3/3")) << "the source has it";
  EXPECT_TRUE(cap.has(2, "deleting interface Ethernet3/2 from destination"));
  EXPECT_TRUE(
      cap.has(8,
              "bool KorvoEthIntf::EthPhyIntfConfigDirCopyHandler::doDeleteOrReset(const Ptr&, "
              "const Ptr&, const PtrConst&, Orv::String, Pomix::IntfId): /cli/checkpoint/slice/"
              "Linecard3 path P/Linecard3.intfConfig/ intf Ethernet3/2"));

  // The unrequired one goes through the delete branch every time, with nothing to delete.
  cap.clear();
  EXPECT_TRUE(run());
  EXPECT_TRUE(cap.has(2, "deleting interface Ethernet3/2 from destination"));
  EXPECT_FALSE(d->intfConfig("Ethernet3/2"));

  // Recreating a required interface is a change even when it comes back at its defaults.
  k->intfConfigDel("Ethernet3/2");
  // With Ethernet3/2 gone from the database the delete branch is quiet. It would otherwise report
  // a change on every run, hide the one looked for here and keep the last run from returning
  // false.
  d->intfConfigDel("Ethernet3/1");
  EXPECT_TRUE(run());
  EXPECT_TRUE(d->intfConfig("Ethernet3/1"));
  EXPECT_FALSE(run());
}

TEST_F(Merge, DestinationInterfacesTheSourceLacksAreResetOrDeleted) {
  slice(src, "1");
  auto d = slice(dest, "1");
  auto dl = slice(dest, "Linecard9");  // no such slice in the database or the source
  d->intfConfigIs("Ethernet1")->descriptionIs("kept by the filter");
  d->intfConfigIs("Ethernet1")->speedIs(100000);
  d->intfConfigRequestIs({"Ethernet1", "Cli"}, true);
  d->intfConfigIs("Ethernet2");
  d->intfConfigRequestIs({"Ethernet2", "Cli"}, true);
  dl->intfConfigIs("Ethernet9/1");
  auto k = slice(korvo, "1");
  // Only the request is in the database, with no config beside it, and that is enough to make
  // Ethernet1 required. Ethernet2 and Ethernet9/1 have no such request and are deleted.
  k->intfConfigRequestIs({"Ethernet1", "Korvo"}, true);
  handler->filteredAttributeIs()->excludedIs("description");

  Orv::TraceCapture cap;
  EXPECT_TRUE(run());
  ASSERT_TRUE(d->intfConfig("Ethernet1"));
  // The reset goes through the attribute copy with its filter, as attrPaths shows below: speed
  // falls from 100000 to its default 0, while the excluded description stays.
  EXPECT_EQ(d->intfConfig("Ethernet1")->speed(), 0u);
  EXPECT_EQ(d->intfConfig("Ethernet1")->description(), Orv::String8("kept by the filter"));
  EXPECT_FALSE(d->hasIntfConfigRequest({"Ethernet1", "Cli"}));
  EXPECT_FALSE(d->intfConfig("Ethernet2"));
  EXPECT_FALSE(d->hasIntfConfigRequest({"Ethernet2", "Cli"}));
  EXPECT_FALSE(dl->intfConfig("Ethernet9/1"));
  EXPECT_TRUE(
      cap.has(2, "resetting interface Ethernet1 config to default because Korvo key exists"));
  EXPECT_EQ(ec->attrPaths, std::vector<std::string>{"P/1.intfConfig/Ethernet1"});

  EXPECT_FALSE(run()) << "a reset interface that is already at its defaults is no change";
}

// A copy that, at its second interface, swaps the first one in the destination
// slice for another: the slice then holds as many configs as the merge found
// there, but not the same ones, and must still be walked for those the source lacks.
class SwappingCopy : public EntityCopy {
 public:
  // The swap comes on the second call, before the ordinary copy goes on. With Ethernet3/1 and
  // Ethernet3/2 in the slice, the count is two both before and after it, so a merge that compared
  // only counts would miss Ethernet3/9. The config being copied on that call is not the one
  // deleted.
  bool doCopyEntityAttrs(const Ptr<Orv::Entity>& dest, const Ptr<const Orv::Entity>& src,
                         const Cli::Session::PathRef& path,
                         const Ptr<const Cli::Session::AttributeFilter>& filter) override {
    auto* slice = dynamic_cast<EthPhyIntfConfigDir*>(dest->parent());
    // The cast holds only because this test copies nothing but interface configs. The id is bound
    // by reference, and first takes its own copy, because the config it came from is gone after
    // the swap.
    const auto& id = static_cast<const Interface::EthPhyIntfConfig&>(*dest).intfId();
    if (++calls == 1) {
      first = id;
    } else if (calls == 2 && slice) {
      slice->intfConfigDel(first);
      slice->intfConfigIs("Ethernet3/9");
    }
    return EntityCopy::doCopyEntityAttrs(dest, src, path, filter);
  }
  int calls = 0;
  Pomix::IntfId first;
};

TEST_F(Merge, ADestinationChangedDuringTheCopyIsStillWalked) {
  auto s = slice(src, "Linecard3");
  auto d = slice(dest, "Linecard3");
  for (const char* id : {"Ethernet3/1", "Ethernet3/2"}) {
    s->intfConfigIs(id);
    d->intfConfigIs(id);
  }
  Ptr<SwappingCopy> swapping = new SwappingCopy;
  Orv::TraceCapture cap;
  EXPECT_TRUE(handler->handleEntity(swapping, dest, src, "P"));
  EXPECT_EQ(swapping->calls, 2);
  EXPECT_EQ(d->intfConfigCount(), 1u);
  EXPECT_FALSE(d->intfConfig("Ethernet3/9"));
  EXPECT_TRUE(cap.has(2, "deleting interface Ethernet3/9 from destination"));
}

// The database still requires an interface that any requestor but the command
// line holds: an interface missing from the session is then reset, in a commit
// and in a merge into another session tree alike, never deleted.
TEST_F(Merge, InterfacesHeldByAnyRequestorButTheCliAreResetNotDeleted) {
  // One true entry of a requestor other than Cli is enough for kept. Snmp keeps Ethernet3/3 beside
  // its Cli entry, Ethernet3/4 has only Cli, and both entries of Ethernet3/5 are false and so hold
  // nothing.
  struct Case {
    const char* intf;
    std::vector<std::pair<const char*, bool>> requests;  // in the database
    bool kept;
  };
  const Case cases[] = {
      {"Ethernet3/1", {{"Korvo", true}}, true},
      {"Ethernet3/2", {{"Snmp", true}}, true},
      {"Ethernet3/3", {{"Cli", true}, {"Snmp", true}}, true},
      {"Ethernet3/4", {{"Cli", true}}, false},
      {"Ethernet3/5", {{"Snmp", false}, {"Korvo", false}}, false},
      {"Ethernet3/6", {}, false},
      {"Ethernet3/7", {{"Cli", false}, {"Korvo", true}}, true},
  };
  // The commit comes first and changes the database itself, so the loop below puts the same
  // configs and requests back for the merge. dest is not used until then.
  for (const bool commit : {true, false}) {
    const Ptr<Dir> target = commit ? korvo : dest;
    auto k = slice(korvo, "Linecard3");
    for (const Case& c : cases) {
      k->intfConfigIs(c.intf)->mtuIs(9000);
      for (const auto& [who, on] : c.requests) k->intfConfigRequestIs({c.intf, who}, on);
    }
    slice(src, "Linecard3");
    // Gives the merge an entry of Cli to remove; in the commit the database has such entries from
    // the table.
    if (!commit) slice(dest, "Linecard3")->intfConfigRequestIs({"Ethernet3/3", "Cli"}, true);

    EXPECT_TRUE(handler->handleEntity(ec, target, src, "P"));
    auto d = target->entityRef<EthPhyIntfConfigDir>("Linecard3");
    for (const Case& c : cases) {
      const std::string what = std::string(c.intf) + (commit ? " in a commit" : " in a merge");
      ASSERT_EQ(bool(d->intfConfig(c.intf)), c.kept) << what;
      if (c.kept) {
        EXPECT_EQ(d->intfConfig(c.intf)->mtu(), 1500u) << what << ": reset";
      }
      EXPECT_FALSE(d->hasIntfConfigRequest({c.intf, "Cli"})) << what;
    }
    EXPECT_TRUE(k->intfConfigRequest({"Ethernet3/2", "Snmp"})) << "other requests stay";
  }
}

// A commit leaves no config in the database that no request holds: one the
// session still has but nobody requests any more (its card left while the
// session was open) is not brought back, and a leftover one goes.
TEST_F(Merge, ACommitBringsBackNoConfigThatNobodyHolds) {
  auto k = slice(korvo, "Linecard3");
  auto s = slice(src, "Linecard3");
  s->intfConfigIs("Ethernet3/1")->mtuIs(9000);  // its card left: nothing holds it now
  // This entry is in the session only. Of the session's entries just the one of Cli can hold an
  // interface, and the database has none for Ethernet3/1, so it stays out.
  s->intfConfigRequestIs({"Ethernet3/1", "Korvo"}, true);
  korvo->versionIs(3);
  EXPECT_FALSE(handler->handleEntity(ec, korvo, src, "P")) << "nothing to bring back";
  EXPECT_FALSE(k->intfConfig("Ethernet3/1"));
  EXPECT_FALSE(k->hasIntfConfigRequest({"Ethernet3/1", "Korvo"})) << "only the CLI's is carried";
  EXPECT_EQ(korvo->version(), 4u);

  s->intfConfigIs("Ethernet3/2")->mtuIs(9000);  // held by the database
  k->intfConfigIs("Ethernet3/2");
  k->intfConfigRequestIs({"Ethernet3/2", "Korvo"}, true);
  s->intfConfigIs("Ethernet3/3")->mtuIs(9000);  // configured in the session
  s->intfConfigRequestIs({"Ethernet3/3", "Cli"}, true);
  s->intfConfigIs("Ethernet3/4");  // left over in the database, held by nobody
  k->intfConfigIs("Ethernet3/4");
  Orv::TraceCapture cap;
  EXPECT_TRUE(handler->handleEntity(ec, korvo, src, "P"));
  EXPECT_FALSE(k->intfConfig("Ethernet3/1"));
  ASSERT_TRUE(k->intfConfig("Ethernet3/2"));
  EXPECT_EQ(k->intfConfig("Ethernet3/2")->mtu(), 9000u);
  ASSERT_TRUE(k->intfConfig("Ethernet3/3"));
  EXPECT_EQ(k->intfConfig("Ethernet3/3")->mtu(), 9000u);
  EXPECT_TRUE(k->intfConfigRequest({"Ethernet3/3", "Cli"}));
  EXPECT_FALSE(k->intfConfig("Ethernet3/4"));
  EXPECT_TRUE(cap.has(2, "deleting interface Ethernet3/4 from destination"));
  EXPECT_FALSE(handler->handleEntity(ec, korvo, src, "P"));

  // A merge into another session tree copies what the source has, held or not.
  EXPECT_TRUE(run());
  EXPECT_TRUE(dest->entityRef<EthPhyIntfConfigDir>("Linecard3")->intfConfig("Ethernet3/1"));
}

TEST_F(Merge, UnchangedMergeIsFalseButStillRaisesTheVersion) {
  // The three trees are made alike, so there is nothing to copy, reset or delete; only the version
  // moves, to one above the higher of 40 and 41.
  for (const Ptr<Dir>& d : {korvo, src, dest}) {
    slice(d, "1")->intfConfigIs("Ethernet1")->mtuIs(9000);
    slice(d, "1")->intfConfigRequestIs({"Ethernet1", "Korvo"}, true);
  }
  dest->versionIs(40);
  src->versionIs(41);
  EXPECT_FALSE(run());
  EXPECT_EQ(dest->version(), 42u);
}

TEST_F(Merge, EntriesThatAreNotSlicesAreSkippedOrReplaced) {
  // A plain directory and a null entry in the source: neither is a slice, and neither name may
  // turn up in the destination.
  dirAt(src, "other")->entityPtrIs("x", new Dir("x"));
  src->entityPtrIs("empty", nullptr);
  dirAt(korvo, "other");
  slice(src, "Linecard3")->intfConfigIs("Ethernet3/1");
  Ptr<Dir> wrong = dirAt(dest, "Linecard3");
  EXPECT_TRUE(run());
  EXPECT_TRUE(dest->entityRef<EthPhyIntfConfigDir>("Linecard3")->intfConfig("Ethernet3/1"))
      << "the directory under the slice's name was replaced";
  EXPECT_FALSE(wrong->parent());
  EXPECT_FALSE(dest->entityPtrs().contains("other"));
  EXPECT_FALSE(dest->entityPtrs().contains("empty"));
}

TEST_F(Merge, MergeIntoTheDatabaseItselfSkipsTheDatabaseWalk) {
  auto k = slice(korvo, "1");
  k->intfConfigIs("Ethernet1");
  k->intfConfigRequestIs({"Ethernet1", "Korvo"}, true);
  k->intfConfigIs("Ethernet2");
  slice(src, "1");
  Orv::TraceCapture cap;
  EXPECT_TRUE(handler->handleEntity(ec, korvo, src, "P"));
  EXPECT_TRUE(k->intfConfig("Ethernet1")) << "the database's own request holds it";
  EXPECT_FALSE(k->intfConfig("Ethernet2"));
  // Exactly one trace: the walk over the destination finds Ethernet2, and a further walk over the
  // same directory as the database would log it again.
  EXPECT_EQ(cap.count(2, "deleting interface Ethernet2 from destination"), 1u);
}

TEST_F(Merge, CopyFromTheDatabaseTakesWholeSlices) {
  auto k = slice(korvo, "Linecard3");
  k->intfConfigIs("Ethernet3/1");
  k->intfConfigRequestIs({"Ethernet3/1", "Korvo"}, true);
  slice(dest, "1")->intfConfigIs("Ethernet1");  // a slice the database does not have
  Orv::TraceCapture cap;
  EXPECT_TRUE(handler->handleEntity(ec, dest, korvo, "P"));
  // The slice is passed on as one entity, under its plain name without the .intfConfig part, and
  // no interface is copied singly.
  EXPECT_EQ(ec->entityPaths, std::vector<std::string>{"P/Linecard3"});
  EXPECT_TRUE(ec->attrPaths.empty());
  EXPECT_EQ(dump(*dest->entityRef("Linecard3")), dump(*k));
  EXPECT_TRUE(slice(dest, "1")->intfConfig("Ethernet1")) << "nothing is deleted";
  EXPECT_TRUE(cap.texts(2) == std::vector<std::string>{"newSlice Linecard3"});

  EXPECT_FALSE(handler->handleEntity(ec, dest, korvo, "P")) << "no slice to create";
}

TEST_F(Merge, AncestorMarkerAnywhereInTheSourceNameMeansTheDatabase) {
  // The marker sits in the middle of /cli/a/session/ancestorDir/slice, so neither the first nor
  // the last name decides. This tree is not the directory the handler was given as the database's.
  Ptr<Dir> ancestor = dirAt(dirAt(dirAt(dirAt(cli, "a"), "session"), "ancestorDir"), "slice");
  slice(ancestor, "1");
  slice(dest, "1")->intfConfigIs("Ethernet1");
  handler->intfConfigSliceDirIs(nullptr);  // not needed for a copy from the database
  Orv::TraceCapture cap;
  EXPECT_FALSE(handler->handleEntity(ec, dest, ancestor, "P"));
  EXPECT_TRUE(cap.has(8, "Copying from Korvo into config session"));
  EXPECT_EQ(ec->entityPaths, std::vector<std::string>{"P/1"});
}

TEST_F(Merge, VersionIsRaisedAboveBoth) {
  struct Case {
    std::uint32_t dest, src, expected;
  };
  // The new version is one above the larger of the two, whichever side that is on: 7 and 3 give 8,
  // and so do 3 and 7. In the last row both are at the top of the 32-bit range, so adding one
  // wraps to 0.
  const Case cases[] = {{7, 3, 8}, {3, 7, 8}, {0xffffffffu, 0xffffffffu, 0}};
  for (const Case& c : cases) {
    dest->versionIs(c.dest);
    src->versionIs(c.src);
    Orv::TraceCapture cap;
    run();
    EXPECT_EQ(dest->version(), c.expected) << c.dest << "/" << c.src;
    EXPECT_TRUE(cap.has(8, "set destDir version to " + std::to_string(c.expected) + " (cur = " +
                               std::to_string(c.dest) + ", src = " + std::to_string(c.src) + ")"));
    // The trace of syncVersion is the last record of the run, so the version is set at its end.
    EXPECT_EQ(cap.records().back().function, "syncVersion");
  }
}

TEST_F(Merge, RefusesWhatItCannotCopyBeforeTouchingTheDestination) {
  slice(src, "1")->intfConfigIs("Ethernet1");
  dest->versionIs(5);
  const std::string before = dump(*dest);
  // An interface config is an entity, so both calls compile, but it is not a directory; it is
  // tried on each side in turn.
  Ptr<Interface::EthPhyIntfConfig> notADir = new Interface::EthPhyIntfConfig("Ethernet1");
  EXPECT_THROW(handler->handleEntity(ec, notADir, src, "P"), Orv::InternalException);
  EXPECT_THROW(handler->handleEntity(ec, dest, notADir, "P"), Orv::InternalException);
  handler->intfConfigSliceDirIs(nullptr);
  try {
    run();
    ADD_FAILURE() << "a merge without the database's slices must raise";
  } catch (const Orv::InternalException& e) {
    EXPECT_NE(std::string(e.what()).find("intfConfigSliceDir"), std::string::npos) << e.what();
  }
  // The source has an interface that could have been copied, so the unchanged dump and the version
  // still at 5 show that the checks run before the first write.
  EXPECT_EQ(dump(*dest), before);
  EXPECT_EQ(dest->version(), 5u);
}

TEST(SliceBasePath, AppendsTheSliceAndTheCollection) {
  auto h = EthPhyIntfConfigDirCopyHandler::EthPhyIntfConfigDirCopyHandlerIs();
  EXPECT_EQ(h->sliceBasePath("A", "Linecard3"), Orv::String8("A/Linecard3.intfConfig/"));
  // An empty base still gets its slash, so the result starts with one.
  EXPECT_EQ(h->sliceBasePath("", "Linecard3"), Orv::String8("/Linecard3.intfConfig/"));
}

}  // namespace
