// Configuration sessions across processes: a korvo-server with slice
// processes (8 x 1,024 interfaces; 2 x 64 in a smoke run), started from the
// built tree, and the session process's logic (tools/session) in this one:
//   - "session begin over socket": a fresh session connects, receives the
//     config slice directory in full and begins, per begin;
//   - "session commit over socket": a commit of a tenth of the interfaces
//     (a new mtu each), from the commit until the server applied it and a
//     reader session's streamed directory shows the last change.
// The floor sends the very bytes the library exchanged (recorded in an
// untimed pass) over the same kind of socket to another process, which reads
// them and answers with the bytes that came back (the begin's stream; the
// commit's replies and the reader's changes): the processes and the socket
// stay, the attribute log, the merge and the server's work go. Both sides
// are timed on the wall clock, since the work is in other processes; the same
// figures in one process are "session begin" and "session commit".
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Measure.h"
#include "Report.h"
#include "tools/server/Client.h"
#include "tools/session/SessionProcess.h"

namespace Bench {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Wall = std::chrono::steady_clock;

constexpr double kSessionTarget = 2.0;

double wallSince(Wall::time_point t0) {
  return std::chrono::duration<double, std::nano>(Wall::now() - t0).count();
}

bool smokeRun() {
  // Registered statically: a smoke run is told by its option, as Main reads it.
  std::ifstream cmd("/proc/self/cmdline");
  std::string arg;
  while (std::getline(cmd, arg, '\0'))
    if (arg == "--smoke") return true;
  return false;
}

// A child process started from the built tree; SIGKILLed at the end.
struct Child {
  pid_t pid = -1;
  int in = -1;  // its standard input, held open
  Child(const std::string& exe, std::vector<std::string> args) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) < 0) return;
    args.insert(args.begin(), exe);
    pid = ::fork();
    if (pid == 0) {
      ::dup2(p[0], 0);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(p[0]);
    in = p[1];
  }
  ~Child() {
    if (in >= 0) ::close(in);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
};

// The server and its slices, in a directory of their own.
struct ServedChassis {
  std::string dir, socket, problem;
  std::unique_ptr<Child> server;
  std::vector<std::unique_ptr<Child>> slices;
  ServedChassis(int slotCount, int ports) {
    char d[] = "/tmp/korvo-bench-XXXXXX";
    if (!::mkdtemp(d)) {
      problem = "mkdtemp failed";
      return;
    }
    dir = d;
    socket = dir + "/korvo.sock";
    std::error_code ec;
    const auto tools =
        std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / ".." / "tools";
    const std::string serverExe = (tools / "korvo-server").lexically_normal().string();
    const std::string sliceExe = (tools / "korvo-slice").lexically_normal().string();
    if (::access(serverExe.c_str(), X_OK) != 0 || ::access(sliceExe.c_str(), X_OK) != 0) {
      problem = "no korvo-server and korvo-slice beside the bench (" + serverExe + ")";
      return;
    }
    server = std::make_unique<Child>(serverExe, std::vector<std::string>{"--socket", socket});
    // The slices connect once the server listens.
    for (int i = 0; i < 3000; ++i) {
      try {
        KorvoServer::Client probe(socket);
        break;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    for (int n = 3; n < 3 + slotCount; ++n)
      slices.push_back(std::make_unique<Child>(
          sliceExe, std::vector<std::string>{"--slice", "Linecard" + std::to_string(n), "--ports",
                                             std::to_string(ports), "--socket", socket}));
    // Every slice present before anything is timed.
    const auto until = Wall::now() + std::chrono::seconds(60);
    while (Wall::now() < until) {
      try {
        KorvoServer::Client c(socket);
        c.hello({KorvoServer::Role::reader, "bench", 0, 0});
        int present = 0;
        for (const std::string& l : c.status())
          present += l.starts_with("slice ") && l.find(" connection ") != std::string::npos;
        if (present == slotCount) return;
      } catch (const std::exception&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    problem = "the served chassis did not come up within 60 s";
  }
  ~ServedChassis() {
    slices.clear();
    server.reset();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

// The floor: a process that reads `ask` bytes and answers with `answer`, over
// a socket pair, each time it is told to; the parent sends and reads.
struct FloorPeer {
  int fd[2] = {-1, -1};
  pid_t pid = -1;
  std::size_t ask = 0, answer = 0;
  FloorPeer(const Bytes& askBytes, const Bytes& answerBytes)
      : ask(askBytes.size()), answer(answerBytes.size()) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd) < 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(fd[0]);
      std::vector<std::uint8_t> buf(64 * 1024);
      for (;;) {
        // One go byte, then the ask, then the answer.
        std::size_t got = 0, need = ask + 1;
        while (got < need) {
          const ssize_t n = ::recv(fd[1], buf.data(), std::min(buf.size(), need - got), 0);
          if (n <= 0) ::_exit(0);
          got += std::size_t(n);
        }
        for (std::size_t sent = 0; sent < answerBytes.size();) {
          const ssize_t n =
              ::send(fd[1], answerBytes.data() + sent, answerBytes.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) ::_exit(0);
          sent += std::size_t(n);
        }
      }
    }
    ::close(fd[1]);
    fd[1] = -1;
  }
  ~FloorPeer() {
    if (fd[0] >= 0) ::close(fd[0]);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // One exchange; false when the peer is gone.
  bool exchange(const Bytes& askBytes) {
    const std::uint8_t go = 1;
    if (::send(fd[0], &go, 1, MSG_NOSIGNAL) != 1) return false;
    std::vector<std::uint8_t> buf(64 * 1024);
    std::size_t sent = 0, got = 0;
    while (sent < askBytes.size() || got < answer) {
      pollfd p{fd[0], short(POLLIN | (sent < askBytes.size() ? POLLOUT : 0)), 0};
      if (::poll(&p, 1, 10000) <= 0) return false;
      if ((p.revents & POLLOUT) && sent < askBytes.size()) {
        const ssize_t n = ::send(fd[0], askBytes.data() + sent, askBytes.size() - sent,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) sent += std::size_t(n);
      }
      if (p.revents & POLLIN) {
        const ssize_t n = ::recv(fd[0], buf.data(), buf.size(), MSG_DONTWAIT);
        if (n == 0) return false;
        if (n > 0) got += std::size_t(n);
      }
    }
    return true;
  }
};

std::pair<int, int> chassisSize() { return smokeRun() ? std::pair{2, 64} : std::pair{8, 1024}; }

void BM_SessionBeginOverSocket(benchmark::State& state) {
  if (nothingToTime(state)) return;
  const Sides& sd = sides();
  const auto [slots, ports] = chassisSize();
  ServedChassis chassis(slots, ports);
  if (!chassis.problem.empty()) return fail(state, chassis.problem);
  std::ostringstream sink;
  KorvoSession::SessionProcess::Traffic traffic;
  try {
    KorvoSession::SessionProcess s(chassis.socket, "bench", sink, &traffic);
    s.command("begin");
  } catch (const std::exception& e) {
    return fail(state, e.what());
  }
  const std::string expected = "session open: " + std::to_string(slots) + " slices copied in";
  if (sink.str().find(expected) == std::string::npos)
    return fail(state, "the session did not begin: " + sink.str());
  FloorPeer floor(traffic.out, traffic.in);
  TenthPercentile libNs, floorNs;
  for (auto _ : state) {
    if (sd.library) {
      std::ostringstream out;
      const auto t0 = Wall::now();
      try {
        KorvoSession::SessionProcess s(chassis.socket, "bench", out);
        s.command("begin");
      } catch (const std::exception& e) {
        return fail(state, e.what());
      }
      const double t = wallSince(t0);
      iterationTime(state, t);
      libNs.add(t);
      if (out.str().find(expected) == std::string::npos)
        return fail(state, "the session did not begin: " + out.str());
    }
    if (sd.replay) {
      const auto t0 = Wall::now();
      if (!floor.exchange(traffic.out)) return fail(state, "the floor's peer is gone");
      const double t = wallSince(t0);
      floorNs.add(t);
      if (!sd.library) iterationTime(state, t);
    }
  }
  report(state, {"session begin over socket", "ns/begin", libNs.ns(), floorNs.ns(), Target::ratio,
                 kSessionTarget});
}

void BM_SessionCommitOverSocket(benchmark::State& state) {
  if (nothingToTime(state)) return;
  const Sides& sd = sides();
  const auto [slots, ports] = chassisSize();
  ServedChassis chassis(slots, ports);
  if (!chassis.problem.empty()) return fail(state, chassis.problem);
  std::ostringstream sink;
  std::unique_ptr<KorvoSession::SessionProcess> session, reader;
  try {
    session = std::make_unique<KorvoSession::SessionProcess>(chassis.socket, "bench", sink);
    reader = std::make_unique<KorvoSession::SessionProcess>(chassis.socket, "reader", sink);
  } catch (const std::exception& e) {
    return fail(state, e.what());
  }
  const int count = slots * ports / 10;
  const auto intfOf = [&](int i) {
    return "Ethernet" + std::to_string(3 + i % slots) + "/" + std::to_string(1 + i / slots);
  };
  const std::string last = intfOf(count - 1);
  const std::string lastSlice = "Linecard" + std::to_string(3 + (count - 1) % slots);
  int round = 0;
  // The reader's copy shows the last interface at this mtu.
  const auto readerSees = [&](const std::string& mtu) {
    const auto until = Wall::now() + std::chrono::seconds(30);
    while (Wall::now() < until) {
      const auto slice =
          reader->mirror() ? reader->mirror()->entityRef<Interface::EthPhyIntfConfigDir>(lastSlice)
                           : nullptr;
      const auto c = slice ? slice->intfConfig(Pomix::IntfId(last)) : nullptr;
      if (c && std::to_string(c->mtu()) == mtu) return true;
      reader->follow(std::chrono::milliseconds(100));
    }
    return false;
  };
  // One commit: begun and edited untimed; timed from the commit to the reader.
  KorvoSession::SessionProcess::Traffic sent, seen;
  const auto commit = [&](bool record, double& ns) {
    const std::string mtu = std::to_string(2000 + (++round % 5000));
    session->command("begin");
    for (int i = 0; i < count; ++i) session->command("set " + intfOf(i) + " mtu " + mtu);
    if (record) {
      session->trafficIs(&sent);
      reader->trafficIs(&seen);
    }
    const auto t0 = Wall::now();
    session->command("commit");
    const bool ok = readerSees(mtu);
    ns = wallSince(t0);
    session->trafficIs(nullptr);
    reader->trafficIs(nullptr);
    return ok;
  };
  double ns = 0;
  try {
    if (!commit(true, ns)) return fail(state, "the reader never saw the commit: " + sink.str());
  } catch (const std::exception& e) {
    return fail(state, e.what());
  }
  // What came back: the session's replies, then what the reader received.
  Bytes answer = sent.in;
  answer.insert(answer.end(), seen.in.begin(), seen.in.end());
  FloorPeer floor(sent.out, answer);
  TenthPercentile libNs, floorNs;
  for (auto _ : state) {
    if (sd.library) {
      try {
        if (!commit(false, ns)) return fail(state, "the reader never saw the commit");
      } catch (const std::exception& e) {
        return fail(state, e.what());
      }
      iterationTime(state, ns);
      libNs.add(ns);
    }
    if (sd.replay) {
      const auto t0 = Wall::now();
      if (!floor.exchange(sent.out)) return fail(state, "the floor's peer is gone");
      const double t = wallSince(t0);
      floorNs.add(t);
      if (!sd.library) iterationTime(state, t);
    }
  }
  report(state, {"session commit over socket", "ns/commit", libNs.ns(), floorNs.ns(), Target::ratio,
                 kSessionTarget});
}

}  // namespace

BENCHMARK(BM_SessionBeginOverSocket)
    ->Name("session-begin-over-socket")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(smokeRun() ? 1 : 20);
BENCHMARK(BM_SessionCommitOverSocket)
    ->Name("session-commit-over-socket")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(smokeRun() ? 1 : 20);

}  // namespace Bench
