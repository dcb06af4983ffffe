// korvo-server: the database server that the aggregation module is loaded
// into. It holds the slice directories and the system-wide directories (the
// chassis' database tree, tools/chassis/Chassis.h, with the agent created and
// wired by name), listens on a Unix-domain socket and serves one poll loop
// over the listener and every connection; no thread.
//
//   KorvoServer::ServerOptions o;  o.socket = "/run/user/1000/korvo.sock";
//   KorvoServer::Server s(o, std::cout);   // modules loaded, agent wired, socket listening
//   s.run(stopFd);                         // until stopFd (a signalfd) is readable
//
// A connection's first message is its hello (tools/server/Protocol.h). A
// slice publisher's slice is present while its connection lasts: the hello is
// the card's arrival with its state (its directories enter the slice
// directories, with a status for each port and the counters it names) and
// the connection's end, whatever its cause, the card's removal (the status
// and counter directories go, the config directory stays). A request agent's
// requests are held by its connection and withdrawn when it ends; so are
// the intfConfigRequest entries it writes through a mount.
//
// Clients mount directories (StreamMounts, tools/server/Mounts.h): each
// mount streams its directory's full state and then every change, and takes
// the writes that its role may make through it. After every turn that moved
// anything the agent is drained and each mount's values are reconciled.
//
// Counter blocks live in shared memory (Sablo/CounterSegment.h): each
// present slice's shared-memory manager is bound to a segment named after the
// server's socket path (segmentPrefix) and the slice, created on its arrival
// and unlinked on its departure. Starting, the server removes the segments of
// that prefix whose owner died, and every one of them once it holds the
// socket (a second server cannot hold it); ending, it removes its own.
//
// Every peer is checked before its first byte is read: its credentials
// (SO_PEERCRED) must be the server's user (root only with allowRoot; with a
// group, a process of that group too), and the connections are bounded
// (maxConnections). A refused peer, a message that breaks the protocol or a
// frame the attribute log refuses gets a reply saying why and its connection
// is closed; the other connections are untouched.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Sablo/CounterSegment.h"
#include "tools/chassis/Chassis.h"
#include "tools/server/Protocol.h"
#include "tools/server/ViewIndex.h"

namespace KorvoServer {

inline constexpr std::size_t kDefaultMaxConnections = 64;
inline constexpr std::size_t kMaxConnectionsLimit = 4096;
inline constexpr std::chrono::milliseconds kDefaultHelloTimeout{5000};
// The most requests one request agent holds at once, and all of them together.
inline constexpr std::size_t kMaxRequestsPerAgent = 16 * 1024;
inline constexpr std::size_t kMaxRequests = 4 * kMaxRequestsPerAgent;

struct ServerOptions {
  std::string socket;  // empty: defaultSocketPath()
  std::string group;   // empty: mode 0600, else 0660 and this group
  bool allowRoot = false;
  std::size_t maxConnections = kDefaultMaxConnections;
  std::chrono::milliseconds helloTimeout = kDefaultHelloTimeout;
  bool standby = false;  // the agent's standby mode (off: it requests configs)
  int supervisor = 1;    // the cell: supervisor 1 or 2 (the slices are named alike on both)
};

// A command line or a setting the server cannot start with (an unknown group).
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// korvo.sock in $XDG_RUNTIME_DIR, or in the working directory when unset or empty.
std::string defaultSocketPath();

// The command line after the program name. Returns an error text (empty when
// the line is good); help is set for --help.
std::string parseOptions(const std::vector<std::string>& args, ServerOptions& o, bool& help);
extern const char* const kUsage;

// A connected peer's credentials.
struct PeerCred {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // its supplementary groups, when the kernel tells
};
// Why a peer is refused (empty: admitted): the server's user is; root only
// with allowRoot; with group, a process whose group or supplementary groups
// hold it.
std::string credentialProblem(const PeerCred& c, uid_t self, std::optional<gid_t> group,
                              bool allowRoot);

// One connection.
struct Peer {
  std::uint64_t number = 0;
  Orv::Ptr<Log::Connection> conn;
  PeerCred cred;
  Role role = Role::none;
  std::string name;
  std::chrono::steady_clock::time_point since;
  std::vector<std::uint8_t> bytes;  // received towards the next frame
  // A request agent's requests: interface id -> its slice, under name.
  std::map<std::string, std::string> requests;
  // A slice publisher's counter segment, while its slice is present.
  Orv::Ptr<Sablo::CounterSegment> segment;
  std::string closing;  // why the server closes it (empty: it does not)
};

// Where the attribute log's streaming plugs in (StreamMounts, Mounts.h, is
// the server's). admitted: after the hello was accepted (a publisher's slice
// directories exist); mount: a peer's mount message, which the hook answers
// with one reply; frame: each frame of an admitted peer that is not one of
// the server's messages, with its length prefix (the default hands it to the
// connection's demultiplexer, where nothing is bound, so it is refused);
// settled: for each peer after a turn of the loop that moved anything, once
// the agent was drained, then settledAll once; changedAll: the server did
// something whose effects on values it does not follow (a request, a
// departure, any message but a hello, the read-only ones and mount writes),
// so every value is to be checked at the next settle; leaving: before a
// departing peer's slice or requests go. A hook that raises closes that
// peer's connection with the text as the reason.
class Mounts {
 public:
  virtual ~Mounts() = default;
  virtual void admitted(Peer&, KorvoSim::Chassis&) {}
  virtual void mount(Peer&, const Mount& m, KorvoSim::Chassis&);
  virtual void frame(Peer& p, std::span<const std::uint8_t> framed);
  virtual void changedAll() {}
  virtual void settled(Peer&, KorvoSim::Chassis&) {}
  virtual void settledAll(KorvoSim::Chassis&) {}
  virtual void leaving(Peer&, KorvoSim::Chassis&) {}
  // Whether a connection mounts the directory of that path text.
  virtual bool mounted(const std::string& /*pathText*/) const { return false; }
};

class Sessions;

class Server {
 public:
  // Loads the modules, builds the chassis and listens; raises
  // KorvoSim::ModuleLoadError, UsageError for an unknown group, or
  // std::runtime_error for a socket that cannot be had.
  Server(ServerOptions o, std::ostream& log);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void mountsIs(std::unique_ptr<Mounts> m) { mounts_ = std::move(m); }
  // Serves until stopFd is readable (it is not read here).
  void run(int stopFd);
  // One pass of the loop, waiting at most timeout; false when stopFd is readable.
  bool turn(int stopFd, std::chrono::milliseconds timeout);

  const std::string& socketPath() const noexcept { return path_; }
  const std::string& segmentPrefix() const noexcept { return prefix_; }
  KorvoSim::Chassis& chassis() noexcept { return *chassis_; }
  // The server's view, one line each: connections, slices, requests, configs.
  std::vector<std::string> statusLines();
  // A slice's config directory removed, with every request held on it, as a
  // card that leaves with its config; why it cannot be, or empty. Not while
  // a publisher holds the slice or a connection mounts that directory.
  std::string sliceConfigDel(const std::string& slice);
  // The system-wide view's rows after the interface `after` (empty: from the
  // first), at most limit of them, in interface order (tools/server/ViewIndex.h).
  std::vector<ViewRow> viewRows(const std::string& after, std::size_t limit = SIZE_MAX);

 private:
  void acceptAll();
  // Tells the mounts that the agent was drained.
  void settle();
  void admitConnection(Orv::Ptr<Log::Connection> c);
  void service(Peer& p);
  void frame(Peer& p, std::span<const std::uint8_t> framed);
  void serverMessage(Peer& p, Log::In& in);
  void hello(Peer& p, const Hello& h);
  void request(Peer& p, const Request& r);
  void sliceStatus(Peer& p, const SliceStatus& s);
  void sliceCounter(Peer& p, const SliceCounter& c);
  void arrive(Peer& p, const Hello& h);
  void sweep(Sablo::CounterSegment::Sweep which);
  void reply(Peer& p, ReplyCode code, const std::string& text);
  void refuse(Peer& p, const std::string& why);
  void depart(Peer& p);
  std::string who(const Peer& p) const;
  void say(const std::string& line);

  ServerOptions options_;
  std::ostream& log_;
  std::string path_;
  std::string prefix_;
  std::optional<gid_t> group_;
  std::unique_ptr<KorvoSim::Chassis> chassis_;
  Orv::Ptr<Log::Listener> listener_;
  std::unique_ptr<Mounts> mounts_;
  std::unique_ptr<Sessions> sessions_;  // configuration sessions (Sessions.h)
  std::vector<std::unique_ptr<Peer>> peers_;
  std::map<std::string, Peer*> publishers_;  // by slice
  std::map<std::string, Peer*> agents_;      // by requestor
  std::uint64_t nextNumber_ = 1;
  uid_t self_;
  ViewIndex viewIndex_;
};

}  // namespace KorvoServer
