// The mirror process: a real second korvo-sim, fed over the attribute log;
// changes both ways, a mirror killed in the middle of a blocked flow-out and
// its successor, and the hidden mode's refusal of bad descriptors.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "Cli/Session/AttrLog.h"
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
  EXPECT_FALSE(m.running());
  EXPECT_TRUE(gone(pid));
}

TEST(Mirror, AKilledMirrorLosesNothingAndItsSuccessorIsRebuilt) {
  Ptr<AttributeFilter> f = new AttributeFilter("filter");
  f->excludedIs("description");
  Mirror m(KORVO_SIM_EXE, f, noDir);
  m.start();
  Ptr<Log::Sa> sa = Log::adapterOf(f.get(), m.connection()->out());
  ASSERT_TRUE(sa);

  // The mirror stops reading; long names fill the socket and the output.
  m.stall(true);
  int small = 4096;
  ASSERT_EQ(::setsockopt(m.connection()->fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  Log::Out* out = m.connection()->out();
  std::size_t names = 1;
  for (int i = 0; i < 2000 && out->hasBufferSpace(); ++i, ++names) {
    f->excludedIs(Orv::format("name%04d ", i) + std::string(Log::kMaxString - 16, 'x'));
    m.step();
  }
  ASSERT_FALSE(out->hasBufferSpace()) << "the output never filled";
  f->excludedIs("blocked");
  ++names;
  ASSERT_TRUE(sa->flowOut()) << "no flow-out waits for room";

  const pid_t first = m.pid();
  EXPECT_NO_THROW(m.kill());
  EXPECT_TRUE(gone(first));
  // The adapter of the dead output is dropped, without an error; the session goes on.
  EXPECT_FALSE(sa->notificationActive());
  EXPECT_FALSE(sa->flowOut());
  sa = nullptr;
  EXPECT_NO_THROW(f->excludedIs("after"));
  ++names;
  EXPECT_EQ(f->excludedCount(), names);
  EXPECT_TRUE(f->excluded("blocked"));

  m.start();
  EXPECT_NE(m.pid(), first);
  EXPECT_EQ(m.show(), describeTree(*f));
  EXPECT_EQ(m.connection()->frameErrors(), 0u) << m.connection()->lastFrameError();
}

TEST(Mirror, TheHiddenModeTakesOnlyTwoStreamSockets) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const std::string sock = std::to_string(fds[0]);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const std::string pipeFd = std::to_string(pipeFds[0]);
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"", sock},      {"x", sock},  {sock, "-1"},    {sock, "4x"},
      {sock, pipeFd},  {sock, "999"}, {sock, "99999999999999"},
  };
  for (const auto& [log, ctl] : bad) {
    std::ostringstream err;
    EXPECT_EQ(KorvoSim::mirrorProcessMain(log.c_str(), ctl.c_str(), err), 2) << log << " " << ctl;
    EXPECT_NE(err.str().find("--mirror-process"), std::string::npos) << err.str();
  }
  for (int fd : {fds[0], fds[1], pipeFds[0], pipeFds[1]}) ::close(fd);
}

}  // namespace
