// The server's streaming mounts against the real binary: a reader's mirrors
// of the system-wide directories get the full state, then every change (link
// flaps, a slice leaving and coming back, requests) and match the server's
// own view; a publisher writes its statuses' values through its read-write
// mount and hears its config; and the mounts and writes the server refuses,
// each closing only the connection that sent it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Interface/Interface.h"
#include "Orv/NboAttrLog.h"
#include "tools/server/Client.h"
#include "tools/server/ServerProcess.h"
#include "tools/server/View.h"

namespace {

using namespace KorvoServer;
using KorvoServer::ClientError;
using KorvoServerTest::Clock;
using KorvoServerTest::ServerProcess;
using std::chrono::milliseconds;

// The system-wide directories: their text forms are all/status and all/config, the names under
// which a client's synced() and mounted() look them up.
const MountPath kAllStatus{MountDir::status, ""};
const MountPath kAllConfig{MountDir::config, ""};
// The directory of a single slice: with MountDir::status and Linecard3 its text form is
// slice/Linecard3/status.
MountPath sliceDir(MountDir d, const std::string& slice) { return {d, slice}; }

// One viewLine per row, in the order given, so two views compare equal only if their rows print
// the same in the same order, and a mismatch can be shown as plain text.
std::string text(const std::vector<ViewRow>& rows) {
  std::string s;
  for (const auto& r : rows) s += viewLine(r, false) + "\n";
  return s;
}

// A reader with both system-wide directories mounted, its view read from its mirrors.
struct Reader {
  // Owns the mirrors that rows() reads. rows() does not pump, so a test must pump or sync this
  // client before it expects newer values.
  Client c;
  // Returns once both directories are synced, so a test may read rows() at once. The checks are
  // EXPECTs because a gtest ASSERT cannot be used in a constructor; after a failure or the timeout
  // the test still goes on with whatever the mirrors hold.
  explicit Reader(const std::string& socket) : c(socket) {
    EXPECT_EQ(c.hello({Role::reader, "mirror"}).code, ReplyCode::accepted);
    EXPECT_EQ(c.mount({kAllStatus, false}).text, "mounted all/status");
    EXPECT_EQ(c.mount({kAllConfig, false}).text, "mounted all/config");
    // Bounded generously: a sanitized server takes seconds for a large state.
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (!(c.synced("all/status") && c.synced("all/config")) && Clock::now() < until)
      c.pump(milliseconds(50));
    EXPECT_TRUE(c.synced("all/status") && c.synced("all/config"));
  }
  // Builds the rows afresh from the mirrors at each call. A directory that is not mounted, or is
  // of another type, gives no rows instead of a null dereference.
  std::vector<ViewRow> rows() {
    const auto* s = dynamic_cast<Interface::AllEthPhyIntfStatusDir*>(c.mounted("all/status").get());
    const auto* g = dynamic_cast<Interface::AllEthPhyIntfConfigDir*>(c.mounted("all/config").get());
    if (!s || !g) return {};
    return viewRowsOf(*s, *g, "");
  }
};

// gtest makes a new fixture for each test, so each one starts its own server and no slice or
// request carries over from the test before.
class Mounts : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ServerProcess>();
    // A fatal failure in SetUp keeps gtest from running the test body, so no test tries to connect
    // to a server that did not come up.
    ASSERT_TRUE(server_->ready()) << server_->log();
  }
  // Connects and says hello. The caller owns the connection, and resetting the pointer is how the
  // tests make a slice or an agent leave. The check is an EXPECT, since an ASSERT needs a function
  // that returns void; a refused client is therefore still returned.
  std::unique_ptr<Client> client(const Hello& h) {
    auto c = std::make_unique<Client>(server_->socket());
    const Reply r = c->hello(h);
    EXPECT_EQ(r.code, ReplyCode::accepted) << r.text;
    return c;
  }
  // A slice with the given number of ports. The hello's last field stays 0 here; the counters
  // test, which needs another value there, spells out its own hello.
  std::unique_ptr<Client> publisher(const std::string& slice, std::uint32_t ports) {
    return client({Role::slicePublisher, slice, ports, 0});
  }
  // The server's own view, through a fresh connection's paged view.
  std::vector<ViewRow> serverView() {
    // A local client, so the probe's connection goes away on return and repeated calls do not pile
    // up connections.
    Client c(server_->socket());
    c.hello({Role::reader, "probe"});
    return c.view();
  }
  // Pumps the reader until its mirrors show the server's view (bounded).
  ::testing::AssertionResult converges(Reader& r) {
    // The deadline is looked at only after a whole round, so at least one comparison is made, and
    // a slow round may end past the 5 seconds.
    const auto until = Clock::now() + std::chrono::seconds(5);
    std::string want, got;
    do {
      // Pumps before asking for the server's view, so the mirrors may lag behind it by whatever
      // changed in between. That costs another round, not a failure: both sides are fetched again
      // each time.
      r.c.pump(milliseconds(20));
      want = text(serverView());
      got = text(r.rows());
      if (want == got) return ::testing::AssertionSuccess();
    } while (Clock::now() < until);
    // Shows both texts of the last round, the mirrors' first.
    return ::testing::AssertionFailure() << "the reader holds\n" << got << "the server\n" << want;
  }
  // Outlives the clients a test creates: they are locals of the test body, which ends before the
  // fixture is destroyed.
  std::unique_ptr<ServerProcess> server_;
};

// Walks one reader through the changes in turn, and the later steps build on the earlier ones: row
// indexes count Linecard3's four ports first, then Linecard4's. Index 1 is thus Ethernet3/2, index
// 3 is Ethernet3/4, and index 6, once Linecard4 has three ports, is Ethernet4/3.
TEST_F(Mounts, ReaderGetsTheFullStateThenEveryChange) {
  auto lc3 = publisher("Linecard3", 4);
  auto lc4 = publisher("Linecard4", 2);
  Reader reader(server_->socket());
  // 4 + 2 ports. No pump is needed first, as the Reader's constructor has waited for both
  // directories to sync.
  EXPECT_EQ(reader.rows().size(), 6u);
  EXPECT_TRUE(converges(reader));

  // Link flaps through the publisher's read-write mount: the reader gets
  // what holds once the server settles, however often it flapped before.
  ASSERT_EQ(lc3->mount({sliceDir(MountDir::status, "Linecard3"), true}).code, ReplyCode::accepted);
  // Reads what the mount sends, since flap() looks the port's status up in this mirror.
  lc3->pump(milliseconds(20));
  // A plain pointer into lc3's mirror, which flap() and the speed change below go on using, so lc3
  // has to stay connected until they are done.
  auto* dir =
      dynamic_cast<Interface::EthPhyIntfStatusDir*>(lc3->mounted("slice/Linecard3/status").get());
  ASSERT_TRUE(dir);
  // Sets the value in the publisher's own mirror, then names the entity and the attribute to the
  // client so that the change goes out. The ASSERT leaves only the lambda; the test itself carries
  // on after a missing interface.
  const auto flap = [&](const char* intf, bool up) {
    auto* st = dir->intfStatus(Pomix::IntfId(intf)).get();
    ASSERT_TRUE(st) << intf;
    st->linkUpIs(up);
    lc3->valueChanged(st, Interface::EthPhyIntfStatus::linkUpAttrId);
  };
  flap("Ethernet3/2", true);
  // The write has no reply of its own. The sync's reply provides one: accepted here, while a
  // refused write would show up as a closing reply or an error.
  EXPECT_EQ(lc3->sync().code, ReplyCode::accepted) << server_->log();
  // Sent as the server settled the write: before anything the reader asks next.
  EXPECT_EQ(reader.c.sync().code, ReplyCode::accepted);
  // Read without a pump: the reader's sync alone must have brought the change into the mirrors.
  ASSERT_EQ(reader.rows().size(), 6u);
  EXPECT_EQ(reader.rows()[1].link, Link::up);
  EXPECT_TRUE(converges(reader));
  // Goes up, down, up, down, up for i = 0 to 4, so Ethernet3/4 ends up while Ethernet3/2 ends
  // down. The intermediate states may or may not reach the reader; only the last ones are checked.
  for (int i = 0; i < 5; ++i) flap("Ethernet3/4", i % 2 == 0);
  flap("Ethernet3/2", false);
  EXPECT_EQ(lc3->sync().code, ReplyCode::accepted);
  EXPECT_TRUE(converges(reader));
  // One copy for the checks below, so that they all look at the same state.
  const auto rows = reader.rows();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[1].link, Link::down);
  EXPECT_EQ(rows[3].link, Link::up);
  // Another status value, the rate the link runs at.
  auto* st = dir->intfStatus(Pomix::IntfId("Ethernet3/4")).get();
  // Unlike the flaps, this is followed in the mirror's status entity itself instead of in the
  // view's rows.
  st->speedIs(25000);
  lc3->valueChanged(st, Interface::EthPhyIntfStatus::speedAttrId);
  EXPECT_EQ(lc3->sync().code, ReplyCode::accepted);
  // Looks the entity up anew at each call and gives 0 while the mirror or the interface is
  // missing, so the loop below simply keeps waiting.
  const auto speedSeen = [&] {
    const auto* all =
        dynamic_cast<Interface::AllEthPhyIntfStatusDir*>(reader.c.mounted("all/status").get());
    const auto s = all ? all->intfStatus(Pomix::IntfId("Ethernet3/4")) : nullptr;
    return s ? s->speed() : 0u;
  };
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (speedSeen() != 25000u && Clock::now() < until) reader.c.pump(milliseconds(20));
  EXPECT_EQ(speedSeen(), 25000u);

  // A slice departs, and arrives again with another size.
  lc4.reset();
  // Convergence shows only that the two sides agree; the count after it shows that the departed
  // slice's 2 rows are really gone, 6 - 2 = 4.
  EXPECT_TRUE(converges(reader));
  EXPECT_EQ(reader.rows().size(), 4u);
  // The same slice name with 3 ports instead of 2, which makes 4 + 3 = 7 rows.
  lc4 = publisher("Linecard4", 3);
  EXPECT_TRUE(converges(reader));
  EXPECT_EQ(reader.rows().size(), 7u);

  // Requests: held through the interim message and through a mount, and
  // withdrawn with their agent.
  auto cli = client({Role::requestAgent, "Cli"});
  // This agent asks with a request message, while Lldp below writes its request through a
  // read-write mount. Both have to end up as requestors in the same view.
  EXPECT_EQ(cli->request({"Ethernet3/1", RequestAction::yes}).code, ReplyCode::accepted);
  auto lldp = client({Role::requestAgent, "Lldp"});
  ASSERT_EQ(lldp->mount({sliceDir(MountDir::config, "Linecard4"), true}).code, ReplyCode::accepted);
  lldp->pump(milliseconds(20));
  auto* configs =
      dynamic_cast<Interface::EthPhyIntfConfigDir*>(lldp->mounted("slice/Linecard4/config").get());
  ASSERT_TRUE(configs);
  // The entry's key is the interface and the requesting agent. The name must be the one given in
  // the hello, or the server closes the connection, as the hostile cases below show.
  configs->intfConfigRequestIs({Pomix::IntfId("Ethernet4/3"), "Lldp"}, true);
  // An added entry is sent with sendChanges, where the value writes above used valueChanged. It
  // has to come before the sync, whose reply is to cover it.
  lldp->sendChanges();
  EXPECT_EQ(lldp->sync().code, ReplyCode::accepted) << server_->log();
  EXPECT_TRUE(converges(reader));
  const auto held = reader.rows();
  ASSERT_EQ(held.size(), 7u);
  // Korvo is among the requestors though no client here asked under that name; the agents' names
  // come on top of it, in alphabetical order.
  EXPECT_EQ(held[0].requestors, (std::vector<std::string>{"Cli", "Korvo"}));
  EXPECT_EQ(held[6].requestors, (std::vector<std::string>{"Korvo", "Lldp"}));
  cli.reset();
  lldp.reset();
  EXPECT_TRUE(converges(reader));
  // Korvo's own request outlasts the agents'. Only Lldp's port is looked at by name; that Cli's
  // request is gone from the mirrors as well rests on the convergence before.
  EXPECT_EQ(reader.rows()[6].requestors, (std::vector<std::string>{"Korvo"}));
}

TEST_F(Mounts, SyncedComesAfterAFullStateLargerThanTheOutput) {
  // Two full cards' statuses and configs are more than the server's output
  // holds at once: the rest follows as flow-outs, and synced after them.
  auto lc3 = publisher("Linecard3", kMaxPorts);
  auto lc4 = publisher("Linecard4", kMaxPorts);
  Reader reader(server_->socket());
  // Taken straight after the constructor, with no further pump: had synced come before the last
  // entries, rows would be missing here.
  const auto rows = reader.rows();
  const auto want = serverView();
  EXPECT_EQ(rows.size(), 2 * kMaxPorts);
  // Counts the equal rows at the front, so a failure prints just the first pair that differs and
  // not thousands of lines. The loop stops at the shorter side: a mirror that is too short fails
  // against want.size(), one that is too long fails the size check above.
  std::size_t same = 0;
  while (same < rows.size() && same < want.size() && rows[same] == want[same]) ++same;
  EXPECT_EQ(same, want.size()) << "first difference: "
                               << (same < rows.size() ? viewLine(rows[same], false) : "(none)")
                               << " for "
                               << (same < want.size() ? viewLine(want[same], false) : "");
}

TEST_F(Mounts, AReaderMirrorsAChassisPastTheLogsDefaultBudget) {
  // 6 cards of 1,024 ports: their statuses, configs and requestors are more
  // entries than a connection's default budget.
  std::vector<std::unique_ptr<Client>> cards;
  // Slots 3 to 8, six cards. The vector keeps the connections open, since a slice's rows leave
  // with its publisher.
  for (int slot = 3; slot < 9; ++slot)
    cards.push_back(publisher("Linecard" + std::to_string(slot), kMaxPorts));
  Reader reader(server_->socket());
  // 6 * 1,024 = 6,144 rows. The count is enough to show that the mount went through to the end.
  EXPECT_EQ(reader.rows().size(), 6 * kMaxPorts);
}

TEST_F(Mounts, PublisherHearsTheConfigTheServerHandsItsSlice) {
  // The publisher here only listens: it mounts its own config read-only, the one mode the server
  // grants it for that directory.
  auto lc3 = publisher("Linecard3", 2);
  ASSERT_EQ(lc3->mount({sliceDir(MountDir::config, "Linecard3"), false}).code, ReplyCode::accepted);
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (!lc3->synced("slice/Linecard3/config") && Clock::now() < until)
    lc3->pump(milliseconds(20));
  auto* configs =
      dynamic_cast<Interface::EthPhyIntfConfigDir*>(lc3->mounted("slice/Linecard3/config").get());
  ASSERT_TRUE(configs);
  // Checked here because the lambda below dereferences this config without looking.
  ASSERT_TRUE(configs->intfConfig(Pomix::IntfId("Ethernet3/1")));
  const auto requestors = [&] {
    std::string s;
    // The collection maps a name to a flag, and only names whose flag is set count as requestors.
    // Each is followed by a space, so Korvo alone reads as "Korvo ".
    for (const auto& [name, v] : configs->intfConfig(Pomix::IntfId("Ethernet3/1"))->requestors())
      if (v) s += name.stringValue() + " ";
    return s;
  };
  EXPECT_EQ(requestors(), "Korvo ");
  // Another agent's request changes the config's requestors, a value of the
  // config that no hook announces.
  auto cli = client({Role::requestAgent, "Cli"});
  EXPECT_EQ(cli->request({"Ethernet3/1", RequestAction::yes}).code, ReplyCode::accepted);
  const auto later = Clock::now() + std::chrono::seconds(5);
  // Takes the two names in either order, as the text follows the collection's own order.
  while (requestors() != "Cli Korvo " && requestors() != "Korvo Cli " && Clock::now() < later)
    lc3->pump(milliseconds(20));
  EXPECT_NE(requestors().find("Cli"), std::string::npos) << requestors();
}

// A slice's configs stay while it is away, and its arrival changes their
// requestors, values no hook announces: a reader still gets them, though a
// hello makes the server compare only what that hello may change.
TEST_F(Mounts, AReaderGetsTheConfigValuesASliceArrivingAgainChanges) {
  // Connected before any slice says hello, so whatever the mirrors come to hold of the slices
  // reaches them as changes, not as part of the first full state.
  Reader reader(server_->socket());
  auto cli = client({Role::requestAgent, "Cli"});
  // The first round creates the entities; the second meets the config that Cli's request kept, and
  // there the slice's arrival changes only values.
  for (int round = 0; round < 2; ++round) {
    auto lc3 = publisher("Linecard3", 2);
    auto lc4 = publisher("Linecard4", 1);
    // Once is enough: cli stays connected through both rounds, and a request lasts as long as its
    // agent. It also needs Linecard3 present, which names the interface.
    if (round == 0) {
      EXPECT_EQ(cli->request({"Ethernet3/1", RequestAction::yes}).code, ReplyCode::accepted);
    }
    EXPECT_TRUE(converges(reader)) << "round " << round << ", both slices present";
    // Linecard3 leaves while Linecard4 is still there; Linecard4 goes at the end of the round's
    // scope, just before the next round's hellos or the final check.
    lc3.reset();
    EXPECT_TRUE(converges(reader)) << "round " << round << ", Linecard3 away";
  }
  EXPECT_TRUE(converges(reader)) << "Linecard4 gone too";
}

// A value set by a message the server compares everything after, right
// after the hello that made its entity, before any other comparison.
TEST_F(Mounts, AReaderGetsALinkSetRightAfterItsSlicesHello) {
  Reader reader(server_->socket());
  // lc3 is destroyed at the end of each round, so every round starts with a new hello for the
  // slice.
  for (int round = 0; round < 3; ++round) {
    auto lc3 = publisher("Linecard3", 2);
    // Must follow the hello directly. A sync or a look at the server's view in between could bring
    // about a comparison of its own, and the test would no longer cover this order.
    EXPECT_EQ(lc3->sliceStatus({"Ethernet3/2", true}).code, ReplyCode::accepted);
    EXPECT_TRUE(converges(reader)) << "round " << round;
  }
}

// Raw frames for what the client class does not send.
std::vector<std::uint8_t> framed(const std::function<void(Log::Out&)>& write) {
  Orv::Ptr<Log::Out> out = new Log::Out;
  write(*out);
  const auto p = out->pending();
  return {p.begin(), p.end()};
}

// What the server says as it closes c, after act: the reply to act, or the
// refusal that a pump meets.
std::string closingText(Client& c, const std::function<Reply(Client&)>& act) {
  try {
    const Reply r = act(c);
    if (r.code == ReplyCode::closing) return r.text;
    if (r.code == ReplyCode::refused) return "refused only: " + r.text;
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < until) c.pump(milliseconds(20));
    return "not closed";
  } catch (const ClientError& e) {
    // Catches an error thrown by act itself as well as one from the pumps, so it does not matter
    // at which call the client notices the close.
    return e.what();
  }
}

// A mount sends its directory's entities whole; a slice's hello read in the
// same turn then changes their requestors (no write touched them, and the
// request just before made this turn's comparison a partial one). The
// reader must still get the requestors as they are now.
TEST_F(Mounts, AReaderGetsValuesChangedLaterInTheTurnItsMountSentThem) {
  auto cli = client({Role::requestAgent, "Cli"});
  {
    // Cli's request keeps Ethernet3/1's config while the slice is away.
    auto away = publisher("Linecard3", 2);
    EXPECT_EQ(cli->request({"Ethernet3/1", RequestAction::yes}).code, ReplyCode::accepted);
  }
  Client reader(server_->socket());
  ASSERT_EQ(reader.hello({Role::reader, "mirror"}).code, ReplyCode::accepted);
  // Mounted beforehand, so that of the reader's mounts only the config one falls into the turn
  // under test.
  ASSERT_EQ(reader.mount({kAllStatus, false}).code, ReplyCode::accepted);
  // Connects while the server still runs; only the hello's bytes are left to send once it is
  // stopped.
  Client lc3(server_->socket());
  const auto hello = framed([](Log::Out& o) {
    writeHello(o, {Role::slicePublisher, "Linecard3", 2, 0});
  });
  EXPECT_EQ(cli->request({"Ethernet3/2", RequestAction::yes}).code, ReplyCode::accepted);
  // A stopped server reads nothing, so the hello and the mount wait in their sockets and can be
  // read in one turn when it continues.
  server_->signal(SIGSTOP);
  // Sends without waiting for the reply, which is fetched further down once the server runs again.
  lc3.sendRaw(hello);
  // mount() waits for its reply, which a stopped server cannot give. On the main thread it would
  // block before SIGCONT is ever sent. The reader belongs to this thread until the join.
  std::thread mounting([&] {
    EXPECT_EQ(reader.mount({kAllConfig, false}).code, ReplyCode::accepted);
  });
  // Gives the thread time to get its mount message out before the server wakes up.
  std::this_thread::sleep_for(milliseconds(50));
  server_->signal(SIGCONT);
  mounting.join();
  EXPECT_EQ(lc3.reply().code, ReplyCode::accepted);
  const auto requestors = [&] {
    const auto* g =
        dynamic_cast<Interface::AllEthPhyIntfConfigDir*>(reader.mounted("all/config").get());
    const auto c = g ? g->intfConfig(Pomix::IntfId("Ethernet3/1")) : nullptr;
    std::string s;
    if (c)
      for (const auto& [name, v] : c->requestors())
        if (v) s += name.stringValue() + " ";
    return s;
  };
  // Past a few full comparisons.
  const auto until = Clock::now() + std::chrono::seconds(2);
  // Cli alone is what the config held while the slice was away; Korvo must join it through the
  // hello. Staying at "Cli " would mean the mirror kept what the mount first sent.
  while (requestors() != "Cli Korvo " && Clock::now() < until) {
    reader.pump(milliseconds(20));
    // Called for its effect, not its result: each call is a new hello and view, which gives the
    // server further turns in which to compare.
    serverView();
  }
  EXPECT_EQ(requestors(), "Cli Korvo ");
}

// Each case opens its own connection with a hello the server accepts, so what closes it is the act
// alone. A reader and a publisher stay connected throughout to show that the others are not
// touched.
TEST_F(Mounts, HostileMountsAndWritesCloseOnlyTheirConnection) {
  auto lc3 = publisher("Linecard3", 4);
  Reader reader(server_->socket());
  ASSERT_TRUE(converges(reader));
  // The state each case must leave behind. It holds Linecard3 only, so the Linecard5 of a closed
  // publisher has to be gone again too.
  const std::string before = text(serverView());
  // Mounted and synced, then the mirror of path (a client's own directory).
  const auto mounted = [](Client& c, const MountPath& path, bool rw) -> Orv::Entity* {
    if (c.mount({path, rw}).code != ReplyCode::accepted) return nullptr;
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (!c.synced(mountPathText(path)) && Clock::now() < until) c.pump(milliseconds(20));
    return c.mounted(mountPathText(path)).get();
  };
  // Captures by copy, since the returned function runs long after path and rw have gone out of
  // scope.
  const auto mountOf = [](MountPath path, bool rw) {
    return [=](Client& c) { return c.mount({path, rw}); };
  };
  const struct Case {
    const char* what;
    Hello hello;
    std::function<Reply(Client&)> act;
    const char* text;
  } cases[] = {
      {"a reader that writes a status through its read-only mount",
       {Role::reader, "bad"},
       [&](Client& c) {
         // The cast of a null result is null again, so a refused mount is caught by the check
         // below. The accepted reply returned then makes closingText pump and end with "not
         // closed".
         auto* all =
             dynamic_cast<Interface::AllEthPhyIntfStatusDir*>(mounted(c, kAllStatus, false));
         if (!all) return Reply{ReplyCode::accepted, "no mirror"};
         auto* st = all->intfStatus(Pomix::IntfId("Ethernet3/1")).get();
         // The client's own mirror takes the write; it is the server that must turn it down when
         // the message arrives.
         st->linkUpIs(true);
         c.valueChanged(st, Interface::EthPhyIntfStatus::linkUpAttrId);
         return c.sync();
       },
       "which the connection mounted read-only"},
      {"a reader that mounts a system-wide directory read-write",
       {Role::reader, "bad"},
       mountOf(kAllConfig, true),
       "nobody writes the system-wide directory all/config"},
      {"a reader that mounts a slice's directory",
       {Role::reader, "bad"},
       mountOf(sliceDir(MountDir::status, "Linecard3"), false),
       "a reader mounts only the system-wide directories"},
      {"a publisher that mounts another slice's status",
       {Role::slicePublisher, "Linecard5", 2, 0},
       mountOf(sliceDir(MountDir::status, "Linecard3"), true),
       "mounts only its own slice's directories, not slice/Linecard3/status"},
      {"a publisher that mounts the system-wide statuses",
       {Role::slicePublisher, "Linecard5", 2, 0},
       mountOf(kAllStatus, false),
       "mounts only its own slice's directories, not all/status"},
      {"a publisher that mounts its config read-write",
       {Role::slicePublisher, "Linecard5", 2, 0},
       mountOf(sliceDir(MountDir::config, "Linecard5"), true),
       "mounts its config read-only"},
      {"a publisher that writes an entity it was never sent (another slice's)",
       {Role::slicePublisher, "Linecard5", 2, 0},
       [&](Client& c) {
         // Mounted so that the connection stands as a proper publisher's would; the mirror itself
         // is not used. The message is written by hand because it names an id that no entity of
         // this mirror has to offer.
         mounted(c, sliceDir(MountDir::status, "Linecard5"), true);
         c.sendRaw(framed([](Log::Out& o) {
           o.msgBegin({9998, Interface::EthPhyIntfStatus::linkUpAttrId});
           o.string("true");
           o.msgEnd();
         }));
         return c.sync();
       },
       "unknown entity id 9998"},
      {"a publisher that writes a speed that is no Ethernet rate",
       {Role::slicePublisher, "Linecard5", 2, 0},
       [&](Client& c) {
         auto* d = dynamic_cast<Interface::EthPhyIntfStatusDir*>(
             mounted(c, sliceDir(MountDir::status, "Linecard5"), true));
         if (!d) return Reply{ReplyCode::accepted, "no mirror"};
         // The id under which the connection knows this status, so that the message is right in
         // everything but its value.
         const std::uint64_t id = c.entityId(d->intfStatus(Pomix::IntfId("Ethernet5/1")).get());
         c.sendRaw(framed([&](Log::Out& o) {
           o.msgBegin({id, Interface::EthPhyIntfStatus::speedAttrId});
           o.string("12345");
           o.msgEnd();
         }));
         return c.sync();
       },
       "\"12345\" is no value of speed"},
      {"a publisher that adds an interface its hello did not name",
       {Role::slicePublisher, "Linecard5", 2, 0},
       [&](Client& c) {
         auto* d = dynamic_cast<Interface::EthPhyIntfStatusDir*>(
             mounted(c, sliceDir(MountDir::status, "Linecard5"), true));
         if (!d) return Reply{ReplyCode::accepted, "no mirror"};
         // The hello named 2 ports, so Ethernet5/9 does not exist yet and this adds an entity to
         // the mirror, which sendChanges then tries to announce.
         d->intfStatusIs(Pomix::IntfId("Ethernet5/9"));
         c.sendChanges();
         return c.sync();
       },
       "a client announces no entities"},
      {"a request agent that writes under Korvo",
       {Role::requestAgent, "Lldp"},
       [&](Client& c) {
         auto* d = dynamic_cast<Interface::EthPhyIntfConfigDir*>(
             mounted(c, sliceDir(MountDir::config, "Linecard3"), true));
         if (!d) return Reply{ReplyCode::accepted, "no mirror"};
         // Tries to withdraw Korvo's request, not to add one: the name alone decides, whatever the
         // flag.
         d->intfConfigRequestIs({Pomix::IntfId("Ethernet3/2"), "Korvo"}, false);
         c.sendChanges();
         return c.sync();
       },
       "a request under Korvo"},
      {"a request agent that writes its own request through a read-only mount",
       {Role::requestAgent, "Lldp"},
       [&](Client& c) {
         auto* d = dynamic_cast<Interface::EthPhyIntfConfigDir*>(
             mounted(c, sliceDir(MountDir::config, "Linecard3"), false));
         if (!d) return Reply{ReplyCode::accepted, "no mirror"};
         // The entry is one this agent may make, under its own name; only the mode of the mount
         // stands against it.
         d->intfConfigRequestIs({Pomix::IntfId("Ethernet3/2"), "Lldp"}, true);
         c.sendChanges();
         return c.sync();
       },
       "which the connection mounted read-only"},
      {"a request agent that writes under another agent's name",
       {Role::requestAgent, "Lldp"},
       [&](Client& c) {
         auto* d = dynamic_cast<Interface::EthPhyIntfConfigDir*>(
             mounted(c, sliceDir(MountDir::config, "Linecard3"), true));
         if (!d) return Reply{ReplyCode::accepted, "no mirror"};
         d->intfConfigRequestIs({Pomix::IntfId("Ethernet3/2"), "Cli"}, true);
         c.sendChanges();
         return c.sync();
       },
       "a request under Cli, not its own name Lldp"},
      {"a request agent that writes a config's value",
       {Role::requestAgent, "Lldp"},
       [&](Client& c) {
         auto* d = dynamic_cast<Interface::EthPhyIntfConfigDir*>(
             mounted(c, sliceDir(MountDir::config, "Linecard3"), true));
         if (!d) return Reply{ReplyCode::accepted, "no mirror"};
         auto* cfg = d->intfConfig(Pomix::IntfId("Ethernet3/1")).get();
         // A read-write mount of a config directory opens its request entries to the agent, not
         // the values of the configs, so setting the mtu is refused.
         cfg->mtuIs(1400);
         c.valueChanged(cfg, 4);
         return c.sync();
       },
       "which takes only intfConfigRequest entries"},
      {"a mount of an unknown directory",
       {Role::reader, "bad"},
       [](Client& c) {
         c.sendRaw(framed([](Log::Out& o) {
           // A mount message by hand: the path as a string, then the mode as a 32-bit word.
           // sendRaw does not wait, so the answer is read with reply().
           o.msgBegin({Log::kRuntimeEntityId, kMountAttrId, Log::flagData, 0, 0, 0});
           o.string("slice/Linecard3/secrets");
           o.word32(0);
           o.msgEnd();
         }));
         return c.reply();
       },
       "no directory 'slice/Linecard3/secrets' to mount"},
      {"a mount of a path that is no directory",
       {Role::reader, "bad"},
       [](Client& c) {
         c.sendRaw(framed([](Log::Out& o) {
           o.msgBegin({Log::kRuntimeEntityId, kMountAttrId, Log::flagData, 0, 0, 0});
           o.string("/etc/passwd");
           o.word32(0);
           o.msgEnd();
         }));
         return c.reply();
       },
       "no directory '/etc/passwd' to mount"},
      {"a mount in an unknown mode",
       {Role::reader, "bad"},
       [](Client& c) {
         c.sendRaw(framed([](Log::Out& o) {
           // The path is a valid one, which leaves the mode as the only reason to refuse.
           o.msgBegin({Log::kRuntimeEntityId, kMountAttrId, Log::flagData, 0, 0, 0});
           o.string("all/status");
           o.word32(7);
           o.msgEnd();
         }));
         return c.reply();
       },
       "unknown mount mode 7"},
  };
  for (const Case& k : cases) {
    // Adds the case's description to any failure in this round, as the checks are the same lines
    // for all cases.
    SCOPED_TRACE(k.what);
    Client bad(server_->socket());
    ASSERT_EQ(bad.hello(k.hello).code, ReplyCode::accepted);
    const std::string said = closingText(bad, k.act);
    // Only a part of the message is compared, so the server may put more around it.
    EXPECT_NE(said.find(k.text), std::string::npos) << said;
    EXPECT_TRUE(bad.closedByServer());
    // Compared once, without retrying: by the time the client has seen the close, the server's
    // view must already be back to what it was.
    EXPECT_EQ(text(serverView()), before);
    EXPECT_TRUE(converges(reader));
  }
  // The publisher that stayed still writes, and the reader still follows.
  EXPECT_EQ(lc3->sliceStatus({"Ethernet3/3", true}).code, ReplyCode::accepted);
  EXPECT_TRUE(converges(reader));
  // Index 2 is Ethernet3/3, the third of Linecard3's four ports.
  EXPECT_EQ(reader.rows()[2].link, Link::up);
}

TEST_F(Mounts, SlicePublishesItsStatusAndPrintsItsConfig) {
  // Runs the slice program itself instead of a Client in the test, driven by commands and judged
  // by what it prints.
  KorvoServerTest::ClientProcess slice(
      KORVO_SLICE_EXE, {"--slice", "Linecard3", "--ports", "2", "--socket", server_->socket()});
  // Waits for the config of the last of the two ports, so the slice is connected and has heard
  // from the server before any command is sent.
  ASSERT_TRUE(slice.said("config Ethernet3/2 adminEnabled=true")) << slice.output();
  Reader reader(server_->socket());
  slice.send("link up 2");
  slice.send("speed 2 40000");
  // Not an Ethernet rate. The program has to turn it down itself: had it reached the server, the
  // connection would be closed, as in the hostile cases.
  slice.send("speed 2 12345");
  ASSERT_TRUE(slice.said("Ethernet3/2 speed 40000")) << slice.output();
  EXPECT_TRUE(slice.said("not an Ethernet rate in Mbit/s: 12345")) << slice.output();
  EXPECT_TRUE(converges(reader));
  const auto* all =
      dynamic_cast<Interface::AllEthPhyIntfStatusDir*>(reader.c.mounted("all/status").get());
  ASSERT_TRUE(all);
  const auto st = all->intfStatus(Pomix::IntfId("Ethernet3/2"));
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->linkUp());
  // Still the 40000 from before, so the rejected rate changed nothing.
  EXPECT_EQ(st->speed(), 40000u);
  // The config the server hands the slice changes: another agent holds it too.
  auto cli = client({Role::requestAgent, "Cli"});
  EXPECT_EQ(cli->request({"Ethernet3/2", RequestAction::yes}).code, ReplyCode::accepted);
  EXPECT_TRUE(slice.said("Cli")) << slice.output();
  // find gives the place of the expected line, rfind that of the last line for Ethernet3/1. Cli
  // asked for Ethernet3/2 only, so a later line for Ethernet3/1 would be a needless reprint, and
  // it would move rfind past find.
  EXPECT_EQ(
      slice.output().find("config Ethernet3/1 adminEnabled=true description= speed=0 mtu=1500 "
                          "loopbackMode=none requestors=Korvo\n"),
      slice.output().rfind("config Ethernet3/1 "))
      << "an unchanged config printed again:\n"
      << slice.output();
}

TEST_F(Mounts, PublisherWritesItsCountersAndAReaderOfThePointersSeesThem) {
  auto lc3 = client({Role::slicePublisher, "Linecard3", 2, 2});
  Client reader(server_->socket());
  ASSERT_EQ(reader.hello({Role::reader, "counters"}).code, ReplyCode::accepted);
  ASSERT_EQ(reader.mount({{MountDir::counters, ""}, false}).code, ReplyCode::accepted);
  ASSERT_EQ(lc3->mount({sliceDir(MountDir::counters, "Linecard3"), true}).code,
            ReplyCode::accepted);
  const auto until = Clock::now() + std::chrono::seconds(5);
  // Both clients live on this thread and read only when pumped, so they take turns until each has
  // its directory.
  while (!(lc3->synced("slice/Linecard3/counters") && reader.synced("all/counters")) &&
         Clock::now() < until) {
    lc3->pump(milliseconds(10));
    reader.pump(milliseconds(10));
  }
  // The publisher's mirror and the reader's have different types: the publisher writes to the
  // counters' own directory, while the reader below finds the same counter through a directory of
  // pointers.
  auto* mine = dynamic_cast<Interface::AllEthIntfCounterDir*>(
      lc3->mounted("slice/Linecard3/counters").get());
  ASSERT_TRUE(mine);
  const auto dir = mine->intfCounterDir(Pomix::IntfId("Ethernet3/2"));
  ASSERT_TRUE(dir);
  auto* counter = dir->intfCounter("outOctets").get();
  ASSERT_TRUE(counter);
  counter->valueIs(123456789);
  lc3->valueChanged(counter, Interface::IntfCounter::valueAttrId);
  const Reply r = lc3->sync();
  EXPECT_EQ(r.code, ReplyCode::accepted) << r.text;
  // Follows the path from the directory to the interface to the counter, and gives 0 as long as
  // any part of it has not arrived.
  const auto seen = [&]() -> std::uint64_t {
    auto* all =
        dynamic_cast<Interface::AllEthIntfCounterPtrDir*>(reader.mounted("all/counters").get());
    const auto d = all ? all->intfCounterDir(Pomix::IntfId("Ethernet3/2")) : nullptr;
    const auto c = d ? d->intfCounter("outOctets") : nullptr;
    return c ? c->value() : 0;
  };
  const auto later = Clock::now() + std::chrono::seconds(5);
  while (seen() != 123456789u && Clock::now() < later) reader.pump(milliseconds(20));
  EXPECT_EQ(seen(), 123456789u);
}

TEST_F(Mounts, AMountOfADirectoryTheServerDoesNotHoldIsRefusedAndTheConnectionStays) {
  auto agent = client({Role::requestAgent, "Lldp"});
  const Reply r = agent->mount({sliceDir(MountDir::config, "Linecard7"), true});
  // Refused, not closing: unlike the hostile mounts, a request for a slice that is not there is an
  // ordinary one, and the agent can go on.
  EXPECT_EQ(r.code, ReplyCode::refused) << r.text;
  EXPECT_EQ(r.text, "the server holds no slice/Linecard7/config (yet)");
  // The same connection mounts another directory, which proves that it is still open. A second
  // mount of that path is then answered by text and does not mount it twice.
  EXPECT_EQ(agent->mount({kAllConfig, false}).code, ReplyCode::accepted);
  EXPECT_EQ(agent->mount({kAllConfig, false}).text, "all/config is mounted already");
}

}  // namespace
