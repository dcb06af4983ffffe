/*
 * Runs a single-threaded poll loop that serves local socket clients on behalf of a simulated
 * chassis. A turn polls, reads length-prefixed frames from the peers that are ready, acts on them,
 * accepts new connections, removes peers marked closing, and then lets the agent and the mounts
 * catch up. A peer must say hello first; its role then decides which messages it may send. Peers
 * are owned by peers_, while publishers_ and agents_ point into it by name, so a peer has to go
 * through depart() before it is erased. Errors in handling a peer's message mark that peer
 * closing, and the loop goes on for the others.
 */
#include "tools/server/Server.h"

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <stdexcept>

#include "Cell/Cell.h"
#include "Pomix/IntfId.h"
#include "tools/chassis/Modules.h"
#include "tools/server/Control.h"
#include "tools/server/Mounts.h"
#include "tools/server/Sessions.h"
#include "tools/server/View.h"

namespace KorvoServer {

namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so it must be called straight after the call that failed, before anything else can
// change it.
std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Takes plain decimal digits: a sign, a space or an empty string gives false. Nine digits at most
// keep stoul from overflowing, as 999999999 fits in 32 bits. v is written before the range is
// checked, so after false it may hold a number outside lo to hi.
bool number(const std::string& s, std::size_t lo, std::size_t hi, std::size_t& v) {
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
    return false;
  v = std::stoul(s);
  return v >= lo && v <= hi;
}

// The kernel reports the credentials the peer had when it connected, so they do not follow a later
// change of user in that process. Failing to read them throws, and admitConnection() then drops
// the connection.
PeerCred credOf(int fd) {
  PeerCred c;
  ucred u{};
  socklen_t len = sizeof u;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &u, &len) < 0)
    throw std::runtime_error(errnoText("SO_PEERCRED"));
  c.pid = u.pid;
  c.uid = u.uid;
  c.gid = u.gid;
#ifdef SO_PEERGROUPS
  // The length comes back in bytes: with a 4-byte gid_t, 12 bytes are 3 groups. When the call
  // fails, as it does for a peer with more than 64 groups, the list stays empty and
  // credentialProblem() has just the primary group to go by.
  gid_t groups[64];
  socklen_t glen = sizeof groups;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups, &glen) == 0)
    c.groups.assign(groups, groups + glen / sizeof(gid_t));
#endif
  return c;
}

// Gives no group for an empty name, which later selects mode 0600. getgrnam_r returns 0 with a
// null result when the name does not exist, so a system error text is added to the message just
// when rc is nonzero.
std::optional<gid_t> groupNamed(const std::string& name) {
  if (name.empty()) return std::nullopt;
  std::vector<char> buf(16 * 1024);
  group g{};
  group* found = nullptr;
  // found points at g, whose strings live in buf, so buf must outlive the use of found. Only the
  // number leaves this function.
  const int rc = ::getgrnam_r(name.c_str(), &g, buf.data(), buf.size(), &found);
  if (rc != 0 || !found)
    throw UsageError("unknown group '" + name + "'" +
                     (rc ? std::string(": ") + std::strerror(rc) : std::string()));
  return found->gr_gid;
}

// A client's interface id text parsed, or a ProtocolError saying what carried it.
Pomix::IntfId intfOf(const std::string& text, const char* what) {
  try {
    return Pomix::IntfId(text);
  } catch (const std::exception& e) {
    // The text comes from a client and ends up in the reply to it and in the log line of its
    // departure, so it goes through printable() first.
    throw ProtocolError(std::string(what) + " for '" + Orv::printable(text).stringValue() +
                        "': " + e.what());
  }
}

// Keeps the process's umask at mask while it lives.
struct Umask {
  // The umask belongs to the whole process, so the scope of this object is kept as small as the
  // creation of the socket. With mask 0177, a socket file made with 0777 comes out as 0600.
  explicit Umask(mode_t mask) : old(::umask(mask)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

}  // namespace

const char* const kUsage =
    "usage: korvo-server [--socket PATH] [--group NAME] [--allow-root]\n"
    "                    [--max-connections N] [--hello-timeout MS] [--standby]\n"
    "                    [--supervisor 1|2]\n"
    "  --socket PATH         where to listen (default: korvo.sock in $XDG_RUNTIME_DIR,\n"
    "                        or in the working directory when that is unset)\n"
    "  --group NAME          socket mode 0660 and group NAME, whose processes are admitted\n"
    "                        (default: mode 0600, the server's user only)\n"
    "  --allow-root          admit processes of root too\n"
    "  --max-connections N   connections served at once, 1 to 4096 (default 64)\n"
    "  --hello-timeout MS    how long a new connection may take to say who it is\n"
    "                        (default 5000)\n"
    "  --standby             keep the agent in standby (it then requests no configs)\n"
    "  --supervisor 1|2      the supervisor the server runs on (default 1)\n"
    "Ends on SIGTERM or SIGINT, removing its socket.\n";

// An XDG_RUNTIME_DIR that is set but empty counts as unset; otherwise the path would become
// /korvo.sock in the root directory.
std::string defaultSocketPath() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (!dir || !*dir) return "korvo.sock";
  return std::string(dir) + "/korvo.sock";
}

// Returns the text of the first problem, or an empty string when all arguments were taken. Options
// seen before the problem have already been stored in o, so o is not to be used after an error. A
// repeated option overwrites the earlier one, and --help does not stop the scan, so a bad argument
// after it is still reported.
std::string parseOptions(const std::vector<std::string>& args, ServerOptions& o, bool& help) {
  help = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument whatever it looks like: "--socket --standby" sets the socket path to
    // "--standby" and does not turn standby on. It moves i past the value, but a stays bound to
    // the option itself, so the messages still name the option.
    const auto value = [&](std::string& out) -> std::string {
      if (i + 1 >= args.size()) return a + " needs a value";
      out = args[++i];
      if (out.empty()) return a + " needs a value";
      return {};
    };
    std::string v, err;
    if (a == "--help" || a == "-h") {
      help = true;
    } else if (a == "--socket") {
      if (!(err = value(o.socket)).empty()) return err;
    } else if (a == "--group") {
      if (!(err = value(o.group)).empty()) return err;
    } else if (a == "--allow-root") {
      o.allowRoot = true;
    } else if (a == "--standby") {
      o.standby = true;
    } else if (a == "--max-connections") {
      if (!(err = value(v)).empty()) return err;
      if (!number(v, 1, kMaxConnectionsLimit, o.maxConnections))
        return "--max-connections takes 1 to " + std::to_string(kMaxConnectionsLimit) + ", not '" +
               v + "'";
    } else if (a == "--supervisor") {
      if (!(err = value(v)).empty()) return err;
      if (v != "1" && v != "2") return "--supervisor takes 1 or 2, not '" + v + "'";
      o.supervisor = v == "1" ? 1 : 2;
    } else if (a == "--hello-timeout") {
      if (!(err = value(v)).empty()) return err;
      std::size_t ms = 0;
      if (!number(v, 1, 600000, ms))
        return "--hello-timeout takes 1 to 600000 milliseconds, not '" + v + "'";
      o.helloTimeout = std::chrono::milliseconds(ms);
    } else {
      return "unknown argument '" + a + "'";
    }
  }
  return {};
}

// Returns why a peer is not admitted, or an empty string when it is. The server's own user is
// tested first, so a server running as root admits root without --allow-root. Either the primary
// or a supplementary group will do: with group 50, a peer of gid 100 and groups {100, 50} gets in.
std::string credentialProblem(const PeerCred& c, uid_t self, std::optional<gid_t> group,
                              bool allowRoot) {
  if (c.uid == self) return {};
  if (c.uid == 0 && allowRoot) return {};
  if (group &&
      (c.gid == *group || std::find(c.groups.begin(), c.groups.end(), *group) != c.groups.end()))
    return {};
  if (c.uid == 0) return "a process of root (admitted only with --allow-root)";
  return "a process of another user";
}

// The base class serves as a stand-by without mounts: a mount request throws, which makes
// Server::frame() refuse the peer.
void Mounts::mount(Peer&, const Mount& m, KorvoSim::Chassis&) {
  throw ProtocolError("this server mounts nothing (" + mountPathText(m.path) + ")");
}

// Feeds the frame with its 4-byte length still in front, since the connection's own input does the
// framing here. Handling goes on until that input has no whole frame left.
void Mounts::frame(Peer& p, std::span<const std::uint8_t> framed) {
  Log::In& in = *p.conn->in();
  in.feed(framed);
  while (in.nextFrame()) p.conn->demux()->handleFrame();
}

// The order of the steps matters. The group is looked up before the socket exists, so an unknown
// name leaves nothing behind. The chassis comes after the cell is set and before the mounts and
// sessions that refer to it. The full sweep waits until listening has succeeded, because before
// that another server of the same prefix might still be using its segments.
Server::Server(ServerOptions o, std::ostream& log)
    : options_(std::move(o)), log_(log), mounts_(std::make_unique<Mounts>()), self_(::geteuid()) {
  path_ = options_.socket.empty() ? defaultSocketPath() : options_.socket;
  prefix_ = KorvoServer::segmentPrefix(path_);
  group_ = groupNamed(options_.group);
  // Slice names follow from the cell: the server runs on a supervisor.
  Cell::cellTypeIs("supervisor");
  Cell::cellIdIs(options_.supervisor);
  chassis_ = std::make_unique<KorvoSim::Chassis>();
  // Standby is set before the first drain(), so the agent's first run already sees it.
  chassis_->standbyIs(options_.standby);
  chassis_->drain();
  mounts_ = std::make_unique<StreamMounts>(*chassis_, peers_);
  sessions_ = std::make_unique<Sessions>(*chassis_);
  // Segments a dead server left; a live one's stay until the socket is ours.
  sweep(Sablo::CounterSegment::Sweep::deadOwners);
  {
    // Created owner-only, so that no other process can connect before the mode is set.
    const Umask owner(0177);
    try {
      listener_ = new Log::Listener(path_);
    } catch (const std::exception& e) {
      throw std::runtime_error(e.what());
    }
  }
  {
    // What a peer hears when the server has no descriptor left to serve it with.
    Orv::Ptr<Log::Out> refusal = new Log::Out;
    // The refusal is encoded now, while descriptors and memory are at hand, and given to the
    // listener as ready bytes. It has the same form as other closing replies, so a client reads it
    // in the usual way.
    writeReply(*refusal, {ReplyCode::closing,
                          "korvo-server refused the connection: it has no file descriptor left"});
    const auto bytes = refusal->pending();
    listener_->refusalIs({bytes.begin(), bytes.end()});
  }
  // The group is changed while the mode is still 0600, and the mode is widened afterwards. The
  // other way round, the process's default group could connect for a moment. A uid of -1 leaves
  // the owner as it is.
  if (group_ && ::chown(path_.c_str(), static_cast<uid_t>(-1), *group_) < 0)
    throw std::runtime_error(errnoText("chgrp " + options_.group + " " + path_));
  const mode_t mode = group_ ? 0660 : 0600;
  if (::chmod(path_.c_str(), mode) < 0) throw std::runtime_error(errnoText("chmod " + path_));
  // The socket is ours: no other server of this prefix runs, so none of its segments is live.
  sweep(Sablo::CounterSegment::Sweep::all);
  say("listening on " + path_ +
      (group_ ? " (mode 0660, group " + options_.group + ")" : std::string(" (mode 0600)")) +
      ", at most " + std::to_string(options_.maxConnections) + " connections");
}

// Departures run first, because depart() still needs the sessions, the mounts and the chassis.
// Peers without a reason of their own get one, as depart() logs it and closes the connection with
// it. The socket is given up after the sweep, so that no new server can take the path while
// segments of this prefix are being removed.
Server::~Server() {
  for (auto& p : peers_) {
    if (p->closing.empty()) p->closing = "the server ends";
    depart(*p);
  }
  peers_.clear();
  // Whatever a departure could not unlink; the socket is still ours.
  sweep(Sablo::CounterSegment::Sweep::all);
  listener_ = nullptr;  // removes the socket
  chassis_.reset();
}

// A failure is logged and goes no further: left-over segments do not keep the server from starting
// or ending.
void Server::sweep(Sablo::CounterSegment::Sweep which) {
  try {
    for (const std::string& name : Sablo::CounterSegment::sweep(prefix_, which))
      say("removed the left-over counter segment " + name);
  } catch (const std::exception& e) {
    say(std::string("cannot sweep counter segments: ") + e.what());
  }
}

void Server::say(const std::string& line) { log_ << "korvo-server: " << line << std::endl; }

// Names a peer for the log and for replies to others, for example "connection 3 (pid 812, uid
// 1000, ...)". The role and name appear once a hello was accepted.
std::string Server::who(const Peer& p) const {
  std::string s = "connection " + std::to_string(p.number) + " (pid " + std::to_string(p.cred.pid) +
                  ", uid " + std::to_string(p.cred.uid);
  if (p.role != Role::none) {
    s += std::string(", ") + roleName(p.role);
    if (!p.name.empty()) s += " " + p.name;
  }
  return s + ")";
}

// The one-second limit makes turn() come round even when no descriptor is ready, so that
// sessions_->turn() and the chassis still get their run.
void Server::run(int stopFd) {
  while (turn(stopFd, std::chrono::milliseconds(1000))) {
  }
}

// Does one round of the loop and returns false once stopFd is ready, leaving other events of that
// round unserved. Peers are removed in one place near the end; code before it only marks them
// closing, which keeps indexes and references into peers_ valid.
bool Server::turn(int stopFd, std::chrono::milliseconds timeout) {
  const auto now = Clock::now();
  for (const auto& p : peers_)
    if (p->role == Role::none) {
      // The wait is cut to the nearest hello deadline. With a limit of 5000 ms and a peer that
      // connected 4700 ms ago, 300 ms are left, so a timeout of 1000 becomes 300. A deadline
      // already past gives 0, since a negative timeout would make poll wait without end.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          p->since + options_.helloTimeout - now);
      timeout = std::max(std::chrono::milliseconds(0), std::min(timeout, left));
    }
  std::vector<pollfd> fds;
  fds.push_back({stopFd, POLLIN, 0});
  fds.push_back({listener_->fd(), POLLIN, 0});
  // A peer with flow-outs queued is woken when its socket takes more, even
  // while its output is empty (they wait for room the socket gives back).
  for (const auto& p : peers_)
    fds.push_back({p->conn->fd(),
                   static_cast<short>(p->conn->pollEvents() |
                                      (p->conn->demux()->flowOutQueued() ? POLLOUT : 0)),
                   0});
  // An interrupted poll is treated as a round without events: the revents fields were set to 0
  // above, and the rest of the turn still runs.
  if (::poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) < 0 && errno != EINTR)
    throw std::runtime_error(errnoText("poll"));
  if (fds[0].revents) return false;
  // Only the peers polled above: those accepted now come next turn.
  const std::size_t polled = peers_.size();
  bool moved = fds[1].revents != 0;
  // Slots 0 and 1 are the stop descriptor and the listener, so peer i has slot i + 2. This holds
  // because peers_ is not changed between building fds and the end of this loop.
  for (std::size_t i = 0; i < polled; ++i)
    if (fds[i + 2].revents) service(*peers_[i]), moved = true;
  if (fds[1].revents) acceptAll();
  // The clock is read again after the reading, and roles are looked at now, so a hello that
  // arrived in this very turn counts even if its deadline passed during the wait.
  const auto later = Clock::now();
  for (auto& p : peers_)
    if (p->role == Role::none && p->closing.empty() && later >= p->since + options_.helloTimeout)
      refuse(*p, "no hello within " + std::to_string(options_.helloTimeout.count()) + " ms");
  // depart() comes before the erase, because erasing frees the peer that publishers_ or agents_
  // may still point to. A connection that closed by itself has no reason in p.closing yet and
  // takes the connection's own.
  for (auto it = peers_.begin(); it != peers_.end();) {
    Peer& p = **it;
    if (p.closing.empty() && p.conn->closed()) p.closing = p.conn->closeReason().stringValue();
    if (p.closing.empty()) {
      ++it;
      continue;
    }
    depart(p);
    it = peers_.erase(it);
    moved = true;
  }
  sessions_->turn();
  chassis_->drain();
  // Mounts are settled after the drain, so they see the agent's reactions as well as the clients'
  // changes. A turn in which no peer was served, accepted or removed skips this.
  if (moved) settle();
  return true;
}

// Failing to send to one peer marks that peer closing and the others are still settled. Its
// removal is left to the removal loop of turn(), because peers_ is being walked here.
void Server::settle() {
  for (auto& p : peers_) {
    if (!p->closing.empty()) continue;
    try {
      mounts_->settled(*p, *chassis_);
    } catch (const std::exception& e) {
      refuse(*p, std::string("a change could not be sent: ") + e.what());
    }
  }
  mounts_->settledAll(*chassis_);
}

void Server::acceptAll() {
  // A bounded number a turn: a flood of connections does not starve the peers.
  const std::uint64_t shed = listener_->shed();
  for (int i = 0; i < 64; ++i) {
    Orv::Ptr<Log::Connection> c = listener_->accept(false);
    if (!c) break;
    admitConnection(c);
  }
  // The listener's count is compared with the one taken before the loop, so one log line covers
  // the whole batch: from 7 to 10 it reports 3 connections.
  if (listener_->shed() != shed)
    say("refused " + std::to_string(listener_->shed() - shed) +
        (listener_->shed() - shed == 1 ? " connection" : " connections") +
        ": no file descriptor left (" + listener_->shedReason().stringValue() + ")");
}

// Decides on a connection before a byte of it is read. It joins peers_ as the last step, so a
// refused one takes a connection number but needs no depart(). The limit counts peers_ as it
// stands, including peers marked closing that turn() has yet to erase.
void Server::admitConnection(Orv::Ptr<Log::Connection> c) {
  auto p = std::make_unique<Peer>();
  p->number = nextNumber_++;
  p->conn = c;
  p->since = Clock::now();
  try {
    p->cred = credOf(c->fd());
  } catch (const std::exception& e) {
    say("connection " + std::to_string(p->number) + " refused: " + e.what());
    c->close(e.what());
    return;
  }
  std::string problem = credentialProblem(p->cred, self_, group_, options_.allowRoot);
  if (problem.empty() && peers_.size() >= options_.maxConnections)
    problem = "the server serves " + std::to_string(options_.maxConnections) +
              " connections already (--max-connections)";
  if (!problem.empty()) {
    say(who(*p) + " refused: " + problem);
    // Told why, as far as the socket takes it at once; nothing of it is read.
    try {
      writeReply(*c->out(),
                 {ReplyCode::closing, "korvo-server refused the connection: " + problem});
      c->flush();
    } catch (const std::exception&) {
    }
    c->close("refused");
    return;
  }
  say(who(*p) + " connected");
  peers_.push_back(std::move(p));
}

// Flushes output, reads at most 64 chunks so that one busy peer cannot hold up the others, and
// handles the whole frames found. What is left of a chunk waits in p.bytes for the next read. The
// loops test p.closing each time, because a frame may get the peer refused.
void Server::service(Peer& p) {
  if (!p.closing.empty() || p.conn->closed()) return;
  p.conn->flush();
  for (int reads = 0; reads < 64 && p.closing.empty() && !p.conn->closed(); ++reads) {
    std::uint8_t chunk[Log::kReceiveChunk];
    const ssize_t n = ::recv(p.conn->fd(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      // Leftover bytes at the end of the stream mean that a frame was cut off, so the reason tells
      // this apart from an orderly close.
      p.closing = n == 0
                      ? (p.bytes.empty() ? "peer closed" : "peer closed in the middle of a frame")
                      : errnoText("recv");
      break;
    }
    p.bytes.insert(p.bytes.end(), chunk, chunk + n);
    // Whole frames, each handled before the next is looked at.
    std::size_t at = 0;
    while (p.closing.empty() && p.bytes.size() - at >= 4) {
      const std::uint8_t* b = p.bytes.data() + at;
      const std::uint64_t len =
          std::uint64_t(b[0]) << 24 | std::uint64_t(b[1]) << 16 | std::uint64_t(b[2]) << 8 | b[3];
      // The length is big-endian and does not count its own 4 bytes: 00 00 01 02 announces 258
      // bytes, and the frame is complete at 262. It is checked before the body is waited for, so
      // p.bytes is not filled up for a frame that would be refused anyway.
      if (len > Log::kMaxFrame) {
        refuse(p, "a frame of " + std::to_string(len) + " bytes, over the limit of " +
                      std::to_string(Log::kMaxFrame));
        break;
      }
      if (p.bytes.size() - at - 4 < len) break;
      frame(p, std::span<const std::uint8_t>(p.bytes.data() + at, 4 + len));
      at += 4 + len;
    }
    // Handled frames are cut off in one go after the loop rather than one by one, which would move
    // the remaining bytes for each frame.
    p.bytes.erase(p.bytes.begin(), p.bytes.begin() + static_cast<std::ptrdiff_t>(at));
  }
  if (!p.closing.empty()) return;
  try {
    // Queued flow-outs run after the input is handled, as the earlier flush may have made room for
    // them; the last flush then sends what they and the replies wrote.
    p.conn->demux()->runFlowOuts();
  } catch (const std::exception& e) {
    refuse(p, std::string("a change could not be sent: ") + e.what());
  }
  p.conn->flush();
}

// The header is read from a separate input without the length prefix, so the connection's own
// input stays untouched and mounts_ can be given the full frame. Anything thrown below here ends
// in refuse(), so a ProtocolError costs the client its connection, whereas ReplyCode::refused
// leaves it open.
void Server::frame(Peer& p, std::span<const std::uint8_t> framed) {
  try {
    Log::In in;
    in.frameIs(framed.subspan(4));
    const Log::MsgHeader h = in.header();
    if (isServerMessage(h)) {
      // What the read-only messages and mounts change, the mounts follow
      // themselves; what a hello makes, the directories' hooks announce.
      if (h.attrId != kSyncAttrId && h.attrId != kMountAttrId && h.attrId != kStatusAttrId &&
          h.attrId != kViewAttrId && h.attrId != kHelloAttrId)
        mounts_->changedAll();
      return serverMessage(p, in);
    }
    if (p.role == Role::none) throw ProtocolError("the first message must be a hello");
    if (p.role == Role::session)
      throw ProtocolError("a session writes the database by its commits only");
    mounts_->frame(p, framed);
  } catch (const std::exception& e) {
    refuse(p, e.what());
  }
}

// Hello is handled ahead of the role check, as it is what gives a peer its role, and it is
// accepted once. The remaining messages need a role, and several of them one particular role.
void Server::serverMessage(Peer& p, Log::In& in) {
  const Orv::AttributeId id = in.currentHeader().attrId;
  if (id == kHelloAttrId) {
    if (p.role != Role::none) throw ProtocolError("a second hello");
    return hello(p, readHello(in));
  }
  if (p.role == Role::none) throw ProtocolError("the first message must be a hello");
  if (isControlMessage(id)) return controlMessage(p, in, *this);
  if (id >= kFirstSessionAttrId && id <= kLastSessionAttrId) {
    if (p.role != Role::session)
      throw ProtocolError(std::string("a ") + roleName(p.role) + " sends no session messages");
    return sessions_->message(p, in);
  }
  if (id == kRequestAttrId) {
    const Request r = readRequest(in);
    if (p.role != Role::requestAgent)
      throw ProtocolError(std::string("a ") + roleName(p.role) +
                          " writes no requests (only a request agent does)");
    return request(p, r);
  }
  if (id == kStatusAttrId) {
    readStatusRequest(in);
    // Earlier messages of this client have been handled already, as frames are taken in order.
    // Draining now makes the reply show their effects too; korvo-request relies on this when it
    // uses a status round trip for its sync command.
    chassis_->drain();
    writeStatusReply(*p.conn->out(), statusLines());
    return;
  }
  if (id == kSliceStatusAttrId) {
    const SliceStatus s = readSliceStatus(in);
    if (p.role != Role::slicePublisher)
      throw ProtocolError(std::string("a ") + roleName(p.role) +
                          " writes no slice status (only a slice publisher does)");
    return sliceStatus(p, s);
  }
  if (id == kSliceCounterAttrId) {
    const SliceCounter c = readSliceCounter(in);
    if (p.role != Role::slicePublisher)
      throw ProtocolError(std::string("a ") + roleName(p.role) +
                          " writes no slice counter (only a slice publisher does)");
    return sliceCounter(p, c);
  }
  if (id == kMountAttrId) return mounts_->mount(p, readMount(in), *chassis_);
  if (id == kSyncAttrId) {
    readSync(in);
    chassis_->drain();
    return reply(p, ReplyCode::accepted, "in sync");
  }
  if (id == kViewAttrId) {
    const std::string after = readViewRequest(in);
    chassis_->drain();
    // One row past a page's bound tells whether more follow.
    const std::vector<ViewRow> rows = viewRows(after, kMaxViewRows + 1);
    writeViewReply(*p.conn->out(), rows, false);
    return;
  }
  throw ProtocolError("a message only the server sends");
}

// Whatever can refuse a hello comes before the role, the name and the maps are set, so a failed
// hello leaves the peer without a role and depart() has nothing to take back. Names are unique
// among the publishers and among the agents, but a publisher and an agent may share one.
void Server::hello(Peer& p, const Hello& h) {
  if (h.role == Role::slicePublisher) {
    const auto held = publishers_.find(h.name);
    if (held != publishers_.end())
      throw ProtocolError("slice " + h.name + " is published by " + who(*held->second) +
                          " already");
  }
  if (h.role == Role::requestAgent) {
    const auto held = agents_.find(h.name);
    if (held != agents_.end())
      throw ProtocolError("requestor " + h.name + " is held by " + who(*held->second) + " already");
  }
  if (h.role == Role::control && !controlHelloProblem(p.cred, self_).empty())
    throw ProtocolError(controlHelloProblem(p.cred, self_));
  if (h.role == Role::slicePublisher) arrive(p, h);
  p.role = h.role;
  p.name = h.name;
  std::string what = std::string("a ") + roleName(h.role);
  if (h.role == Role::slicePublisher) {
    publishers_[h.name] = &p;
    what = "slice " + h.name + " present, " + std::to_string(h.ports) + " ports, " +
           std::to_string(h.counters) + " counters each, counters in " + p.segment->shmName();
  } else if (h.role == Role::requestAgent) {
    agents_[h.name] = &p;
    what = "requests under " + h.name;
  } else if (h.role == Role::session) {
    what = "a configuration session";
  }
  say(who(p) + " says hello: " + what);
  reply(p, ReplyCode::accepted,
        "welcome, " + std::string(roleName(p.role)) + (p.name.empty() ? "" : " " + p.name) +
            // A control client hears the cell the server runs on.
            (p.role == Role::control ? ", on supervisor " + std::to_string(options_.supervisor)
                                     : std::string()));
  // The welcome is already in the peer's output at this point, so whatever the sessions or mounts
  // write to it comes after.
  if (p.role == Role::session) sessions_->admitted(p);
  mounts_->admitted(p, *chassis_);
}

// Works on the parsed id's own text, so different spellings that parse to the same id share one
// entry. p.requests maps that text to its slice, and the requestor is the peer's name, which
// hello() keeps unique among agents. There is no drain() here: the change reaches the agent at the
// end of the turn, or sooner if a message that drains follows.
void Server::request(Peer& p, const Request& r) {
  const Pomix::IntfId intf = intfOf(r.intf, "a request");
  const std::string text = intf.stringValue().stringValue();
  const std::string slice = KorvoSim::sliceNameOf(intf).stringValue();
  const std::string key = text + "," + p.name;
  const auto held = p.requests.find(text);
  if (r.action == RequestAction::withdrawn) {
    if (held == p.requests.end())
      return reply(p, ReplyCode::refused, "request " + key + " is not held");
    if (chassis_->configDir(held->second)) chassis_->requestDel(held->second, text, p.name);
    p.requests.erase(held);
    return reply(p, ReplyCode::accepted, "request " + key + " withdrawn");
  }
  if (!chassis_->configDir(slice))
    return reply(p, ReplyCode::refused,
                 "request " + key + " refused: slice " + slice + " has no config directory");
  if (held == p.requests.end() && p.requests.size() >= kMaxRequestsPerAgent)
    return reply(p, ReplyCode::refused,
                 "request " + key + " refused: the agent holds " +
                     std::to_string(kMaxRequestsPerAgent) + " requests already");
  // The limits apply to new entries alone. An agent that is at its limit can still change a
  // request it holds from true to false. The total is summed over the peers on demand, so there is
  // no counter to keep in step with withdrawals and departures.
  if (held == p.requests.end()) {
    std::size_t total = 0;
    for (const auto& q : peers_) total += q->requests.size();
    if (total >= kMaxRequests)
      return reply(p, ReplyCode::refused,
                   "request " + key + " refused: the server holds " + std::to_string(kMaxRequests) +
                       " requests already");
  }
  const bool v = r.action == RequestAction::yes;
  chassis_->requestIs(slice, text, p.name, v);
  p.requests[text] = slice;
  reply(p, ReplyCode::accepted, "request " + key + " = " + (v ? "true" : "false"));
}

// Brings a slice in whole or not at all: its segment, its directories, then a status and the named
// counters for ports 1 to h.ports.
void Server::arrive(Peer& p, const Hello& h) {
  // The segment first: a slice that cannot have one does not arrive.
  // Room for every port's counters at the most a port has, so that counters
  // added later get blocks too (the segment's pages are taken as they are used).
  const std::uint32_t blocks = std::max<std::uint32_t>(1, h.ports) * kMaxCounters;
  // A card with 48 ports gets 48 * kMaxCounters blocks. One with 0 ports gets room for a single
  // port, so that counters can still be added to it by sliceCounter().
  try {
    p.segment = Sablo::CounterSegment::create(prefix_, h.name, blocks);
  } catch (const std::exception& e) {
    throw ProtocolError("no counter segment for slice " + h.name + ": " + e.what());
  }
  try {
    chassis_->sliceIs(h.name);
    // The segment is attached before the first counter is made and before the drain, in which the
    // agent assigns blocks out of it.
    chassis_->counterDir(h.name)->shmemMan()->segmentIs(p.segment);
    for (std::uint32_t port = 1; port <= h.ports; ++port) {
      const std::string intf = portIntf(h.name, port);
      chassis_->statusIs(h.name, intf);
      for (const std::string& c : h.counterNames) chassis_->counterIs(h.name, intf, c);
    }
    // The agent names the blocks now, before the publisher hears it is welcome.
    chassis_->drain();
  } catch (const std::exception& e) {
    // The undoing has to happen here: p.role is still none, so depart() would not treat this peer
    // as the slice's publisher. The drain lets the agent react to the removal before the refusal
    // is sent.
    chassis_->sliceDel(h.name);
    p.segment->unlink();
    p.segment = nullptr;
    chassis_->drain();
    throw ProtocolError("slice " + h.name + " could not arrive: " + e.what());
  }
}

// Writing to another slice throws and ends the connection, while a mismatch with the present
// state, such as adding an interface twice, is answered with refused and the connection stays.
// s.linkUp is used just when the message neither adds nor removes a status.
void Server::sliceStatus(Peer& p, const SliceStatus& s) {
  const Pomix::IntfId intf = intfOf(s.intf, "a slice status");
  const std::string text = intf.stringValue().stringValue();
  const std::string slice = KorvoSim::sliceNameOf(intf).stringValue();
  // A publisher writes its own slice only.
  if (slice != p.name)
    throw ProtocolError("slice publisher " + p.name + " writes no status of " + text +
                        ", an interface of slice " + slice);
  const auto dir = chassis_->statusDir(slice);
  const auto status = dir ? dir->intfStatus(intf) : nullptr;
  if (s.presence == StatusPresence::added) {
    if (status) return reply(p, ReplyCode::refused, "slice " + slice + " has " + text + " already");
    // No more statuses than the largest card has ports.
    if (dir && dir->intfStatusCount() >= kMaxPorts)
      return reply(p, ReplyCode::refused,
                   "slice " + slice + " holds " + std::to_string(kMaxPorts) +
                       " statuses already, the most a card has");
    chassis_->statusIs(slice, text);
    chassis_->drain();
    return reply(p, ReplyCode::accepted, text + " status added");
  }
  if (!status) return reply(p, ReplyCode::refused, "slice " + slice + " has no interface " + text);
  if (s.presence == StatusPresence::removed) {
    chassis_->statusDel(slice, text);
    chassis_->drain();
    return reply(p, ReplyCode::accepted, text + " status removed");
  }
  status->linkUpIs(s.linkUp);
  chassis_->drain();
  reply(p, ReplyCode::accepted, text + " link " + (s.linkUp ? "up" : "down"));
}

void Server::sliceCounter(Peer& p, const SliceCounter& c) {
  const Pomix::IntfId intf = intfOf(c.intf, "a slice counter");
  const std::string text = intf.stringValue().stringValue();
  const std::string slice = KorvoSim::sliceNameOf(intf).stringValue();
  if (slice != p.name)
    throw ProtocolError("slice publisher " + p.name + " writes no counter of " + text +
                        ", an interface of slice " + slice);
  const auto dir = chassis_->counterDir(slice);
  if (!dir || !p.segment)
    return reply(p, ReplyCode::refused, "slice " + slice + " has no counters");
  // No directory for the interface means it has no counters yet. The checks below follow from
  // that: a known interface is measured against kMaxCounters, a new one against the number of
  // interfaces.
  const auto counters = dir->intfCounterDir(intf);
  const bool has = counters && counters->intfCounter(c.counter);
  const std::string what = text + " counter " + c.counter;
  if (!c.added) {
    if (!has) return reply(p, ReplyCode::refused, "slice " + slice + " has no " + what);
    chassis_->counterDel(slice, text, c.counter);
    chassis_->drain();
    return reply(p, ReplyCode::accepted, what + " removed");
  }
  if (has) return reply(p, ReplyCode::refused, "slice " + slice + " has " + what + " already");
  // Within a port's counters, the largest card's interfaces, and the records
  // of the slice's segment (the agent gives every new counter a block).
  if (counters && counters->intfCounters().size() >= kMaxCounters)
    return reply(p, ReplyCode::refused,
                 text + " has " + std::to_string(kMaxCounters) + " counters already, the most");
  if (!counters && dir->intfCounterDirs().size() >= kMaxPorts)
    return reply(p, ReplyCode::refused,
                 "slice " + slice + " has counters of " + std::to_string(kMaxPorts) +
                     " interfaces already, the most a card has");
  if (p.segment->blockCount() >= p.segment->capacity())
    return reply(p, ReplyCode::refused,
                 "slice " + slice + "'s counter segment holds " +
                     std::to_string(p.segment->capacity()) + " blocks, all in use");
  chassis_->counterIs(slice, text, c.counter);
  chassis_->drain();
  reply(p, ReplyCode::accepted, what + " added");
}

// Returns why the directory cannot be removed, or an empty string when it was. A slice with a
// publisher or a mounted config directory is left alone.
std::string Server::sliceConfigDel(const std::string& slice) {
  if (const std::string problem = sliceNameProblem(slice); !problem.empty()) return problem;
  if (const auto held = publishers_.find(slice); held != publishers_.end())
    return "slice " + slice + " is published by " + who(*held->second);
  if (!chassis_->configDir(slice)) return "slice " + slice + " has no config directory";
  const std::string path = mountPathText({MountDir::config, slice});
  if (mounts_->mounted(path)) return "a connection mounts " + path;
  // The requests on it go with it: their agents hold them no more.
  for (const auto& q : peers_)
    std::erase_if(q->requests, [&](const auto& r) { return r.second == slice; });
  mounts_->changedAll();
  chassis_->sliceDel(slice, true);
  chassis_->drain();
  say("slice " + slice + " config directory removed");
  return {};
}

std::vector<ViewRow> Server::viewRows(const std::string& after, std::size_t limit) {
  return viewIndex_.rows(*chassis_->allEthPhyIntfStatusDir, *chassis_->allEthPhyIntfConfigDir,
                         after, limit);
}

// Puts the reply in the connection's output; sending is left to a later flush, such as the one at
// the end of service().
void Server::reply(Peer& p, ReplyCode code, const std::string& text) {
  writeReply(*p.conn->out(), {code, text});
}

// The first reason stands, and later calls do nothing. The peer is marked and not erased, so this
// may be called while its frame is being handled or while peers_ is being walked. Because
// p.closing is set before the reply is tried, the peer goes even if sending fails.
void Server::refuse(Peer& p, const std::string& why) {
  if (!p.closing.empty()) return;
  p.closing = "refused: " + why;
  try {
    reply(p, ReplyCode::closing, "korvo-server closes the connection: " + why);
    p.conn->flush();
  } catch (const std::exception&) {
    // A peer that does not read is not told.
  }
}

// Takes back all that a peer holds; p.closing must be set by then, as it is logged and passed to
// close(). The caller erases the peer afterwards. An error from the mounts is logged and does not
// stop the rest, since a pointer left in publishers_ or agents_ would outlive the peer.
void Server::depart(Peer& p) {
  mounts_->changedAll();
  sessions_->leaving(p);
  try {
    mounts_->leaving(p, *chassis_);
  } catch (const std::exception& e) {
    say(who(p) + ": " + e.what());
  }
  std::string what;
  // A name found in a map is not proof enough, since an agent may bear a publisher's name. The
  // role and the pointer are compared too, so that a peer removes no entry but its own.
  const auto pub = publishers_.find(p.name);
  const auto agent = agents_.find(p.name);
  if (p.role == Role::slicePublisher && pub != publishers_.end() && pub->second == &p) {
    // The card's removal: the agent's reactors withdraw what the slice held,
    // and its counter segment's name goes (mappings stay valid while held).
    publishers_.erase(pub);
    if (p.segment) p.segment->unlink();
    p.segment = nullptr;
    chassis_->sliceDel(p.name);
    what = "; slice " + p.name + " departs";
  } else if (p.role == Role::requestAgent && agent != agents_.end() && agent->second == &p) {
    agents_.erase(agent);
    // A request is deleted where its config directory still exists. The list is cleared after its
    // size has gone into the log line.
    for (const auto& [intf, slice] : p.requests)
      if (chassis_->configDir(slice)) chassis_->requestDel(slice, intf, p.name);
    what = "; " + std::to_string(p.requests.size()) + " requests under " + p.name + " withdrawn";
    p.requests.clear();
  }
  // Said before the peer sees its end, so that the line is there once it does.
  say(who(p) + " left: " + p.closing + what);
  if (!p.conn->closed()) p.conn->close(p.closing);
  chassis_->drain();
}

// Builds the status reply as lines: connections, slices, then requests and configs slice by slice,
// and a closing summary. A slice without a publisher is listed by name alone.
std::vector<std::string> Server::statusLines() {
  std::vector<std::string> out;
  for (const auto& p : peers_)
    out.push_back("connection " + std::to_string(p->number) + " pid " +
                  std::to_string(p->cred.pid) + " uid " + std::to_string(p->cred.uid) + " " +
                  (p->role == Role::none
                       ? std::string("hello pending")
                       : std::string(roleName(p->role)) + (p->name.empty() ? "" : " " + p->name)));
  for (const std::string& s : chassis_->slices()) {
    const auto pub = publishers_.find(s);
    std::string l = "slice " + s;
    if (pub != publishers_.end()) {
      l += " connection " + std::to_string(pub->second->number);
      if (pub->second->segment) l += " counters " + pub->second->segment->shmName();
    }
    out.push_back(l);
  }
  std::vector<std::string> configSlices;
  for (auto it = chassis_->configSliceDir->entityPtrs().begin(); it; ++it)
    configSlices.push_back(it.key().stringValue());
  // Sorting makes the text independent of the order in which the collections are walked. Within a
  // slice the "config" lines come before the "request" lines, as c sorts before r.
  std::sort(configSlices.begin(), configSlices.end());
  for (const std::string& s : configSlices) {
    const auto d = chassis_->configDir(s);
    if (!d) continue;
    std::vector<std::string> lines;
    for (auto it = d->intfConfigRequests().begin(); it; ++it)
      lines.push_back("request " + s + " " + it.key().intfId.stringValue().stringValue() + " " +
                      it.key().requestor.stringValue() + " " + (it.value() ? "true" : "false"));
    for (auto it = d->intfConfigs().begin(); it; ++it) {
      if (!it.value()) continue;
      std::string l = "config " + s + " " + it.key().stringValue().stringValue();
      // Names just the requestors whose value is true; those asking for false show up in the
      // request lines.
      for (const auto& [name, v] : it.value()->requestors())
        if (v) l += " " + name.stringValue();
      lines.push_back(l);
    }
    std::sort(lines.begin(), lines.end());
    out.insert(out.end(), lines.begin(), lines.end());
  }
  const KorvoSim::Summary sum = KorvoSim::summarize(*chassis_);
  out.push_back("system statuses " + std::to_string(sum.allEthPhyIntfStatus) + " configs " +
                std::to_string(sum.allEthPhyIntfConfig) + " standby " +
                (sum.standby ? "on" : "off"));
  return out;
}

}  // namespace KorvoServer
