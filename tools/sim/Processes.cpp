/*
 * Plays a scenario with real processes and checks that they agree with what the scenario asked
 * for. A Child is one forked program, spoken to in text lines over pipes; Processes keeps, beside
 * each Child, a model of the ports, links, counters or requests it should hold, so that a killed
 * process can be started again and brought to the same state. execute() first empties the
 * children's pipes and then dispatches the command. quiet() is the barrier before the server is
 * read: it waits for the slices, then the agents, then the session. A null control_ marks the
 * server as killed, a null child a killed slice or agent. The audit compares the model with what
 * the processes and the server's view say.
 */
#include "tools/sim/Processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <utility>

#include "Orv/Entity.h"
#include "glue/Requestors.h"
#include "tools/chassis/Modules.h"
#include "tools/server/Client.h"
#include "tools/server/Control.h"
#include "tools/server/View.h"

namespace KorvoSim {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace Srv = KorvoServer;

constexpr auto kSyncTimeout = 60s;  // a sanitizer build on a loaded machine is slow
constexpr auto kReaderTimeout = 20s;
constexpr auto kStopTimeout = 10s;
constexpr std::size_t kMaxLines = 10000;        // kept of a child's output between reads
constexpr std::size_t kMaxLineBytes = 1 << 20;  // of one line of it

std::string text(const Pomix::IntfId& id) { return id.stringValue().stringValue(); }

// Asks sliceNameOf about port 1 of the slot, Ethernet3/1 for slot 3, so the naming rule is not
// repeated here.
std::string cardSlice(std::uint32_t slot) {
  return sliceNameOf(Pomix::IntfId("Ethernet" + std::to_string(slot) + "/1")).stringValue();
}

// The port of "EthernetS/P", 0 for any other form.
std::uint32_t portOf(const std::string& intf) {
  // Exactly one slash is accepted: "Ethernet3/12" gives 12 and "Ethernet3/1/2" gives 0. The part
  // before the slash is not looked at; callers take 0 as no port.
  const std::size_t slash = intf.find('/');
  if (slash == std::string::npos || intf.find('/', slash + 1) != std::string::npos) return 0;
  std::uint32_t p = 0;
  return Orv::ValueText<std::uint32_t>::parse(intf.substr(slash + 1), p) ? p : 0;
}

// "N" or "N..M" within [lo, hi].
std::pair<std::uint32_t, std::uint32_t> slots(Args& a, const std::string& what, std::uint32_t lo,
                                              std::uint32_t hi) {
  // The pair is inclusive at both ends: "4" gives {4, 4} and "3..5" gives {3, 5}, while "5..3" is
  // refused. Each number is held to the bounds by itself.
  const std::string& w = a.word(what);
  const std::size_t dots = w.find("..");
  const auto num = [&](const std::string& s) {
    std::uint32_t v = 0;
    if (!Orv::ValueText<std::uint32_t>::parse(s, v) || v < lo || v > hi)
      throw ScenarioError("expected " + what + " (" + std::to_string(lo) + " to " +
                          std::to_string(hi) + "), got '" + w + "'");
    return v;
  };
  if (dots == std::string::npos) return {num(w), num(w)};
  const auto first = num(w.substr(0, dots)), last = num(w.substr(dots + 2));
  if (first > last) throw ScenarioError("expected " + what + ", got '" + w + "'");
  return {first, last};
}

// The JSON string that starts s at i (the view's texts need no escapes but \" and \\).
std::string jsonStringAt(const std::string& s, std::size_t i) {
  // Gives the text without its quotes, or nothing when s has no quote at i. A backslash is dropped
  // and the character after it taken as it is, so an escaped quote does not end the string.
  std::string out;
  if (i >= s.size() || s[i] != '"') return out;
  for (++i; i < s.size() && s[i] != '"'; ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    out += s[i];
  }
  return out;
}

// Whether a child's line says `want`, alone or after its program's name ("korvo-slice: ").
bool said(const std::string& line, const std::string& want) {
  // The ": " before the wanted text must be the line's first. For "sync 7", "korvo-slice: sync 7"
  // fits but "korvo-slice: error: sync 7" does not, so a message that merely ends in the words is
  // not taken for the answer.
  if (line == want) return true;
  return line.size() > want.size() + 2 &&
         line.compare(line.size() - want.size(), want.size(), want) == 0 &&
         line.compare(line.size() - want.size() - 2, 2, ": ") == 0 &&
         line.find(": ") == line.size() - want.size() - 2;
}

// Sends one control message (written by write) and returns the server's reply.
template <typename Write>
Srv::Reply controlCall(Srv::Client& c, Write write) {
  // Writes one message and waits for its one reply, which keeps requests and replies on the shared
  // control connection in step.
  const Orv::Ptr<Orv::NboAttrLog::Out> out = new Orv::NboAttrLog::Out;
  write(*out);
  c.sendRaw(out->pending());
  return c.reply();
}

// korvo-slice's --counters: "0", or the names joined by commas.
std::string counterList(const std::vector<std::string>& names) {
  // {"in", "out"} gives "in,out".
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
  return out.empty() ? "0" : out;
}

// The text is compared as well as shown: stop() and card() take exactly "exit 0" as a proper end.
std::string endingOf(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

}  // namespace

// ---- Child

Child::Child(std::string name, std::vector<std::string> argv, std::string log, bool pipes)
    : name_(std::move(name)), log_(std::move(log)) {
  // `in` carries lines to the child's standard input and `out` brings its standard output back.
  // Close-on-exec keeps these ends from children started later: one of them holding a write end
  // would keep this child from seeing its input close. The dup2 copies in the child lose the flag
  // and survive the exec.
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (pipes && (::pipe2(in, O_CLOEXEC) < 0 || ::pipe2(out, O_CLOEXEC) < 0))
    throw ScenarioError("cannot start " + name_ + ": pipe: " + std::strerror(errno));
  // Appending lets a restarted process continue its log. relayTraces relies on it: its read
  // position in the server's log stays good across a restart.
  const int logFd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (logFd < 0) throw ScenarioError("cannot write " + log_ + ": " + std::strerror(errno));
  // The pointers lead into argv's strings and are gathered before the fork, so the child has
  // nothing to allocate before execv.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // Taken before the fork to close a gap: the death signal covers a parent that dies after prctl,
  // and one that died earlier shows as a changed getppid().
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // It goes with korvo-sim, however korvo-sim ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(pipes ? in[0] : ::open("/dev/null", O_RDONLY), 0);
    ::dup2(pipes ? out[1] : logFd, 1);
    ::dup2(logFd, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(logFd);
  if (pid_ < 0) throw ScenarioError("cannot start " + name_ + ": fork: " + std::strerror(errno));
  if (pipes) {
    ::close(in[0]);
    ::close(out[1]);
    // Reading must not block, because pump() reads until nothing is left. The input end stays
    // blocking, so send() waits while the pipe is full.
    in_ = in[1];
    out_ = out[0];
    ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) | O_NONBLOCK);
  }
}

// A child still running is killed and reaped here, so dropping the owning pointer is enough to end
// a process.
Child::~Child() {
  if (pid_ > 0) kill();
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
}

// Forgetting the pid at once matters: after the wait the system may give the number to another
// process, which a later kill would hit. ending_ stays for the messages.
void Child::reaped(int status) {
  ending_ = endingOf(status);
  pid_ = -1;
}

// More than a query: it reaps a child that has ended and so fills ending_. waitpid with WNOHANG
// returns 0 while the child lives, which leaves pid_ as it is.
bool Child::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped(status);
  return pid_ > 0;
}

// A pipe may take part of a long line, hence the loop. A child that is gone shows as a failed
// write, not as a signal, because Processes ignores SIGPIPE.
void Child::send(const std::string& line) {
  const std::string l = line + "\n";
  std::size_t done = 0;
  while (done < l.size()) {
    const ssize_t n = ::write(in_, l.data() + done, l.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      throw ScenarioError(name_ + "'s process took no more input (" + std::strerror(errno) + ")" +
                          logTail());
    done += static_cast<std::size_t>(n);
  }
}

void Child::pump() {
  // A child made without pipes, as the server is, has no output to read here.
  if (out_ < 0) return;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Covers both an empty pipe and its end. The two need not be told apart here, since until()
    // learns of the end from poll.
    if (n <= 0) return;
    partial_.append(buf, static_cast<std::size_t>(n));
    // Bytes after the last newline wait in partial_: "ab\ncd" yields the line "ab" and keeps "cd"
    // for the next read to complete.
    for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
      lines_.push_back(partial_.substr(0, nl));
      partial_.erase(0, nl + 1);
    }
    // A line without its end past the bound is taken as it is.
    if (partial_.size() > kMaxLineBytes) lines_.push_back(std::exchange(partial_, {}));
    // The oldest lines go first. dropped_ counts them, so that until() can correct its place in
    // the list.
    if (lines_.size() > kMaxLines) {
      const std::size_t over = lines_.size() - kMaxLines;
      lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(over));
      dropped_ += over;
    }
  }
}

// Waits for a line that says `want` and returns the lines before it. These and the answer are
// removed, while later ones stay for the next call. A timeout and the child's end both raise
// ScenarioError with the end of its log.
std::vector<std::string> Child::until(const std::string& want, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (std::size_t seen = 0;;) {
    // Lines let go move those kept forward: `seen` counts the kept ones.
    const std::size_t dropped = dropped_;
    pump();
    // With 5 lines seen and 3 dropped by this pump, the first unseen line is now at 2. Without
    // this, unread lines would be skipped and the answer might be missed.
    seen -= std::min(seen, dropped_ - dropped);
    for (; seen < lines_.size(); ++seen)
      if (said(lines_[seen], want)) {
        std::vector<std::string> before(lines_.begin(),
                                        lines_.begin() + static_cast<std::ptrdiff_t>(seen));
        lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(seen) + 1);
        return before;
      }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      throw ScenarioError(name_ + "'s process did not answer '" + want + "' within " +
                          std::to_string(timeout.count()) + " ms" + logTail());
    // A turn waits 100 ms at most and less near the deadline; output or a hang-up ends the wait
    // sooner.
    pollfd p{out_, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    // A hang-up together with POLLIN means there are still bytes to read, perhaps the answer, so
    // the next turn pumps them. A hang-up alone proves that nothing more can come.
    if ((p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN)) {
      // Called for its effect: it reaps the child if it has ended, so that the message can say
      // how.
      running();
      throw ScenarioError(name_ + "'s process ended (" +
                          (ending_.empty() ? std::string("its output closed") : ending_) +
                          ") before it answered '" + want + "'" + logTail());
    }
  }
}

// Hands over all complete lines and leaves the list empty. A line still without its newline stays
// behind in partial_.
std::vector<std::string> Child::take() {
  pump();
  std::vector<std::string> out;
  out.swap(lines_);
  return out;
}

void Child::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // This wait may block, since SIGKILL cannot be caught or ignored.
  int status = 0;
  ::waitpid(pid_, &status, 0);
  reaped(status);
}

// A child with an input pipe is asked to end by closing it, one without by SIGTERM. One that
// outlasts the timeout is killed, and its ending then reads "signal 9", which callers report as a
// bad end.
void Child::stop(std::chrono::milliseconds timeout) {
  if (in_ >= 0) {
    ::close(in_);
    in_ = -1;
  } else if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
  }
  const auto deadline = Clock::now() + timeout;
  while (running()) {
    if (Clock::now() > deadline) return kill();
    std::this_thread::sleep_for(2ms);
  }
}

// At most the last eight lines, each behind the child's name. A missing or empty log gives an
// empty text, so callers can append the result to a message without a test.
std::string Child::logTail() const {
  std::ifstream f(log_);
  std::vector<std::string> lines;
  for (std::string l; std::getline(f, l);) {
    lines.push_back(l);
    if (lines.size() > 8) lines.erase(lines.begin());
  }
  std::string out;
  for (const auto& l : lines) out += "\n  " + name_ + ": " + l;
  return out.empty() ? out : "; its log ends:" + out;
}

// ---- Processes

Processes::Processes(Printer& printer, std::string binDir)
    : printer_(printer), binDir_(std::move(binDir)) {
  ::signal(SIGPIPE, SIG_IGN);
  // Checked before the directory is made, so a missing program leaves nothing behind.
  // korvo-session is not in the list: session() looks for it when it is needed.
  for (const char* p : {"korvo-server", "korvo-slice", "korvo-request", "korvo-show"})
    if (::access((binDir_ + "/" + p).c_str(), X_OK) != 0)
      throw ScenarioError(std::string("no ") + p + " beside korvo-sim in " + binDir_);
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvo-sim-XXXXXX";
  // mkdtemp replaces the X's in place and makes a directory for this user alone, so templ holds
  // the real name afterwards. The socket and the logs go in there.
  if (!::mkdtemp(templ.data()))
    throw ScenarioError("cannot make a temporary directory: " + std::string(std::strerror(errno)));
  dir_ = templ;
  socket_ = dir_ + "/korvo.sock";
  startServer();
}

// The quiet way out: children still there are killed by their destructors and their endings
// reported to nobody. After stop() the pointers are null and just the directory is left to remove.
Processes::~Processes() {
  // The others first, so that the server sees them go; it then ends as an
  // operator ends it, removing its socket and counter segments.
  reader_.reset();
  session_.reset();
  for (auto& [n, a] : agents_) a.child.reset();
  for (auto& [n, s] : slices_) s.child.reset();
  control_.reset();
  // Asked to end before its Child is destroyed, because the destructor would kill it and leave it
  // no time to clean up.
  if (server_) server_->stop(kStopTimeout);
  server_.reset();
  // With an error code a file that cannot be removed does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

// Ends the processes in order and returns a line for each one asked to end that did not exit with
// 0. The reader is killed instead and not judged. Clients go before the server, so that none of
// them sees it vanish.
std::vector<std::string> Processes::stop() {
  std::vector<std::string> out;
  const auto ended = [&](Child& c) {
    c.stop(kStopTimeout);
    if (c.ending() != "exit 0")
      out.push_back(c.name() + "'s process ended with " + c.ending() + c.logTail());
  };
  if (reader_) reader_->kill();
  reader_.reset();
  relayTraces();
  if (session_) ended(*session_);
  session_.reset();
  for (auto& [n, a] : agents_)
    if (a.child) ended(*a.child), a.child.reset();
  for (auto& [n, s] : slices_)
    if (s.child) ended(*s.child), s.child.reset();
  control_.reset();
  // A server the scenario has killed is still held here but no longer runs, and that is not
  // reported as a bad end.
  if (server_ && server_->running()) ended(*server_);
  server_.reset();
  // Once more, for what the server traced while it was ending.
  relayTraces();
  return out;
}

void Processes::startServer() {
  server_ = std::make_unique<Child>(
      "korvo-server",
      std::vector<std::string>{binDir_ + "/korvo-server", "--socket", socket_, "--standby",
                               "--supervisor", std::to_string(cell_)},
      dir_ + "/korvo-server.log", false);
  // The socket appears some time after the fork, so connecting is retried every 5 ms. A server
  // that has died ends the wait at once instead of at the deadline.
  const auto deadline = Clock::now() + kSyncTimeout;
  for (;;) {
    try {
      control_ = std::make_unique<Srv::Client>(socket_);
      break;
    } catch (const Srv::ClientError&) {
      if (!server_->running() || Clock::now() > deadline)
        throw ScenarioError("korvo-server did not start (" + server_->ending() + ")" +
                            server_->logTail());
      std::this_thread::sleep_for(5ms);
    }
  }
  const Srv::Reply r = control_->hello({Srv::Role::control, "korvo-sim"});
  if (r.code != Srv::ReplyCode::accepted)
    throw ScenarioError("korvo-server refused the control client: " + r.text);
  const std::string cell = ", on supervisor " + std::to_string(cell_);
  // The greeting must end in, for example, ", on supervisor 1". The length is tested first because
  // a shorter text would make the start position wrap around.
  if (r.text.size() < cell.size() || r.text.compare(r.text.size() - cell.size(), cell.size(), cell))
    throw ScenarioError("korvo-server runs on another cell than supervisor " +
                        std::to_string(cell_) + ": " + r.text);
  // Its settings are the simulator's: a restarted server gets them again.
  if (!trace_.empty()) traceCall(trace_);
  // The server is started with --standby, so the setting has to be sent when it is off and not
  // otherwise.
  if (!standby_) {
    const Srv::Reply s =
        controlCall(*control_, [](Orv::NboAttrLog::Out& o) { Srv::writeStandbyControl(o, false); });
    if (s.code != Srv::ReplyCode::accepted)
      throw ScenarioError("korvo-server refused standby off: " + s.text);
  }
}

// The reference is good until control_ is reset, which kill, cell and both ways of ending do.
Srv::Client& Processes::control() {
  requireServer("this");
  return *control_;
}

void Processes::requireServer(const char* what) const {
  if (!control_)
    throw ScenarioError(std::string("korvo-server is killed: ") + what +
                        " needs it (restart server first)");
}

// Starts a fresh process and then sends the lines that lead from its starting state to the model
// in s. A new card needs none of them; a restarted one gets back what the scenario changed since
// it was added.
void Processes::startSlice(Slice& s) {
  s.child = std::make_unique<Child>(
      s.name,
      std::vector<std::string>{binDir_ + "/korvo-slice", "--socket", socket_, "--slice", s.name,
                               "--ports", std::to_string(s.ports), "--counters",
                               counterList(s.counters), "--reconnect"},
      dir_ + "/" + s.name + ".log", true);
  // What the card holds beyond a fresh one's ports, links down.
  for (std::uint32_t p = 1; p <= s.ports; ++p)
    if (!s.links.count(p)) s.child->send("status remove " + std::to_string(p));
  // A status must exist before its link can come up, so "add" precedes "link up". With 4 ports and
  // links 1, 3 and 6, of which 3 is up, the lines are: remove 2 and 4, link up 3, add 6.
  for (const auto& [port, up] : s.links) {
    if (port > s.ports) s.child->send("status add " + std::to_string(port));
    if (up) s.child->send("link up " + std::to_string(port));
  }
  // The counters added and removed since the card arrived.
  const auto fresh = freshCounters(s);
  // The difference is sent both ways: when a port starts with {a, b} and should hold {b, c}, a is
  // removed here and c added below.
  for (const auto& [port, names] : fresh)
    for (const auto& n : names)
      if (!s.counterSets[port].count(n))
        s.child->send("counter remove " + std::to_string(port) + " " + n);
  for (const auto& [port, names] : s.counterSets)
    for (const auto& n : names)
      if (!fresh.count(port) || !fresh.at(port).count(n))
        s.child->send("counter add " + std::to_string(port) + " " + n);
  // Without a server no config directory can exist yet; `restart server` records those of the
  // slices that run then.
  if (control_) configDirs_.insert(s.name);
}

// Asks again for everything in a.wanted. request() calls this before it records a new agent's
// first request, so that one is not sent twice.
void Processes::startAgent(Agent& a) {
  a.child = std::make_unique<Child>(
      a.name,
      std::vector<std::string>{binDir_ + "/korvo-request", "--socket", socket_, "--requestor",
                               a.name, "--reconnect"},
      dir_ + "/requestor-" + a.name + ".log", true);
  for (const auto& [intf, v] : a.wanted)
    a.child->send("request " + intf + (v ? " true" : " false"));
}

// A new reader builds its picture anew, so what the last one held is forgotten; left in place, it
// could count as stale in readerCheck.
void Processes::startReader() {
  reader_ = std::make_unique<Child>(
      "reader",
      std::vector<std::string>{binDir_ + "/korvo-show", "--socket", socket_, "--watch", "--json"},
      dir_ + "/reader.log", true);
  readerHeld_.clear();
}

// The child answers in order, so its answer shows that it has worked through the earlier lines.
// Each number is used once, which keeps an old answer from being taken for this one. Output before
// the answer is discarded.
void Processes::sync(Child& c) {
  const std::string n = std::to_string(++syncs_);
  c.send("sync " + n);
  c.until("sync " + n, kSyncTimeout);
}

// Processes that are killed or have ended are passed over rather than waited for; auditAll reports
// the unexpected ends itself.
void Processes::quiet() {
  requireServer("quiet");
  for (auto& [n, s] : slices_)
    if (s.child && s.child->running()) sync(*s.child);
  // The agents after the slices: a request whose slice was back only now is asked again.
  for (auto& [n, a] : agents_)
    if (a.child && a.child->running()) sync(*a.child);
  if (session_ && session_->running()) sync(*session_);
}

// Waits until the server has noticed a client's end, so that the next command does not find the
// dead connection still listed. Without a server there is nothing to wait for.
void Processes::waitGone(pid_t pid) {
  if (!control_ || pid <= 0) return;
  // The blanks on both sides keep pid 12 from matching a line about pid 123.
  const std::string mark = " pid " + std::to_string(pid) + " ";
  const auto deadline = Clock::now() + kSyncTimeout;
  for (;;) {
    bool listed = false;
    for (const std::string& l : control_->status())
      if (l.find(mark) != std::string::npos) listed = true;
    if (!listed) return;
    if (Clock::now() > deadline)
      throw ScenarioError("korvo-server still serves the connection of pid " + std::to_string(pid) +
                          " after its end");
    std::this_thread::sleep_for(2ms);
  }
}

// Work sent earlier is finished first, so it is not traced. The setting is remembered after the
// server took it: a refused one would otherwise be sent again at each restart and make that fail.
void Processes::trace(Args& a) {
  const std::string spec = a.word("a trace setting such as KorvoEthIntf=0,8");
  a.end();
  quiet();
  traceCall(spec);
  trace_ = spec;
}

// Leaves trace_ alone, because startServer uses it to send the remembered setting to a new server.
void Processes::traceCall(const std::string& spec) {
  Srv::Client& c = control();
  const Orv::Ptr<Orv::NboAttrLog::Out> out = new Orv::NboAttrLog::Out;
  Srv::writeTraceControl(*out, spec);
  c.sendRaw(out->pending());
  const Srv::Reply r = c.reply();
  if (r.code != Srv::ReplyCode::accepted) throw ScenarioError(r.text);
}

void Processes::relayTraces() {
  if (trace_.empty()) return;
  // The server's own lines start with its name; the rest of its log is what
  // its library traced on standard error, shown on korvo-sim's.
  std::ifstream f(dir_ + "/korvo-server.log");
  // Goes on where the last call stopped; logRead_ counts the bytes of whole lines already handled,
  // their newlines included.
  f.seekg(static_cast<std::streamoff>(logRead_));
  std::string line;
  // A last line still without its newline sets eof and ends the loop uncounted, so it is read
  // again, whole, next time.
  while (std::getline(f, line) && !f.eof()) {
    logRead_ += line.size() + 1;
    if (line.rfind("korvo-server", 0) != 0) std::cerr << line << '\n';
  }
  std::cerr.flush();
}

// Run before each command and while readerCheck waits, so that the children do not block on a full
// pipe. Lines of slices and agents stay queued for until(), while the reader's are used up here.
void Processes::pumpAll() {
  relayTraces();
  for (auto& [n, s] : slices_)
    if (s.child) s.child->pump();
  for (auto& [n, a] : agents_)
    if (a.child) a.child->pump();
  if (reader_) {
    // The reader's lines are changes: one names an interface that is gone, another carries an
    // interface's whole row. 8 and 13 are the lengths of the two prefixes, where the quoted name
    // starts. The row is kept as text, to be compared with the server's.
    for (const std::string& l : reader_->take()) {
      if (l.rfind("{\"gone\":", 0) == 0)
        readerHeld_.erase(jsonStringAt(l, 8));
      else if (l.rfind("{\"interface\":", 0) == 0)
        readerHeld_[jsonStringAt(l, 13)] = l;
    }
  }
}

// Turns a client error into a ScenarioError with the end of the server's log, so callers have one
// kind of failure to handle.
void Processes::execute(Args& a) {
  try {
    pumpAll();
    command(a);
  } catch (const Srv::ClientError& e) {
    // The server broke the protocol or went away unasked.
    throw ScenarioError(std::string("korvo-server: ") + e.what() +
                        (server_ ? server_->logTail() : std::string()));
  }
}

void Processes::command(Args& a) {
  const std::string& c = a.command();
  if (c == "cell") return cell(a);
  if (c == "counters") {
    // Taken as given: card() checks the names when it adds a slice. Slices already there keep the
    // counters they were added with.
    counters_ = a.rest();
    return;
  }
  if (c == "supervisor" || c == "linecard") return card(a, c == "supervisor");
  if (c == "status") return status(a);
  if (c == "link") return link(a);
  if (c == "request") return request(a);
  if (c == "standby") return standby(a);
  if (c == "session") return session(a);
  if (c == "show") return show(a);
  if (c == "kill") return kill(a);
  if (c == "restart") return restart(a);
  if (c == "reader") return reader(a);
  if (c == "drain") {
    a.end();
    quiet();
    printer_.note("quiet: every process applied what it was sent");
    return;
  }
  if (c == "counter") return counter(a);
  if (c == "reflect") return reflect(a);
  if (c == "trace") return trace(a);
  if (c == "mirror" || c == "copy")
    throw ScenarioError(c +
                        " is not served across processes: the copy handler and its mirror "
                        "belong to the configuration-session process");
  throw ScenarioError(c + " is not served across processes");
}

// Just the two supervisor cells are possible, and the choice has to be made before slices or
// config directories exist.
void Processes::cell(Args& a) {
  const std::string type = a.choice("a cell type", {"supervisor", "linecard"});
  const std::uint32_t id = a.number("a cell number", 1, 999);
  a.end();
  if (type != "supervisor" || id > 2)
    throw ScenarioError(
        "expected cell supervisor 1 or 2: korvo-server runs on a supervisor (on another cell "
        "the slices are named by slot alone, which its clients do not name)");
  // Naming the current cell is no change, so it is accepted even after slices exist.
  if (id == cell_) return;
  // As in one process, slice names follow from the cell: it comes before any slice.
  if (!slices_.empty() || !configDirs_.empty())
    throw ScenarioError("expected 'cell' before any slice exists");
  requireServer("cell");
  // Set before startServer, which passes it to the new server and checks the greeting against it.
  cell_ = id;
  // The server runs on the cell it was started on: a new one, which the
  // running processes reconnect to.
  control_.reset();
  server_->stop(kStopTimeout);
  startServer();
  // Agents may be running already; this waits until they are served by the new server. The reader
  // does not reconnect and is started anew.
  quiet();
  if (readerWanted_) startReader();
}

// The whole range is checked before the first slot is touched, so a line such as "3..6" with one
// unsuitable slot changes nothing.
void Processes::card(Args& a, bool super) {
  const std::string action = a.choice("a card action", {"add", "remove"});
  const auto [first, last] =
      super ? slots(a, "a supervisor slot", 1, 2) : slots(a, "a linecard slot", 3, 999);
  if (action == "remove") {
    // "config" takes the slice's config directory along: the server removes
    // it once the slice process left, with the requests held on it.
    const bool withConfig = a.more() && a.choice("the end of the line", {"config"}) == "config";
    a.end();
    if (withConfig) requireServer("remove ... config");
    // With "config" a slot whose card has already left is accepted too, as long as its config
    // directory remains.
    for (std::uint32_t s = first; s <= last; ++s)
      if (!slices_.count(cardSlice(s)) && !(withConfig && configDirs_.count(cardSlice(s))))
        throw ScenarioError("expected a card in the chassis: slice " + cardSlice(s) +
                            " is not there");
    for (std::uint32_t s = first; s <= last; ++s) {
      if (!slices_.count(cardSlice(s))) {
        configDel(cardSlice(s));
        continue;
      }
      Slice& slice = slices_.at(cardSlice(s));
      if (slice.child) {
        // Read before the stop, which forgets it. The wait below makes sure that the server has
        // let the slice go before its config directory is removed.
        const pid_t pid = slice.child->pid();
        slice.child->stop(kStopTimeout);
        if (slice.child->ending() != "exit 0")
          throw ScenarioError(slice.name + "'s process ended with " + slice.child->ending() +
                              slice.child->logTail());
        waitGone(pid);
      }
      slices_.erase(cardSlice(s));
      // The name is worked out again because `slice` refers to the entry that was just erased.
      if (withConfig) configDel(cardSlice(s));
    }
    return;
  }
  const std::uint32_t ports = a.number("a port count", 1, Srv::kMaxPorts);
  a.end();
  // A slice process's hello names its ports' counters, within the server's bounds.
  if (counters_.size() > Srv::kMaxCounters)
    throw ScenarioError("expected at most " + std::to_string(Srv::kMaxCounters) +
                        " counters a port (see `counters`): a slice process publishes no more");
  for (std::size_t i = 0; i < counters_.size(); ++i) {
    if (const std::string problem = Srv::counterNameProblem(counters_[i]); !problem.empty())
      throw ScenarioError("expected counter names a slice process may publish: " + problem);
    // Looks for the name among those before it: in {"in", "out", "in"} the third is found at the
    // first place and refused.
    if (std::find(counters_.begin(), counters_.begin() + static_cast<std::ptrdiff_t>(i),
                  counters_[i]) != counters_.begin() + static_cast<std::ptrdiff_t>(i))
      throw ScenarioError("expected distinct counter names: " + counters_[i] + " twice");
  }
  for (std::uint32_t s = first; s <= last; ++s)
    if (slices_.count(cardSlice(s)))
      throw ScenarioError("expected an empty slot: slice " + cardSlice(s) +
                          " is already in the chassis");
  std::vector<Slice*> added;
  // All processes are started before any is waited for, so a range of cards comes up side by side.
  for (std::uint32_t s = first; s <= last; ++s) {
    Slice& slice = slices_[cardSlice(s)];
    slice.name = cardSlice(s);
    slice.ports = ports;
    slice.counters = counters_;
    for (std::uint32_t p = 1; p <= ports; ++p) slice.links[p] = false;
    slice.counterSets = freshCounters(slice);
    startSlice(slice);
    added.push_back(&slice);
  }
  // Arrived when each answers its sync.
  if (control_)
    for (Slice* s : added) sync(*s->child);
}

void Processes::configDel(const std::string& slice) {
  Srv::Client& c = control();
  const Orv::Ptr<Orv::NboAttrLog::Out> out = new Orv::NboAttrLog::Out;
  Srv::writeSliceConfigDelControl(*out, slice);
  c.sendRaw(out->pending());
  const Srv::Reply r = c.reply();
  if (r.code != Srv::ReplyCode::accepted)
    throw ScenarioError("korvo-server kept slice " + slice + "'s config directory: " + r.text);
  // Done after the server agreed, so the set keeps matching the directories it holds.
  configDirs_.erase(slice);
  // The requests on it went with it; their agents let them go too.
  for (auto& [n, ag] : agents_)
    for (auto it = ag.wanted.begin(); it != ag.wanted.end();) {
      // erase returns the next entry, so the iterator is stepped by hand for kept ones alone. The
      // agent is told as well, because the audit compares its requests with `wanted`.
      if (sliceNameOf(Pomix::IntfId(it->first)).stringValue() != slice) {
        ++it;
        continue;
      }
      if (ag.child) ag.child->send("withdraw " + it->first);
      it = ag.wanted.erase(it);
    }
}

// Finds the slice for a command on one port and refuses a missing card, a killed process or a name
// without a port. On return the child pointer is set, so callers send without testing it.
Processes::Slice& Processes::sliceOf(const Pomix::IntfId& intf, const char* what) {
  const std::string slice = sliceNameOf(intf).stringValue();
  const auto it = slices_.find(slice);
  if (it == slices_.end())
    throw ScenarioError("expected an interface of a slice with a " + std::string(what) +
                        " directory: slice " + slice + " of " + text(intf) + " has none");
  if (!it->second.child)
    throw ScenarioError("slice " + slice + "'s process is killed (restart " + slice + " first)");
  if (!portOf(text(intf)))
    throw ScenarioError("expected an interface EthernetS/P of a slice's port, got " + text(intf));
  return it->second;
}

void Processes::status(Args& a) {
  const bool add = a.choice("a status action", {"add", "remove"}) == "add";
  const Pomix::IntfId intf = a.intf();
  a.end();
  Slice& s = sliceOf(intf, "status");
  const std::uint32_t port = portOf(text(intf));
  // The bound is the server's, not the card's own port count: a card added with 4 ports may get a
  // status on port 6.
  if (port > Srv::kMaxPorts)
    throw ScenarioError("expected a port of 1 to " + std::to_string(Srv::kMaxPorts));
  // Refuses an add where there is one and a remove where there is none.
  if (add == bool(s.links.count(port)))
    throw ScenarioError("expected " + text(intf) +
                        (add ? " without a status: it has one" : " with a status: it has none"));
  if (add)
    s.links[port] = false;
  else
    s.links.erase(port);
  // Sent without waiting for an answer; the next quiet() makes sure it was applied.
  s.child->send(std::string("status ") + (add ? "add " : "remove ") + std::to_string(port));
}

// The counters a newly started process has: the same names on each of its ports. With no names
// there is no entry at all, so callers must look with count() before at().
std::map<std::uint32_t, std::set<std::string>> Processes::freshCounters(const Slice& s) {
  std::map<std::uint32_t, std::set<std::string>> out;
  for (std::uint32_t p = 1; p <= s.ports && !s.counters.empty(); ++p)
    out[p].insert(s.counters.begin(), s.counters.end());
  return out;
}

void Processes::counter(Args& a) {
  const bool add = a.choice("a counter action", {"add", "remove"}) == "add";
  const Pomix::IntfId intf = a.intf();
  const std::string name = a.word("a counter name");
  a.end();
  Slice& s = sliceOf(intf, "status");
  const std::uint32_t port = portOf(text(intf));
  if (port > Srv::kMaxPorts)
    throw ScenarioError("expected a port of 1 to " + std::to_string(Srv::kMaxPorts));
  if (const std::string problem = Srv::counterNameProblem(name); !problem.empty())
    throw ScenarioError("expected a counter name a slice process may publish: " + problem);
  // A reference into the model, which is changed before the process has answered and set back
  // below if the change is refused.
  std::set<std::string>& names = s.counterSets[port];
  // As in one process, a counter that is there already (or is not) is no change.
  if (add == bool(names.count(name))) return;
  if (add) {
    if (names.size() >= Srv::kMaxCounters)
      throw ScenarioError("expected at most " + std::to_string(Srv::kMaxCounters) +
                          " counters a port: " + text(intf) + " has them");
    names.insert(name);
  } else {
    names.erase(name);
  }
  s.child->send(std::string("counter ") + (add ? "add " : "remove ") + std::to_string(port) + " " +
                name);
  if (!control_) return;  // the slice process sends it to the next server
  // The server may refuse it (the slice's counter segment is full): the
  // slice process prints what the server answered before its sync.
  const std::string n = std::to_string(++syncs_);
  // sync() would throw away the lines before the answer, and here they are what matters, so the
  // exchange is written out.
  s.child->send("sync " + n);
  const std::string done = text(intf) + " counter " + name + (add ? " added" : " removed");
  std::string answer;
  for (const std::string& l : s.child->until("sync " + n, kSyncTimeout)) {
    if (said(l, done)) return;
    // Anything else said about this counter or about the segment is kept as the reason; the last
    // such line wins.
    if (l.find(" counter " + name) != std::string::npos ||
        l.find("counter segment") != std::string::npos)
      answer = l;
  }
  // Puts the model back to what the process really holds. Otherwise the audit and a later restart
  // would work from a change that never happened.
  if (add)
    names.erase(name);
  else
    names.insert(name);
  throw ScenarioError("slice " + s.name + "'s process could not " + (add ? "add" : "remove") +
                      " counter " + name + " of " + text(intf) +
                      (answer.empty() ? std::string() : ": " + answer));
}

// The port must have a status in the model, which also rules out ports never added. The new state
// is kept for a restart.
void Processes::link(Args& a) {
  const bool up = a.choice("a link state", {"up", "down"}) == "up";
  const Pomix::IntfId intf = a.intf();
  a.end();
  Slice& s = sliceOf(intf, "status");
  const std::uint32_t port = portOf(text(intf));
  if (!s.links.count(port))
    throw ScenarioError("expected an interface with a status: " + text(intf) + " has none");
  s.links[port] = up;
  s.child->send(std::string("link ") + (up ? "up " : "down ") + std::to_string(port));
}

void Processes::request(Args& a) {
  const RequestLine r = requestLine(a);
  const Pomix::IntfId& intf = r.intf;
  const std::string& who = r.who;
  const bool value = r.value;
  const std::string action = r.set ? "set" : "remove";
  if (const std::string problem = Srv::requestorNameProblem(who); !problem.empty())
    throw ScenarioError("expected a requestor name a request agent may use: " + problem);
  const std::string slice = sliceNameOf(intf).stringValue();
  // Needed for a set alone: a remove whose request is already gone, perhaps with its directory, is
  // no error.
  if (!configDirs_.count(slice) && action == "set")
    throw ScenarioError("expected an interface of a slice with a config directory: slice " + slice +
                        " of " + text(intf) + " has none");
  auto it = agents_.find(who);
  if (action == "remove") {
    // Taking back a request that was never made is silently no change.
    if (it == agents_.end() || !it->second.wanted.erase(text(intf))) return;
    if (!it->second.child)
      throw ScenarioError("requestor " + who + "'s process is killed (restart " + who + " first)");
    it->second.child->send("withdraw " + text(intf));
    return;
  }
  // The first request of a name starts its process, which then serves that requestor's later
  // requests as well.
  if (it == agents_.end()) {
    it = agents_.emplace(who, Agent{}).first;
    it->second.name = who;
    startAgent(it->second);
  }
  if (!it->second.child)
    throw ScenarioError("requestor " + who + "'s process is killed (restart " + who + " first)");
  // One value is kept for each interface, so asking again with the other value replaces the first.
  it->second.wanted[text(intf)] = value;
  it->second.child->send("request " + text(intf) + (value ? " true" : " false"));
}

void Processes::standby(Args& a) {
  const bool on = a.choice("a standby mode", {"on", "off"}) == "on";
  a.end();
  // Settings after what the processes were sent before them.
  quiet();
  const Srv::Reply r =
      controlCall(control(), [on](Orv::NboAttrLog::Out& o) { Srv::writeStandbyControl(o, on); });
  if (r.code != Srv::ReplyCode::accepted)
    throw ScenarioError("korvo-server refused standby " + std::string(on ? "on" : "off") + ": " +
                        r.text);
  // Remembered after the server accepted it, for startServer to send to the next one and for the
  // audit to check.
  standby_ = on;
}

void Processes::session(Args& a) {
  const std::string program = binDir_ + "/korvo-session";
  if (::access(program.c_str(), X_OK) != 0)
    throw ScenarioError(
        "sessions are not served across processes: there is no korvo-session beside korvo-sim "
        "(in " +
        binDir_ + ")");
  requireServer("a session");
  // One process serves successive session lines. It is started at the first of them, or anew when
  // the last one has ended.
  if (!session_ || !session_->running())
    session_ =
        std::make_unique<Child>("session", std::vector<std::string>{program, "--socket", socket_},
                                dir_ + "/korvo-session.log", true);
  // The words as the scenario language reads them: quoted when they hold blanks.
  std::string line;
  for (const auto& w : a.rest()) {
    std::string word = w;
    // Words with blanks, quotes, backslashes or # and empty words must be quoted to arrive as one
    // word: a "b" is sent as "a \"b\"".
    if (w.empty() || w.find_first_of(" \t\"\\#") != std::string::npos) {
      word = "\"";
      for (const char c : w) word += (c == '"' || c == '\\' ? "\\" : "") + std::string(1, c);
      word += "\"";
    }
    line += (line.empty() ? "" : " ") + word;
  }
  // This syncs the session too and so uses up its earlier output, which leaves the listing below
  // with what this line alone produced.
  quiet();
  session_->send(line);
  const std::string n = std::to_string(++syncs_);
  session_->send("sync " + n);
  printer_.listing(session_->until("sync " + n, kSyncTimeout));
}

void Processes::reflect(Args& a) {
  const Words words = a.rest();
  // The objects a generic client reaches by full name in the server's
  // process are the database's and the agent's; the copy handler and the
  // session's tree are not there.
  for (const std::string& w : words) {
    // Cuts at the first dot to get the object's path; a word without one is taken whole.
    const std::string root = w.substr(0, w.find('.'));
    if (root == "/ethIntfCopy" || root == "/cli" || root.rfind("/cli/", 0) == 0)
      throw ScenarioError("reflect on " + root +
                          " is not served across processes: the copy handler and the session's "
                          "tree belong to the configuration-session process, not to korvo-server");
  }
  if (words.size() > Srv::kMaxReflectWords)
    throw ScenarioError("expected a reflect line of at most " +
                        std::to_string(Srv::kMaxReflectWords) + " words, got " +
                        std::to_string(words.size()));
  // After what the processes were sent before it, as in one process.
  quiet();
  Srv::Client& c = control();
  const Orv::Ptr<Orv::NboAttrLog::Out> out = new Orv::NboAttrLog::Out;
  Srv::writeReflectControl(*out, words);
  c.sendRaw(out->pending());
  std::vector<std::string> lines;
  // The lines are collected first and the reply's code checked before they are printed, so a
  // refused line prints no partial result.
  const Srv::Reply r = c.linesReply(lines);
  if (r.code != Srv::ReplyCode::accepted) throw ScenarioError(r.text);
  printer_.listing(lines);
  // A line may set the status reactor's standbyMode (or make the reactor
  // anew): the setting is then what the server says, and a restarted server gets it.
  const std::vector<std::string> status = c.status();
  // Each test changes the setting when its words are there; with neither of them the remembered
  // value stays.
  if (!status.empty() && status.back().find("standby off") != std::string::npos) standby_ = false;
  if (!status.empty() && status.back().find("standby on") != std::string::npos) standby_ = true;
}

void Processes::show(Args& a) {
  // Whatever was sent before is applied first, so the rows show the effect of the preceding
  // commands.
  quiet();
  const std::vector<Srv::ViewRow> rows = control().view();
  if (!a.more()) {
    std::map<std::string, std::pair<std::size_t, std::size_t>> perSlice;  // statuses, links up
    std::size_t statuses = 0, configs = 0, up = 0;
    for (const auto& r : rows) {
      // A row may have a status, a config or both, so the two are counted apart: with neither link
      // nor admin it adds to no total.
      if (r.link != Srv::Link::none) {
        ++statuses;
        ++perSlice[r.slice].first;
        if (r.link == Srv::Link::up) ++up, ++perSlice[r.slice].second;
      }
      if (r.admin != Srv::Admin::none) ++configs;
    }
    std::vector<std::string> lines;
    std::vector<std::string> names;
    for (const auto& [n, s] : slices_) names.push_back(n);
    std::sort(names.begin(), names.end(), sliceNameLess);
    for (const auto& n : names) {
      const Slice& s = slices_.at(n);
      // Indexing gives a slice without rows a pair of zeros, so a killed slice is still listed.
      const auto& [st, lu] = perSlice[n];
      lines.push_back(
          "slice " + n +
          (s.child ? " pid " + std::to_string(s.child->pid()) : std::string(" killed")) +
          ": statuses " + std::to_string(st) + ", links up " + std::to_string(lu));
    }
    for (const auto& [n, ag] : agents_)
      lines.push_back(
          "requestor " + n +
          (ag.child ? " pid " + std::to_string(ag.child->pid()) : std::string(" killed")) + ": " +
          std::to_string(ag.wanted.size()) + " requests");
    lines.push_back("system: statuses " + std::to_string(statuses) + ", configs " +
                    std::to_string(configs) + ", links up " + std::to_string(up) + ", standby " +
                    (standby_ ? "on" : "off"));
    printer_.listing(lines);
    return;
  }
  const std::string what = a.choice("what to show", {"slice", "intf"});
  std::vector<std::string> lines;
  if (what == "intf") {
    const std::string intf = text(a.intf());
    a.end();
    for (const auto& r : rows)
      if (r.intf == intf) lines.push_back(Srv::viewLine(r, false));
    if (lines.empty()) lines.push_back(intf + ": not in the system-wide view");
  } else {
    const std::string slice = a.word("a slice name such as Linecard3");
    a.end();
    // A slice whose card has left but whose config directory remains can still be shown.
    if (!slices_.count(slice) && !configDirs_.count(slice))
      throw ScenarioError("expected a slice of the chassis, got '" + slice + "'");
    for (const auto& r : rows)
      if (r.slice == slice) lines.push_back(Srv::viewLine(r, false));
  }
  lines.insert(lines.begin(), Srv::viewHeader());
  printer_.listing(lines);
}

void Processes::kill(Args& a) {
  const std::string name = a.word("a process: server, reader, a slice or a requestor");
  a.end();
  if (name == "server") {
    requireServer("kill server");
    // Dropping the connection first marks the server as killed for the other commands. The Child
    // stays, so its ending can still be asked for.
    control_.reset();
    server_->kill();
    // The reader ends with its server; the slices and agents wait for the next one.
    if (reader_) reader_->stop(kStopTimeout);
    return;
  }
  if (name == "reader") {
    if (!reader_ || !reader_->running())
      throw ScenarioError("expected a reader to kill: none runs (reader start first)");
    reader_->kill();
    // This reader is not to come back with the next server. After `kill server` the wish stays,
    // and the restart brings the reader back.
    readerWanted_ = false;
    return;
  }
  std::unique_ptr<Child>* child = nullptr;
  // A slice name is tried first, so a requestor with the same name as a slice is not reached.
  if (const auto s = slices_.find(name); s != slices_.end()) child = &s->second.child;
  if (const auto ag = agents_.find(name); !child && ag != agents_.end()) child = &ag->second.child;
  if (!child)
    throw ScenarioError("expected server, reader, a slice of the chassis or a requestor, got '" +
                        name + "'");
  if (!*child) throw ScenarioError(name + "'s process is killed already");
  const pid_t pid = (*child)->pid();
  (*child)->kill();
  // The null pointer marks the process as killed, while its links, counters or requests stay in
  // the model for a restart.
  child->reset();
  waitGone(pid);
}

void Processes::restart(Args& a) {
  const std::string name = a.word("a process: server, reader, a slice or a requestor");
  a.end();
  if (name == "server") {
    if (control_) throw ScenarioError("korvo-server runs: kill server first");
    // Normally reaped already, in which case this does nothing; it makes sure no old process
    // remains on the socket.
    if (server_) server_->kill();
    startServer();
    // The slices that run arrive again, each with its config directory anew.
    configDirs_.clear();
    for (auto& [n, s] : slices_)
      if (s.child) configDirs_.insert(n);
    // Waits for the running slices and agents to reach the new server before the reader starts.
    quiet();
    if (readerWanted_) startReader();
    return;
  }
  if (name == "reader") {
    // A running reader is replaced, so `restart reader` needs no kill first, unlike the other
    // processes.
    if (reader_ && reader_->running()) reader_->kill();
    requireServer("a reader");
    startReader();
    readerWanted_ = true;
    return;
  }
  if (const auto s = slices_.find(name); s != slices_.end()) {
    if (s->second.child) throw ScenarioError(name + "'s process runs: kill " + name + " first");
    startSlice(s->second);
    // Without a server the process keeps trying to connect, so waiting here would just run into
    // the timeout.
    if (control_) sync(*s->second.child);
    return;
  }
  if (const auto ag = agents_.find(name); ag != agents_.end()) {
    if (ag->second.child) throw ScenarioError(name + "'s process runs: kill " + name + " first");
    startAgent(ag->second);
    if (control_) sync(*ag->second.child);
    return;
  }
  throw ScenarioError("expected server, reader, a slice of the chassis or a requestor, got '" +
                      name + "'");
}

void Processes::reader(Args& a) {
  const std::string action = a.choice("a reader action", {"start", "stop", "check"});
  a.end();
  if (action == "start") {
    if (reader_ && reader_->running()) throw ScenarioError("a reader runs already");
    requireServer("a reader");
    startReader();
    readerWanted_ = true;
    return;
  }
  if (action == "stop") {
    if (!reader_) throw ScenarioError("expected a reader to stop: none runs");
    reader_->kill();
    reader_.reset();
    readerWanted_ = false;
    return;
  }
  quiet();
  const std::vector<Discrepancy> found = readerCheck();
  if (found.empty()) {
    printer_.note("reader holds the server's view");
    return;
  }
  // Recorded besides the printout, so the failed check is not lost once its lines are printed.
  checksHeld_ = false;
  printer_.audit(found);
}

std::vector<Discrepancy> Processes::readerCheck() {
  // No reader, no discrepancy: an audit without one is not at fault.
  if (!reader_) return {};
  if (!reader_->running())
    return {{"ended", "reader", "korvo-show --watch (" + reader_->ending() + ")"}};
  // The reader follows the view in its own time: it holds it once both agree.
  const Srv::Lines want = Srv::keyedViewLines(control().view(), true);
  const auto deadline = Clock::now() + kReaderTimeout;
  while (Clock::now() < deadline) {
    pumpAll();
    if (readerHeld_ == want) return {};
    std::this_thread::sleep_for(5ms);
  }
  std::vector<Discrepancy> out;
  // Reached when the time ran out: rows the reader lacks, rows it holds with another text, and
  // below those the server no longer has.
  for (const auto& [k, l] : want) {
    const auto it = readerHeld_.find(k);
    if (it == readerHeld_.end())
      out.push_back({"missing", "reader", k});
    else if (it->second != l)
      out.push_back({"differs", "reader", k + ": " + it->second});
  }
  for (const auto& [k, l] : readerHeld_)
    if (!want.count(k)) out.push_back({"stale", "reader", k});
  return out;
}

std::vector<Discrepancy> Processes::audit() {
  try {
    return auditAll();
  } catch (const std::exception& e) {
    // A process that does not answer, or a server that went away: the audit cannot hold.
    return {{"failed", "the audit", e.what()}};
  }
}

std::vector<Discrepancy> Processes::auditAll() {
  std::vector<Discrepancy> found;
  if (!control_) return {{"killed", "korvo-server", "the server (restart server first)"}};
  // Processes that ended unasked.
  for (auto& [n, s] : slices_)
    if (s.child && !s.child->running()) {
      found.push_back({"ended", "slice " + n, "its process (" + s.child->ending() + ")"});
      // Dropping the child marks it as killed, so the end is reported once, the checks below pass
      // it over and the scenario can restart it.
      s.child.reset();
    }
  for (auto& [n, ag] : agents_)
    if (ag.child && !ag.child->running()) {
      found.push_back({"ended", "requestor " + n, "its process (" + ag.child->ending() + ")"});
      ag.child.reset();
    }
  quiet();

  // The server's own audit of its database.
  const Srv::Reply r = controlCall(*control_, Srv::writeAuditControl);
  if (r.code != Srv::ReplyCode::accepted)
    for (const std::string& l : Srv::auditLines(r.text)) {
      // The fields are kind, place and text, separated by tabs. The place gets "korvo-server " in
      // front: "view" becomes "korvo-server view". A line with fewer tabs is reported whole.
      const std::size_t t1 = l.find('\t'), t2 = l.find('\t', t1 + 1);
      if (t1 == std::string::npos || t2 == std::string::npos)
        found.push_back({"server", "korvo-server", l});
      else
        found.push_back(
            {l.substr(0, t1), "korvo-server " + l.substr(t1 + 1, t2 - t1 - 1), l.substr(t2 + 1)});
    }

  const std::vector<Srv::ViewRow> rows = control_->view();
  // Points into rows, which stays unchanged for the rest of the audit.
  std::map<std::string, const Srv::ViewRow*> byIntf;
  for (const auto& row : rows) byIntf[row.intf] = &row;

  // Each running slice: what it says it publishes is the model, and the view shows it.
  std::set<std::string> published;
  for (auto& [n, s] : slices_) {
    if (!s.child) continue;
    s.child->send("state");
    // Hides the function said() for the rest of this block.
    std::map<std::string, std::string> said;
    for (const std::string& l :
         s.child->until("state end " + std::to_string(s.links.size()), kSyncTimeout)) {
      std::istringstream w(l);
      // Splits a line such as "korvo-slice: state Ethernet3/1 up" into its four words. Lines of
      // another kind are passed over.
      std::string program, word, intf, link;
      if (w >> program >> word >> intf >> link && word == "state") said[intf] = link;
    }
    for (const auto& [port, up] : s.links) {
      const std::string intf = Srv::portIntf(n, port);
      // Gathered from running slices alone, so a link still in the view for a killed slice comes
      // out as stale below.
      published.insert(intf);
      const std::string link = up ? "up" : "down";
      if (said[intf] != link)
        found.push_back(
            {"state", "slice " + n, intf + " " + link + ", its process says '" + said[intf] + "'"});
      const auto row = byIntf.find(intf);
      if (row == byIntf.end() || row->second->link == Srv::Link::none)
        found.push_back({"missing", "view", intf});
      else if (Srv::linkText(row->second->link) != link)
        found.push_back(
            {"link", "view",
             intf + " " + Srv::linkText(row->second->link) + ", its slice says " + link});
    }
    // The lookups above gave each interface of the model an entry, empty when the process did not
    // name it. A different size therefore means that the process named interfaces the model lacks.
    if (said.size() != s.links.size())
      found.push_back({"state", "slice " + n,
                       std::to_string(said.size()) + " statuses said, " +
                           std::to_string(s.links.size()) + " sent"});
  }
  for (const auto& row : rows)
    if (row.link != Srv::Link::none && !published.count(row.intf))
      found.push_back({"stale", "view", row.intf});

  // The agents' requests: the view's requestors (the database's own aside) are
  // exactly those of running agents that ask true, where a config directory is.
  std::map<std::string, std::set<std::string>> want;
  for (auto& [n, ag] : agents_) {
    if (!ag.child) continue;
    ag.child->send("state");
    std::size_t said = 0;
    for (const std::string& l :
         ag.child->until("state end " + std::to_string(ag.wanted.size()), kSyncTimeout)) {
      std::istringstream w(l);
      std::string program, word, intf, value, h;
      // An agent's line reads "korvo-request: state Ethernet3/1 true held"; the last word tells
      // whether the request has a config directory to sit on.
      if (!(w >> program >> word >> intf >> value >> h) || word != "state") continue;
      ++said;
      const auto it = ag.wanted.find(intf);
      // An agent keeps a request for a slice without a config directory but cannot place it, so
      // "held" is right exactly when the directory exists.
      const bool expectHeld = configDirs_.count(sliceNameOf(Pomix::IntfId(intf)).stringValue());
      if (it == ag.wanted.end() || (it->second ? "true" : "false") != value ||
          (h == "held") != expectHeld)
        found.push_back({"state", "requestor " + n, intf + " " + value + " " + h});
    }
    if (said != ag.wanted.size())
      found.push_back(
          {"state", "requestor " + n,
           std::to_string(said) + " requests said, " + std::to_string(ag.wanted.size()) + " sent"});
    // A request for false is not expected among the view's requestors, nor is one without a config
    // directory.
    for (const auto& [intf, v] : ag.wanted)
      if (v && configDirs_.count(sliceNameOf(Pomix::IntfId(intf)).stringValue()))
        want[intf].insert(n);
  }
  // The command line's requests ("Cli") are the session process's too: its
  // commits write and withdraw them, as they do an agent's of that name in
  // one process. Once a session ran they are left to the server's audit.
  const std::string korvo = Glue::korvoRequestor().stringValue();
  const std::string cli = Glue::cliRequestor().stringValue();
  // Requests made by the database itself are left out always, the command line's as soon as a
  // session process was started.
  const auto judged = [&](const std::string& q) { return q != korvo && !(session_ && q == cli); };
  for (const auto& row : rows) {
    std::set<std::string> got;
    for (const auto& q : row.requestors)
      if (judged(q)) got.insert(q);
    const auto w = want.find(row.intf);
    const std::set<std::string> expected = w == want.end() ? std::set<std::string>{} : w->second;
    // Compared both ways: a requestor that asks but is not in the view is "unrequested", one in
    // the view that does not ask is "foreign".
    for (const auto& q : expected)
      if (judged(q) && !got.count(q))
        found.push_back({"unrequested", "view", row.intf + " of " + q});
    for (const auto& q : got)
      if (!expected.count(q)) found.push_back({"foreign", "view", row.intf + " of " + q});
  }
  // Interfaces without any row were not met in the loop over the rows, so their requests are
  // looked at separately.
  for (const auto& [intf, who] : want)
    if (!byIntf.count(intf))
      for (const auto& q : who)
        if (judged(q)) found.push_back({"unrequested", "view", intf + " of " + q});

  // The server-wide setting.
  const std::vector<std::string> status = control_->status();
  const std::string mode = std::string("standby ") + (standby_ ? "on" : "off");
  if (status.empty() || status.back().find(mode) == std::string::npos)
    found.push_back({"setting", "korvo-server", "not " + mode});

  // Last, because it may wait for the reader to catch up.
  for (auto& d : readerCheck()) found.push_back(std::move(d));
  return found;
}

}  // namespace KorvoSim
