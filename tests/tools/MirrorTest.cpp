// The mirror process: a real second korvo-sim, fed over the attribute log;
// changes both ways, a mirror killed in the middle of a blocked flow-out and
// its successor, a tree larger than a few thousand lines, a mirror that does
// not read, a mirror whose control replies are malformed, frames the mirror
// refuses, and the hidden mode's refusal of bad descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Cli/Session/AttrLog.h"
#include "tools/SimSupport.h"
#include "tools/sim/Mirror.h"

namespace {

using Cli::Session::AttributeFilter;
using KorvoSim::describeTree;
using KorvoSim::Mirror;
using Orv::Ptr;
namespace Log = Orv::NboAttrLog;

Ptr<Orv::Dir> noDir(const std::string&) { return nullptr; }

// Reaped and gone: no process, not even a zombie, has the pid.
bool gone(pid_t pid) { return ::kill(pid, 0) < 0 && errno == ESRCH; }

using Clock = std::chrono::steady_clock;

// A stand-in for the mirror program: a shell script that serves the control
// channel (descriptor 4) as its text says; removed with the fixture.
class FakeMirror {
 public:
  explicit FakeMirror(const std::string& body) {
    if (!::mkdtemp(dir_)) throw std::runtime_error("mkdtemp failed");
    path_ = std::string(dir_) + "/fake-mirror";
    std::ofstream(path_) << "#!/bin/sh\n" << body;
    ::chmod(path_.c_str(), 0755);
  }
  ~FakeMirror() {
    ::unlink(path_.c_str());
    ::rmdir(dir_);
  }
  const std::string& path() const { return path_; }

 private:
  char dir_[32] = "/tmp/korvo-fake-mirror-XXXXXX";
  std::string path_;
};

// Long names added until the output to the mirror has no room left.
void fillOutput(Mirror& m, const std::function<void(const std::string&)>& exclude) {
  Log::Out* out = m.connection()->out();
  for (int i = 0; i < 4000 && out->hasBufferSpace(); ++i) {
    exclude((Orv::format("name%04d ", i) + std::string(Log::kMaxString - 16, 'x')).stringValue());
    m.step();
  }
  ASSERT_FALSE(out->hasBufferSpace()) << "the output never filled";
}

TEST(Mirror, ChangesFlowBothWaysBetweenTheProcesses) {
  Ptr<AttributeFilter> f = new AttributeFilter("filter");
  f->excludedIs("description");
  Mirror m(KORVO_SIM_EXE, f, noDir);
  m.start();
  ASSERT_TRUE(m.running());
  EXPECT_EQ(m.show(), describeTree(*f));

  f->excludedIs("speed");  // the session side
  m.settle();
  EXPECT_EQ(m.show(), describeTree(*f));
  m.set("excluded", "mtu");  // the mirror side, applied here through the reverse direction
  EXPECT_TRUE(f->excluded("mtu"));
  EXPECT_EQ(m.show(), describeTree(*f));
  EXPECT_EQ(m.connection()->frameErrors(), 0u) << m.connection()->lastFrameError();

  // A change the mirror cannot make is refused with its reason, and changes nothing.
  EXPECT_THROW(m.set("nothing.here", "x"), Orv::Exception);
  EXPECT_EQ(m.show(), describeTree(*f));

  const pid_t pid = m.pid();
  m.stop();
  EXPECT_EQ(m.exitStatus(), 0);  // in the sanitizer build, a leak there fails it too
  EXPECT_FALSE(m.running());
  EXPECT_TRUE(gone(pid));
}

// The session's real tree, through the simulator's commands: the mirror
// stops reading, long excluded names fill the socket and the output until a
// flow-out waits for room, and then the mirror is killed.
TEST(Mirror, AKilledMirrorLosesNothingAndItsSuccessorIsRebuilt) {
  auto r = SimSupport::run(
      "supervisor add 1 2\n"
      "mirror start\n"
      "copy set configDirCopyHandler.filteredAttribute new\n"
      "mirror stall\n"
      "audit\n");
  ASSERT_EQ(r->status, 0) << r->out.str() << r->err.str();
  KorvoSim::Mirror* m = r->sim->mirror().mirror();
  ASSERT_TRUE(m && m->running());
  Orv::Entity& root = *m->root();
  Ptr<Log::Sa> sa = Log::adapterOf(&root, m->connection()->out());
  ASSERT_TRUE(sa);
  const auto exclude = [&](const std::string& name) {
    KorvoSim::setInTree(root, "configDirCopyHandler.filteredAttribute.excluded", name, noDir);
  };

  int small = 4096;
  ASSERT_EQ(::setsockopt(m->connection()->fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  Log::Out* out = m->connection()->out();
  for (int i = 0; i < 2000 && out->hasBufferSpace(); ++i) {
    exclude((Orv::format("name%04d ", i) + std::string(Log::kMaxString - 16, 'x')).stringValue());
    m->step();
  }
  ASSERT_FALSE(out->hasBufferSpace()) << "the output never filled";
  exclude("blocked");
  ASSERT_GT(m->connection()->demux()->flowOutQueued(), 0u) << "no flow-out waits for room";
  const KorvoSim::AttrLines before = describeTree(root);

  const pid_t first = m->pid();
  EXPECT_NO_THROW(r->sim->execute("mirror kill"));
  EXPECT_TRUE(gone(first));
  // The adapters of the dead output went without an error; the session lost nothing.
  EXPECT_FALSE(sa->notificationActive());
  EXPECT_FALSE(sa->flowOut());
  sa = nullptr;
  EXPECT_EQ(describeTree(root), before);
  EXPECT_NO_THROW(exclude("after"));

  r->sim->execute("mirror start");
  m = r->sim->mirror().mirror();
  ASSERT_TRUE(m && m->running());
  EXPECT_NE(m->pid(), first);
  EXPECT_EQ(m->show(), describeTree(root));
  EXPECT_TRUE(r->sim->audit()) << r->out.str();
  EXPECT_EQ(m->connection()->frameErrors(), 0u) << m->connection()->lastFrameError();
}

// A mirror that breaks the control protocol: it takes the root, then answers
// "show" as FAKE_MIRROR_REPLY says. Each broken reply is refused with its
// reason and leaves the session's tree as it was.
TEST(Mirror, MalformedRepliesAreRefusedAndChangeNothing) {
  const FakeMirror script(
      "while IFS= read -r line <&4; do\n"
      "  case \"$line\" in\n"
      "  root*) printf '.\\n' >&4 ;;\n"
      "  show) case \"$FAKE_MIRROR_REPLY\" in\n"
      "    notab) printf 'configDirCopyHandler\\n.\\n' >&4 ;;\n"
      "    escape) printf 'a\\tb\\\\q\\n.\\n' >&4 ;;\n"
      "    error) printf 'error\\tthe mirror refused\\n.\\n' >&4 ;;\n"
      "    emptyerror) printf 'error\\t\\n.\\n' >&4 ;;\n"
      "    long) head -c 40000 /dev/zero | tr '\\000' x >&4; printf '\\n.\\n' >&4 ;;\n"
      "    many) yes \"$(printf 'a\\tb')\" | head -n \"$FAKE_MIRROR_LINES\" >&4 ;;\n"
      "    bytes) yes \"$(head -c 30000 /dev/zero | tr '\\000' x)\" |\n"
      "      head -n \"$FAKE_MIRROR_LINES\" >&4 ;;\n"
      "    *) exit 0 ;;\n"
      "    esac ;;\n"
      "  quit) exit 0 ;;\n"
      "  esac\n"
      "done\n");

  Ptr<AttributeFilter> f = new AttributeFilter("filter");
  f->excludedIs("description");
  const KorvoSim::AttrLines before = describeTree(*f);
  const struct {
    const char* reply;
    std::string text;
  } cases[] = {
      {"notab", "a bad line in the mirror's state"},
      {"escape", "bad escape in a control line"},
      {"error", "the mirror refused"},
      {"emptyerror", "the mirror process reported an error without a text"},
      {"long", "a control line over 32768 bytes"},
      {"many", "a reply over " + std::to_string(KorvoSim::kMaxReplyLines) + " lines"},
      {"bytes", "a reply over " + std::to_string(KorvoSim::kMaxReplyBytes) + " bytes"},
      {"gone", "closed its control channel"},
  };
  // One line more than a reply may hold, or lines of 30,000 bytes past its bytes.
  const std::string many = std::to_string(KorvoSim::kMaxReplyLines + 1);
  const std::string longLines = std::to_string(KorvoSim::kMaxReplyBytes / 30000 + 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    ::setenv("FAKE_MIRROR_REPLY", c.reply, 1);
    ::setenv("FAKE_MIRROR_LINES", c.reply == std::string("many") ? many.c_str() : longLines.c_str(),
             1);
    Mirror m(script.path(), f, noDir);
    m.start();
    try {
      m.show();
      ADD_FAILURE() << "nothing refused";
    } catch (const Orv::Exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
    EXPECT_EQ(describeTree(*f), before);
    EXPECT_EQ(m.connection() ? m.connection()->frameErrors() : 0u, 0u);
  }
  ::unsetenv("FAKE_MIRROR_REPLY");
  ::unsetenv("FAKE_MIRROR_LINES");
}

TEST(Mirror, TheHiddenModeTakesOnlyTwoStreamSockets) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const std::string sock = std::to_string(fds[0]);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const std::string pipeFd = std::to_string(pipeFds[0]);
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"", sock},
      {"x", sock},
      {sock, "-1"},
      {sock, "4x"},
      {sock, pipeFd},
      {sock, "999"},
      {sock, "99999999999999"},
  };
  for (const auto& [log, ctl] : bad) {
    std::ostringstream err;
    EXPECT_EQ(KorvoSim::mirrorProcessMain(log.c_str(), ctl.c_str(), err), 2) << log << " " << ctl;
    EXPECT_NE(err.str().find("--mirror-process"), std::string::npos) << err.str();
  }
  for (int fd : {fds[0], fds[1], pipeFds[0], pipeFds[1]}) ::close(fd);
}

}  // namespace

// The mirror's side of the control channel, in this process: each request
// gets its reply (an error for what it cannot do), and a line over the limit
// ends the mirror with an error.
TEST(Mirror, TheMirrorAnswersEveryRequestAndRefusesAnOverlongLine) {
  int log[2], ctl[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, log), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ctl), 0);
  const std::string requests =
      "show\n"
      "root\t99\n"
      "set\tx\n"
      "frob\n"
      "bad\\q\n" +
      std::string(KorvoSim::kMaxControlLine + 1, 'a') + "\n";
  ASSERT_EQ(::send(ctl[0], requests.data(), requests.size(), 0), ssize_t(requests.size()));
  std::ostringstream err;
  EXPECT_EQ(KorvoSim::mirrorProcessMain(std::to_string(log[1]).c_str(),
                                        std::to_string(ctl[1]).c_str(), err),
            1);
  EXPECT_NE(err.str().find("a control line over"), std::string::npos) << err.str();
  char buf[4096];
  const ssize_t n = ::recv(ctl[0], buf, sizeof buf, MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, std::size_t(n)),
            "error\tthe session process has named no root yet\n.\n"
            "error\tno entity 99 came from the session process\n.\n"
            "error\tthe session process has named no root yet\n.\n"
            "error\tunknown request 'frob' with 0 field(s)\n.\n"
            "error\tbad escape in a control line\n.\n");
  for (int fd : {log[0], ctl[0], ctl[1]}) ::close(fd);
}

// What the mirror process sets is applied to the session process's own
// objects: the database's directory itself (not a stand-in), none, and the
// filter dropped there; and a session then copies through that handler.
TEST(Mirror, TheMirrorsChangesAreAppliedToTheSessionsOwnObjects) {
  auto r = SimSupport::run(
      "supervisor add 1 2\n"
      "standby off\n"
      "drain\n"
      "mirror start\n"
      "copy set configDirCopyHandler.filteredAttribute new\n"
      "mirror set configDirCopyHandler.intfConfigSliceDir none\n");
  ASSERT_EQ(r->status, 0) << r->out.str() << r->err.str();
  Orv::Entity& root = *r->sim->mirror().mirror()->root();
  const std::string dir = "configDirCopyHandler.intfConfigSliceDir";
  const std::string filter = "configDirCopyHandler.filteredAttribute";
  EXPECT_FALSE(KorvoSim::entityAt(root, dir));

  r->sim->execute("mirror set " + dir + " configSlice");
  EXPECT_EQ(KorvoSim::entityAt(root, dir).get(), r->sim->chassis().configSliceDir.get());
  ASSERT_TRUE(KorvoSim::entityAt(root, filter));
  r->sim->execute("mirror set " + filter + " none");
  EXPECT_FALSE(KorvoSim::entityAt(root, filter));
  EXPECT_TRUE(r->sim->audit()) << r->out.str();

  r->sim->execute("session begin");
  r->sim->execute("session set Ethernet1/1 mtu 9214");
  r->sim->execute("session commit");
  EXPECT_EQ(r->sim->chassis().configDir("1")->intfConfig(Pomix::IntfId("Ethernet1/1"))->mtu(),
            9214u);
}

// The audit sees a mirror that fell behind: stalled, it holds the tree from
// before the session's changes, and each differing attribute is listed with
// both sides' texts; once it reads again, the audit holds.
TEST(Mirror, TheAuditListsWhereTheMirrorDiffers) {
  auto r = SimSupport::run(
      "supervisor add 1 2\n"
      "mirror start\n"
      "mirror stall\n"
      "copy set configDirCopyHandler.intfConfigSliceDir none\n"
      "copy set configDirCopyHandler.filteredAttribute new\n"
      "audit\n");
  EXPECT_EQ(r->status, 1) << r->out.str() << r->err.str();
  const std::string out = r->out.str();
  for (const char* line :
       {"audit: 3 discrepancies",
        "mirror configDirCopyHandler.intfConfigSliceDir (session: none, mirror: configSlice) in "
        "the mirror process",
        "mirror configDirCopyHandler.filteredAttribute (session: Cli::Session::AttributeFilter "
        "AttributeFilter, mirror: none) in the mirror process",
        "mirror configDirCopyHandler.filteredAttribute.excluded (session: 0 names, mirror: absent) "
        "in the mirror process"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;

  r->sim->execute("mirror resume");
  EXPECT_TRUE(r->sim->audit()) << r->out.str();
}

// A mirror that never comes up (no such program, or one that ends at once)
// is reported, and no child is left behind.
TEST(Mirror, AMirrorThatDoesNotComeUpIsReportedAndReaped) {
  Ptr<AttributeFilter> f = new AttributeFilter("filter");
  for (const char* exe : {"/nonexistent/korvo-sim", "/bin/true"}) {
    Mirror m(exe, f, noDir);
    try {
      m.start();
      ADD_FAILURE() << exe << " started";
    } catch (const Orv::Exception& e) {
      EXPECT_NE(std::string(e.what()).find("closed its control channel"), std::string::npos)
          << exe << ": " << e.what();
    }
    EXPECT_FALSE(m.running()) << exe;
    EXPECT_FALSE(m.connection()) << exe;
  }
}

// A filter of more names than the few thousand lines a reply once held is
// shown whole and audited.
TEST(Mirror, ATreeOfThousandsOfNamesIsShownWhole) {
  Ptr<AttributeFilter> f = new AttributeFilter("filter");
  for (int i = 0; i < 5000; ++i) f->excludedIs(Orv::format("name%05d", i));
  Mirror m(KORVO_SIM_EXE, f, noDir);
  m.start();
  const KorvoSim::AttrLines shown = m.show();
  EXPECT_EQ(shown.size(), 5002u);
  EXPECT_EQ(shown, describeTree(*f));
  m.stop();
  EXPECT_EQ(m.exitStatus(), 0);
}

// A mirror that answers its control channel but never reads the log: the
// first request that finds the output waiting finds it not reading within
// kNotReadingTime, the following ones do not wait for it at all, and what
// waits is kept.
TEST(Mirror, AMirrorThatDoesNotReadIsReportedAndNotWaitedForAgain) {
  const FakeMirror script(
      "while IFS= read -r line <&4; do\n"
      "  case \"$line\" in quit) exit 0 ;; *) printf '.\\n' >&4 ;; esac\n"
      "done\n");
  Ptr<AttributeFilter> f = new AttributeFilter("filter");
  Mirror m(script.path(), f, noDir);
  m.start();
  fillOutput(m, [&](const std::string& n) { f->excludedIs(n); });
  EXPECT_FALSE(m.notReading());  // not known before a request waited for it
  const auto waiting = m.waiting();

  const auto first = Clock::now();
  EXPECT_NO_THROW(m.show());
  EXPECT_TRUE(m.notReading());
  EXPECT_LT(Clock::now() - first, KorvoSim::kNotReadingTime * 4);  // not the answer time, twice
  const auto next = Clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(m.show());
  EXPECT_LT(Clock::now() - next, KorvoSim::kNotReadingTime) << "a request waited again";
  EXPECT_TRUE(m.notReading());
  EXPECT_EQ(m.waiting(), waiting);  // nothing dropped, nothing more buffered
  EXPECT_TRUE(m.running());
}

// The real mirror stalled while the session fills its output: every command
// is answered at once, the mirror's own change still comes back, the stall
// is said once and listed by the audit; once the mirror reads again, it has
// everything.
TEST(Mirror, AStalledMirrorKeepsTheSessionResponsiveAndLosesNothing) {
  auto r = SimSupport::run(
      "supervisor add 1 2\n"
      "standby off\n"
      "drain\n"
      "mirror start\n"
      "copy set configDirCopyHandler.filteredAttribute new\n"
      "mirror stall\n");
  ASSERT_EQ(r->status, 0) << r->out.str() << r->err.str();
  Mirror* m = r->sim->mirror().mirror();
  Orv::Entity& root = *m->root();
  fillOutput(*m, [&](const std::string& n) {
    KorvoSim::setInTree(root, "configDirCopyHandler.filteredAttribute.excluded", n, noDir);
  });

  const auto start = Clock::now();
  const std::string dir = "configDirCopyHandler.intfConfigSliceDir";
  r->sim->execute("mirror set " + dir + " none");
  EXPECT_FALSE(KorvoSim::entityAt(root, dir));
  r->sim->execute("mirror show");
  r->sim->execute("mirror set " + dir + " configSlice");
  EXPECT_EQ(KorvoSim::entityAt(root, dir).get(), r->sim->chassis().configSliceDir.get());
  EXPECT_FALSE(r->sim->audit());
  EXPECT_LT(Clock::now() - start, KorvoSim::kNotReadingTime * 2) << "a command waited";
  const std::string out = r->out.str();
  const std::string said = "mirror: the mirror process is not reading the log (";
  EXPECT_NE(out.find(said), std::string::npos) << out;
  EXPECT_EQ(out.find(said), out.rfind(said)) << "said more than once\n" << out;
  EXPECT_NE(out.find("mirror log (session: "), std::string::npos) << out;

  r->sim->execute("mirror resume");
  EXPECT_TRUE(r->sim->audit()) << r->out.str();
  EXPECT_FALSE(m->notReading());
  EXPECT_EQ(m->connection()->frameErrors(), 0u) << m->connection()->lastFrameError();
}

namespace {

// The mirror mode of the executable on two fresh socketpairs, its standard
// error read through a pipe: the test writes frames on the log and closes it.
struct MirrorChild {
  pid_t pid = -1;
  int log = -1, ctl = -1, err = -1;

  MirrorChild() {
    int l[2], c[2], e[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, l) < 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, c) < 0 || ::pipe2(e, O_CLOEXEC) < 0)
      throw std::runtime_error("socketpair or pipe failed");
    pid = ::fork();
    if (pid == 0) {
      const int lf = ::fcntl(l[1], F_DUPFD_CLOEXEC, 10), cf = ::fcntl(c[1], F_DUPFD_CLOEXEC, 10);
      const int ef = ::fcntl(e[1], F_DUPFD_CLOEXEC, 10);
      if (::dup2(lf, 3) < 0 || ::dup2(cf, 4) < 0 || ::dup2(ef, 2) < 0) ::_exit(126);
      ::execl(KORVO_SIM_EXE, KORVO_SIM_EXE, "--mirror-process", "3", "4", nullptr);
      ::_exit(127);
    }
    ::close(l[1]), ::close(c[1]), ::close(e[1]);
    log = l[0], ctl = c[0], err = e[0];
  }
  ~MirrorChild() {
    for (int fd : {log, ctl, err})
      if (fd >= 0) ::close(fd);
    if (pid > 0) ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0);
  }
  // Writes bytes on the log, closes it, and waits (bounded) for the mirror to
  // end: its exit status and standard error.
  std::pair<int, std::string> feedAndEnd(const std::string& bytes) {
    if (::send(log, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size()))
      return {-1, "send failed"};
    ::close(log);
    log = -1;
    std::string text;
    char buf[4096];
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until) {
      pollfd p{err, POLLIN, 0};
      ::poll(&p, 1, 100);
      const ssize_t n = ::read(err, buf, sizeof buf);
      if (n == 0) break;
      if (n > 0) text.append(buf, std::size_t(n));
    }
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) != pid)
      if (Clock::now() > until)
        return {-1, text + "(the mirror did not end)"};
      else
        ::usleep(1000);
    pid = -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text};
  }
};

// A framed message with an empty payload.
std::string frame(std::uint64_t entity, std::uint32_t attr) {
  std::uint8_t body[Log::kHeaderSize + 2];
  Log::detail::storeHeader(body, {entity, attr, Log::flagData, 0, 0, 0});
  body[Log::kHeaderSize + 1] = Log::tokenEnd;
  std::uint8_t prefix[4];
  Log::detail::storeBe<4>(prefix, sizeof body);
  return std::string(reinterpret_cast<char*>(prefix), 4) +
         std::string(reinterpret_cast<char*>(body), sizeof body);
}

std::string lengthOnly(std::uint32_t n) {
  std::uint8_t prefix[4];
  Log::detail::storeBe<4>(prefix, n);
  return std::string(reinterpret_cast<char*>(prefix), 4);
}

}  // namespace

// Frames written straight onto the mirror's log: each refused frame's text
// goes to standard error, even several refused in one read; a log that ends
// on a bad length or in the middle of a frame ends the mirror with status 1.
TEST(Mirror, TheMirrorPrintsEveryRefusalAndFailsOnABadEnd) {
  const std::string unknownEntity = frame(99, 0x101), unknownRuntime = frame(1, 0x55);
  const struct {
    const char* what;
    std::string bytes;
    int status;
    std::vector<std::string> err;
  } cases[] = {
      {"nothing", "", 0, {}},
      {"two refused frames at once",
       unknownEntity + unknownRuntime,
       0,
       {"korvo-sim mirror: refused a frame: unknown entity id 99\n",
        "korvo-sim mirror: refused a frame: unknown runtime message 0x55\n"}},
      {"a bad length",
       unknownEntity + lengthOnly(Log::kMaxFrame + 1) + "junk",
       1,
       {"refused a frame: unknown entity id 99\n",
        "refused a frame: frame of 65537 bytes over the limit of 65536\n",
        "the log is closed: no frame follows a bad length\n"}},
      {"a sender that died mid-frame",
       lengthOnly(100) + "ten bytes.",
       1,
       {"korvo-sim mirror: the session process closed the log in the middle of a frame (14 bytes "
        "of it came)\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MirrorChild child;
    const auto [status, err] = child.feedAndEnd(c.bytes);
    EXPECT_EQ(status, c.status) << err;
    for (const auto& text : c.err)
      EXPECT_NE(err.find(text), std::string::npos) << text << "\nin\n" << err;
    // Nothing else: one line each.
    EXPECT_EQ(std::size_t(std::count(err.begin(), err.end(), '\n')), c.err.size()) << err;
  }
}
