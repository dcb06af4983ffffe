#include "XProc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "FloorWire.h"
#include "Interface/Interface.h"
#include "Measure.h"
#include "Pomix/IntfId.h"
#include "Report.h"
#include "tools/server/Client.h"

namespace Bench {

namespace {

using Wire::Bytes;
using namespace std::chrono_literals;

constexpr double kXTarget = 2.0;
// The longest any step may take before the scenario fails instead of hanging.
constexpr int kWaitMs = 60000;
constexpr std::string_view kReaderArg = "--xbench-reader=";
constexpr std::string_view kFloorServerArg = "--xbench-floor-server=";
constexpr std::string_view kSuffix = " across processes";
// The floor's bounds: interfaces held (the largest chassis here is 8,192),
// connections, and bytes queued for one peer.
constexpr std::size_t kFloorMaxIntfs = 1 << 14;
constexpr std::size_t kFloorMaxConns = 1024;
constexpr std::size_t kFloorMaxQueued = 16 << 20;

std::int64_t monoNs() noexcept {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

std::runtime_error sysError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// The first slice's slot: the server takes "Linecard3" on.
constexpr std::uint32_t kFirstSlot = 3;
std::string sliceName(int k) { return "Linecard" + std::to_string(kFirstSlot + k); }

// The server side's reader: a client of the bench that mounts the
// system-wide directories (the default), one that asks for the paged view
// again and again, or korvo-show --watch.
enum class ReaderKind { mount, poll, show };
ReaderKind& reader() {
  static ReaderKind r = ReaderKind::mount;
  return r;
}

// ---------------------------------------------------------------- processes

// A child process, reaped when it goes: asked to end with SIGTERM, killed
// when it has not within two seconds.
class Process {
 public:
  // in/out: descriptors for its standard input and output (-1: /dev/null);
  // its standard error is the bench's, or /dev/null when quiet.
  Process(const std::string& exe, const std::vector<std::string>& args, int in, int out,
          bool quiet = false) {
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw sysError("fork");
    if (pid_ == 0) {
      // It ends with the bench, however the bench ends.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      dup2(in >= 0 ? in : null, STDIN_FILENO);
      dup2(out >= 0 ? out : null, STDOUT_FILENO);
      if (quiet) dup2(null, STDERR_FILENO);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
  }
  ~Process() {
    if (pid_ > 0) end(SIGTERM);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Whether it ended already (it is then reaped).
  bool ended() {
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
    return pid_ <= 0;
  }
  // Sends sig and reaps the process (SIGKILL after two seconds).
  void end(int sig) {
    if (pid_ <= 0) return;
    ::kill(pid_, sig);
    if (sig == SIGKILL) {
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
      return;
    }
    const std::int64_t until = monoNs() + 2000000000;
    for (;;) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_ || (r < 0 && errno != EINTR)) break;
      if (monoNs() > until) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(200us);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

void pipeOf(Fd& r, Fd& w) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) throw sysError("pipe");
  r = Fd(p[0]);
  w = Fd(p[1]);
}

sockaddr_un address(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) throw std::runtime_error("socket path too long: " + path);
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return a;
}

// A connected stream socket to path, or -1 while nobody listens there.
int tryConnect(const std::string& path) {
  const sockaddr_un a = address(path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw sysError("socket");
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return fd;
  ::close(fd);
  return -1;
}

// Waits until the server accepts connections at path.
void awaitListening(const std::string& path, Process& server) {
  const std::int64_t until = monoNs() + std::int64_t{kWaitMs} * 1000000;
  for (;;) {
    const int fd = tryConnect(path);
    if (fd >= 0) {
      ::close(fd);
      return;
    }
    if (server.ended()) throw std::runtime_error("the server ended before it listened on " + path);
    if (monoNs() > until) throw std::runtime_error("no server listens on " + path);
    std::this_thread::sleep_for(100us);
  }
}

void sendAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n) {
    const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) throw sysError("send");
    p += k;
    n -= static_cast<std::size_t>(k);
  }
}

// Reads from fd into in until it holds a whole frame; returns it.
Wire::Frame nextFrame(int fd, Wire::FrameBuffer& in) {
  for (;;) {
    if (auto f = in.next()) return *f;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, kWaitMs);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) throw std::runtime_error("no frame within a minute");
    std::uint8_t buf[16 * 1024];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the peer closed the connection");
    in.append(buf, static_cast<std::size_t>(n));
  }
}

// Reads all that fd holds now (it does not block), handing each chunk to
// take; false when its writer closed it.
template <class Take>
bool drain(int fd, Take&& take) {
  for (;;) {
    std::uint8_t buf[64 * 1024];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    take(buf, static_cast<std::size_t>(n));
  }
}

std::string selfExe() {
  std::error_code ec;
  const auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot find the bench's own executable");
  return p.string();
}

// ---------------------------------------------------------------- the readers

// What a reader waits for, and how it is said on its command pipe:
//   whole FIRST LAST PORTS   slots FIRST..LAST hold ports 1..PORTS with a link, and nothing else
//   empty                    no interface has a link
//   link INTF up|down        INTF's link
//   recover FIRST LAST PORTS as whole, on a connection made after the command
// It answers "ok NS" (the monotonic clock when it saw it) or "error TEXT".
struct Await {
  enum Kind { none, whole, empty, link } kind = none;
  std::uint32_t first = 0, last = 0, ports = 0;
  std::string intf;
  std::uint32_t linkCode = 0;
  bool reconnect = false;

  bool heldBy(const FlatView& v) const {
    switch (kind) {
      case whole: {
        if (v.size() != std::size_t{last - first + 1} * ports) return false;
        for (std::uint32_t s = first; s <= last; ++s)
          for (std::uint32_t p = 1; p <= ports; ++p) {
            const FlatView::Entry* e = v.find(Wire::portIntf(s, p));
            if (!e || e->slot != s || e->link == Wire::kLinkNone) return false;
          }
        return true;
      }
      case empty:
        return v.size() == 0;
      case link: {
        const FlatView::Entry* e = v.find(intf);
        return e && e->link == linkCode;
      }
      case none:
        break;
    }
    return false;
  }
};

bool parseU32(std::string_view s, std::uint32_t& v) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size();
}

Await parseAwait(const std::string& line) {
  std::vector<std::string_view> w;
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t sp = std::min(line.find(' ', at), line.size());
    if (sp > at) w.push_back(std::string_view(line).substr(at, sp - at));
    at = sp + 1;
  }
  Await a;
  if (w.size() == 4 && (w[0] == "whole" || w[0] == "recover") && parseU32(w[1], a.first) &&
      parseU32(w[2], a.last) && parseU32(w[3], a.ports) && a.first <= a.last &&
      a.last - a.first < 1000 && a.ports <= Wire::kMaxPorts) {
    a.kind = Await::whole;
    a.reconnect = w[0] == "recover";
  } else if (w.size() == 1 && w[0] == "empty") {
    a.kind = Await::empty;
  } else if (w.size() == 3 && w[0] == "link" && (w[2] == "up" || w[2] == "down")) {
    a.kind = Await::link;
    a.intf = w[1];
    a.linkCode = w[2] == "up" ? Wire::kLinkUp : Wire::kLinkDown;
  } else {
    throw std::runtime_error("a reader command it does not know: '" + line + "'");
  }
  return a;
}

// Where a reader's view comes from.
class Source {
 public:
  virtual ~Source() = default;
  // The descriptor to wait on for what the server sends unasked (-1: none).
  virtual int fd() const = 0;
  // Brings view up to date with what can be had now; false while not connected.
  virtual bool refresh(FlatView& view) = 0;
  virtual void drop(FlatView& view) = 0;
  // Whether refresh asks the server (and so must be called while waiting).
  virtual bool polls() const = 0;
  // Whether what it holds now is what a waits for (view: what refresh made).
  virtual bool holds(const Await& a, const FlatView& view) { return a.heldBy(view); }
  // Frames and bytes received so far (0 where it does not count them).
  virtual std::uint64_t frames() const { return 0; }
  virtual std::uint64_t bytes() const { return 0; }
};

// A reader's connection to the server, welcomed; null while nobody listens.
std::unique_ptr<KorvoServer::Client> readerClient(const std::string& socket) {
  const int probe = tryConnect(socket);
  if (probe < 0) return nullptr;
  ::close(probe);
  auto c = std::make_unique<KorvoServer::Client>(socket);
  const auto r = c->hello({KorvoServer::Role::reader, "korvo-bench", 0, 0});
  if (r.code != KorvoServer::ReplyCode::accepted)
    throw std::runtime_error("the server refused the reader: " + r.text);
  return c;
}

// The server's reader, through the client API: it polls the whole view, page by page.
class ServerSource : public Source {
 public:
  explicit ServerSource(std::string socket) : socket_(std::move(socket)) {}
  int fd() const override { return -1; }
  bool polls() const override { return true; }
  bool refresh(FlatView& view) override {
    try {
      if (!client_) {
        if (!(client_ = readerClient(socket_))) return false;
      }
      const auto rows = client_->view();
      view = FlatView(rows.size());
      for (const auto& r : rows)
        if (r.link != KorvoServer::Link::none)
          view.set(r.intf, Wire::sliceSlot(r.slice),
                   r.link == KorvoServer::Link::up ? Wire::kLinkUp : Wire::kLinkDown);
      return true;
    } catch (const KorvoServer::ClientError&) {
      client_.reset();  // the server went: connect again
      return false;
    }
  }
  void drop(FlatView& view) override {
    client_.reset();
    view = FlatView(0);
  }

 private:
  std::string socket_;
  std::unique_ptr<KorvoServer::Client> client_;
};

// The server's reader as korvo-show --watch is: a client of the bench that
// mounts all/status and all/config read-only and applies what the server
// pushes to its mirrors, which the wait reads directly.
class MountSource : public Source {
 public:
  explicit MountSource(std::string socket) : socket_(std::move(socket)) {}
  int fd() const override { return client_ ? client_->fd() : -1; }
  bool polls() const override { return false; }
  bool refresh(FlatView&) override {
    try {
      if (!client_) {
        if (!(client_ = readerClient(socket_))) return false;
        for (const auto d : {KorvoServer::MountDir::status, KorvoServer::MountDir::config}) {
          const auto m = client_->mount({{d, ""}, false});
          if (m.code != KorvoServer::ReplyCode::accepted)
            throw std::runtime_error("the server refused the reader's mount: " + m.text);
        }
        statuses_ = nullptr;
        configs_ = nullptr;
        framesBefore_ += frames_;
        bytesBefore_ += bytes_;
        frames_ = bytes_ = 0;
      }
      client_->pump(std::chrono::milliseconds(0));
      frames_ = client_->framesIn();
      bytes_ = client_->bytesIn();
      if (!statuses_)
        statuses_ = dynamic_cast<const Interface::AllEthPhyIntfStatusDir*>(
            client_->mounted("all/status").get());
      if (!configs_)
        configs_ = dynamic_cast<const Interface::AllEthPhyIntfConfigDir*>(
            client_->mounted("all/config").get());
      return true;
    } catch (const KorvoServer::ClientError&) {
      lose();  // the server went: connect again
      return false;
    }
  }
  void drop(FlatView&) override { lose(); }
  bool holds(const Await& a, const FlatView&) override {
    if (!statuses_ || !configs_ || !client_->synced("all/status") || !client_->synced("all/config"))
      return false;
    switch (a.kind) {
      case Await::whole: {
        const std::size_t n = std::size_t{a.last - a.first + 1} * a.ports;
        if (statuses_->intfStatusCount() != n || configs_->intfConfigCount() != n) return false;
        for (std::uint32_t s = a.first; s <= a.last; ++s)
          for (std::uint32_t p = 1; p <= a.ports; ++p) {
            const Pomix::IntfId id(Wire::portIntf(s, p));
            const auto c = configs_->intfConfig(id);
            if (!statuses_->intfStatus(id) || !c || !c->adminEnabled()) return false;
          }
        return true;
      }
      case Await::empty:
        return statuses_->intfStatusCount() == 0 && configs_->intfConfigCount() == 0;
      case Await::link: {
        const auto st = statuses_->intfStatus(Pomix::IntfId(a.intf));
        return st && st->linkUp() == (a.linkCode == Wire::kLinkUp);
      }
      case Await::none:
        break;
    }
    return false;
  }
  std::uint64_t frames() const override { return framesBefore_ + frames_; }
  std::uint64_t bytes() const override { return bytesBefore_ + bytes_; }

 private:
  void lose() {
    statuses_ = nullptr;
    configs_ = nullptr;
    client_.reset();
  }
  std::string socket_;
  std::unique_ptr<KorvoServer::Client> client_;
  const Interface::AllEthPhyIntfStatusDir* statuses_ = nullptr;
  const Interface::AllEthPhyIntfConfigDir* configs_ = nullptr;
  // Counts of the connections before this one, and of this one.
  std::uint64_t framesBefore_ = 0, bytesBefore_ = 0, frames_ = 0, bytes_ = 0;
};

// The server's own reader program: korvo-show --watch --json, a child of
// this process, whose lines (the view, then each change) are applied as they
// come. It ends when its server does; it is started again once one listens.
class ShowSource : public Source {
 public:
  explicit ShowSource(std::string socket) : socket_(std::move(socket)) {}
  int fd() const override { return out_.fd; }
  bool polls() const override { return false; }
  bool refresh(FlatView& view) override {
    if (!show_) {
      const int probe = tryConnect(socket_);
      if (probe < 0) return false;
      ::close(probe);
      Fd w;
      pipeOf(out_, w);
      if (fcntl(out_.fd, F_SETFL, O_NONBLOCK) != 0) throw sysError("fcntl");
      // Its complaint when the server goes is expected here: not printed.
      show_ = std::make_unique<Process>(
          KORVO_SHOW_EXE,
          std::vector<std::string>{"--socket", socket_, "--watch", "--json", "--interval", "10"},
          -1, w.fd, true);
      lines_.clear();
      view = FlatView(kFloorMaxIntfs);
    }
    const bool open = drain(out_.fd, [&](const std::uint8_t* p, std::size_t n) {
      lines_.append(reinterpret_cast<const char*>(p), n);
      for (std::size_t nl; (nl = lines_.find('\n')) != std::string::npos;) {
        apply(std::string_view(lines_).substr(0, nl), view);
        lines_.erase(0, nl + 1);
      }
      if (lines_.size() > 64 * 1024) throw std::runtime_error("a korvo-show line too long");
    });
    if (!open) {  // it ended: its server went
      drop(view);
      return false;
    }
    return true;
  }
  void drop(FlatView& view) override {
    show_.reset();
    out_ = Fd();
    view = FlatView(0);
  }

 private:
  // The text of "key":"value" in a JSON line of korvo-show (its names need no escapes).
  static std::string_view field(std::string_view line, std::string_view key) {
    const std::string k = "\"" + std::string(key) + "\":\"";
    const std::size_t at = line.find(k);
    if (at == std::string_view::npos) return {};
    const std::size_t from = at + k.size(), to = line.find('"', from);
    return to == std::string_view::npos ? std::string_view{} : line.substr(from, to - from);
  }
  static void apply(std::string_view line, FlatView& view) {
    if (const std::string_view gone = field(line, "gone"); !gone.empty()) {
      view.erase(gone);
      return;
    }
    const std::string_view intf = field(line, "interface"), link = field(line, "link");
    if (intf.empty()) throw std::runtime_error("a korvo-show line without an interface");
    if (link == "up" || link == "down")
      view.set(intf, Wire::sliceSlot(field(line, "slice")),
               link == "up" ? Wire::kLinkUp : Wire::kLinkDown);
    else
      view.erase(intf);
  }
  std::string socket_;
  std::unique_ptr<Process> show_;
  Fd out_;
  std::string lines_;
};

// The frames korvo-server sends a mount of all/status or all/config for
// one interface, by their body sizes (L: the interface id's length), as
// measured: a status's announcement, its link and speed, its entry; a
// config's announcement, its five values, its requestors (reset and entry)
// and its entry; the removal of each entry; a value. The floor sends frames
// of these sizes, and korvo-bench prints both sides' counts of frames and
// bytes beside each figure, so that a change in the server's shows.
struct Shape {
  std::uint32_t what;
  std::size_t body;  // plus L where keyed
  bool keyed, row;
};
constexpr std::array<Shape, 4> kStatusShape{{{Wire::kStatusRow, 38, true, false},
                                             {Wire::kStatusRow, 73, true, true},
                                             {Wire::kStatusRow, 34, false, false},
                                             {Wire::kStatusRow, 30, false, false}}};
constexpr std::array<Shape, 10> kConfigShape{{{Wire::kConfigRow, 38, true, false},
                                              {Wire::kConfigRow, 73, true, true},
                                              {Wire::kConfigRow, 33, false, false},
                                              {Wire::kConfigRow, 29, false, false},
                                              {Wire::kConfigRow, 30, false, false},
                                              {Wire::kConfigRow, 33, false, false},
                                              {Wire::kConfigRow, 33, false, false},
                                              {Wire::kConfigRow, 24, false, false},
                                              {Wire::kConfigRow, 24, false, false},
                                              {Wire::kConfigRow, 43, false, false}}};
constexpr std::size_t kArrivalFrames = kStatusShape.size() + kConfigShape.size();
constexpr std::size_t kGoneBody = 29;  // plus L

// An interface's arrival (its status with link, its config) as the floor pushes it.
void arrivalFrames(Wire::Bytes& out, std::uint32_t slot, std::uint32_t port, std::uint32_t link) {
  const std::string intf = Wire::portIntf(slot, port);
  const std::uint32_t id = Wire::rowId(slot, port);
  for (const auto* shape : {kStatusShape.data(), kConfigShape.data()}) {
    const std::size_t n = shape == kStatusShape.data() ? kStatusShape.size() : kConfigShape.size();
    for (std::size_t i = 0; i < n; ++i) {
      const Shape& f = shape[i];
      const std::size_t body = f.body + (f.keyed ? intf.size() : 0);
      if (f.row)
        Wire::rowFrame(out, intf, id, slot, f.what, f.what == Wire::kStatusRow ? link : 0, body);
      else
        Wire::fillFrame(out, body);
    }
  }
}

void departureFrames(Wire::Bytes& out, std::uint32_t slot, std::uint32_t port) {
  const std::size_t body = kGoneBody + Wire::portIntf(slot, port).size();
  for (const std::uint32_t what : {Wire::kStatusRow, Wire::kConfigRow})
    Wire::goneFrame(out, Wire::rowId(slot, port), what, body);
}

// The floor's reader: the floor server pushes rows, applied as they come
// into a flat table of statuses and one of configs.
class FloorSource : public Source {
 public:
  explicit FloorSource(std::string socket) : socket_(std::move(socket)) {}
  int fd() const override { return fd_.fd; }
  bool polls() const override { return false; }
  bool refresh(FlatView& view) override {
    if (fd_.fd < 0) {
      Fd c(tryConnect(socket_));
      if (c.fd < 0) return false;
      const Bytes hello = Wire::helloFrame(Wire::kRoleReader, "korvo-bench", 0);
      try {
        sendAll(c.fd, hello.data(), hello.size());
      } catch (const std::runtime_error&) {
        return false;
      }
      if (fcntl(c.fd, F_SETFL, O_NONBLOCK) != 0) throw sysError("fcntl");
      fd_ = std::move(c);
      in_ = Wire::FrameBuffer();
      replied_ = false;
      view = FlatView(kFloorMaxIntfs);
      configs_ = FlatView(kFloorMaxIntfs);
    }
    const bool open = drain(fd_.fd, [&](const std::uint8_t* p, std::size_t n) {
      bytes_ += n;
      in_.append(p, n);
      while (auto f = in_.next()) {
        ++frames_;
        if (!replied_) {
          if (Wire::readReply(*f) != 0) throw std::runtime_error("the floor refused the reader");
          replied_ = true;
          continue;
        }
        const Wire::Push r = Wire::readPush(*f);
        FlatView& into = r.what == Wire::kConfigRow ? configs_ : view;
        if (r.attr == Wire::kRowAttr) {
          into.set(r.intf, r.slot, r.link);
        } else if (r.attr == Wire::kLinkAttr) {
          const std::string intf = Wire::rowIntf(r.id);
          const FlatView::Entry* e = view.find(intf);
          if (!e) throw Wire::WireError("a link change of " + intf + ", which has no status");
          view.set(intf, e->slot, r.link);
        } else if (r.attr == Wire::kGoneAttr) {
          into.erase(Wire::rowIntf(r.id));
        }
      }
    });
    if (!open) {
      fd_ = Fd();
      return false;
    }
    return true;
  }
  void drop(FlatView& view) override {
    fd_ = Fd();
    view = FlatView(0);
  }
  bool holds(const Await& a, const FlatView& view) override {
    if (!a.heldBy(view)) return false;
    if (a.kind == Await::empty) return configs_.size() == 0;
    if (a.kind != Await::whole) return true;
    if (configs_.size() != view.size()) return false;
    for (std::uint32_t s = a.first; s <= a.last; ++s)
      for (std::uint32_t p = 1; p <= a.ports; ++p)
        if (!configs_.find(Wire::portIntf(s, p))) return false;
    return true;
  }
  // A reconnection counts on, as the server's reader does.
  std::uint64_t frames() const override { return frames_; }
  std::uint64_t bytes() const override { return bytes_; }

 private:
  std::string socket_;
  Fd fd_;
  Wire::FrameBuffer in_;
  FlatView configs_{0};
  bool replied_ = false;
  std::uint64_t frames_ = 0, bytes_ = 0;
};

// The reader process: commands on standard input, answers on standard output.
int readerMain(std::string_view spec) {
  // spec: "mount:PATH", "server:PATH", "show:PATH" or "floor:PATH"
  const std::size_t colon = spec.find(':');
  if (colon == std::string_view::npos) return 2;
  const std::string kind(spec.substr(0, colon)), socket(spec.substr(colon + 1));
  std::unique_ptr<Source> src;
  if (kind == "mount")
    src = std::make_unique<MountSource>(socket);
  else if (kind == "server")
    src = std::make_unique<ServerSource>(socket);
  else if (kind == "show")
    src = std::make_unique<ShowSource>(socket);
  else if (kind == "floor")
    src = std::make_unique<FloorSource>(socket);
  else
    return 2;
  // A driver that went first closes the answers' pipe: a write then fails, it does not kill.
  std::signal(SIGPIPE, SIG_IGN);
  FlatView view(0);
  Await await;
  std::string commands;
  bool connected = false;
  std::uint64_t frames0 = 0, bytes0 = 0;
  try {
    // Connected before the first command, so that no timed run pays for it;
    // the server listens already.
    for (int i = 0; i < kWaitMs && !(connected = src->refresh(view)); ++i)
      std::this_thread::sleep_for(1ms);
    for (;;) {
      const bool waiting = await.kind != Await::none;
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {src->fd(), POLLIN, 0}};
      int timeout = -1;
      if (waiting) timeout = src->polls() ? 0 : connected ? kWaitMs : 1;
      const int n = ::poll(fds, src->fd() >= 0 ? 2 : 1, timeout);
      if (n < 0 && errno != EINTR) throw sysError("poll");
      if (n > 0 && fds[0].revents) {
        char buf[4096];
        const ssize_t k = ::read(STDIN_FILENO, buf, sizeof buf);
        if (k <= 0) return 0;  // the driver went
        commands.append(buf, static_cast<std::size_t>(k));
        if (commands.size() > 64 * 1024) throw std::runtime_error("a command line too long");
        for (std::size_t nl; (nl = commands.find('\n')) != std::string::npos;) {
          const std::string line = commands.substr(0, nl);
          commands.erase(0, nl + 1);
          if (await.kind != Await::none)
            throw std::runtime_error("a command while another is being waited for");
          await = parseAwait(line);
          frames0 = src->frames();
          bytes0 = src->bytes();
          if (await.reconnect) {
            src->drop(view);
            connected = false;
          }
        }
      }
      // The floor pushes: read it whether waited for or not, so it never backs up.
      if (await.kind != Await::none || src->fd() >= 0) connected = src->refresh(view);
      if (await.kind != Await::none && connected && src->holds(await, view)) {
        const std::int64_t seen = monoNs();
        await = Await();
        const std::string line = "ok " + std::to_string(seen) + " " +
                                 std::to_string(src->frames() - frames0) + " " +
                                 std::to_string(src->bytes() - bytes0) + "\n";
        if (::write(STDOUT_FILENO, line.data(), line.size()) != ssize_t(line.size())) return 1;
      }
    }
  } catch (const std::exception& e) {
    const std::string line = std::string("error ") + e.what() + "\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) return 1;
    return 1;
  }
}

// The driver's end of a reader process.
class Reader {
 public:
  Reader(const std::string& kind, const std::string& socket) {
    Fd cmdR, repW;
    pipeOf(cmdR, cmd_);
    pipeOf(rep_, repW);
    proc_ = std::make_unique<Process>(
        selfExe(), std::vector<std::string>{std::string(kReaderArg) + kind + ":" + socket}, cmdR.fd,
        repW.fd);
  }
  void ask(const std::string& command) {
    const std::string l = command + "\n";
    if (::write(cmd_.fd, l.data(), l.size()) != ssize_t(l.size()))
      throw sysError("the reader's command pipe");
  }
  // When the reader saw what it was asked to wait for (the monotonic clock),
  // and the frames and bytes it received meanwhile.
  struct Seen {
    std::int64_t ns = 0;
    std::uint64_t frames = 0, bytes = 0;
  };
  Seen answer() {
    const std::int64_t until = monoNs() + std::int64_t{kWaitMs} * 1000000;
    for (;;) {
      const std::size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        const std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        Seen seen;
        if (line.starts_with("ok ")) {
          const char* const last = line.data() + line.size();
          auto r = std::from_chars(line.data() + 3, last, seen.ns);
          if (r.ec == std::errc() && r.ptr < last && *r.ptr == ' ')
            r = std::from_chars(r.ptr + 1, last, seen.frames);
          if (r.ec == std::errc() && r.ptr < last && *r.ptr == ' ')
            r = std::from_chars(r.ptr + 1, last, seen.bytes);
          if (r.ec == std::errc() && r.ptr == last) return seen;
        }
        throw std::runtime_error("the reader said: " + line);
      }
      const int left = static_cast<int>((until - monoNs()) / 1000000);
      pollfd p{rep_.fd, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, left) == 0)
        throw std::runtime_error("the reader saw nothing within a minute");
      char b[256];
      const ssize_t n = ::read(rep_.fd, b, sizeof b);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("the reader process ended");
      buf_.append(b, static_cast<std::size_t>(n));
      if (buf_.size() > 4096) throw std::runtime_error("the reader says too much");
    }
  }

 private:
  Fd cmd_, rep_;
  std::unique_ptr<Process> proc_;
  std::string buf_;
};

// ---------------------------------------------------------------- the floor server

// One poll loop over the listener and its connections: a publisher's hello
// puts its ports into the table (and sends the publisher its own), a slice
// status sets a link, a publisher's end takes its ports out; each change is
// pushed to every reader in frames shaped as the server's, and a new reader
// gets the whole table first.
int floorServerMain(const std::string& path) {
  std::signal(SIGPIPE, SIG_IGN);
  ::unlink(path.c_str());
  const sockaddr_un a = address(path);
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.fd < 0 ||
      ::bind(listener.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener.fd, 256) != 0) {
    std::fprintf(stderr, "korvo-bench floor server: cannot listen on %s: %s\n", path.c_str(),
                 std::strerror(errno));
    return 1;
  }
  struct Conn {
    Fd fd;
    Wire::FrameBuffer in;
    Bytes out;
    bool hello = false;
    std::uint32_t role = 0, slot = 0, ports = 0;
  };
  std::vector<std::unique_ptr<Conn>> conns;
  FlatView table(kFloorMaxIntfs);
  std::vector<bool> published(1000, false);
  const Bytes accepted = Wire::replyFrame(0, "welcome");

  // Appends what write(out) makes to every reader's output.
  const auto push = [&](auto&& write) {
    for (auto& c : conns)
      if (c->role == Wire::kRoleReader) write(c->out);
  };
  const auto depart = [&](Conn& c) {
    if (c.role != Wire::kRolePublisher) return;
    published[c.slot] = false;
    for (std::uint32_t p = 1; p <= c.ports; ++p) table.erase(Wire::portIntf(c.slot, p));
    push([&](Bytes& out) {
      for (std::uint32_t p = 1; p <= c.ports; ++p) departureFrames(out, c.slot, p);
    });
  };
  const auto frame = [&](Conn& c, const Wire::Frame& f) {
    if (!c.hello) {
      const Wire::Hello h = Wire::readHello(f);
      if (h.role == Wire::kRolePublisher) {
        const std::uint32_t slot = Wire::sliceSlot(h.name);
        if (published[slot]) throw Wire::WireError("slice " + h.name + " is published already");
        if (table.size() + h.ports > kFloorMaxIntfs)
          throw Wire::WireError("more interfaces than the floor holds");
        published[slot] = true;
        c.slot = slot;
        c.ports = h.ports;
        for (std::uint32_t p = 1; p <= h.ports; ++p)
          table.set(Wire::portIntf(slot, p), slot, Wire::kLinkDown);
        push([&](Bytes& out) {
          for (std::uint32_t p = 1; p <= h.ports; ++p) arrivalFrames(out, slot, p, Wire::kLinkDown);
        });
      }
      c.role = h.role;
      c.hello = true;
      c.out.insert(c.out.end(), accepted.begin(), accepted.end());
      // A publisher's own statuses and configs, as its mounts get them.
      if (c.role == Wire::kRolePublisher)
        for (std::uint32_t p = 1; p <= c.ports; ++p)
          arrivalFrames(c.out, c.slot, p, Wire::kLinkDown);
      if (c.role == Wire::kRoleReader)
        table.forEach([&](const FlatView::Entry& e) {
          const std::size_t slash = e.intf.find('/');
          std::uint32_t port = 0;
          std::from_chars(e.intf.data() + slash + 1, e.intf.data() + e.intf.size(), port);
          arrivalFrames(c.out, e.slot, port, e.link);
        });
      return;
    }
    if (c.role != Wire::kRolePublisher) throw Wire::WireError("a reader that writes");
    const Wire::SliceStatus s = Wire::readSliceStatus(f);
    const FlatView::Entry* e = table.find(s.intf);
    if (!e || e->slot != c.slot) throw Wire::WireError("an interface of another slice");
    const std::uint32_t link = s.up ? Wire::kLinkUp : Wire::kLinkDown;
    std::uint32_t port = 0;
    std::from_chars(s.intf.data() + s.intf.find('/') + 1, s.intf.data() + s.intf.size(), port);
    if (table.set(s.intf, c.slot, link))
      push([&](Bytes& out) { Wire::linkFrame(out, Wire::rowId(c.slot, port), link); });
    c.out.insert(c.out.end(), accepted.begin(), accepted.end());
  };

  for (;;) {
    std::vector<pollfd> fds{{listener.fd, POLLIN, 0}};
    for (auto& c : conns)
      fds.push_back({c->fd.fd, static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    std::vector<bool> gone(conns.size(), false);
    for (std::size_t i = 0; i < conns.size(); ++i) {
      Conn& c = *conns[i];
      const short ev = fds[i + 1].revents;
      if (ev & (POLLIN | POLLHUP | POLLERR)) {
        std::uint8_t buf[64 * 1024];
        const ssize_t n = ::recv(c.fd.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          gone[i] = true;
        } else if (n > 0) {
          c.in.append(buf, static_cast<std::size_t>(n));
          try {
            while (auto f = c.in.next()) frame(c, *f);
          } catch (const std::exception& e) {
            std::fprintf(stderr, "korvo-bench floor server: %s\n", e.what());
            gone[i] = true;
          }
        }
      }
    }
    // Departures push rows too, so they come before the writes.
    for (std::size_t i = conns.size(); i-- > 0;)
      if (gone[i]) {
        depart(*conns[i]);
        conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
      }
    // A peer that reads too little to keep up is let go.
    for (std::size_t i = conns.size(); i-- > 0;)
      if (conns[i]->out.size() > kFloorMaxQueued) {
        std::fprintf(stderr, "korvo-bench floor server: a peer that does not read\n");
        depart(*conns[i]);
        conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
      }
    for (auto& c : conns) {
      while (!c->out.empty()) {
        const ssize_t n =
            ::send(c->fd.fd, c->out.data(), c->out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;
        c->out.erase(c->out.begin(), c->out.begin() + n);
      }
    }
    if (fds[0].revents & POLLIN) {
      for (;;) {
        const int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) break;
        if (conns.size() >= kFloorMaxConns) {
          ::close(fd);
          continue;
        }
        auto c = std::make_unique<Conn>();
        c->fd = Fd(fd);
        conns.push_back(std::move(c));
      }
    }
  }
}

// ---------------------------------------------------------------- the drivers

// One side's server and slice publishers, driven from this process.
class Side {
 public:
  virtual ~Side() = default;
  virtual void startServer() = 0;
  virtual void killServer() = 0;   // SIGKILL, and reaped
  virtual void arrive(int k) = 0;  // slice k connects and is welcomed
  virtual void flap(int k, std::uint32_t port, bool up) = 0;
  // Untimed, after a bring-up: slice k holds what its server sent it.
  virtual void settle(int k) = 0;
  virtual void leaveAll() = 0;
  virtual const char* readerKind() const = 0;
  // After a bring-up, untimed: what the server itself holds, where it can be asked.
  virtual void check(int, std::uint32_t) {}
  std::string socket;
};

class ServerSide : public Side {
 public:
  explicit ServerSide(std::string path, int ports) : ports_(static_cast<std::uint32_t>(ports)) {
    socket = std::move(path);
  }
  void startServer() override {
    std::vector<std::string> args{"--socket", socket, "--max-connections", "1024"};
    if (geteuid() == 0) args.push_back("--allow-root");
    server_ = std::make_unique<Process>(KORVO_SERVER_EXE, args, -1, -1);
    awaitListening(socket, *server_);
  }
  void killServer() override {
    if (server_) server_->end(SIGKILL);
    server_.reset();
  }
  void arrive(int k) override {
    if (slices_.size() <= std::size_t(k)) slices_.resize(std::size_t(k) + 1);
    slices_[std::size_t(k)] = std::make_unique<KorvoServer::Client>(socket);
    KorvoServer::Client& c = *slices_[std::size_t(k)];
    const auto r = c.hello({KorvoServer::Role::slicePublisher, sliceName(k), ports_, 0});
    if (r.code != KorvoServer::ReplyCode::accepted)
      throw std::runtime_error("the server refused " + sliceName(k) + ": " + r.text);
    // As korvo-slice: its statuses read-write (its links go through them), its config read-only.
    for (const auto d : {KorvoServer::MountDir::status, KorvoServer::MountDir::config}) {
      const auto m = c.mount({{d, sliceName(k)}, d == KorvoServer::MountDir::status});
      if (m.code != KorvoServer::ReplyCode::accepted)
        throw std::runtime_error("the server refused " + sliceName(k) + "'s mount: " + m.text);
    }
  }
  void settle(int k) override {
    KorvoServer::Client& c = *slices_.at(std::size_t(k));
    const std::int64_t until = monoNs() + std::int64_t{kWaitMs} * 1000000;
    for (const std::string& path :
         {"slice/" + sliceName(k) + "/status", "slice/" + sliceName(k) + "/config"})
      while (!c.synced(path)) {
        if (monoNs() > until) throw std::runtime_error(sliceName(k) + " never held " + path);
        c.pump(std::chrono::milliseconds(10));
      }
  }
  void flap(int k, std::uint32_t port, bool up) override {
    // As korvo-slice: the value written in its status mount, then a round trip.
    KorvoServer::Client& c = *slices_.at(std::size_t(k));
    auto* d = dynamic_cast<Interface::EthPhyIntfStatusDir*>(
        c.mounted("slice/" + sliceName(k) + "/status").get());
    Interface::EthPhyIntfStatus* st =
        d ? d->intfStatus(Pomix::IntfId(Wire::portIntf(kFirstSlot + std::uint32_t(k), port))).get()
          : nullptr;
    if (!st) throw std::runtime_error(sliceName(k) + "'s mount holds no status of port 1");
    st->linkUpIs(up);
    c.valueChanged(st, Interface::EthPhyIntfStatus::linkUpAttrId);
    const auto r = c.sync();
    if (r.code != KorvoServer::ReplyCode::accepted)
      throw std::runtime_error("the server refused a link change: " + r.text);
  }
  void leaveAll() override { slices_.clear(); }
  const char* readerKind() const override {
    switch (reader()) {
      case ReaderKind::show:
        return "show";
      case ReaderKind::poll:
        return "server";
      case ReaderKind::mount:
        break;
    }
    return "mount";
  }
  void check(int slices, std::uint32_t ports) override {
    KorvoServer::Client c(socket);
    c.hello({KorvoServer::Role::reader, "korvo-bench-check", 0, 0});
    std::size_t linked = 0;
    for (const auto& r : c.view()) {
      if (r.link == KorvoServer::Link::none) continue;
      ++linked;
      const std::uint32_t slot = Wire::sliceSlot(r.slice);
      if (slot < kFirstSlot || slot >= kFirstSlot + std::uint32_t(slices) ||
          r.admin != KorvoServer::Admin::enabled)
        throw std::runtime_error(
            "the server's view holds " + r.intf + " of slice " + r.slice +
            (r.admin != KorvoServer::Admin::enabled ? " without its config" : ""));
    }
    if (linked != std::size_t(slices) * ports)
      throw std::runtime_error("the server's view holds " + std::to_string(linked) +
                               " interfaces with a link, not " +
                               std::to_string(std::size_t(slices) * ports));
  }

 private:
  std::uint32_t ports_;
  std::unique_ptr<Process> server_;
  std::vector<std::unique_ptr<KorvoServer::Client>> slices_;
};

class FloorSide : public Side {
 public:
  FloorSide(std::string path, int slices, int ports) : ports_(static_cast<std::uint32_t>(ports)) {
    socket = std::move(path);
    // Every frame made here, untimed: the floor only sends and reads.
    for (int k = 0; k < slices; ++k) {
      hellos_.push_back(Wire::helloFrame(Wire::kRolePublisher, sliceName(k), ports_));
      const std::string intf = Wire::portIntf(kFirstSlot + std::uint32_t(k), 1);
      status_.push_back({Wire::sliceStatusFrame(intf, false), Wire::sliceStatusFrame(intf, true)});
    }
    conns_.resize(std::size_t(slices));
  }
  void startServer() override {
    server_ = std::make_unique<Process>(
        selfExe(), std::vector<std::string>{std::string(kFloorServerArg) + socket}, -1, -1);
    awaitListening(socket, *server_);
  }
  void killServer() override {
    if (server_) server_->end(SIGKILL);
    server_.reset();
  }
  void arrive(int k) override {
    Conn& c = conns_.at(std::size_t(k));
    c.fd = Fd(tryConnect(socket));
    if (c.fd.fd < 0) throw std::runtime_error("the floor server does not listen");
    c.in = Wire::FrameBuffer();
    const Bytes& h = hellos_[std::size_t(k)];
    sendAll(c.fd.fd, h.data(), h.size());
    if (Wire::readReply(nextFrame(c.fd.fd, c.in)) != 0)
      throw std::runtime_error("the floor refused " + sliceName(k));
  }
  void flap(int k, std::uint32_t port, bool up) override {
    if (port != 1) throw std::logic_error("the floor flaps port 1 only");
    Conn& c = conns_.at(std::size_t(k));
    const Bytes& f = status_[std::size_t(k)][up ? 1 : 0];
    sendAll(c.fd.fd, f.data(), f.size());
    if (Wire::readReply(nextFrame(c.fd.fd, c.in)) != 0)
      throw std::runtime_error("the floor refused a link change");
  }
  void settle(int k) override {
    // Its own statuses and configs, which the floor sent after the welcome.
    Conn& c = conns_.at(std::size_t(k));
    for (std::size_t i = 0; i < kArrivalFrames * ports_; ++i)
      Wire::readPush(nextFrame(c.fd.fd, c.in));
  }
  void leaveAll() override {
    for (Conn& c : conns_) c.fd = Fd();
  }
  const char* readerKind() const override { return "floor"; }

 private:
  struct Conn {
    Fd fd;
    Wire::FrameBuffer in;
  };
  std::uint32_t ports_;
  std::vector<Bytes> hellos_;
  std::vector<std::array<Bytes, 2>> status_;
  std::vector<Conn> conns_;
  std::unique_ptr<Process> server_;
};

// A side with its server, its reader and a directory for the socket.
class Rig {
 public:
  Rig(bool floor, int slices, int ports) : slices_(slices), ports_(std::uint32_t(ports)) {
    char dir[] = "/tmp/korvo-xbench-XXXXXX";
    if (!mkdtemp(dir)) throw sysError("mkdtemp");
    dir_ = dir;
    const std::string socket = dir_ + "/korvo.sock";
    if (floor)
      side_ = std::make_unique<FloorSide>(socket, slices, ports);
    else
      side_ = std::make_unique<ServerSide>(socket, ports);
    side_->startServer();
    reader_ = std::make_unique<Reader>(side_->readerKind(), socket);
  }
  ~Rig() {
    side_->leaveAll();
    reader_.reset();
    side_.reset();  // the server ends on SIGTERM and removes what it made
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  std::string whole() const {
    return std::to_string(kFirstSlot) + " " +
           std::to_string(kFirstSlot + std::uint32_t(slices_) - 1) + " " + std::to_string(ports_);
  }
  std::size_t interfaces() const { return std::size_t(slices_) * ports_; }

  // Until the reader saw it, and until the server had answered the writes
  // (ns); what the reader received meanwhile.
  struct Timed {
    double seen = 0, answered = 0;
    std::uint64_t frames = 0, bytes = 0;
  };
  // Every slice arrives, until the reader holds the whole view.
  Timed bringUp() {
    reader_->ask("whole " + whole());
    const std::int64_t t0 = monoNs();
    for (int k = 0; k < slices_; ++k) side_->arrive(k);
    const std::int64_t welcomed = monoNs();
    const Reader::Seen a = reader_->answer();
    side_->check(slices_, ports_);
    return {double(a.ns - t0), double(welcomed - t0), a.frames, a.bytes};
  }
  // Untimed: every slice holds what its server sent it.
  void settle() {
    for (int k = 0; k < slices_; ++k) side_->settle(k);
  }
  void teardown() {
    reader_->ask("empty");
    side_->leaveAll();
    reader_->answer();
  }
  // Slice k's first port to up or down, until the reader sees it.
  Timed flap(int k, bool up) {
    reader_->ask("link " + Wire::portIntf(kFirstSlot + std::uint32_t(k), 1) +
                 (up ? " up" : " down"));
    const std::int64_t t0 = monoNs();
    side_->flap(k, 1, up);
    const std::int64_t answered = monoNs();
    const Reader::Seen a = reader_->answer();
    return {double(a.ns - t0), double(answered - t0), a.frames, a.bytes};
  }
  // The server killed and started again, every slice back; until the
  // reader, connected anew, holds the whole view again.
  Timed recover() {
    const std::int64_t t0 = monoNs();
    side_->killServer();
    reader_->ask("recover " + whole());
    side_->leaveAll();
    side_->startServer();
    for (int k = 0; k < slices_; ++k) side_->arrive(k);
    const Reader::Seen a = reader_->answer();
    side_->check(slices_, ports_);
    return {double(a.ns - t0), 0, a.frames, a.bytes};
  }

 private:
  int slices_;
  std::uint32_t ports_;
  std::string dir_;
  std::unique_ptr<Side> side_;
  std::unique_ptr<Reader> reader_;
};

std::string sizeLabel(int slices, int ports) {
  return std::to_string(slices) + "x" + std::to_string(ports);
}

// Both sides' rigs, as this process times them.
struct Rigs {
  std::unique_ptr<Rig> lib, floor;
  Rigs(int slices, int ports) {
    if (sides().library) lib = std::make_unique<Rig>(false, slices, ports);
    if (sides().replay) floor = std::make_unique<Rig>(true, slices, ports);
  }
};

// What the reader received for one run of a figure, the library's beside
// its floor's: the floor's work shape is the library's only while these agree.
void keepShape(const std::string& name, const Rig::Timed& lib, const Rig::Timed& floor) {
  keep({name + ", frames to the reader", "frames", double(lib.frames), double(floor.frames),
        Target::none, 0});
  keep({name + ", bytes to the reader", "bytes", double(lib.bytes), double(floor.bytes),
        Target::none, 0});
}

void BM_XBringUp(benchmark::State& state) {
  if (nothingToTime(state)) return;
  const int slices = int(state.range(0)), ports = int(state.range(1));
  TenthPercentile libNs, floorNs, libAnswered, floorAnswered;
  Rig::Timed libLast, floorLast;
  const double n = double(slices) * ports;
  try {
    Rigs r(slices, ports);
    for (auto _ : state) {
      if (r.lib) {
        const Rig::Timed t = libLast = r.lib->bringUp();
        iterationTime(state, t.seen);
        libNs.add(t.seen);
        libAnswered.add(t.answered);
        r.lib->teardown();
      }
      if (r.floor) {
        const Rig::Timed t = floorLast = r.floor->bringUp();
        if (!r.lib) iterationTime(state, t.seen);
        floorNs.add(t.seen);
        floorAnswered.add(t.answered);
        r.floor->teardown();
      }
    }
  } catch (const std::exception& e) {
    fail(state, std::string("bring-up across processes: ") + e.what());
    return;
  }
  const std::string name = "bring-up " + sizeLabel(slices, ports) + std::string(kSuffix);
  report(state, {name, "ns/intf", libNs.ns() / n, floorNs.ns() / n, Target::ratio, kXTarget});
  keep({name + ", every slice welcomed", "ns/intf", libAnswered.ns() / n, floorAnswered.ns() / n,
        Target::none, 0});
  keepShape(name, libLast, floorLast);
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  const auto at = v.begin() + std::ptrdiff_t(double(v.size() - 1) * q + 0.5);
  std::nth_element(v.begin(), at, v.end());
  return *at;
}

void BM_XLinkFlap(benchmark::State& state) {
  if (nothingToTime(state)) return;
  const int slices = int(state.range(0)), ports = int(state.range(1)), flaps = int(state.range(2));
  std::vector<double> lib, floor, libAnswered, floorAnswered;
  Rig::Timed libLast, floorLast;
  try {
    Rigs r(slices, ports);
    if (r.lib) r.lib->bringUp(), r.lib->settle();
    if (r.floor) r.floor->bringUp(), r.floor->settle();
    for (auto _ : state) {
      // Each flap on the next slice's first port, up on the first pass, down on the next.
      for (int i = 0; i < flaps; ++i) {
        const int k = i % slices;
        const bool up = (i / slices) % 2 == 0;
        if (r.lib) {
          const Rig::Timed t = libLast = r.lib->flap(k, up);
          lib.push_back(t.seen);
          libAnswered.push_back(t.answered);
        }
        if (r.floor) {
          const Rig::Timed t = floorLast = r.floor->flap(k, up);
          floor.push_back(t.seen);
          floorAnswered.push_back(t.answered);
        }
      }
      double total = 0;
      for (const double t : r.lib ? lib : floor) total += t;
      iterationTime(state, total);
    }
  } catch (const std::exception& e) {
    fail(state, std::string("link flap across processes: ") + e.what());
    return;
  }
  const std::string size = sizeLabel(slices, ports) + std::string(kSuffix);
  keep({"link flap p50 " + size, "us", percentile(lib, 0.5) / 1000, percentile(floor, 0.5) / 1000,
        Target::none, 0});
  report(state, {"link flap p99 " + size, "us", percentile(lib, 0.99) / 1000,
                 percentile(floor, 0.99) / 1000, Target::ratio, kXTarget});
  keep({"link flap p50 " + size + ", write answered", "us", percentile(libAnswered, 0.5) / 1000,
        percentile(floorAnswered, 0.5) / 1000, Target::none, 0});
  keepShape("link flap " + size, libLast, floorLast);
}

void BM_XRecovery(benchmark::State& state) {
  if (nothingToTime(state)) return;
  const int slices = int(state.range(0)), ports = int(state.range(1));
  TenthPercentile libNs, floorNs;
  Rig::Timed libLast, floorLast;
  try {
    Rigs r(slices, ports);
    if (r.lib) r.lib->bringUp();
    if (r.floor) r.floor->bringUp();
    for (auto _ : state) {
      if (r.lib) {
        const Rig::Timed t = libLast = r.lib->recover();
        iterationTime(state, t.seen);
        libNs.add(t.seen);
      }
      if (r.floor) {
        const Rig::Timed t = floorLast = r.floor->recover();
        if (!r.lib) iterationTime(state, t.seen);
        floorNs.add(t.seen);
      }
    }
  } catch (const std::exception& e) {
    fail(state, std::string("recovery across processes: ") + e.what());
    return;
  }
  const std::string name =
      "recovery after kill server " + sizeLabel(slices, ports) + std::string(kSuffix);
  report(state, {name, "ms", libNs.ns() / 1e6, floorNs.ns() / 1e6, Target::none, 0});
  keepShape(name, libLast, floorLast);
}

const Row* findRow(const std::vector<Row>& rows, const std::string& scenario) {
  for (const Row& r : rows)
    if (r.scenario == scenario) return &r;
  return nullptr;
}

std::string fixed(double v) {
  char b[32];
  std::snprintf(b, sizeof b, v >= 100 ? "%.0f" : v >= 10 ? "%.1f" : "%.2f", v);
  return b;
}

}  // namespace

bool xprocOption(const std::string& arg) {
  if (arg == "--xproc-reader=mount")
    reader() = ReaderKind::mount;
  else if (arg == "--xproc-reader=poll")
    reader() = ReaderKind::poll;
  else if (arg == "--xproc-reader=show")
    reader() = ReaderKind::show;
  else
    return false;
  return true;
}

int xprocChild(int argc, char** argv) {
  if (argc < 2) return -1;
  const std::string_view a = argv[1];
  try {
    if (a.starts_with(kReaderArg)) return readerMain(a.substr(kReaderArg.size()));
    if (a.starts_with(kFloorServerArg))
      return floorServerMain(std::string(a.substr(kFloorServerArg.size())));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korvo-bench helper: %s\n", e.what());
    return 1;
  }
  return -1;
}

void registerXProc(bool smoke) {
  const auto timed = [](benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Unit(benchmark::kMillisecond);
  };
  timed(benchmark::RegisterBenchmark("xproc-bring-up", BM_XBringUp)
            ->ArgNames({"slices", "intfs"})
            ->Args({16, 64})
            ->Iterations(smoke ? 2 : 10));
  if (!smoke)
    timed(benchmark::RegisterBenchmark("xproc-bring-up", BM_XBringUp)
              ->ArgNames({"slices", "intfs"})
              ->Args({64, 128})
              ->Iterations(5));
  timed(benchmark::RegisterBenchmark("xproc-link-flap", BM_XLinkFlap)
            ->ArgNames({"slices", "intfs", "flaps"})
            ->Args(smoke ? std::vector<std::int64_t>{16, 64, 32}
                         : std::vector<std::int64_t>{64, 128, 256})
            ->Iterations(1));
  timed(benchmark::RegisterBenchmark("xproc-recovery", BM_XRecovery)
            ->ArgNames({"slices", "intfs"})
            ->Args(smoke ? std::vector<std::int64_t>{16, 64} : std::vector<std::int64_t>{64, 128})
            ->Iterations(smoke ? 1 : 5));
}

void printBeside(std::FILE* out, const std::vector<Row>& table) {
  std::vector<std::vector<std::string>> cells{{"figure", "across processes", "its floor", "ratio",
                                               "in one process", "its replay floor", "ratio"}};
  for (const Row& r : table) {
    const std::size_t suffix = r.scenario.find(kSuffix);
    if (suffix == std::string::npos || r.unit == "frames" || r.unit == "bytes") continue;
    std::string base = r.scenario.substr(0, suffix);
    // The same work in one process: a flap's row, or the bring-up that a
    // recovery redoes (its cost per interface times the interfaces).
    double scale = 1;
    std::string unit = r.unit;
    for (const char* p : {"link flap p50 ", "link flap p99 "})
      if (base.starts_with(p)) base = "link flap " + base.substr(std::strlen(p));
    constexpr std::string_view recovery = "recovery after kill server ";
    if (base.starts_with(recovery)) {
      const std::string size = base.substr(recovery.size());  // "64x128"
      base = "bring-up " + size;
      const std::size_t x = size.find('x');
      int slices = 0, ports = 0;
      const char* mid = size.data() + std::min(x, size.size());
      if (std::from_chars(size.data(), mid, slices).ec != std::errc() || x == std::string::npos ||
          std::from_chars(mid + 1, size.data() + size.size(), ports).ec != std::errc())
        continue;
      scale = 1e-6 * slices * ports;
      unit = "ms";
    }
    const Row* in = findRow(table, base);
    const std::string u = " " + r.unit;
    cells.push_back({r.scenario, fixed(r.cost) + u, fixed(r.floor) + u, fixed(r.ratio()),
                     in ? fixed(in->cost * scale) + " " + (scale == 1 ? in->unit : unit) : "-",
                     in ? fixed(in->floor * scale) + " " + (scale == 1 ? in->unit : unit) : "-",
                     in ? fixed(in->ratio()) : "-"});
  }
  if (cells.size() == 1) return;
  std::vector<std::size_t> width(cells[0].size(), 0);
  for (const auto& line : cells)
    for (std::size_t i = 0; i < line.size(); ++i) width[i] = std::max(width[i], line[i].size());
  std::fprintf(out,
               "\nAcross processes (wall clock: a korvo-server process, the slices as connections "
               "of the bench, the reader %s) beside the same work in one process (its thread's "
               "CPU time; a recovery beside the bring-up it redoes):\n",
               reader() == ReaderKind::show ? "korvo-show --watch --json"
               : reader() == ReaderKind::poll
                   ? "a process of the bench asking for the whole view again and again"
                   : "a process of the bench that mounts all/status and all/config");
  for (const auto& line : cells) {
    for (std::size_t i = 0; i < line.size(); ++i)
      std::fprintf(out, i ? " | %-*s" : "%-*s", int(width[i]), line[i].c_str());
    std::fprintf(out, "\n");
  }
}

}  // namespace Bench
