// korvo-server as its clients meet it: the real binary on a socket in a
// fresh directory, clients that speak the hello. The socket's mode, peers of
// another user, one publisher per slice, a publisher that is killed, the
// request agent's requests held by its connection, hellos and messages the
// server refuses, garbage, the connection limit, and the clean end.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "Sablo/CounterSegment.h"
#include "tools/server/Client.h"
#include "tools/server/Server.h"
#include "tools/server/ServerProcess.h"
#include "tools/server/View.h"

namespace {

using namespace KorvoServer;
using KorvoServerTest::Clock;
using KorvoServerTest::ServerProcess;

// Matches a whole line: "config Linecard3 Ethernet3/1 AgentA" is not found where the view says
// "config Linecard3 Ethernet3/1 AgentA AgentB".
bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// True when some line starts with prefix; rfind from position 0 can match nowhere else in the
// line. The prefix may end inside a word: "slice Linecard3" also matches a line of Linecard30, so
// a test that has both needs the following space in its prefix.
bool hasPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// One line of the view per row of text, for the messages of failed checks.
std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// A view from a fresh reader (the status request needs a hello first).
std::vector<std::string> readerView(const std::string& socket) {
  // The connection lives until the return, so each call takes one of the server's places for a
  // moment and fails when the server has none left.
  Client c(socket);
  c.hello({Role::reader, "probe"});
  return c.status();
}

// Fixture that gives each test a server of its own, started with default arguments and ended by
// server_'s destructor. Clients are locals of the test body, so they are gone before the server is
// told to stop.
class Served : public ::testing::Test {
 protected:
  // Returns void because ASSERT_TRUE needs it. When the server does not come up, the failure is
  // fatal within SetUp and gtest does not run the test's body.
  void start(std::vector<std::string> args = {}) {
    server_ = std::make_unique<ServerProcess>(std::move(args));
    ASSERT_TRUE(server_->ready()) << server_->log();
  }
  void SetUp() override { start(); }
  // Connects and says hello with a role and a name alone; a test that wants ports or counters
  // makes its Client itself. A refused hello is reported with EXPECT, since ASSERT cannot be used
  // in a function that returns a value, and the client is returned even so.
  std::unique_ptr<Client> client(Role role, const std::string& name) {
    auto c = std::make_unique<Client>(server_->socket());
    const Reply r = c->hello({role, name});
    EXPECT_EQ(r.code, ReplyCode::accepted) << r.text;
    return c;
  }
  // The server's view, as a reader of its own sees it.
  std::vector<std::string> view() { return readerView(server_->socket()); }
  // Polls the view until pred holds (bounded); returns the last view.
  template <class Pred>
  std::vector<std::string> viewUntil(Pred pred) {
    // The view is fetched at least once, each time over a connection of its own. At the deadline
    // the last view is returned although pred failed on it, so callers check the condition again
    // and can print what they got.
    std::vector<std::string> v;
    const auto until = Clock::now() + std::chrono::seconds(5);
    do {
      v = view();
      if (pred(v)) return v;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (Clock::now() < until);
    return v;
  }
  std::unique_ptr<ServerProcess> server_;
};

TEST(ServerOptions, DefaultSocketAndBadLines) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // Copied before the first setenv, which may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/77", 1);
  EXPECT_EQ(defaultSocketPath(), "/run/user/77/korvo.sock");
  ::setenv("XDG_RUNTIME_DIR", "", 1);
  // An empty variable counts as an unset one: the path becomes relative, not "/korvo.sock".
  EXPECT_EQ(defaultSocketPath(), "korvo.sock");
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(defaultSocketPath(), "korvo.sock");
  // When it was not set before, the unsetenv above has already put the environment back.
  if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);

  // Each error is compared as a part of the message, so a row may give just its beginning, as the
  // one for --hello-timeout does. 0 and 5000 lie on either side of the range 1 to 4096, and -3
  // must not pass as a large unsigned number.
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--max-connections", "0"}, "--max-connections takes 1 to 4096"},
      {{"--max-connections", "5000"}, "--max-connections takes 1 to 4096"},
      {{"--max-connections", "-3"}, "--max-connections takes 1 to 4096"},
      {{"--socket"}, "--socket needs a value"},
      {{"--hello-timeout", "x"}, "--hello-timeout takes"},
      {{"--bogus"}, "unknown argument '--bogus'"},
  };
  for (const auto& c : cases) {
    // Fresh options for each row, so that nothing a failed parse stored reaches the next.
    ServerOptions o;
    bool help = false;
    EXPECT_NE(parseOptions(c.args, o, help).find(c.error), std::string::npos) << c.error;
  }
  ServerOptions o;
  bool help = false;
  // The empty string is the parser's success; the values are then read from o.
  EXPECT_EQ(parseOptions({"--max-connections", "7", "--group", "g", "--allow-root"}, o, help), "");
  EXPECT_EQ(o.maxConnections, 7u);
  EXPECT_EQ(o.group, "g");
  EXPECT_TRUE(o.allowRoot);
}

TEST(ServerCredentials, WhoIsAdmitted) {
  // Without a group the uid decides alone: uid 1001 with gid 1000 is refused although the gid
  // equals the server's uid in number. With group 500 a peer gets in by its primary gid (1001,
  // 500) or by a supplementary one (gid 1001, groups 7 and 500), and groups of 7 alone are not
  // enough.
  const struct {
    PeerCred cred;
    std::optional<gid_t> group;
    bool allowRoot;
    const char* problem;  // "" when admitted
  } cases[] = {
      {{1, 1000, 1000, {}}, std::nullopt, false, ""},
      {{1, 1001, 1000, {}}, std::nullopt, false, "a process of another user"},
      {{1, 0, 0, {}}, std::nullopt, false, "a process of root (admitted only with --allow-root)"},
      {{1, 0, 0, {}}, std::nullopt, true, ""},
      {{1, 1001, 500, {}}, 500, false, ""},
      {{1, 1001, 1001, {7, 500}}, 500, false, ""},
      {{1, 1001, 1001, {7}}, 500, false, "a process of another user"},
  };
  // 1000 is the uid the server is taken to run as. The whole text is compared here, not a part of
  // it, so a change of wording fails the test.
  for (const auto& c : cases)
    EXPECT_EQ(credentialProblem(c.cred, 1000, c.group, c.allowRoot), c.problem)
        << "uid " << c.cred.uid << " gid " << c.cred.gid;
}

TEST(ServerNames, SliceAndRequestorNames) {
  // Two forms are valid: the bare numbers 1 and 2, and Linecard with a number from 3 to 999.
  for (const char* good : {"1", "2", "Linecard3", "Linecard10", "Linecard999"})
    EXPECT_EQ(sliceNameProblem(good), "") << good;
  // The two forms do not mix: "3" and "Linecard2" are both bad. A leading zero, a fourth digit, a
  // small first letter and a trailing space are refused too, so that one card cannot appear under
  // two spellings.
  for (const char* bad : {"", "0", "3", "Linecard", "Linecard1", "Linecard2", "Linecard03",
                          "Linecard1000", "linecard3", "Linecard3 ", "Linecard-3"})
    EXPECT_NE(sliceNameProblem(bad), "") << bad;
  // 65 bytes is one over the limit, and the message must be about the length, not about the form
  // of the name.
  EXPECT_NE(sliceNameProblem(std::string(65, '1')).find("over 64"), std::string::npos);
  EXPECT_EQ(requestorNameProblem("Cli"), "");
  EXPECT_NE(requestorNameProblem("Korvo").find("database's own"), std::string::npos);
  EXPECT_NE(requestorNameProblem(""), "");
  EXPECT_NE(requestorNameProblem("a b"), "");
  // A reader may leave its name empty; a requestor may not, as two lines up.
  EXPECT_EQ(readerNameProblem(""), "");
}

TEST(ServerProcessLife, SocketModeAndCleanEnd) {
  // The third pair starts the server with SIGINT ignored. An ignored signal stays ignored across
  // exec, so the server ends on it only if it sets its own handling instead of keeping what it
  // inherited.
  for (const auto& [sig, ignored] :
       {std::pair{SIGTERM, false}, std::pair{SIGINT, false}, std::pair{SIGINT, true}}) {
    ServerProcess s({}, ignored);
    ASSERT_TRUE(s.ready()) << s.log();
    struct stat st;
    ASSERT_EQ(::stat(s.socket().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // ready() has waited for the line that follows the chmod, so the mode is final here. The mask
    // 07777 takes in the setuid, setgid and sticky bits, which must be clear as well.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    {
      Client c(s.socket());
      ASSERT_EQ(c.hello({Role::slicePublisher, "Linecard3"}).code, ReplyCode::accepted);
      // The server is stopped while a publisher is still connected: it must exit with 0 all the
      // same, and the client must then see its connection closed. stop() also reaps the process,
      // so the destructor of s signals nobody.
      EXPECT_EQ(s.stop(sig), 0) << s.log();
      EXPECT_TRUE(c.closedByServer());
    }
    // lstat fails only when there is no entry of that name at all.
    EXPECT_NE(::lstat(s.socket().c_str(), &st), 0) << "the socket outlived the server";
    // The log can be read after the server's end because the file stays until the destructor of s
    // removes it.
    const std::string log = s.log();
    EXPECT_NE(log.find(sig == SIGTERM ? "ending on SIGTERM" : "ending on SIGINT"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("slice publisher Linecard3) left: the server ends"), std::string::npos)
        << log;
  }
}

TEST(ServerProcessLife, GroupModeAndUnknownGroup) {
  // The test's own effective group: a process may give its file to a group it belongs to without
  // being root.
  const group* g = ::getgrgid(::getegid());
  ASSERT_NE(g, nullptr);
  {
    ServerProcess s({"--group", g->gr_name});
    ASSERT_TRUE(s.ready()) << s.log();
    struct stat st;
    ASSERT_EQ(::stat(s.socket().c_str(), &st), 0);
    // Group members need write permission on the socket to connect, hence 0660 where the default
    // is 0600.
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, ::getegid());
  }
  ServerProcess s({"--group", "no-such-group-korvo"});
  // wait() without ready(): the server is expected to give up by itself with status 2, and wait()
  // blocks until it has.
  EXPECT_EQ(s.wait(), 2);
  EXPECT_NE(s.log().find("unknown group 'no-such-group-korvo'"), std::string::npos) << s.log();
}

TEST_F(Served, PeerOfAnotherUserRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: no other uid to connect as";
  // The file's mode would let anyone in: the credentials still keep them out.
  const std::string dir = server_->socket().substr(0, server_->socket().rfind('/'));
  // mkdtemp makes the directory with mode 0700, so uid 65534 could not even reach the socket. Both
  // chmods are needed for the connection to get as far as the server's check of credentials.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(server_->socket().c_str(), 0666), 0);
  int pipeFd[2];
  ASSERT_EQ(::pipe(pipeFd), 0);
  const pid_t child = ::fork();
  // gtest's checks in a forked child would not reach the parent's results, so the child sends one
  // byte through the pipe. It leaves with _exit, which skips the destructors that would stop the
  // parent's server.
  if (child == 0) {
    // 0 refused as expected, 1 admitted, 2 could not become uid 65534.
    char result = 2;
    // The gid goes first: once the uid is given up, the process may no longer change its gid.
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      try {
        // No hello is sent. The refusal has to come from the credentials alone, before the peer
        // says anything.
        Client c(server_->socket());
        const Reply r = c.reply();
        result = r.code == ReplyCode::closing && r.text.find("another user") != std::string::npos &&
                         c.closedByServer()
                     ? 0
                     : 1;
      } catch (const std::exception&) {
        // No usable answer came, for example when connecting failed or the connection closed
        // without a reply. It is kept apart from 1, where a reply came but was not the expected
        // refusal.
        result = 3;
      }
    }
    (void)!::write(pipeFd[1], &result, 1);
    ::_exit(0);
  }
  ::close(pipeFd[1]);
  char result = 9;
  // The parent's copy of the write end is closed above, so a child that dies early makes this read
  // return 0 and the test fail instead of hang.
  ASSERT_EQ(::read(pipeFd[0], &result, 1), 1);
  ::close(pipeFd[0]);
  ::waitpid(child, nullptr, 0);
  if (result == 2) GTEST_SKIP() << "cannot setuid to 65534 here";
  EXPECT_EQ(result, 0) << "1: admitted, 3: no refusal came";
  const std::string log = server_->log();
  EXPECT_NE(
      log.find("pid " + std::to_string(child) + ", uid 65534) refused: a process of another user"),
      std::string::npos)
      << log;
  // The refused peer must not show in the view either, neither as a connection nor in another
  // line.
  const auto v = view();
  EXPECT_FALSE(std::any_of(v.begin(), v.end(), [](const std::string& l) {
    return l.find("uid 65534") != std::string::npos;
  })) << joined(v);
}

TEST_F(Served, OnePublisherPerSlice) {
  auto first = client(Role::slicePublisher, "Linecard3");
  {
    Client second(server_->socket());
    const Reply r = second.hello({Role::slicePublisher, "Linecard3"});
    EXPECT_EQ(r.code, ReplyCode::closing);
    EXPECT_NE(r.text.find("slice Linecard3 is published by connection"), std::string::npos)
        << r.text;
    EXPECT_TRUE(second.closedByServer());
  }
  // The line names the connection that holds the slice. It is kept to tell the first publisher's
  // entry from the third's, which has the same slice name.
  std::string held;
  for (const auto& l : first->status())
    if (l.rfind("slice Linecard3 connection ", 0) == 0) held = l;
  EXPECT_NE(held, "");
  // No wait follows: the next hello for Linecard3 must be accepted although the connection that
  // held it closed just before.
  first.reset();
  // Gone with its connection; the next one is the card's arrival.
  auto third = client(Role::slicePublisher, "Linecard3");
  const auto v = third->status();
  EXPECT_TRUE(hasPrefix(v, "slice Linecard3 connection ")) << joined(v);
  // The slice is present again, but under another connection, so the old line must be gone.
  EXPECT_FALSE(has(v, held)) << joined(v);
  const std::string log = server_->log();
  EXPECT_NE(log.find("slice publisher Linecard3) says hello: slice Linecard3 present"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("left: peer closed; slice Linecard3 departs"), std::string::npos) << log;
}

TEST_F(Served, KilledPublisherSliceDeparts) {
  // Stays connected throughout, to show that the death of one publisher leaves another's slice in
  // place.
  auto other = client(Role::slicePublisher, "Linecard4");
  // The child writes to this pipe after the server has answered its hello, so the parent does not
  // look at the view or kill the child too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      Client c(server_->socket());
      // The client stays in scope during pause(), which keeps the connection open until the
      // SIGKILL closes it without any farewell.
      const bool ok = c.hello({Role::slicePublisher, "Linecard5"}).code == ReplyCode::accepted;
      (void)!::write(ready[1], ok ? "y" : "n", 1);
      ::pause();
    } catch (...) {
    }
    ::_exit(1);
  }
  ::close(ready[1]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(ok, 'y');
  // Needs no polling: the child wrote 'y' after the accepted reply, so the slice has arrived by
  // now.
  EXPECT_TRUE(hasPrefix(view(), "slice Linecard5"));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Polled because the kernel closes the dead child's socket on its own time and the server learns
  // of it on a later turn.
  const auto v = viewUntil([](const auto& v) { return !hasPrefix(v, "slice Linecard5"); });
  EXPECT_FALSE(hasPrefix(v, "slice Linecard5")) << joined(v);
  EXPECT_TRUE(hasPrefix(v, "slice Linecard4")) << joined(v);
  EXPECT_NE(server_->log().find("pid " + std::to_string(child)), std::string::npos);
}

// Raw frames for what the client class does not send.
std::vector<std::uint8_t> framed(const std::function<void(Log::Out&)>& write) {
  // write puts its messages into this buffer in memory; nothing is sent. What pending() gives is
  // copied into a vector, so the bytes outlive out.
  Orv::Ptr<Log::Out> out = new Log::Out;
  write(*out);
  const auto p = out->pending();
  return {p.begin(), p.end()};
}

TEST_F(Served, RefusedHellosAndMessages) {
  auto publisher = client(Role::slicePublisher, "Linecard3");
  // Compared again after the whole table: the refused connections must leave no trace in the
  // publisher's status.
  const auto before = publisher->status();
  // Writes the hello's five fields one by one, so that a row can hold values the client class
  // would not send, such as version 1 or role 9. In the rows, role 1 is a slice publisher, 2 a
  // reader and 3 a request agent, and 2 is the version the server speaks.
  const auto hello = [](std::uint32_t version, std::uint32_t role, std::string name,
                        std::uint32_t ports = 0, std::uint32_t counters = 0) {
    // Captures by copy, and framed() runs the function at once, so name is valid while it is
    // written.
    return framed([=](Log::Out& o) {
      o.msgBegin({Log::kRuntimeEntityId, kHelloAttrId, Log::flagData, 0, 0, 0});
      o.word32(version);
      o.word32(role);
      o.string(name);
      o.word32(ports);
      o.word32(counters);
      o.msgEnd();
    });
  };
  const auto link = [](std::string intf) {
    return framed([=](Log::Out& o) { writeSliceStatus(o, {intf, true}); });
  };
  const auto request = framed([](Log::Out& o) {
    writeRequest(o, {"Ethernet3/1", RequestAction::yes});
  });
  // Joins two messages into one send, so the server finds the second one waiting right behind the
  // hello. The first vector is taken by value because it is extended.
  const auto cat = [](std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Each row is what one fresh connection sends and a part of the closing reply it must get. The
  // rows that start with a good hello test rules that apply after it; the others must fail on
  // their first message.
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* text;
  } cases[] = {
      {"Korvo requestor", hello(2, 3, "Korvo"), "the requestor name Korvo is the database's own"},
      {"empty requestor", hello(2, 3, ""), "an empty requestor name"},
      {"bad slice name", hello(2, 1, "Linecard1000"), "is none of 1, 2 and Linecard3"},
      {"long slice name", hello(2, 1, std::string(100, 'L')), "100 bytes, over 64"},
      {"bad reader name", hello(2, 2, "a\nb"), "a reader name with byte 10 at 1"},
      {"unknown role", hello(2, 9, "x"), "unknown role 9"},
      {"other version", hello(1, 2, ""), "protocol version 1, this server speaks 2"},
      {"a card too large", hello(2, 1, "Linecard6", 1025, 0), "1025 ports, over 1024"},
      {"too many counters", hello(2, 1, "Linecard6", 4, 9), "9 counters a port, over 8"},
      {"a reader with ports", hello(2, 2, "", 4, 0), "a reader with ports or counters"},
      {"an agent with counters", hello(2, 3, "Cli", 0, 1), "a request agent with ports"},
      {"a link before the hello", link("Ethernet3/1"), "the first message must be a hello"},
      {"a reader's link", cat(hello(2, 2, ""), link("Ethernet3/1")),
       "a reader writes no slice status"},
      {"an agent's link", cat(hello(2, 3, "Cli"), link("Ethernet3/1")),
       "a request agent writes no slice status"},
      {"another slice's link", cat(hello(2, 1, "Linecard7", 2, 0), link("Ethernet3/1")),
       "slice publisher Linecard7 writes no status of Ethernet3/1, an interface of slice "
       "Linecard3"},
      {"a bad link state",
       cat(hello(2, 1, "Linecard7", 2, 0), framed([](Log::Out& o) {
             // Ethernet7/1 belongs to Linecard7, the slice this publisher holds, so the check of
             // ownership passes and the state 5 is what gets refused. It is written by hand
             // because the status is otherwise given as true or false.
             o.msgBegin({Log::kRuntimeEntityId, kSliceStatusAttrId, Log::flagData, 0, 0, 0});
             o.string("Ethernet7/1");
             o.word32(5);
             o.msgEnd();
           })),
       "unknown link state 5"},
      {"a view after a bad id",
       cat(hello(2, 2, ""), framed([](Log::Out& o) { writeViewRequest(o, "Ethernet"); })),
       "a view request after the interface id 'Ethernet'"},
      {"request first", request, "the first message must be a hello"},
      {"second hello", cat(hello(2, 2, ""), hello(2, 2, "")), "a second hello"},
      {"reader writes", cat(hello(2, 2, ""), request), "a reader writes no requests"},
      {"publisher writes", cat(hello(2, 1, "Linecard6"), request),
       "a slice publisher writes no requests"},
      {"bad interface", cat(hello(2, 3, "Cli"), framed([](Log::Out& o) {
                              // An interface name without a slice and port number, from which the
                              // server cannot tell a slice.
                              writeRequest(o, {"Ethernet", RequestAction::yes});
                            })),
       "a request for 'Ethernet'"},
      // Quoted in the reply and the log so that neither can drive a terminal.
      {"control bytes in an interface", cat(hello(2, 3, "Cli"), framed([](Log::Out& o) {
                                              // The escape byte and the newline must come back as
                                              // the visible text \x1B and \x0A. The C++ escape
                                              // \x1b ends at the '[' since that is no hex digit.
                                              writeRequest(o, {"E\x1b[2J\n", RequestAction::yes});
                                            })),
       "a request for 'E\\x1B[2J\\x0A'"},
      {"bad action", cat(hello(2, 3, "Cli"), framed([](Log::Out& o) {
                           // The cast makes a value outside the actions used in these tests; the
                           // server must check the number it reads before it treats it as an
                           // action.
                           writeRequest(o, {"Ethernet3/1", static_cast<RequestAction>(7)});
                         })),
       "unknown request action 7"},
      {"server's message", cat(hello(2, 2, ""), framed([](Log::Out& o) {
                                 // A reply travels from the server to its clients; a client that
                                 // sends one is refused even after a good hello.
                                 writeReply(o, {ReplyCode::accepted, "hi"});
                               })),
       "a message only the server sends"},
      {"bytes after the hello", framed([](Log::Out& o) {
         o.msgBegin({Log::kRuntimeEntityId, kHelloAttrId, Log::flagData, 0, 0, 0});
         o.word32(2);
         o.word32(2);
         o.string("");
         o.word32(0);
         o.word32(0);
         // One word more than the hello helper writes: the message is well formed up to here, and
         // what is left over must still be refused.
         o.word32(0);
         o.msgEnd();
       }),
       "where 3 was expected"},
      {"header words", framed([](Log::Out& o) {
         // The body is a good hello; just the 5 in the header differs from the hello helper, which
         // leaves that field 0.
         o.msgBegin({Log::kRuntimeEntityId, kHelloAttrId, Log::flagData, 5, 0, 0});
         o.word32(2);
         o.word32(2);
         o.string("");
         o.word32(0);
         o.word32(0);
         o.msgEnd();
       }),
       "header fields other than"},
      {"a log frame first", framed([](Log::Out& o) {
         o.emptyMsg({7, 0x202, 1, 0, 0, 0});
       }),
       "the first message must be a hello"},
      {"a log frame nobody mounted", cat(hello(2, 2, ""), framed([](Log::Out& o) {
                                           // The same frame as in the row above, but behind a good
                                           // hello: it gets past the rule about the first message
                                           // and fails on its entity id instead.
                                           o.emptyMsg({7, 0x202, 1, 0, 0, 0});
                                         })),
       "unknown entity id 7"},
      {"frame over the limit", {0xff, 0xff, 0xff, 0xff, 1, 2, 3}, "over the limit of 65536"},
      {"garbage", {0, 0, 0, 3, 0xde, 0xad, 0xbe}, "truncated frame"},
  };
  for (const auto& c : cases) {
    // A connection for each row, because the server closes it at the end of the row.
    Client bad(server_->socket());
    // The row of four 0xff bytes sends seven bytes in all and then waits, so the server has to
    // refuse the size as soon as it reads it, not when the frame is complete.
    bad.sendRaw(c.bytes);
    // Rows that begin with a good hello get "accepted" before the refusal; others get the refusal
    // at once. The loop skips the former and ends on any other code, so a plain "refused" would
    // fail the check after it.
    Reply r;
    // An accepted hello's reply comes first.
    do r = bad.reply();
    while (r.code == ReplyCode::accepted);
    EXPECT_EQ(r.code, ReplyCode::closing) << c.what;
    EXPECT_NE(r.text.find(c.text), std::string::npos) << c.what << ": " << r.text;
    EXPECT_TRUE(bad.closedByServer()) << c.what;
  }
  // The others' state is unchanged, and the publisher is served still.
  EXPECT_EQ(publisher->status(), before);
  const std::string log = server_->log();
  // The row with the escape sequence was logged too; the raw byte must not be in the log.
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  // The row "publisher writes" had its hello accepted, so Linecard6 did arrive. It must have
  // departed again when the connection was closed for the request.
  EXPECT_EQ(server_->log().find("Linecard6 present") != std::string::npos, true);
  EXPECT_FALSE(hasPrefix(publisher->status(), "slice Linecard6"));
}

TEST_F(Served, RequestsHeldByTheAgentsConnection) {
  auto card = client(Role::slicePublisher, "Linecard3");
  auto a = client(Role::requestAgent, "AgentA");
  auto b = client(Role::requestAgent, "AgentB");
  {
    // A requestor name belongs to one connection at a time, as a slice does. The refusal must
    // leave the first AgentA as it was, which the requests below show.
    Client same(server_->socket());
    const Reply r = same.hello({Role::requestAgent, "AgentA"});
    EXPECT_EQ(r.code, ReplyCode::closing);
    EXPECT_NE(r.text.find("requestor AgentA is held by connection"), std::string::npos) << r.text;
  }
  // AgentA now holds three requests: yes for 1 and 2, no for 3. AgentB shares number 1, so its
  // config has two requestors and that of number 2 has one.
  EXPECT_EQ(a->request({"Ethernet3/1", RequestAction::yes}).code, ReplyCode::accepted);
  EXPECT_EQ(a->request({"Ethernet3/2", RequestAction::yes}).code, ReplyCode::accepted);
  EXPECT_EQ(a->request({"Ethernet3/3", RequestAction::no}).code, ReplyCode::accepted);
  EXPECT_EQ(b->request({"Ethernet3/1", RequestAction::yes}).code, ReplyCode::accepted);
  // A slice that never arrived has no config directory; the agent stays connected.
  const Reply absent = a->request({"Ethernet7/1", RequestAction::yes});
  // "refused" turns down the one request and keeps the connection, unlike "closing". The checks
  // further down need AgentA still connected with its three requests.
  EXPECT_EQ(absent.code, ReplyCode::refused);
  EXPECT_NE(absent.text.find("slice Linecard7 has no config directory"), std::string::npos)
      << absent.text;
  // Withdrawing what one does not hold is refused, not silently accepted.
  const Reply notHeld = b->request({"Ethernet3/9", RequestAction::withdrawn});
  EXPECT_EQ(notHeld.code, ReplyCode::refused);
  EXPECT_NE(notHeld.text.find("request Ethernet3/9,AgentB is not held"), std::string::npos);
  auto v = card->status();
  for (const char* line :
       {"request Linecard3 Ethernet3/1 AgentA true", "request Linecard3 Ethernet3/1 AgentB true",
        "request Linecard3 Ethernet3/2 AgentA true", "request Linecard3 Ethernet3/3 AgentA false",
        "config Linecard3 Ethernet3/2 AgentA"})
    EXPECT_TRUE(has(v, line)) << line << "\n" << joined(v);
  // The order of the names within a config line is not fixed, so both are accepted.
  EXPECT_TRUE(has(v, "config Linecard3 Ethernet3/1 AgentA AgentB") ||
              has(v, "config Linecard3 Ethernet3/1 AgentB AgentA"))
      << joined(v);
  // Leaves AgentA as the last requestor of Ethernet3/1, so its end must take that config away. The
  // new request for Ethernet3/4 is AgentB's alone and must stay.
  EXPECT_EQ(b->request({"Ethernet3/1", RequestAction::withdrawn}).code, ReplyCode::accepted);
  EXPECT_EQ(b->request({"Ethernet3/4", RequestAction::yes}).code, ReplyCode::accepted);

  // The agent's end withdraws what it held; a config only it held goes, one
  // that another holds stays.
  a.reset();
  // Waits for AgentA's connection to leave the view; the lines checked below are taken from that
  // same view.
  v = viewUntil([](const auto& v) {
    return std::none_of(v.begin(), v.end(), [](const std::string& l) {
      return l.find("request agent AgentA") != std::string::npos;
    });
  });
  EXPECT_FALSE(hasPrefix(v, "request Linecard3 Ethernet3/1 AgentA")) << joined(v);
  EXPECT_FALSE(hasPrefix(v, "config Linecard3 Ethernet3/1")) << joined(v);
  EXPECT_FALSE(hasPrefix(v, "config Linecard3 Ethernet3/2")) << joined(v);
  EXPECT_FALSE(hasPrefix(v, "request Linecard3 Ethernet3/3")) << joined(v);
  EXPECT_TRUE(has(v, "config Linecard3 Ethernet3/4 AgentB")) << joined(v);
  EXPECT_TRUE(has(v, "request Linecard3 Ethernet3/4 AgentB true")) << joined(v);
  // Three, because the no for Ethernet3/3 counts as a held request just as the two yes do.
  EXPECT_NE(server_->log().find("3 requests under AgentA withdrawn"), std::string::npos)
      << server_->log();
  // A publisher's departure keeps the config directory: the requests stay.
  card.reset();
  v = viewUntil([](const auto& v) { return !hasPrefix(v, "slice Linecard3"); });
  EXPECT_TRUE(has(v, "request Linecard3 Ethernet3/4 AgentB true")) << joined(v);
}

// The requests all agents hold together are bounded too, not only each
// agent's: connections of one user cannot make the server hold the product.
// A refused request changes nothing, and a withdrawal makes room again.
TEST_F(Served, RequestsBoundedAcrossAgents) {
  // Without the card the slice would have no config directory and each request would be refused
  // for that reason instead.
  auto card = client(Role::slicePublisher, "Linecard3");
  std::vector<std::unique_ptr<Client>> agents;
  // Ports count from 1: index 0 is Ethernet3/1.
  const auto intf = [](std::size_t i) { return "Ethernet3/" + std::to_string(i + 1); };
  std::size_t sent = 0;
  // Each agent fills its own limit before the next one connects, and the last may stop early, so
  // exactly kMaxRequests are held when the loops end. Different agents ask for the same
  // interfaces; a place is counted for each pair of agent and interface.
  for (std::size_t a = 0; sent < kMaxRequests; ++a) {
    agents.push_back(client(Role::requestAgent, "Agent" + std::to_string(a)));
    for (std::size_t i = 0; i < kMaxRequestsPerAgent && sent < kMaxRequests; ++i, ++sent) {
      const Reply r = agents.back()->request({intf(i), RequestAction::no});
      ASSERT_EQ(r.code, ReplyCode::accepted) << sent << ": " << r.text;
    }
  }
  auto last = client(Role::requestAgent, "Last");
  const Reply over = last->request({"Ethernet3/1", RequestAction::yes});
  EXPECT_EQ(over.code, ReplyCode::refused);
  EXPECT_NE(over.text.find("the server holds " + std::to_string(kMaxRequests) + " requests"),
            std::string::npos)
      << over.text;
  // Last holds nothing, so there is nothing to withdraw, and the refusal must not free a place.
  EXPECT_EQ(last->request({"Ethernet3/1", RequestAction::withdrawn}).code, ReplyCode::refused);
  // A request the agent holds already may change; a withdrawal frees a place.
  EXPECT_EQ(agents[0]->request({intf(0), RequestAction::yes}).code, ReplyCode::accepted);
  EXPECT_EQ(agents[0]->request({intf(0), RequestAction::withdrawn}).code, ReplyCode::accepted);
  // The same request that was refused above. The withdrawal brought the count to kMaxRequests - 1,
  // so it fits now and fills the last place.
  EXPECT_EQ(last->request({"Ethernet3/1", RequestAction::yes}).code, ReplyCode::accepted);
}

TEST_F(Served, GarbageClosesOnlyItsConnection) {
  auto card = client(Role::slicePublisher, "Linecard3");
  auto agent = client(Role::requestAgent, "Cli");
  ASSERT_EQ(agent->request({"Ethernet3/1", RequestAction::yes}).code, ReplyCode::accepted);
  const auto before = card->status();
  std::vector<std::uint8_t> junk(4096);
  // A fixed pattern that begins 11, 48, 85, 122 and runs through all 256 byte values before it
  // repeats, so a failure can be reproduced.
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<std::uint8_t>(i * 37 + 11);
  {
    Client bad(server_->socket());
    bad.sendRaw(junk);
    EXPECT_TRUE(bad.closedByServer());
  }
  {
    // After a good hello, too.
    Client bad(server_->socket());
    // The slice really arrives here, so the junk that follows must also make it depart, or the
    // comparison with before would show it.
    ASSERT_EQ(bad.hello({Role::slicePublisher, "Linecard9"}).code, ReplyCode::accepted);
    bad.sendRaw(junk);
    EXPECT_TRUE(bad.closedByServer());
  }
  auto after = card->status();
  // Only the probe connections came and went; Linecard9 came and departed.
  EXPECT_EQ(after, before) << joined(after);
  // The agent's connection still works, and its earlier request has not been lost with the others'
  // connections.
  EXPECT_EQ(agent->request({"Ethernet3/2", RequestAction::yes}).code, ReplyCode::accepted);
}

TEST_F(Served, PeerThatStopsReadingClosed) {
  auto card = client(Role::slicePublisher, "Linecard3");
  const auto before = card->status();
  Client deaf(server_->socket());
  ASSERT_EQ(deaf.hello({Role::reader, "deaf"}).code, ReplyCode::accepted);
  // Asks and never reads: the replies pile up to the output's bound, then it is closed.
  const auto ask = framed([](Log::Out& o) {
    // A thousand requests in one send keep the replies far ahead of anything the peer takes in.
    for (int i = 0; i < 1000; ++i) writeStatusRequest(o);
  });
  bool sendFailed = false;
  // At most 200 sends, 200,000 requests in all, so the test ends even if the server never closes
  // the connection.
  for (int i = 0; i < 200 && !sendFailed; ++i) {
    try {
      deaf.sendRaw(ask);
    } catch (const ClientError&) {
      // Expected: once the server has closed the connection, a write to it fails. It depends on
      // timing whether that or the check for the close notices first.
      sendFailed = true;
    }
  }
  EXPECT_TRUE(sendFailed || deaf.closedByServer());
  // The log tells that the server ended the connection itself, not that the peer left.
  EXPECT_NE(server_->log().find("reader deaf) left: refused: "), std::string::npos)
      << server_->log();
  EXPECT_EQ(card->status(), before);
}

// A reader's hello, tried again for a while until the server takes it (it
// sees connections that ended on its next turn); the last reply.
Reply readerAdmittedAgain(const std::string& socket) {
  const auto until = Clock::now() + std::chrono::seconds(5);
  // Starts as closing so that the loop is entered.
  Reply r{ReplyCode::closing, ""};
  while (r.code != ReplyCode::accepted && Clock::now() < until) {
    // A new connection for each try, since a refusal ends the one it came on. It is closed again
    // when the try is over.
    Client again(socket);
    r = again.hello({Role::reader, "again"});
  }
  return r;
}

// Hostile clients beside a publisher whose link is up and an agent holding a
// request: each is refused, and the others' view (links, configs,
// requestors), requests and counter blocks stay as they were.
TEST_F(Served, HostileClientsLeaveTheOthersAsTheyWere) {
  const std::string socket = server_->socket();
  // Not made with client(), which sends no port or counter numbers: this card needs 3 ports with 2
  // counters each.
  auto card = std::make_unique<Client>(socket);
  ASSERT_EQ(card->hello({Role::slicePublisher, "Linecard3", 3, 2}).code, ReplyCode::accepted);
  ASSERT_EQ(card->sliceStatus({"Ethernet3/2", true}).code, ReplyCode::accepted);
  auto agent = client(Role::requestAgent, "Witness");
  ASSERT_EQ(agent->request({"Ethernet3/1", RequestAction::yes}).code, ReplyCode::accepted);
  // Everything the witnesses can see, as one list of lines: the status, the interface view and the
  // names and values of the counter blocks. Lines of connections are left out because the hostile
  // clients come and go. The segment is opened anew at each call, and the blocks are sorted so
  // that their order does not matter.
  const auto state = [&] {
    std::vector<std::string> s;
    for (const auto& l : card->status())
      if (l.rfind("connection ", 0) != 0) s.push_back(l);
    for (const auto& r : agent->view()) s.push_back(viewLine(r, true));
    std::vector<std::string> blocks;
    for (const auto& b :
         Sablo::CounterSegmentReader::open(segmentPrefix(socket), "Linecard3").blocks())
      blocks.push_back(b.name + " " + std::to_string(b.value));
    std::sort(blocks.begin(), blocks.end());
    s.insert(s.end(), blocks.begin(), blocks.end());
    return s;
  };
  const auto before = state();
  // Says the hello h and expects the connection to be closed with a reason that contains text.
  const auto refused = [](Client& c, const Hello& h, const std::string& text) {
    const Reply r = c.hello(h);
    EXPECT_EQ(r.code, ReplyCode::closing) << r.text;
    EXPECT_NE(r.text.find(text), std::string::npos) << r.text;
    EXPECT_TRUE(c.closedByServer());
  };
  const struct {
    const char* what;
    std::function<void()> act;
  } rows[] = {
      {"claims the published slice",
       [&] {
         Client c(socket);
         refused(c, {Role::slicePublisher, "Linecard3", 1, 0},
                 "slice Linecard3 is published by connection");
       }},
      {"claims the agent's requestor name",
       [&] {
         Client c(socket);
         refused(c, {Role::requestAgent, "Witness"}, "requestor Witness is held by connection");
       }},
      {"requests under Korvo",
       [&] {
         Client c(socket);
         refused(c, {Role::requestAgent, "Korvo"},
                 "the requestor name Korvo is the database's own");
       }},
      {"writes another slice's link",
       [&] {
         Client c(socket);
         // Linecard4 is free, so this hello is good and the refusal must come from the status it
         // writes. A failed ASSERT leaves just this row's function; the comparison of states still
         // runs.
         ASSERT_EQ(c.hello({Role::slicePublisher, "Linecard4", 1, 0}).code, ReplyCode::accepted);
         // Ethernet3/2 was set up before, so a "down" that got through would show in state().
         const Reply r = c.sliceStatus({"Ethernet3/2", false});
         EXPECT_EQ(r.code, ReplyCode::closing);
         EXPECT_NE(r.text.find("writes no status of Ethernet3/2"), std::string::npos) << r.text;
         EXPECT_TRUE(c.closedByServer());
       }},
      {"opens many connections",
       [&] {
         // More than the server's places (64, two of them the witnesses'), all at once.
         std::vector<std::unique_ptr<Client>> flood;
         // None says hello: a connection takes its place as soon as it is made. They stay open
         // until the row ends, so places do not become free while it counts.
         for (int i = 0; i < 80; ++i) flood.push_back(std::make_unique<Client>(socket));
         // The witnesses are served while the flood holds every other place.
         EXPECT_EQ(card->sliceStatus({"Ethernet3/3", false}).code, ReplyCode::accepted);
         // Repeats a request the agent holds already, so it is accepted without changing the state
         // compared later.
         EXPECT_EQ(agent->request({"Ethernet3/1", RequestAction::yes}).code, ReplyCode::accepted);
         std::size_t over = 0;
         for (auto& c : flood) {
           // Timeout 0 sorts the flood without waiting: a client that has something to read was
           // refused, and one with nothing holds a place and waits for the server to time it out
           // or for its own hello.
           pollfd p{c->fd(), POLLIN, 0};
           if (::poll(&p, 1, 0) <= 0) continue;
           const Reply r = c->reply();
           EXPECT_NE(r.text.find("serves 64 connections already"), std::string::npos) << r.text;
           ++over;
         }
         // 64 places less the two witnesses leave 62 for the flood, so 18 of the 80 are refused.
         EXPECT_EQ(over, 80u - 62u);
         // The flood is still connected, so a newcomer is refused as well.
         Client late(socket);
         EXPECT_NE(late.reply().text.find("serves 64 connections already"), std::string::npos);
       }},
  };
  for (const auto& row : rows) {
    row.act();
    // Compared after each row, not once at the end, so a failure names the client that caused it.
    EXPECT_EQ(state(), before) << row.what;
  }
  // The places are free again once the flood is gone.
  EXPECT_EQ(readerAdmittedAgain(socket).code, ReplyCode::accepted);
}

TEST(ServerLimits, ConnectionsBeyondTheLimitRefused) {
  ServerProcess s({"--max-connections", "3"});
  ASSERT_TRUE(s.ready()) << s.log();
  std::vector<std::unique_ptr<Client>> held;
  // ready() has closed its own probe connections, so the three places are there for these readers.
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<Client>(s.socket()));
    ASSERT_EQ(held.back()->hello({Role::reader, "r" + std::to_string(i)}).code,
              ReplyCode::accepted);
  }
  for (int i = 0; i < 5; ++i) {
    Client over(s.socket());
    // No hello is sent: the refusal comes when the connection is made.
    const Reply r = over.reply();
    EXPECT_EQ(r.code, ReplyCode::closing);
    EXPECT_NE(r.text.find("serves 3 connections already"), std::string::npos) << r.text;
    EXPECT_TRUE(over.closedByServer());
  }
  // Four lines, as many as before the five refused connections, which must leave nothing behind.
  EXPECT_EQ(held[0]->status().size(), 3u + 1u) << joined(held[0]->status());
  held.pop_back();
  // Room again once one left (the server sees the end on its next turn).
  const Reply r = readerAdmittedAgain(s.socket());
  EXPECT_EQ(r.code, ReplyCode::accepted) << r.text;
  EXPECT_NE(s.log().find("refused: the server serves 3 connections already"), std::string::npos);
}

// The processor time a process has used, in clock ticks.
long cpuTicks(pid_t pid) {
  const std::string stat = KorvoServerTest::fileText("/proc/" + std::to_string(pid) + "/stat");
  // The second field is the program's name in parentheses and may itself hold spaces or
  // parentheses. The text is therefore cut after its last ')' and the space behind it, which
  // leaves field 3 as the first one.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long user = 0, system = 0;
  // i is the number of the field as proc counts them: 14 is the time in user mode, 15 the time in
  // the kernel.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) user = std::stol(field);
    if (i == 15) system = std::stol(field);
  }
  return user + system;
}

// A server out of file descriptors tells a peer it cannot take why and
// closes it at once (it would otherwise wait in the backlog while the server
// woke for it on every turn), keeps serving the peers it has, and takes new
// ones once descriptors are free again.
TEST(ServerLimits, OutOfDescriptorsRefusesWithoutSpinning) {
  // 40 descriptors against 200 allowed connections, so the descriptors run out first. The hello
  // timeout of a minute keeps the silent connections below from being closed during the test.
  ServerProcess s({"--max-connections", "200", "--hello-timeout", "60000"}, false, nullptr, 40);
  ASSERT_TRUE(s.ready()) << s.log();
  // Every path the server takes below once before descriptors run short (the
  // sanitizer build's runtime needs one the first time it checks some calls).
  auto card = std::make_unique<Client>(s.socket());
  ASSERT_EQ(card->hello({Role::slicePublisher, "Linecard3", 2, 1}).code, ReplyCode::accepted);
  ASSERT_EQ(card->sliceStatus({"Ethernet3/1", true}).code, ReplyCode::accepted);
  {
    Client r(s.socket());
    ASSERT_EQ(r.hello({Role::reader, "warm"}).code, ReplyCode::accepted);
    r.status();
    r.view();
  }
  const auto before = card->view();
  // Counts the connections the server has logged as taken. at moves on by one after each find, or
  // the same place would be found forever.
  const auto connected = [&] {
    const std::string log = s.log();
    std::size_t n = 0;
    for (std::size_t at = 0; (at = log.find(") connected\n", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  // Looks without waiting whether the server has sent something or closed the connection.
  const auto readable = [](const Client& c) {
    pollfd p{c.fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  };
  // Connections that never say hello, until the server has no descriptor for the next.
  std::vector<std::unique_ptr<Client>> held;
  std::unique_ptr<Client> over;
  // 64 tries are more than the 40 descriptors the server may have, so the loop must reach the
  // point where one is refused.
  for (int i = 0; i < 64 && !over; ++i) {
    // Read before connecting, so that the new connection's log line raises the count above it.
    const std::size_t was = connected();
    auto c = std::make_unique<Client>(s.socket());
    const auto until = Clock::now() + std::chrono::seconds(10);
    // One of two things shows that the server has dealt with the connection: its line in the log,
    // or a refusal that can be read. Without this wait the next connection could be made before
    // the fate of this one is known.
    while (connected() == was && !readable(*c) && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (connected() > was)
      held.push_back(std::move(c));
    else
      over = std::move(c);
  }
  ASSERT_TRUE(over) << "never out of descriptors\n" << s.log();
  // Guards against a server that runs short at once and would pass the rest without having served
  // anyone.
  ASSERT_GT(held.size(), 5u) << s.log();
  const Reply r = over->reply();
  EXPECT_EQ(r.code, ReplyCode::closing);
  EXPECT_NE(r.text.find("no file descriptor left"), std::string::npos) << r.text;
  EXPECT_TRUE(over->closedByServer());
  // Not woken again and again by a connection it cannot take.
  {
    Client another(s.socket());
    EXPECT_EQ(another.reply().code, ReplyCode::closing);
    // Both refused clients are still open on this side. Over one second the server may use a
    // quarter of a processor's time, for example 25 ticks where there are 100 a second; a loop
    // that wakes without end would use nearly all of it.
    const long t0 = cpuTicks(s.pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(cpuTicks(s.pid()) - t0, ::sysconf(_SC_CLK_TCK) / 4) << "the server spins";
  }
  // Its peers are served as before.
  EXPECT_EQ(card->view(), before);
  // Needs no new descriptor, so it must work even while the server has none left.
  EXPECT_EQ(card->sliceStatus({"Ethernet3/2", true}).code, ReplyCode::accepted);
  // Drops the last two held clients, which gives descriptors back; the server frees them once it
  // sees the connections end, so the next step tries repeatedly.
  held.resize(held.size() - 2);
  const Reply again = readerAdmittedAgain(s.socket());
  EXPECT_EQ(again.code, ReplyCode::accepted) << again.text;
  EXPECT_NE(s.log().find("refused 1 connection: no file descriptor left (Too many open files)"),
            std::string::npos)
      << s.log();
}

// Shared memory objects are files under /dev/shm on Linux. The segment's name begins with its own
// slash, so it is appended directly.
bool segmentExists(const std::string& socket, const std::string& slice) {
  struct stat st;
  const std::string name =
      Sablo::CounterSegment::segmentName(KorvoServer::segmentPrefix(socket), slice);
  return ::stat(("/dev/shm" + name).c_str(), &st) == 0;
}

// Waits up to five seconds, since the server removes the segment on its own turn after the
// publisher has left. The last look decides, also after the deadline.
bool segmentGoneWithin(const std::string& socket, const std::string& slice) {
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (segmentExists(socket, slice) && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !segmentExists(socket, slice);
}

// A card arrives with its ports and counters, its blocks in a segment of its
// own that goes with it; the view shows its interfaces; its publisher sets
// its links and no other slice's.
TEST_F(Served, CardArrivesWithItsStateAndCounterSegment) {
  auto card = std::make_unique<Client>(server_->socket());
  // 3 ports with 2 counters each, hence the six blocks checked below.
  const Reply r = card->hello({Role::slicePublisher, "Linecard3", 3, 2});
  ASSERT_EQ(r.code, ReplyCode::accepted) << r.text;
  auto other = client(Role::slicePublisher, "Linecard4");
  ASSERT_TRUE(segmentExists(server_->socket(), "Linecard3"));
  ASSERT_TRUE(segmentExists(server_->socket(), "Linecard4"));
  struct stat st;
  ASSERT_EQ(::stat(("/dev/shm" + Sablo::CounterSegment::segmentName(
                                     segmentPrefix(server_->socket()), "Linecard3"))
                       .c_str(),
                   &st),
            0);
  // Readable and writable by the server's user alone, like the socket in its default mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto reader =
      Sablo::CounterSegmentReader::open(segmentPrefix(server_->socket()), "Linecard3");
  std::vector<std::string> names;
  for (const auto& b : reader.blocks()) names.push_back(b.name);
  // The order of the blocks in the segment is not part of what is tested.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Ethernet3/1-inOctets", "Ethernet3/1-outOctets",
                                             "Ethernet3/2-inOctets", "Ethernet3/2-outOctets",
                                             "Ethernet3/3-inOctets", "Ethernet3/3-outOctets"}));

  EXPECT_EQ(card->sliceStatus({"Ethernet3/2", true}).code, ReplyCode::accepted);
  // The card has ports 1 to 3. The number 9 is in its own slice, so the answer is "refused" and
  // the connection stays, where another slice's interface would close it.
  const Reply absent = card->sliceStatus({"Ethernet3/9", true});
  EXPECT_EQ(absent.code, ReplyCode::refused);
  EXPECT_NE(absent.text.find("slice Linecard3 has no interface Ethernet3/9"), std::string::npos);
  auto rows = card->view();
  // Linecard4 said hello without ports and so adds no rows.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].intf, "Ethernet3/1");
  EXPECT_EQ(rows[0].slice, "Linecard3");
  // Not set by the publisher yet: a port arrives with its link down.
  EXPECT_EQ(rows[0].link, Link::down);
  EXPECT_EQ(rows[1].link, Link::up);
  // The agent requests each config under the database's own name.
  EXPECT_EQ(rows[1].admin, Admin::enabled);
  EXPECT_EQ(rows[1].requestors, std::vector<std::string>{"Korvo"});

  card.reset();
  // The publisher's close and the server's cleanup are not one step, hence the wait. Linecard4's
  // segment must survive it.
  EXPECT_TRUE(segmentGoneWithin(server_->socket(), "Linecard3"));
  EXPECT_TRUE(segmentExists(server_->socket(), "Linecard4"));
  rows = other->view();
  // Linecard3's interfaces may still have rows, but none may keep the link state the departed card
  // had set.
  EXPECT_TRUE(std::none_of(rows.begin(), rows.end(),
                           [](const ViewRow& r) { return r.link != Link::none; }));
  EXPECT_EQ(server_->stop(SIGTERM), 0);
  // No wait here: stop() returns after the process has ended, and by then a clean end has removed
  // its segments.
  EXPECT_FALSE(segmentExists(server_->socket(), "Linecard4")) << "outlived the server";
}

// A view larger than one reply comes in pages, each after the last.
TEST_F(Served, ViewInPages) {
  auto a = std::make_unique<Client>(server_->socket());
  ASSERT_EQ(a->hello({Role::slicePublisher, "Linecard3", 1024, 0}).code, ReplyCode::accepted);
  auto b = std::make_unique<Client>(server_->socket());
  ASSERT_EQ(b->hello({Role::slicePublisher, "Linecard4", 600, 0}).code, ReplyCode::accepted);
  // The empty id asks for the start of the view; a later page is asked for with the last id of the
  // one before.
  const ViewPage first = a->viewPage("");
  EXPECT_TRUE(first.more);
  EXPECT_LE(first.rows.size(), kMaxViewRows);
  const auto rows = a->view();
  // 1024 + 600 rows, gathered by view() over several pages without a gap or a repeat.
  ASSERT_EQ(rows.size(), 1624u);
  EXPECT_EQ(rows.front().intf, "Ethernet3/1");
  // Ports are ordered as numbers: 1024 is the last of its slice, whereas in the order of text it
  // would come before Ethernet3/2.
  EXPECT_EQ(rows[1023].intf, "Ethernet3/1024");
  EXPECT_EQ(rows.back().intf, "Ethernet4/600");
}

// A reader paging through a large view costs the server one sort of the
// interface ids, not a scan of every entry for each page: the whole view of
// 32 cards of 1024 ports (33 pages) takes a few times its first page right
// after a card arrived (the first page sorts the ids again), not 33 times.
TEST_F(Served, LargeViewCostsOneSortNotAScanAPage) {
  const std::string socket = server_->socket();
  std::vector<std::unique_ptr<Client>> cards;
  // Linecard3 to Linecard34, 32,768 interfaces. With the reader and the extra card that makes 34
  // connections, within the default limit of 64.
  for (int i = 0; i < 32; ++i) {
    cards.push_back(std::make_unique<Client>(socket));
    const Reply r =
        cards.back()->hello({Role::slicePublisher, "Linecard" + std::to_string(i + 3), 1024, 0});
    ASSERT_EQ(r.code, ReplyCode::accepted) << r.text;
  }
  auto reader = client(Role::reader, "pager");
  using Ms = std::chrono::duration<double, std::milli>;
  // The shortest of three rounds is kept for each, so that a moment when the machine was busy does
  // not decide the test.
  Ms first = Ms::max(), whole = Ms::max();
  for (std::uint32_t k = 0; k < 3; ++k) {
    // A card that arrives in each round makes the sorted ids out of date, so the first page has to
    // pay for the sort every time. It leaves at the end of the round, which frees its name for the
    // next.
    Client extra(socket);
    ASSERT_EQ(extra.hello({Role::slicePublisher, "Linecard99", k + 1, 0}).code,
              ReplyCode::accepted);
    const auto t0 = Clock::now();
    EXPECT_TRUE(reader->viewPage("").more);
    const auto t1 = Clock::now();
    // Read right after the first page with no arrival between, so the ids are still sorted and the
    // time is that of the pages.
    const auto rows = reader->view();
    const auto t2 = Clock::now();
    ASSERT_GE(rows.size(), 32u * 1024u + 1u);
    // Shows that the view includes the card that has just arrived: in the round with k = 2 the
    // last row is Ethernet99/3.
    EXPECT_EQ(rows.back().intf, "Ethernet99/" + std::to_string(k + 1));
    first = std::min<Ms>(first, t1 - t0);
    whole = std::min<Ms>(whole, t2 - t1);
  }
  // A ratio, not a time, so that it holds on slow machines too. 8 lies well above the few times a
  // single sort costs and well below the 33 of a scan for each page.
  EXPECT_LT(whole.count(), 8 * first.count())
      << "first page " << first.count() << " ms, whole view " << whole.count() << " ms";
}

TEST(ServerSegments, KilledServerLeavesSegmentsTheNextStartRemoves) {
  auto first = std::make_unique<ServerProcess>();
  ASSERT_TRUE(first->ready()) << first->log();
  {
    Client c(first->socket());
    ASSERT_EQ(c.hello({Role::slicePublisher, "Linecard5", 2, 1}).code, ReplyCode::accepted);
    ASSERT_TRUE(segmentExists(first->socket(), "Linecard5"));
    // SIGKILL gives the server no chance to clean up. stop() returns 128 + 9 = 137, as a shell
    // would report it.
    EXPECT_EQ(first->stop(SIGKILL), 128 + SIGKILL);
  }
  ASSERT_TRUE(segmentExists(first->socket(), "Linecard5")) << "a killed server removed it";
  // Takes over the directory and so the socket path, from which the segment names are derived.
  // first has to stay alive until second is gone, because its destructor removes the directory;
  // its process is already reaped, so it signals nobody.
  ServerProcess second({}, false, first.get());
  ASSERT_TRUE(second.ready()) << second.log();
  EXPECT_FALSE(segmentExists(second.socket(), "Linecard5"));
  // The second start emptied the log file they share, so this line cannot come from the first
  // server.
  EXPECT_NE(second.log().find("removed the left-over counter segment"), std::string::npos)
      << second.log();
}

TEST(ServerLimits, SilentConnectionClosed) {
  ServerProcess s({"--hello-timeout", "200"});
  ASSERT_TRUE(s.ready()) << s.log();
  Client silent(s.socket());
  const auto t0 = Clock::now();
  // Blocks until the server speaks; the client sends nothing at all, so what arrives must be the
  // timeout's reply.
  const Reply r = silent.reply();
  EXPECT_EQ(r.code, ReplyCode::closing);
  EXPECT_NE(r.text.find("no hello within 200 ms"), std::string::npos) << r.text;
  EXPECT_TRUE(silent.closedByServer());
  // A wide margin above the 200 ms for busy machines, yet short enough to show that the option
  // took effect.
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3));
}

}  // namespace
