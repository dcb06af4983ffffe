// The attribute log's sockets: a peer that dies or closes, the listener and
// its path, sockets closed on exec.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "NboAttrLogTest.h"

namespace {

using namespace attrlogtest;

TEST(AttrLogTransport, PeerKilledMidStreamClosesTheOutputCleanly) {
  registerHolder();
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    for (;;) ::pause();  // holds its end, reads nothing
  }
  ::close(fds[1]);
  Ptr<Connection> a = new Connection(fds[0], "mirror", false);
  Ptr<Holder> top = new Holder("top");
  auto sa = Log::adapterIs<Holder::OrvNboAttrLogSa>(top.get(), Log::kNotificationMask, 0, a->out(),
                                                    nullptr);
  for (int i = 0; i < 1000 && a->out()->hasBufferSpace(); ++i) {
    top->noteIs(Orv::format("%d", i) + std::string(Log::kMaxString - 8, 'n'));
    a->step();
  }
  ASSERT_FALSE(a->out()->hasBufferSpace());
  top->noteIs("blocked");
  ASSERT_TRUE(sa->flowOut());

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  for (int i = 0; i < 10 && !a->closed(); ++i) EXPECT_NO_THROW(a->step());
  EXPECT_TRUE(a->closed());
  EXPECT_FALSE(a->closeReason().empty());
  // The entity goes on; its adapter for the dead output is gone without an error.
  EXPECT_NO_THROW(top->noteIs("after"));
  EXPECT_FALSE(Log::adapterDel(top.get(), a->out()));
  EXPECT_FALSE(a->step());

  // A new mirror gets the entity as it is now.
  Ptr<Connection> again, mirror;
  Connection::socketPair(again, mirror);
  Rebuilt rebuilt;
  rebuilt.attach(*mirror);
  sa = Log::adapterIs<Holder::OrvNboAttrLogSa>(top.get(), Log::kNotificationMask, 0, again->out(),
                                               nullptr);
  pump(*again, *mirror);
  ASSERT_TRUE(rebuilt.holder("top"));
  EXPECT_EQ(rebuilt.holder("top")->note(), "after");
}

TEST(AttrLogTransport, ListenerAcceptsAUnixSocketConnection) {
  registerHolder();
  const std::string path = testing::TempDir() + "attrlog-" + std::to_string(::getpid()) + ".sock";
  Ptr<Log::Listener> l = new Log::Listener(path);
  EXPECT_FALSE(l->accept(true));  // nobody waits: no connection, no blocking
  Ptr<Connection> a = Connection::connectUnix(path, false);
  Ptr<Connection> b = l->accept(true);
  ASSERT_TRUE(b);
  Rebuilt rebuilt;
  rebuilt.attach(*b);
  Ptr<Holder> top = new Holder("top");
  top->noteIs("over a path");
  auto sa = Log::adapterIs<Holder::OrvNboAttrLogSa>(top.get(), Log::kNotificationMask, 0, a->out(),
                                                    nullptr);
  pump(*a, *b);
  ASSERT_TRUE(rebuilt.holder("top"));
  EXPECT_EQ(rebuilt.holder("top")->note(), "over a path");
  EXPECT_THROW(Connection::connectUnix(path + ".none", false), Orv::Exception);
}

// What a listener finds at its path: only a stale socket gives way; closing
// removes the path only while it is still the listener's own socket.
class AttrLogListenerPath : public ::testing::Test {
 protected:
  void SetUp() override {
    path = testing::TempDir() + "listener-" + std::to_string(::getpid()) + ".sock";
    ::unlink(path.c_str());
  }
  void TearDown() override { ::unlink(path.c_str()); }
  void writeFile(const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  std::string readFile() const {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "r")) {
      for (int c; (c = std::fgetc(f)) != EOF;) text += char(c);
      std::fclose(f);
    }
    return text;
  }
  // A socket file at the path that nobody listens on, as a listener that died leaves it.
  void leaveStaleSocket() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
  }
  // Whether a connection through the path reaches l.
  bool reaches(Log::Listener& l) {
    Ptr<Connection> c = Connection::connectUnix(path, false);
    for (int i = 0; i < 100; ++i)
      if (l.accept(true)) return true;
    return false;
  }
  std::string path;
};

TEST_F(AttrLogListenerPath, OnlyTheOwnerMayConnectWhateverTheUmask) {
  const mode_t old = ::umask(0);
  Ptr<Log::Listener> l = new Log::Listener(path);
  ::umask(old);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(reaches(*l));
}

TEST_F(AttrLogListenerPath, AFileOrADirectoryIsRefusedAndKept) {
  writeFile("keep me");
  expectRefused([&] { Ptr<Log::Listener> l = new Log::Listener(path); },
                "listen " + path + ": the path holds something other than a socket");
  EXPECT_EQ(readFile(), "keep me");
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  expectRefused([&] { Ptr<Log::Listener> l = new Log::Listener(path); },
                "the path holds something other than a socket");
  EXPECT_EQ(::rmdir(path.c_str()), 0) << "the directory is still there";
}

TEST_F(AttrLogListenerPath, ALiveListenersPathIsRefusedAndItStaysReachable) {
  Ptr<Log::Listener> first = new Log::Listener(path);
  expectRefused([&] { Ptr<Log::Listener> second = new Log::Listener(path); },
                "listen " + path + ": another listener answers on this socket");
  while (first->accept(true)) {
  }  // the probe's connection
  EXPECT_TRUE(reaches(*first));
}

// A process out of descriptors cannot accept: the listener sheds the waiting
// peer with its reserve descriptor, so the peer hears the refusal and the end
// and the listener is not left readable for a connection it cannot take.
TEST_F(AttrLogListenerPath, APeerThatCannotBeAcceptedIsShed) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    Ptr<Log::Listener> l = new Log::Listener(path);
    l->refusalIs({'n', 'o'});
    const rlimit few{64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &few) < 0) ::_exit(2);
    while (::dup(0) >= 0) {
    }
    if (errno != EMFILE || ::write(ready[1], "r", 1) != 1) ::_exit(3);
    pollfd p{l->fd(), POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) ::_exit(4);
    if (l->accept(false) || l->shed() != 1) ::_exit(5);
    // Nothing waits any more.
    ::_exit(::poll(&p, 1, 0) == 0 ? 0 : 6);
  }
  ::close(ready[1]);
  char r = 0;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  ::close(ready[0]);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, path.c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  std::string heard;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << "neither refused nor closed; heard '" << heard << "'";
    char buf[16];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    heard.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  EXPECT_EQ(heard, "no");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(AttrLogListenerPath, AStaleSocketIsReplaced) {
  leaveStaleSocket();
  Ptr<Log::Listener> l = new Log::Listener(path);
  EXPECT_TRUE(reaches(*l));
  l = nullptr;
  struct stat st;
  EXPECT_NE(::lstat(path.c_str(), &st), 0) << "closing removes its own socket";
}

TEST_F(AttrLogListenerPath, ClosingLeavesWhatSomeonePutInThePathsPlace) {
  // Another socket, then a file, in place of the listener's own.
  for (const bool socket : {true, false}) {
    SCOPED_TRACE(socket ? "a socket" : "a file");
    Ptr<Log::Listener> l = new Log::Listener(path);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    Ptr<Log::Listener> other;
    if (socket)
      other = new Log::Listener(path);
    else
      writeFile("new");
    l = nullptr;
    if (socket) {
      EXPECT_TRUE(reaches(*other));
      other = nullptr;
    } else {
      EXPECT_EQ(readFile(), "new");
      ::unlink(path.c_str());
    }
  }
}

// A host that starts another program must not hand it the log's sockets.
TEST(AttrLogTransport, SocketsAreClosedOnExec) {
  auto closeOnExec = [](int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; };
  Ptr<Connection> a, b;
  Connection::socketPair(a, b);
  EXPECT_TRUE(closeOnExec(a->fd()));
  EXPECT_TRUE(closeOnExec(b->fd()));
  const std::string path = testing::TempDir() + "cloexec-" + std::to_string(::getpid()) + ".sock";
  Ptr<Log::Listener> l = new Log::Listener(path);
  Ptr<Connection> c = Connection::connectUnix(path, false);
  Ptr<Connection> d = l->accept(true);
  ASSERT_TRUE(d);
  EXPECT_TRUE(closeOnExec(c->fd()));
  EXPECT_TRUE(closeOnExec(d->fd()));
}

TEST_F(AttrLog, PeerClosingEndsTheStepWithoutAnException) {
  Ptr<Holder> top = new Holder("top");
  auto sa = stream(top);
  b = nullptr;  // closes its socket
  top->noteIs("x");
  EXPECT_NO_THROW(pump(*a, *a));
  EXPECT_TRUE(a->closed());
  EXPECT_NO_THROW(top->noteIs("y"));
}

}  // namespace
