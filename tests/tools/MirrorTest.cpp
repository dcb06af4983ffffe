// The mirror process: a real second korvo-sim, fed over the attribute log;
// changes both ways, a mirror killed in the middle of a blocked flow-out and
// its successor, a mirror whose control replies are malformed, and the hidden
// mode's refusal of bad descriptors.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
  char dir[] = "/tmp/korvo-fake-mirror-XXXXXX";
  ASSERT_TRUE(::mkdtemp(dir));
  const std::string script = std::string(dir) + "/fake-mirror";
  {
    std::ofstream f(script);
    f << "#!/bin/sh\n"
         "while IFS= read -r line <&4; do\n"
         "  case \"$line\" in\n"
         "  root*) printf '.\\n' >&4 ;;\n"
         "  show) case \"$FAKE_MIRROR_REPLY\" in\n"
         "    notab) printf 'configDirCopyHandler\\n.\\n' >&4 ;;\n"
         "    escape) printf 'a\\tb\\\\q\\n.\\n' >&4 ;;\n"
         "    error) printf 'error\\tthe mirror refused\\n.\\n' >&4 ;;\n"
         "    long) head -c 40000 /dev/zero | tr '\\000' x >&4; printf '\\n.\\n' >&4 ;;\n"
         "    many) i=0; while [ $i -le 4096 ]; do printf 'a\\tb\\n'; i=$((i+1)); done >&4 ;;\n"
         "    *) exit 0 ;;\n"
         "    esac ;;\n"
         "  quit) exit 0 ;;\n"
         "  esac\n"
         "done\n";
  }
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);

  Ptr<AttributeFilter> f = new AttributeFilter("filter");
  f->excludedIs("description");
  const KorvoSim::AttrLines before = describeTree(*f);
  const struct {
    const char* reply;
    const char* text;
  } cases[] = {
      {"notab", "a bad line in the mirror's state"},
      {"escape", "bad escape in a control line"},
      {"error", "the mirror refused"},
      {"long", "a control line over 32768 bytes"},
      {"many", "a reply over 4096 lines"},
      {"gone", "closed its control channel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    ::setenv("FAKE_MIRROR_REPLY", c.reply, 1);
    Mirror m(script, f, noDir);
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
  ::unlink(script.c_str());
  ::rmdir(dir);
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
