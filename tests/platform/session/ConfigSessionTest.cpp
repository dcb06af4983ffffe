/*
 * Takes a configuration session through its life: begin copies a database directory into a working
 * copy and an ancestor copy, edits are made in the working copy, and commit, revert, abort or
 * destruction settles what becomes of them. Each test gets a fresh database tree, an empty
 * directory for the session to live in, and a handler table shared with the session. Trees are
 * compared by their text dump, so equality means equal content, while pointer comparison shows
 * whether two trees share objects. The state, the entries left under the cli directory and the
 * handler registrations are checked as well as the data.
 */
#include <gtest/gtest.h>

#include "Cli/Session/ConfigSession.h"
#include "Interface/Interface.h"
#include "platform/session/TreeDump.h"

namespace {

using Cli::Session::ConfigSession;
using Cli::Session::EntityCopy;
using Cli::Session::EntityCopyCustomHandlerTable;
using Cli::Session::EntityCopyHandler;
using Cli::Session::Status;
using Interface::EthPhyIntfConfigDir;
using Orv::Dir;
using Orv::Ptr;
using TreeDump::dump;

// Counts the copies it serves and copies ordinarily.
class CountingHandler : public EntityCopyHandler {
 public:
  CountingHandler() : EntityCopyHandler("counting") {}
  bool handleEntity(const Ptr<EntityCopy>& ec, const Ptr<Orv::Entity>& dest,
                    const Ptr<const Orv::Entity>& src, const Orv::String8& path) override {
    // Counted before the base class copies, so a copy that throws is counted too.
    ++calls;
    lastPath = path.stringValue();
    return EntityCopyHandler::handleEntity(ec, dest, src, path);
  }
  int calls = 0;
  std::string lastPath;
};

// A database directory "/Sysdb/slice" with one slice, and a session on it under "/cli".
class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    // The database is entered under Sysdb before the session is built, so its full name is already
    // "/Sysdb/slice", the path the tests expect.
    sysdb->entityPtrIs("slice", database);
    Ptr<EthPhyIntfConfigDir> lc = new EthPhyIntfConfigDir("Linecard3");
    database->entityPtrIs("Linecard3", lc);
    // 9000 differs from the default MTU of 1500, so a copy that lost the value would show in the
    // dump.
    lc->intfConfigIs("Ethernet3/1")->mtuIs(9000);
    session = new ConfigSession(database, cli, table);
  }
  Ptr<EthPhyIntfConfigDir> slice(const Ptr<Dir>& d) {
    return d->entityRef<EthPhyIntfConfigDir>("Linecard3");
  }

  Ptr<Dir> sysdb = new Dir("Sysdb");
  Ptr<Dir> database = new Dir("slice");
  Ptr<Dir> cli = new Dir("cli");
  Ptr<EntityCopyCustomHandlerTable> table = new EntityCopyCustomHandlerTable;
  Ptr<ConfigSession> session;
};

TEST_F(Session, BeginCopiesTheDatabaseIntoTheWorkingAndTheAncestorCopy) {
  EXPECT_EQ(session->path(), Orv::String8("/Sysdb/slice"));
  EXPECT_TRUE(session->begin());
  ASSERT_TRUE(session->isOpen());
  EXPECT_EQ(session->status()->state(), Status::State::open);
  EXPECT_EQ(session->sessionDir()->fullName(), Orv::String8("/cli/session/slice"));
  EXPECT_EQ(session->ancestorDir()->fullName(), Orv::String8("/cli/session/ancestorDir/slice"));
  EXPECT_EQ(dump(*session->sessionDir()), dump(*database));
  EXPECT_EQ(dump(*session->ancestorDir()), dump(*database));
  // Equal dumps alone would also pass if the session had linked the database's own slice; the
  // pointers must differ.
  EXPECT_NE(slice(session->sessionDir()), slice(database));
}

TEST_F(Session, EditsReachTheDatabaseOnlyOnCommit) {
  session->begin();
  slice(session->sessionDir())->intfConfigIs("Ethernet3/1")->descriptionIs("uplink");
  slice(session->sessionDir())->intfConfigIs("Ethernet3/2");
  // The working copy now holds Ethernet3/1 and Ethernet3/2, but the database still has just the
  // first.
  EXPECT_EQ(slice(database)->intfConfigCount(), 1u);
  // Taken before the commit, because closing removes the session's directory from the cli tree.
  const std::string edited = dump(*session->sessionDir());

  EXPECT_TRUE(session->commit());
  EXPECT_EQ(dump(*database), edited);
  EXPECT_FALSE(session->isOpen());
  EXPECT_EQ(session->status()->state(), Status::State::committed);
  EXPECT_FALSE(cli->entityPtr("session"));

  // A closed session can be begun again. With nothing edited, commit finds no change to make and
  // answers false.
  session->begin();
  EXPECT_FALSE(session->commit()) << "nothing edited";
}

TEST_F(Session, AbortAndRevertDropTheEdits) {
  const std::string before = dump(*database);
  session->begin();
  slice(session->sessionDir())->intfConfigDel("Ethernet3/1");
  EXPECT_TRUE(session->revert());
  EXPECT_EQ(dump(*session->sessionDir()), before);
  // The first revert already made the working copy equal to its starting content, so a second has
  // nothing to undo and answers false.
  EXPECT_FALSE(session->revert());

  // Deleted again because the revert brought the interface back; without this, abort would have no
  // edit to drop.
  slice(session->sessionDir())->intfConfigDel("Ethernet3/1");
  session->abort();
  EXPECT_EQ(session->status()->state(), Status::State::aborted);
  EXPECT_FALSE(cli->entityPtr("session"));
  EXPECT_EQ(dump(*database), before);
  session->abort();  // closed: nothing happens
}

TEST_F(Session, OperationsOutOfTurnRaise) {
  EXPECT_THROW(session->commit(), Orv::InternalException);
  EXPECT_THROW(session->revert(), Orv::InternalException);
  session->begin();
  EXPECT_THROW(session->begin(), Orv::InternalException);
  session->abort();

  // An entry of that name which the session did not make must stop begin, and the failed begin
  // must leave the session closed.
  cli->entityPtrIs("session", new Dir("session"));
  EXPECT_THROW(session->begin(), Orv::NameInUseException);
  EXPECT_FALSE(session->isOpen());
}

TEST_F(Session, HandlerOfTheDatabaseServesTheSessionCopiesWhileOpen) {
  Ptr<CountingHandler> h = new CountingHandler;
  // Registered for the database alone; the session has to extend it to its own two copies while it
  // is open.
  table->entityHandlerIs(database, h);
  session->begin();
  EXPECT_EQ(h->calls, 2) << "ancestor and working copy";
  EXPECT_EQ(table->entityHandler(session->sessionDir().get()), h);
  EXPECT_EQ(table->entityHandler(session->ancestorDir().get()), h);
  session->revert();
  EXPECT_EQ(h->calls, 3);
  // Commit goes through the handler even though nothing was edited: two copies at begin, one at
  // revert and one here make 4.
  session->commit();
  EXPECT_EQ(h->calls, 4);
  EXPECT_EQ(h->lastPath, "/Sysdb/slice");
  EXPECT_EQ(table->entityHandlerCount(), 1u) << "the session's registrations are gone";
}

TEST_F(Session, ClosingOnDestructionLeavesNothingBehind) {
  session->begin();
  // This extra reference outlives the session, so the count below shows whether the tree, the
  // table or the session still holds the directory.
  Ptr<Dir> working = session->sessionDir();
  // Drops the fixture's reference while the session is still open, so destruction has to do the
  // closing.
  session = nullptr;
  EXPECT_FALSE(cli->entityPtr("session"));
  EXPECT_EQ(table->entityHandlerCount(), 0u);
  EXPECT_EQ(working->references(), 1u) << "only this test holds the old working copy";
}

}  // namespace
