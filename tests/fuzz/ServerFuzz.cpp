// Fuzzes korvo-server's input from its clients: a real in-process Server
// listening on a socket in a directory of its own, driven turn by turn,
// with three witness clients that stay connected (the publisher of
// Linecard3, a request agent holding two requests, a reader) and up to
// ServerScript::kConns fuzzed connections that an input opens, writes
// (raw bytes, frames, or messages whose fields it picks), stops reading and
// closes (ServerScript.h). Decode steps hand bytes to a real Client as the
// server's side of a connection: the client's decoding of replies, status
// replies and view pages.
//
// Findings besides a crash, a leak or a sanitizer report:
//   - a frame from the server that its own client decoders refuse, or more
//     or fewer than one reply to one of the server's messages;
//   - a change of the server's state by a refusal that keeps the
//     connection open, by a status request or by a view request; a
//     connection refused before its hello that leaves anything changed but
//     its own line gone;
//   - a closing refusal not followed by the connection's end;
//   - statusLines() that disagree with the connections open, the view or the
//     system counts; a witness's slice, links or requests changed; an audit
//     of the chassis (tools/chassis/Audit.h) that does not hold after a step
//     that changed the state;
//   - after an input's connections are gone, a state other than before it
//     (statusLines, the view, the slice directories, counter segments);
//   - a client decode that raises anything but the client's and the
//     protocol's errors, or accepts rows out of order or past its bounds;
//   - a control byte in the server's log or in a reply's text as a client
//     reads it (both are printed as they are).
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "Orv/Exception.h"
#include "Sablo/CounterSegment.h"
#include "ServerScript.h"
#include "tools/chassis/Audit.h"
#include "tools/chassis/Modules.h"
#include "tools/server/Client.h"
#include "tools/server/Server.h"

namespace {

using namespace KorvoServer;
namespace S = ServerScript;

// What a finding leaves behind is removed before the process ends: the
// server's counter segments and socket, set by the harness.
void (*leftovers)() = nullptr;

[[noreturn]] void fault(const std::string& what) {
  std::fprintf(stderr, "fuzz_server: %s\n", what.c_str());
  if (auto clean = std::exchange(leftovers, nullptr)) clean();
  std::abort();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += "  " + l + "\n";
  return s;
}

Log::MsgHeader headerOf(Orv::AttributeId id) {
  return {Log::kRuntimeEntityId, id, Log::flagData, 0, 0, 0};
}

// The server's log, dropped as it is written: a byte that could drive the
// terminal of whoever reads it (a client's text repeated unquoted) is a finding.
class LogCheck : public std::streambuf {
 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof() && c != '\n' && (c < 0x20 || c == 0x7f))
      fault("a control byte " + std::to_string(c) + " in the server's log");
    return traits_type::not_eof(c);
  }
};

// What the server holds, as far as a client's messages can change it.
struct State {
  std::vector<std::string> lines;  // statusLines()
  std::vector<ViewRow> rows;       // viewRows("")
  std::vector<std::string> statusDirs, counterDirs, configDirs;
  bool operator==(const State&) const = default;
  std::string text() const {
    std::string s = "status lines:\n" + joined(lines) +
                    "view rows: " + std::to_string(rows.size()) + "\nslice directories:";
    for (const auto* d : {&statusDirs, &counterDirs, &configDirs}) {
      s += "\n ";
      for (const auto& n : *d) s += " " + n;
    }
    return s + "\n";
  }
};

std::vector<std::string> dirNames(const Orv::Ptr<Orv::Dir>& d) {
  std::vector<std::string> out;
  for (auto it = d->entityPtrs().begin(); it; ++it) out.push_back(it.key().stringValue());
  std::sort(out.begin(), out.end());
  return out;
}

// One client connection, the harness's end of it.
struct Conn {
  int fd = -1;
  Orv::Ptr<Log::In> in = new Log::In;
  bool deaf = false;     // not read
  bool dirty = false;    // raw bytes sent, or replies left unread: replies no longer match messages
  bool eof = false;      // the server closed it
  bool closing = false;  // a code-2 reply came
  bool admitted = false;              // its hello was accepted
  bool mountAsked = false;            // it sent a mount: state may stream to it
  bool mounted = false;               // a mount reply came
  std::vector<Orv::AttributeId> got;  // frames read since the last step
  std::vector<ReplyCode> codes;       // their codes, for replies
  std::vector<std::string> texts;     // their texts, for replies
  bool open() const { return fd >= 0; }
  void shut() {
    if (fd >= 0) ::close(fd);
    *this = Conn{};
  }
};

// What runs that ended without their destructors left (libFuzzer ends a
// run interrupted by its time limit with _Exit): directories whose socket
// nobody answers on, and the counter segments of their dead servers.
void removeDeadHarnesses() {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/tmp", ec)) {
    const std::string dir = e.path().string();
    if (e.path().filename().string().rfind("korvo-fuzz-", 0) != 0) continue;
    const std::string socket = dir + "/korvo.sock";
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (socket.size() >= sizeof a.sun_path) continue;
    std::memcpy(a.sun_path, socket.c_str(), socket.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool live = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ||
                      errno != ECONNREFUSED;
    ::close(fd);
    if (live) continue;
    try {
      Sablo::CounterSegment::sweep(KorvoServer::segmentPrefix(socket),
                                   Sablo::CounterSegment::Sweep::deadOwners);
    } catch (const std::exception&) {
    }
    fs::remove_all(dir, ec);
  }
}

class Harness {
 public:
  Harness() {
    removeDeadHarnesses();
    if (!::mkdtemp(dir_)) fault("mkdtemp failed");
    if (::pipe(stop_) < 0) fault("pipe failed");
    ServerOptions o;
    o.socket = std::string(dir_) + "/korvo.sock";
    // Three witnesses, the fuzzed connections, and one the limit refuses.
    o.maxConnections = 3 + S::kConns - 1;
    o.helloTimeout = std::chrono::minutes(10);  // no clock in the outcome
    server_ = std::make_unique<Server>(o, quiet_);
    prefix_ = server_->segmentPrefix();
    socketPath_ = o.socket;
    decodePath_ = std::string(dir_) + "/decode.sock";
    decodeListener_ = listenAt(decodePath_);
    self_ = this;
    leftovers = [] {
      try {
        Sablo::CounterSegment::sweep(self_->prefix_, Sablo::CounterSegment::Sweep::all);
      } catch (const std::exception&) {
      }
      ::unlink(self_->socketPath_.c_str());
      ::unlink(self_->decodePath_.c_str());
      ::rmdir(self_->dir_);
    };

    // The witnesses: a publisher with a link up, an agent's requests, a reader.
    witness(0, [](Log::Out& o) { writeHello(o, {Role::slicePublisher, "Linecard3", 4, 2}); });
    witness(0, [](Log::Out& o) { writeSliceStatus(o, {"Ethernet3/2", true}); });
    witness(1, [](Log::Out& o) { writeHello(o, {Role::requestAgent, "Witness"}); });
    witness(1, [](Log::Out& o) { writeRequest(o, {"Ethernet3/1", RequestAction::yes}); });
    witness(1, [](Log::Out& o) { writeRequest(o, {"Ethernet3/3", RequestAction::no}); });
    witness(2, [](Log::Out& o) { writeHello(o, {Role::reader, "watch"}); });
    baseline_ = now_ = state();
    for (const auto& l : baseline_.lines)
      if (l.rfind("connection ", 0) == 0 || l.rfind("slice Linecard3 ", 0) == 0 ||
          (l.rfind("request ", 0) == 0 && l.find(" Witness ") != std::string::npos))
        witnessLines_.push_back(l);
    if (witnessLines_.size() != 3 + 1 + 2) fault("witness lines:\n" + joined(baseline_.lines));
    for (const auto& r : baseline_.rows)
      if (r.slice == "Linecard3") witnessRows_.push_back(r);
    if (witnessRows_.size() != 4) fault("witness rows: " + std::to_string(witnessRows_.size()));
  }

  ~Harness() {
    leftovers = nullptr;
    for (auto& c : conns_) c.shut();
    for (auto& c : witnesses_) c.shut();
    server_.reset();
    ::close(decodeListener_);
    ::unlink(decodePath_.c_str());
    ::close(stop_[0]);
    ::close(stop_[1]);
    ::rmdir(dir_);
  }

  void run(const std::uint8_t* data, std::size_t size) {
    S::Reader r(data, size);
    for (int steps = 0; r.more() && steps < 256; ++steps) step(r);
    for (auto& c : conns_) c.shut();
    settle();
    // A control client may have put the agent in standby, a setting of the
    // whole server that outlives it: off again, it requests what it did.
    auto& chassis = server_->chassis();
    if (chassis.standby()) {
      chassis.standbyIs(false);
      settle();
    }
    const State end = now_;
    // A publisher's config directory stays after it departs, by design; the
    // rest is as before the input.
    State same = end;
    same.configDirs = baseline_.configDirs;
    if (same != baseline_)
      fault("the input's connections are gone, the state is not as before\nbefore:\n" +
            baseline_.text() + "after:\n" + end.text());
    for (const std::string& name : S::kNames)
      if (name != "Linecard3" && sliceNameProblem(name).empty() && segmentExists(name))
        fault("the counter segment of slice " + name + " outlived its publisher");
    // Each input starts from the same state.
    for (const std::string& d : end.configDirs)
      if (!std::binary_search(baseline_.configDirs.begin(), baseline_.configDirs.end(), d))
        chassis.sliceDel(d, true);
    chassis.drain();
    now_ = state();
    if (now_ != baseline_) fault("the config directories did not go");
    checkWitnessReader();
  }

 private:
  template <class Write>
  void witness(std::size_t i, Write write) {
    if (witnesses_.size() <= i) {
      witnesses_.resize(i + 1);
      witnesses_[i].fd = connectTo(server_->socketPath());
      pump();
    }
    Conn& c = witnesses_[i];
    Orv::Ptr<Log::Out> out = new Log::Out;
    write(*out);
    send(c, out->pending());
    pump();
    if (c.codes.size() != 1 || c.codes[0] != ReplyCode::accepted)
      fault("a witness was not served: " +
            (c.texts.empty() ? std::string("no reply") : c.texts[0]));
    c.got.clear();
    c.codes.clear();
    c.texts.clear();
  }

  static int connectTo(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) fault(std::string("socket: ") + std::strerror(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) < 0) {
      ::close(fd);
      return -1;  // the backlog is full
    }
    return fd;
  }

  static int listenAt(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) < 0 ||
        ::listen(fd, 4) < 0)
      fault(std::string("decode listener: ") + std::strerror(errno));
    return fd;
  }

  bool segmentExists(const std::string& slice) const {
    struct stat st;
    const std::string name = Sablo::CounterSegment::segmentName(server_->segmentPrefix(), slice);
    return ::stat(("/dev/shm" + name).c_str(), &st) == 0;
  }

  State state() {
    State s;
    s.lines = server_->statusLines();
    s.rows = server_->viewRows("");
    auto& chassis = server_->chassis();
    s.statusDirs = dirNames(chassis.statusSliceDir);
    s.counterDirs = dirNames(chassis.counterSliceDir);
    s.configDirs = dirNames(chassis.configSliceDir);
    return s;
  }

  // Sends what the socket takes now; the rest is dropped (the server stopped reading).
  static void send(Conn& c, std::span<const std::uint8_t> b) {
    while (!b.empty()) {
      const ssize_t n = ::send(c.fd, b.data(), b.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      b = b.subspan(static_cast<std::size_t>(n));
    }
  }

  // Reads what came on c and decodes it as the client would; true when
  // anything came.
  bool drain(Conn& c) {
    if (!c.open() || c.deaf || c.eof) return false;
    bool moved = false;
    for (;;) {
      std::uint8_t* space = c.in->receiveSpace(Log::kReceiveChunk);
      const ssize_t n = ::recv(c.fd, space, Log::kReceiveChunk, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) {
        c.in->received(0);
        continue;
      }
      if (n < 0) {
        c.in->received(0);
        break;
      }
      moved = true;
      try {
        c.in->received(static_cast<std::size_t>(n));
      } catch (const std::exception& e) {
        fault(std::string("the server sent a frame its client refuses: ") + e.what());
      }
      if (n == 0) {
        c.eof = true;
        break;
      }
    }
    for (;;) {
      try {
        if (!c.in->nextFrame()) break;
        const Log::MsgHeader h = c.in->header();
        if (!isServerMessage(h)) {
          // A mounted directory's state and changes, on the attribute log.
          if (!c.mountAsked && !c.dirty)
            fault("the server streamed a frame (" + std::to_string(h.entityId) + ", " +
                  std::to_string(h.attrId) + ") to a connection that asked for no mount");
          continue;
        }
        c.got.push_back(h.attrId);
        if (h.attrId == kReplyAttrId) {
          const Reply r = readReply(*c.in);
          if (r.text.find("assertion failed") != std::string::npos)
            fault("an internal check failed: " + r.text);
          c.codes.push_back(r.code);
          c.texts.push_back(r.text);
          if (r.code == ReplyCode::closing) c.closing = true;
        } else if (h.attrId == kStatusReplyAttrId) {
          readStatusReply(*c.in);
        } else if (h.attrId == kViewReplyAttrId) {
          readViewReply(*c.in, "");
        } else if (h.attrId == kMountReplyAttrId) {
          readMountReply(*c.in);
          c.mounted = true;
        } else if (h.attrId >= kFirstSessionAttrId && h.attrId <= kLastSessionAttrId) {
          // A session's messages from the server (tools/server/SessionProtocol.h).
        } else if (h.attrId == kMountSyncedAttrId) {
          readMountSynced(*c.in);
          if (!c.mountAsked && !c.dirty) fault("a mount synced message before any mount reply");
        } else {
          fault("the server sent a client's message");
        }
      } catch (const std::exception& e) {
        fault(std::string("the server sent a frame its client refuses: ") + e.what());
      }
    }
    return moved;
  }

  // Turns the server until nothing moves: every byte sent is handled, every
  // reply that a reading client can take is read.
  void pump() {
    for (int quiet = 0, turns = 0; quiet < 2 && turns < 64; ++turns) {
      if (!server_->turn(stop_[0], std::chrono::milliseconds(0))) fault("the server stopped");
      bool moved = false;
      for (auto& c : witnesses_) moved = drain(c) || moved;
      for (auto& c : conns_) moved = drain(c) || moved;
      quiet = moved ? 0 : quiet + 1;
    }
  }

  static bool hungUp(const Conn& c) {
    if (c.eof) return true;
    pollfd p{c.fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP);
  }

  // Turns the server until nothing moves, then takes its state and checks it.
  void settle() {
    pump();
    State was = std::move(now_);
    now_ = state();
    checkLive(now_);
    if (now_ == was) return;
    // What changed holds up against the slices.
    const auto found = KorvoSim::audit(server_->chassis());
    if (!found.empty())
      fault("the audit does not hold: " + found.front().text() + "\n" + now_.text());
  }

  // The server's connection lines match the connections open; the witnesses
  // are served and unchanged; the system counts match the view.
  void checkLive(const State& s) {
    const std::vector<std::string>& lines = s.lines;
    for (const auto& w : witnesses_)
      if (hungUp(w)) fault("a witness connection was closed");
    std::size_t open = witnesses_.size(), listed = 0;
    for (const auto& c : conns_) {
      if (c.open() && !hungUp(c)) ++open;
      if (c.open() && !c.deaf && !c.eof && c.closing)
        fault("a closing reply, and the connection stays open");
    }
    for (const auto& l : lines) listed += l.rfind("connection ", 0) == 0;
    if (open != listed)
      fault(std::to_string(open) + " connections open, the server lists " + std::to_string(listed) +
            ":\n" + joined(lines));
    for (const auto& l : witnessLines_)
      if (std::find(lines.begin(), lines.end(), l) == lines.end())
        fault("the witness line '" + l + "' is gone:\n" + joined(lines));
    const std::vector<ViewRow>& rows = s.rows;
    std::size_t statuses = 0, configs = 0;
    std::vector<ViewRow> witnessed;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i && !(Pomix::IntfId(rows[i - 1].intf) < Pomix::IntfId(rows[i].intf)))
        fault("view rows out of order at " + rows[i].intf);
      statuses += rows[i].link != Link::none;
      configs += rows[i].admin != Admin::none;
      // An agent may request a config of a port the card lacks: only the
      // card's own ports are the witness's.
      if (rows[i].slice == "Linecard3" && rows[i].link != Link::none) witnessed.push_back(rows[i]);
    }
    const bool standby = server_->chassis().standby();
    const std::string system = "system statuses " + std::to_string(statuses) + " configs " +
                               std::to_string(configs) + " standby " + (standby ? "on" : "off");
    if (lines.empty() || lines.back() != system)
      fault("the system line is not '" + system + "':\n" + joined(lines));
    if (witnessed.size() != witnessRows_.size()) fault("the witness slice's rows changed");
    for (std::size_t i = 0; i < witnessed.size(); ++i) {
      const ViewRow &a = witnessed[i], &b = witnessRows_[i];
      if (a.intf != b.intf || a.link != b.link)
        fault("the witness row " + b.intf + " changed its link");
      // In standby the agent requests no config: the configs only it held go.
      if (standby) continue;
      if (a.speed != b.speed || a.admin != b.admin)
        fault("the witness row " + b.intf + " changed its config");
      for (const auto& who : b.requestors)
        if (std::find(a.requestors.begin(), a.requestors.end(), who) == a.requestors.end())
          fault("the witness row " + b.intf + " lost its requestor " + who);
    }
  }

  // The witness reader's view of the server, through the protocol.
  void checkWitnessReader() {
    Conn& w = witnesses_[2];
    Orv::Ptr<Log::Out> out = new Log::Out;
    writeViewRequest(*out, "");
    send(w, out->pending());
    server_->turn(stop_[0], std::chrono::milliseconds(0));
    std::uint8_t* space = w.in->receiveSpace(Log::kMaxFrame + 4);
    const ssize_t n = ::recv(w.fd, space, Log::kMaxFrame + 4, MSG_DONTWAIT);
    w.in->received(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (!w.in->nextFrame() || w.in->header().attrId != kViewReplyAttrId)
      fault("the witness reader got no view");
    const ViewPage page = readViewReply(*w.in, "");
    if (page.rows != baseline_.rows) fault("the witness reader's view is not the server's");
  }

  void step(S::Reader& r) {
    const std::uint8_t op = r.byte() % S::kSteps;
    if (op == S::decode) return decode(r);
    const std::size_t k = r.byte() % S::kConns;
    Conn& c = conns_[k];
    switch (op) {
      case S::open:
        if (c.open()) return;
        c.fd = connectTo(server_->socketPath());
        settle();
        return;
      case S::close:
        c.shut();
        settle();
        return;
      case S::deaf:
        if (!c.open()) return;
        c.deaf = !c.deaf;
        c.dirty = true;
        settle();
        return;
      case S::raw: {
        const auto bytes = r.run();
        if (!c.open()) return;
        c.dirty = true;
        send(c, bytes);
        settle();
        return;
      }
      case S::framed: {
        const auto body = r.run();
        const std::uint32_t n = static_cast<std::uint32_t>(body.size());
        const std::uint8_t prefix[4] = {std::uint8_t(n >> 24), std::uint8_t(n >> 16),
                                        std::uint8_t(n >> 8), std::uint8_t(n)};
        std::vector<std::uint8_t> bytes(prefix, prefix + 4);
        bytes.insert(bytes.end(), body.begin(), body.end());
        return sendFrame(c, bytes);
      }
      case S::message:
        return sendFrame(c, messageOf(r));
    }
  }

  std::vector<std::uint8_t> messageOf(S::Reader& r) {
    Orv::Ptr<Log::Out> out = new Log::Out;
    Log::Out& o = *out;
    const auto intf = [&] { return S::kIntfs[r.byte() % S::kIntfs.size()]; };
    const std::uint8_t kind = r.byte() % S::kKinds;
    switch (kind) {
      case S::hello: {
        const std::uint32_t version = r.byte();
        const std::uint32_t role = r.byte();
        const std::string& name = S::kNames[r.byte() % S::kNames.size()];
        const std::uint32_t ports = S::kPorts[r.byte() % S::kPortCount];
        const std::uint32_t counters = r.byte();
        o.msgBegin(headerOf(kHelloAttrId));
        o.word32(version);
        o.word32(role);
        o.string(name);
        o.word32(ports);
        o.word32(counters);
        o.msgEnd();
        break;
      }
      case S::request:
      case S::sliceStatus: {
        // An interface and a code: the request's action, the status's link.
        const bool request = kind == S::request;
        const std::string& i = intf();
        o.msgBegin(headerOf(request ? kRequestAttrId : kSliceStatusAttrId));
        o.string(i);
        o.word32(r.byte());
        o.msgEnd();
        break;
      }
      case S::status:
        writeStatusRequest(o);
        break;
      case S::mount: {
        const std::string& path = S::kPaths[r.byte() % S::kPaths.size()];
        o.msgBegin(headerOf(kMountAttrId));
        o.string(path);
        o.word32(r.byte());
        o.msgEnd();
        break;
      }
      case S::sync:
        writeSync(o);
        break;
      default:
        writeViewRequest(o, intf());
        break;
    }
    const auto p = o.pending();
    return {p.begin(), p.end()};
  }

  // One frame on c, and what the server made of it checked against its state.
  void sendFrame(Conn& c, const std::vector<std::uint8_t>& bytes) {
    if (!c.open()) return;
    const bool exact = !c.dirty && !c.deaf && !c.eof && !c.closing;
    std::optional<Log::MsgHeader> h;
    try {
      Log::In in;
      in.frameIs(std::span<const std::uint8_t>(bytes).subspan(4));
      h = in.header();
    } catch (const std::exception&) {
    }
    if (h && h->attrId == kMountAttrId) c.mountAsked = true;
    // A session client has the config slice directory streamed from its hello on.
    if (h && h->attrId == kHelloAttrId) try {
        Log::In in;
        in.frameIs(std::span<const std::uint8_t>(bytes).subspan(4));
        in.header();
        if (readHello(in).role == Role::session) c.mountAsked = true;
      } catch (const std::exception&) {
      }
    const bool session = h && h->attrId >= kFirstSessionAttrId && h->attrId <= kLastSessionAttrId;
    c.got.clear();
    c.codes.clear();
    c.texts.clear();
    const State before = now_;
    send(c, bytes);
    settle();
    // A session's replies wait for its stream to catch up, and a commit
    // changes the configs for good: its messages are checked by the live
    // checks and at the input's end only.
    if (!exact || session) return;
    // The replies among what came: a mount's synced message and the
    // changes that stream to a mounted connection are none.
    std::vector<Orv::AttributeId> replies;
    for (const Orv::AttributeId id : c.got)
      if (id != kMountSyncedAttrId) replies.push_back(id);
    const bool ours = h && isServerMessage(*h);
    if (ours ? replies.size() != 1 : replies.size() > 1)
      fault(std::to_string(replies.size()) + " replies to one message");
    if (replies.empty()) return;
    const State& after = now_;
    if (replies[0] == kMountReplyAttrId) return;
    if (replies[0] != kReplyAttrId) {
      // A status or a view reply: read-only requests.
      if (after != before)
        fault("a status or view request changed the state\nbefore:\n" + before.text() + "after:\n" +
              after.text());
      return;
    }
    const ReplyCode code = c.codes.at(0);
    if (code == ReplyCode::refused && after != before)
      fault("a refused message (" + c.texts.at(0) + ") changed the state\nbefore:\n" +
            before.text() + "after:\n" + after.text());
    if (code == ReplyCode::accepted && h && h->attrId == kHelloAttrId) c.admitted = true;
    // A connection refused before its hello was accepted held nothing: only its line goes.
    if (code == ReplyCode::closing && !c.admitted) {
      State expected = before;
      const auto pending = [](const std::string& l) {
        return l.rfind("connection ", 0) == 0 && l.ends_with(" hello pending");
      };
      auto& lines = expected.lines;
      for (auto it = lines.begin(); it != lines.end(); ++it) {
        if (!pending(*it)) continue;
        std::vector<std::string> without = lines;
        without.erase(without.begin() + (it - lines.begin()));
        if (without == after.lines) {
          lines = std::move(without);
          break;
        }
      }
      if (after != expected)
        fault("a connection refused before its hello (" + c.texts[0] +
              ") left a change\nbefore:\n" + before.text() + "after:\n" + after.text());
    }
  }

  // The client's side of a connection whose server sends these bytes.
  void decode(S::Reader& r) {
    const std::uint8_t call = r.byte() % S::kCalls;
    const auto bytes = r.run();
    std::unique_ptr<Client> client;
    try {
      client = std::make_unique<Client>(decodePath_);
    } catch (const ClientError& e) {
      fault(std::string("the decode socket: ") + e.what());
    }
    const int peer = ::accept4(decodeListener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) fault(std::string("accept: ") + std::strerror(errno));
    for (auto b = bytes; !b.empty();) {
      const ssize_t n = ::send(peer, b.data(), b.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) break;
      b = b.subspan(static_cast<std::size_t>(n));
    }
    ::shutdown(peer, SHUT_WR);
    try {
      switch (call) {
        case S::reply:
          for (const unsigned char ch : client->reply().text)
            if (ch < 0x20 || ch == 0x7f) fault("a reply's text with a control byte for the client");
          break;
        case S::statusReply:
          client->status();
          break;
        case S::viewPage:
          checkRows(client->viewPage("").rows, kMaxViewRows);
          break;
        default:
          checkRows(client->view(), kMaxViewTotal);
          break;
      }
    } catch (const ClientError&) {
    } catch (const ProtocolError&) {
    } catch (const Orv::InternalException& e) {
      fault(std::string("a client decode broke an internal check: ") + e.what());
    } catch (const Orv::Exception&) {
    }
    client.reset();
    ::close(peer);
  }

  static void checkRows(const std::vector<ViewRow>& rows, std::size_t most) {
    if (rows.size() > most) fault("a client took " + std::to_string(rows.size()) + " rows");
    for (std::size_t i = 1; i < rows.size(); ++i)
      if (!(Pomix::IntfId(rows[i - 1].intf) < Pomix::IntfId(rows[i].intf)))
        fault("a client took rows out of order: " + rows[i - 1].intf + ", " + rows[i].intf);
    for (const ViewRow& row : rows)
      if (row.requestors.size() > kMaxViewRequestors) fault("a row of too many requestors");
  }

  static inline Harness* self_ = nullptr;
  char dir_[32] = "/tmp/korvo-fuzz-XXXXXX";
  std::string prefix_, socketPath_;
  int stop_[2] = {-1, -1};
  LogCheck logCheck_;
  std::ostream quiet_{&logCheck_};
  std::unique_ptr<Server> server_;
  std::string decodePath_;
  int decodeListener_ = -1;
  std::vector<Conn> witnesses_;
  Conn conns_[S::kConns];
  State baseline_;
  State now_;  // the state after the last step
  std::vector<std::string> witnessLines_;
  std::vector<ViewRow> witnessRows_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness h;
  h.run(data, size);
  return 0;
}
