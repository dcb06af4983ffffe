/*
 * These tests drive a configuration session against a small database of slices: begin() fills a
 * working and an ancestor directory, a test edits the working one, then commit() sends it to the
 * database or revert() restores it from the ancestor. The registered copy handler treats the two
 * directions differently. Going into the session, slices are copied whole; going to the database,
 * interfaces are merged one by one, and the Korvo requests held there decide whether a missing
 * interface is reset or deleted. Results are checked through tree contents, return values and
 * captured traces.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Cli/Session/ConfigSession.h"
#include "KorvoEthIntfCopy/CopyHandlerDir.h"
#include "Orv/Trace.h"
#include "platform/session/TreeDump.h"

namespace {

using Cli::Session::ConfigSession;
using Interface::EthPhyIntfConfigDir;
using Interface::IntfConfigRequest;
using Orv::Dir;
using Orv::Ptr;
using TreeDump::attrs;
using TreeDump::dump;

constexpr const char* kFacility = "KorvoEthIntfCopy";

// The value attributes of every interface of every slice, by slice and interface.
std::map<std::string, std::string> interfaces(const Dir& d) {
  // Requests are not part of the result, so tests check them separately. Slice and interface names
  // are joined with a slash, giving keys such as "1/Ethernet2" and "Linecard3/Ethernet3/1".
  std::map<std::string, std::string> out;
  for (auto it = d.entityPtrs().begin(); it; ++it) {
    auto slice = d.entityRef<EthPhyIntfConfigDir>(it.key());
    for (auto c = slice->intfConfigs().begin(); c; ++c)
      out[it.key().stringValue() + "/" + c.key().stringValue().stringValue()] = attrs(*c.value());
  }
  return out;
}

// The database's config slices "/Sysdb/slice", its copy handler wired the way
// the session process wires it, and a configuration session under "/cli".
class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    sysdb->entityPtrIs("slice", database);
    auto sup = slice(database, "1");
    // These interfaces cover the cases a commit must tell apart: Ethernet1 is requested by Korvo
    // alone, Ethernet2 by Korvo and Cli, Ethernet7 by Cli alone.
    sup->intfConfigIs("Ethernet1")->mtuIs(9000);
    sup->intfConfigRequestIs({"Ethernet1", "Korvo"}, true);
    sup->intfConfigIs("Ethernet2")->descriptionIs("to be reset");
    sup->intfConfigIs("Ethernet2")->speedIs(100000);
    sup->intfConfigRequestIs({"Ethernet2", "Korvo"}, true);
    sup->intfConfigRequestIs({"Ethernet2", "Cli"}, true);
    sup->intfConfigIs("Ethernet7")->descriptionIs("cli only");
    sup->intfConfigRequestIs({"Ethernet7", "Cli"}, true);
    auto lc = slice(database, "Linecard3");
    lc->intfConfigIs("Ethernet3/1");
    lc->intfConfigRequestIs({"Ethernet3/1", "Korvo"}, true);
    // A request entry can exist with the value false; this one must not protect Ethernet3/2 from
    // deletion.
    lc->intfConfigIs("Ethernet3/2");
    lc->intfConfigRequestIs({"Ethernet3/2", "Korvo"}, false);

    handler = copyDir->configDirCopyHandlerIs();
    handler->intfConfigSliceDirIs(database);
    table->entityHandlerIs(database, handler);
    session = new ConfigSession(database, cli, table);
  }
  // Finds a slice, or creates and enters an empty one, so edits can name a new slice such as
  // Linecard9. A lookup through it never yields null; a missing slice shows up as missing
  // interfaces instead.
  static Ptr<EthPhyIntfConfigDir> slice(const Ptr<Dir>& d, const char* name) {
    if (auto s = d->entityRef<EthPhyIntfConfigDir>(name)) return s;
    Ptr<EthPhyIntfConfigDir> s = new EthPhyIntfConfigDir(name);
    d->entityPtrIs(name, s);
    return s;
  }

  Ptr<Dir> sysdb = new Dir("Sysdb");
  Ptr<Dir> database = new Dir("slice");
  Ptr<Dir> cli = new Dir("cli");
  Ptr<KorvoEthIntf::CopyHandlerDir> copyDir = KorvoEthIntf::copyHandlerDirFactory("ethIntfCopy");
  Ptr<KorvoEthIntf::EthPhyIntfConfigDirCopyHandler> handler;
  Ptr<Cli::Session::EntityCopyCustomHandlerTable> table =
      new Cli::Session::EntityCopyCustomHandlerTable;
  Ptr<ConfigSession> session;
};

TEST_F(RoundTrip, BeginCopiesWholeSlicesFromTheDatabase) {
  Orv::TraceCapture cap;
  EXPECT_TRUE(session->begin()) << "the slices had to be created";
  EXPECT_EQ(dump(*session->sessionDir()), dump(*database));
  EXPECT_EQ(dump(*session->ancestorDir()), dump(*database));
  EXPECT_TRUE(cap.has(8,
                      "virtual bool KorvoEthIntf::EthPhyIntfConfigDirCopyHandler::handleEntity("
                      "const Ptr&, const Ptr&, const PtrConst&, Orv::String): /Sysdb/slice -> "
                      "/cli/session/slice",
                      kFacility));
  EXPECT_EQ(cap.count(8, "Copying from Korvo into config session"), 2u);
  EXPECT_TRUE(cap.has(2, "newSlice Linecard3", kFacility));
  EXPECT_EQ(cap.count(2, "copying interface Ethernet1 config to destination"), 0u)
      << "no merge on the way in";
}

TEST_F(RoundTrip, AncestorCopyIsTreatedLikeTheDatabase) {
  session->begin();
  auto working = session->sessionDir();
  slice(working, "1")->intfConfigIs("Ethernet1")->mtuIs(1500);
  slice(working, "Linecard9")->intfConfigIs("Ethernet9/1");
  Orv::TraceCapture cap;
  // revert() overwrites the edited mtu, 1500, with the ancestor's 9000 yet returns false, because
  // its result tells whether a slice was created, not whether values changed.
  EXPECT_FALSE(session->revert()) << "every slice already existed";
  EXPECT_EQ(slice(working, "1")->intfConfig("Ethernet1")->mtu(), 9000u);
  EXPECT_TRUE(slice(working, "Linecard9")->intfConfig("Ethernet9/1"))
      << "slices are copied whole; nothing else is deleted";
  EXPECT_TRUE(cap.has(8, "Copying from Korvo into config session"));

  working->entityPtrDel("Linecard3");
  EXPECT_TRUE(session->revert()) << "a slice had to be created";
  EXPECT_TRUE(slice(working, "Linecard3")->intfConfig("Ethernet3/1"));
}

TEST_F(RoundTrip, CommitLeavesTheDatabaseWithTheSessionsInterfaces) {
  session->begin();
  auto working = session->sessionDir();
  auto sup = slice(working, "1");
  auto lc = slice(working, "Linecard3");
  sup->intfConfigIs("Ethernet1")->descriptionIs("uplink");
  lc->intfConfigIs("Ethernet3/1")->speedIs(40000);
  lc->intfConfigIs("Ethernet3/5")->mtuIs(9214);
  lc->intfConfigRequestIs({"Ethernet3/5", "Cli"}, true);
  sup->intfConfigDel("Ethernet2");   // required by the database: reset
  sup->intfConfigDel("Ethernet7");   // not required: deleted
  lc->intfConfigDel("Ethernet3/2");  // its Korvo request is false: deleted
  // Taken after the edits and before the commit, so it already lacks the three deleted interfaces.
  // Ethernet2 is put back with the attributes of a newly built interface, since its Korvo request
  // keeps it in the database, stripped of its description and its speed of 100000.
  auto expected = interfaces(*working);
  expected["1/Ethernet2"] =
      attrs(*Ptr<Interface::EthPhyIntfConfig>(new Interface::EthPhyIntfConfig("Ethernet2")));
  const std::uint32_t dbVersion = database->version();

  Orv::TraceCapture cap;
  EXPECT_TRUE(session->commit());
  EXPECT_EQ(interfaces(*database), expected);
  auto dbSup = slice(database, "1");
  auto dbLc = slice(database, "Linecard3");
  EXPECT_TRUE(dbLc->intfConfigRequest({"Ethernet3/5", "Cli"}));
  // Deleting Ethernet2 in the session removes the Cli request from the database, even though the
  // interface itself survives there for Korvo.
  EXPECT_FALSE(dbSup->hasIntfConfigRequest({"Ethernet2", "Cli"}));
  EXPECT_TRUE(dbSup->intfConfigRequest({"Ethernet2", "Korvo"})) << "the database's own request";
  EXPECT_FALSE(dbSup->hasIntfConfigRequest({"Ethernet7", "Cli"}));
  EXPECT_GT(database->version(), dbVersion);

  EXPECT_TRUE(
      cap.has(8,
              "virtual bool KorvoEthIntf::EthPhyIntfConfigDirCopyHandler::handleEntity(const Ptr&, "
              "const Ptr&, const PtrConst&, Orv::String): /cli/session/slice -> /Sysdb/slice"));
  EXPECT_TRUE(cap.has(2, "copying interface Ethernet3/5 config to destination", kFacility));
  EXPECT_TRUE(cap.has(2, "resetting interface Ethernet2 config to default because Korvo key exists",
                      kFacility));
  EXPECT_TRUE(cap.has(2, "deleting interface Ethernet7 from destination", kFacility));
  EXPECT_TRUE(cap.has(2, "deleting interface Ethernet3/2 from destination", kFacility));
  // This message belongs to copies into the session, so its absence shows the commit took the
  // merging path.
  EXPECT_EQ(cap.count(8, "Copying from Korvo into config session"), 0u);

  // A fresh begin() takes in the committed state, so the next commit finds no difference.
  // Ethernet2, already at its defaults, must not count as a change.
  session->begin();
  EXPECT_FALSE(session->commit()) << "a commit that changes nothing";
  EXPECT_EQ(interfaces(*database), expected);
}

// Interface attributes stay untouched here, so the true result of commit() can come only from the
// request being added and then removed.
TEST_F(RoundTrip, ACommitThatOnlyChangesTheCliRequestIsAChange) {
  const IntfConfigRequest cli("Ethernet3/1", "Cli");
  const auto sessionSlice = [&] {
    return session->sessionDir()->entityRef<EthPhyIntfConfigDir>("Linecard3");
  };
  session->begin();
  sessionSlice()->intfConfigRequestIs(cli, true);
  EXPECT_TRUE(session->commit()) << "the request was written";
  EXPECT_TRUE(database->entityRef<EthPhyIntfConfigDir>("Linecard3")->intfConfigRequest(cli));

  session->begin();
  sessionSlice()->intfConfigRequestDel(cli);
  EXPECT_TRUE(session->commit()) << "the request was removed";
  EXPECT_FALSE(database->entityRef<EthPhyIntfConfigDir>("Linecard3")->hasIntfConfigRequest(cli));
}

}  // namespace
