// korvo-session against the built korvo-server and slice processes: a
// session's steps print what korvo-sim prints, a commit reaches the server
// whole; two sessions at once (the first commit wins); refused commits that
// change nothing.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/tools/session/SessionSupport.h"
#include "tools/server/SessionProtocol.h"

namespace {

namespace Log = Orv::NboAttrLog;
using KorvoServer::Client;
using KorvoServer::CommitWrite;
using KorvoServer::WriteKind;
using KorvoSessionTest::Session;
using KorvoSessionTest::SessionChassis;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(SessionProcess, StepsPrintAsInOneProcessAndTheCommitReachesTheServer) {
  SessionChassis c({{"Linecard3", 4}, {"1", 2}});
  Session s(c.socket());
  EXPECT_EQ(s.run("session begin"), "   session open: 2 slices copied in\n");
  EXPECT_EQ(s.run("set Ethernet3/1 mtu 9214"), "");
  s.run("session set Ethernet3/2 description \"to core\"");
  s.run("delete Ethernet3/3");
  s.run("add Ethernet3/9");
  EXPECT_EQ(s.run("show Ethernet3/1"),
            "   Ethernet3/1 (Linecard3): adminEnabled true description \"\" speed 0 mtu 9214 "
            "loopbackMode none\n");
  EXPECT_EQ(s.run("diff"),
            "   diff: 4 interfaces differ from the database\n"
            "     changed  Ethernet3/1 (mtu 1500 -> 9214)\n"
            "     changed  Ethernet3/2 (description \"\" -> \"to core\")\n"
            "     added    Ethernet3/9\n"
            "     deleted  Ethernet3/3\n");
  EXPECT_EQ(s.run("commit"),
            "   commit: the database changed\n"
            "     changed  Ethernet3/1 (mtu 1500 -> 9214)\n"
            "     changed  Ethernet3/2 (description \"\" -> \"to core\")\n"
            "     added    Ethernet3/9\n"
            "     reset    Ethernet3/3 (attributes already at their defaults)\n");
  // A second process sees the server's database, not the first one's copy.
  Session reader(c.socket());
  const std::string db = reader.database();
  EXPECT_TRUE(has(db,
                  "config Linecard3 Ethernet3/1 adminEnabled=true description= speed=0 "
                  "mtu=9214"))
      << db;
  EXPECT_TRUE(has(db, "config Linecard3 Ethernet3/9 ")) << db;
  EXPECT_TRUE(has(db, "request Linecard3 Ethernet3/9 Cli true")) << db;
  EXPECT_FALSE(has(db, "request Linecard3 Ethernet3/3 Cli")) << db;
  EXPECT_EQ(reader.run("audit"), "   audit: holds\n");
  // Misused steps say so and change nothing.
  s.process().send("commit");
  EXPECT_TRUE(s.process().said("no session is open"));
  EXPECT_EQ(reader.database(), db);
}

// A database larger than the output of a connection and than the attribute
// log's default budget: the stream arrives whole, then a commit of a tenth
// of it, across frames.
TEST(SessionProcess, ALargeDatabaseStreamsWholeAndTakesALargeCommit) {
  std::vector<std::pair<std::string, int>> slices;
  for (int n = 3; n <= 8; ++n) slices.emplace_back("Linecard" + std::to_string(n), 1024);
  SessionChassis c(slices);
  Session s(c.socket());
  EXPECT_EQ(s.run("begin"), "   session open: 6 slices copied in\n");
  for (int i = 0; i < 614; ++i)
    s.process().send("set Ethernet" + std::to_string(3 + i % 6) + "/" + std::to_string(1 + i / 6) +
                     " description \"a rather long description to fill the frames " +
                     std::to_string(i) + "\"");
  const std::string commit = s.run("commit");
  EXPECT_TRUE(has(commit, "commit: the database changed")) << commit.substr(0, 2000);
  EXPECT_TRUE(has(commit,
                  "changed  Ethernet4/103 (description \"\" -> \"a rather long "
                  "description to fill the frames 613\")"))
      << commit.substr(0, 2000);
  Session other(c.socket());
  other.run("begin");
  EXPECT_TRUE(has(other.run("show Ethernet4/103"), "frames 613")) << c.log();
  EXPECT_EQ(other.run("audit"), "   audit: holds\n");
}

// Lines of text that start with one of the prefixes, in order.
std::string linesStarting(const std::string& text, const std::vector<std::string>& prefixes) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    for (const std::string& p : prefixes)
      if (line.starts_with(p)) {
        out += line + "\n";
        break;
      }
    at = end + 1;
  }
  return out;
}

TEST(SessionProcess, PrintsAndTracesAsKorvoSimDoesForTheSameSteps) {
  const std::vector<std::string> steps = {
      "session begin",
      "session set Ethernet3/1 mtu 9214",
      "session set Ethernet4/2 description \"to core\"",
      "session delete Ethernet3/2",
      "session add Ethernet3/60",
      "session commit",
      "session begin",
      "session delete Ethernet3/60",
      "session set Ethernet4/3 loopbackMode mac",
      "session commit",
      "session begin",
      "session set Ethernet3/3 mtu 1000",
      "session abort",
  };
  char dir[] = "/tmp/korvo-parity-XXXXXX";
  ASSERT_TRUE(::mkdtemp(dir));
  const std::string scenario = std::string(dir) + "/s.ksim";
  {
    std::ofstream f(scenario);
    f << "linecard add 3 48\nlinecard add 4 48\nstandby off\ndrain\n";
    for (const std::string& l : steps) f << l << "\n";
  }
  const auto [simStatus, sim] = KorvoServerTest::run(
      KORVO_SIM_EXE, {"--scenario", scenario, "--trace", "KorvoEthIntfCopy=all"});
  ::unlink(scenario.c_str());
  ::rmdir(dir);
  ASSERT_EQ(simStatus, 0) << sim;

  SessionChassis c({{"Linecard3", 48}, {"Linecard4", 48}});
  KorvoServerTest::ClientProcess session(
      KORVO_SESSION_EXE, {"--socket", c.socket(), "--trace", "KorvoEthIntfCopy=all"});
  for (const std::string& l : steps) session.send(l);
  session.closeInput();
  ASSERT_EQ(session.wait(), 0) << session.output();

  const std::vector<std::string> traces = {"KorvoEthIntfCopy/"};
  const std::vector<std::string> printed = {"   session ", "   commit", "     "};
  EXPECT_EQ(linesStarting(session.output(), traces), linesStarting(sim, traces));
  EXPECT_EQ(linesStarting(session.output(), printed), linesStarting(sim, printed));
  EXPECT_NE(linesStarting(sim, traces).find("deleting interface Ethernet3/60 from destination"),
            std::string::npos)
      << sim;
}

// One row of the two-session table: the steps of sessions a and b in order
// (a step "x" runs in a, "b:x" in b, "!kill Linecard4" kills that slice),
// then what b's commit printed and what the database holds.
struct TwoSessionCase {
  const char* name;
  std::vector<std::string> steps;
  const char* bCommit;  // a part of what b's last step printed
  std::vector<std::string> holds, lacks;
};

const TwoSessionCase kTwoSessions[] = {
    {"overlapping slices: the first commit wins",
     {"begin", "b:begin", "set Ethernet3/1 mtu 9000", "b:set Ethernet3/2 mtu 4000", "commit",
      "b:commit"},
     "commit refused: slice Linecard3 changed in the database since this session began",
     {"Ethernet3/1 adminEnabled=true description= speed=0 mtu=9000"},
     {"mtu=4000"}},
    {"disjoint slices commit both",
     {"begin", "b:begin", "set Ethernet3/1 mtu 9000", "b:set Ethernet4/1 mtu 4000", "commit",
      "b:commit"},
     "changed  Ethernet4/1 (mtu 1500 -> 4000)",
     {"Ethernet3/1 adminEnabled=true description= speed=0 mtu=9000",
      "Ethernet4/1 adminEnabled=true description= speed=0 mtu=4000"},
     {}},
    {"the same interface: the second is refused whole",
     {"begin", "b:begin", "set Ethernet3/1 mtu 9000", "b:set Ethernet3/1 mtu 4000",
      "b:set Ethernet4/2 mtu 4000", "commit", "b:commit"},
     "slice Linecard3 changed",
     {"Ethernet3/1 adminEnabled=true description= speed=0 mtu=9000"},
     {"mtu=4000"}},
    {"an abort while the other commits",
     {"begin", "b:begin", "set Ethernet3/1 mtu 9000", "b:set Ethernet3/1 mtu 4000", "b:abort",
      "commit", "b:begin", "b:show Ethernet3/1"},
     "mtu 9000",
     {"Ethernet3/1 adminEnabled=true description= speed=0 mtu=9000"},
     {"mtu=4000"}},
    {"a refused session begins again and commits",
     {"begin", "b:begin", "set Ethernet3/1 mtu 9000", "b:set Ethernet3/2 mtu 4000", "commit",
      "b:commit", "b:begin", "b:set Ethernet3/2 mtu 4000", "b:commit"},
     "changed  Ethernet3/2 (mtu 1500 -> 4000)",
     {"Ethernet3/1 adminEnabled=true description= speed=0 mtu=9000",
      "Ethernet3/2 adminEnabled=true description= speed=0 mtu=4000"},
     {}},
    {"a commit while a slice departs",
     {"b:begin", "b:set Ethernet4/1 mtu 4000", "!kill Linecard4", "b:commit"},
     "commit refused: slice Linecard4 changed",
     {},
     {"mtu=4000"}},
};

void PrintTo(const TwoSessionCase& c, std::ostream* os) { *os << c.name; }

class TwoSessions : public testing::TestWithParam<TwoSessionCase> {};

TEST_P(TwoSessions, FirstCommitWins) {
  const TwoSessionCase& t = GetParam();
  SessionChassis c({{"Linecard3", 4}, {"Linecard4", 4}});
  Session a(c.socket()), b(c.socket());
  std::string last;
  for (const std::string& step : t.steps) {
    if (step == "!kill Linecard4") {
      c.slice(1).stop(SIGKILL);
      ASSERT_TRUE(c.serverSaid("slice Linecard4 departs")) << c.log();
    } else if (step.starts_with("b:")) {
      last = b.run(step.substr(2));
    } else {
      a.run(step);
    }
  }
  EXPECT_TRUE(has(last, t.bCommit)) << last;
  const std::string db = a.database();
  for (const std::string& h : t.holds) EXPECT_TRUE(has(db, h)) << h << "\n" << db;
  for (const std::string& l : t.lacks) EXPECT_FALSE(has(db, l)) << l << "\n" << db;
  EXPECT_EQ(a.run("audit"), "   audit: holds\n");
}

INSTANTIATE_TEST_SUITE_P(Table, TwoSessions, testing::ValuesIn(kTwoSessions), [](const auto& info) {
  std::string n;
  for (const char ch : std::string(info.param.name))
    if (std::isalnum(static_cast<unsigned char>(ch))) n += ch;
  return n;
});

// A raw session client: its commits, made by hand, each refused whole.
struct RefusedCommit {
  const char* what;
  std::function<void(Log::Out&)> frames;
  const char* text;
};

KorvoServer::CommitOpen openOf(std::uint32_t writes, std::uint64_t digest) {
  return {0, 0, writes, {{"Linecard3", digest}}};
}

CommitWrite mtu(const char* slice, const char* intf, const char* value) {
  return {WriteKind::configIs, slice, intf, {{"mtu", value}}, {}, false};
}

void commitOf(Log::Out& out, std::uint64_t digest, const std::vector<CommitWrite>& w,
              std::uint32_t announced) {
  KorvoServer::writeCommitOpen(out, openOf(announced, digest));
  if (!w.empty()) KorvoServer::writeCommitWrites(out, w, 0);
  KorvoServer::writeCommitClose(out);
}

TEST(SessionCommits, ARefusedCommitChangesNothingAndSaysWhy) {
  SessionChassis c({{"Linecard3", 4}, {"Linecard4", 4}});
  Session s(c.socket());
  const std::string before = s.database();
  // The digest of the slice as it is: every refusal below is of the commit itself.
  s.run("begin");
  const auto digestNow = [&] {
    // The slice as the server holds it: four configs at their defaults, held by Korvo.
    Orv::Ptr<Interface::EthPhyIntfConfigDir> d = new Interface::EthPhyIntfConfigDir("Linecard3");
    for (int p = 1; p <= 4; ++p) {
      const std::string intf = "Ethernet3/" + std::to_string(p);
      d->intfConfigIs(Pomix::IntfId(intf));
      d->intfConfigRequestIs({Pomix::IntfId(intf), "Korvo"}, true);
    }
    return KorvoServer::sliceDigest(*d);
  };
  const std::uint64_t digest = digestNow();
  const RefusedCommit cases[] = {
      {"an interface of another slice",
       [&](Log::Out& o) { commitOf(o, digest, {mtu("Linecard3", "Ethernet4/1", "9000")}, 1); },
       "a write of Ethernet4/1 to slice Linecard3 (it is an interface of slice Linecard4)"},
      {"a slice the commit did not name",
       [&](Log::Out& o) { commitOf(o, digest, {mtu("Linecard4", "Ethernet4/1", "9000")}, 1); },
       "a write to slice Linecard4, which the commit did not name"},
      {"the database's own requestor",
       [&](Log::Out& o) {
         commitOf(o, digest,
                  {{WriteKind::requestDel, "Linecard3", "Ethernet3/1", {}, "Korvo", false}}, 1);
       },
       "a session writes Cli requests only"},
      {"an unknown attribute",
       [&](Log::Out& o) {
         commitOf(
             o, digest,
             {{WriteKind::configIs, "Linecard3", "Ethernet3/1", {{"colour", "red"}}, {}, false}},
             1);
       },
       "'colour' is no attribute of an interface config"},
      {"a value not of its type",
       [&](Log::Out& o) { commitOf(o, digest, {mtu("Linecard3", "Ethernet3/1", "huge")}, 1); },
       "the value 'huge' of mtu of Ethernet3/1 is not one of its type"},
      {"fewer writes than announced",
       [&](Log::Out& o) {
         commitOf(
             o, digest,
             {mtu("Linecard3", "Ethernet3/1", "9000"), mtu("Linecard3", "Ethernet3/2", "9000")}, 3);
       },
       "the commit closed after 2 of the 3 writes it announced"},
      {"more writes than announced",
       [&](Log::Out& o) {
         commitOf(
             o, digest,
             {mtu("Linecard3", "Ethernet3/1", "9000"), mtu("Linecard3", "Ethernet3/2", "9000")}, 1);
       },
       "more writes than the 1 it announced"},
      {"a copy the slice no longer matches",
       [&](Log::Out& o) { commitOf(o, digest + 1, {mtu("Linecard3", "Ethernet3/1", "9000")}, 1); },
       "slice Linecard3 changed in the database since this session began"},
  };
  for (const RefusedCommit& rc : cases) {
    SCOPED_TRACE(rc.what);
    Client raw(c.socket());
    ASSERT_EQ(raw.hello({KorvoServer::Role::session, "raw", 0, 0}).code,
              KorvoServer::ReplyCode::accepted);
    Orv::Ptr<Log::Out> out = new Log::Out;
    rc.frames(*out);
    raw.sendRaw(out->pending());
    // Replies come among the streamed directory's frames: read the raw bytes.
    std::string seen;
    const auto until = KorvoServerTest::Clock::now() + std::chrono::seconds(10);
    while (!has(seen, rc.text) && KorvoServerTest::Clock::now() < until) {
      pollfd p{raw.fd(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::recv(raw.fd(), buf, sizeof buf, 0);
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_TRUE(has(seen, rc.text));
    EXPECT_EQ(s.database(), before);
  }
  // The same commit, well formed, is applied: the refusals were of what they name.
  Client raw(c.socket());
  raw.hello({KorvoServer::Role::session, "raw", 0, 0});
  Orv::Ptr<Log::Out> out = new Log::Out;
  commitOf(*out, digest, {mtu("Linecard3", "Ethernet3/1", "9000")}, 1);
  raw.sendRaw(out->pending());
  const auto until = KorvoServerTest::Clock::now() + std::chrono::seconds(10);
  while (!has(s.database(), "mtu=9000") && KorvoServerTest::Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(has(s.database(), "Ethernet3/1 adminEnabled=true description= speed=0 mtu=9000"));
  EXPECT_EQ(s.run("audit"), "   audit: holds\n");
}

// A session that asks and never reads fills its output: it alone goes.
TEST(SessionCommits, ASessionThatStopsReadingGoesAlone) {
  SessionChassis c({{"Linecard3", 48}});
  Session other(c.socket());
  const std::string db = other.database();
  Client raw(c.socket());
  raw.hello({KorvoServer::Role::session, "deaf", 0, 0});
  Orv::Ptr<Log::Out> out = new Log::Out;
  for (int i = 0; i < 4000; ++i) KorvoServer::writeDatabaseRequest(*out);
  raw.sendRaw(out->pending());
  EXPECT_TRUE(c.serverSaid("session deaf) left: a reply could not be sent")) << c.log();
  EXPECT_EQ(other.database(), db);
  EXPECT_EQ(other.run("audit"), "   audit: holds\n");
}

TEST(SessionCommits, OtherRolesSendNoSessionMessagesAndSessionsWriteNoStream) {
  SessionChassis c({{"Linecard3", 2}});
  {
    Client reader(c.socket());
    reader.hello({KorvoServer::Role::reader, "r", 0, 0});
    Orv::Ptr<Log::Out> out = new Log::Out;
    KorvoServer::writeSessionBegin(*out);
    reader.sendRaw(out->pending());
    const KorvoServer::Reply r = reader.reply();
    EXPECT_EQ(r.code, KorvoServer::ReplyCode::closing);
    EXPECT_TRUE(has(r.text, "a reader sends no session messages")) << r.text;
  }
  Client raw(c.socket());
  raw.hello({KorvoServer::Role::session, "raw", 0, 0});
  // A frame of the attribute log from a session: it would write the directory.
  Orv::Ptr<Log::Out> out = new Log::Out;
  out->msgBegin({2, 3, Log::flagData, 0, 0, 0});
  out->string("Linecard9");
  out->msgEnd();
  raw.sendRaw(out->pending());
  EXPECT_TRUE(raw.closedByServer());
  EXPECT_TRUE(c.serverSaid("a session writes the database by its commits only")) << c.log();
}

}  // namespace
