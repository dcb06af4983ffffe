// korvo-session: the configuration-session process. It loads the copy
// module alone, connects to korvo-server as a session, holds the database's
// config slice directory as the server streams it (full state, then every
// change), and runs one configuration session at a time on it through the
// simulator's session host, so that it prints what korvo-sim prints for the
// same steps. A commit goes to the server as one staged transaction, applied
// whole or not at all (tools/server/SessionProtocol.h).
//
//   KorvoSession::SessionProcess s("/run/user/1000/korvo.sock", "cli", std::cout);
//   s.command("begin");
//   s.command("set Ethernet3/1 mtu 9214");
//   s.command("commit");        // prints the commit, or the server's refusal
//
// Commands (a leading "session" is taken too, as scenarios write them):
// begin, set INTF ATTR VALUE, add INTF, delete INTF, show [INTF], diff,
// commit, abort, database, audit, sync N. A line that is not one raises
// KorvoSim::ScenarioError; a lost server raises nothing: the next command
// connects again.
//
// The session's handler works on a copy of the streamed directory taken at
// begin (its intfConfigSliceDir): the commit's merge writes that copy, and
// the difference it made is what goes to the server. The streamed directory
// itself is only read.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tools/server/SessionProtocol.h"
#include "tools/sim/Report.h"
#include "tools/sim/Scenario.h"
#include "tools/sim/SessionHost.h"

namespace KorvoSession {

namespace Log = Orv::NboAttrLog;

// How long a command waits for the server, and for a server to come back.
inline constexpr std::chrono::milliseconds kReplyTimeout{30000};
inline constexpr std::chrono::milliseconds kReconnectTimeout{10000};

// The server went away (or never answered) while a command waited for it.
class ServerLost : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The slice of an interface as the server names it (it runs on the first supervisor).
Orv::String8 supervisorSliceName(const Pomix::IntfId& intf);

// What a commit changes in a config slice directory: the writes that take
// `before` to `after`, slice by slice and interface by interface (each
// interface's requests first, then its config, whole; a deleted config first,
// then its requests).
std::vector<KorvoServer::CommitWrite> commitWrites(const Orv::Dir& before, const Orv::Dir& after);
// A copy of a config slice directory: its slices, their configs' values and requests.
void copyInto(Orv::Dir& to, const Orv::Dir& from);

class SessionProcess {
 public:
  // The bytes exchanged with the server, while recorded.
  struct Traffic {
    std::vector<std::uint8_t> in, out;
  };
  // Connects; with traffic, records every byte received and sent into it.
  SessionProcess(std::string socket, std::string label, std::ostream& out,
                 Traffic* traffic = nullptr);
  ~SessionProcess();
  SessionProcess(const SessionProcess&) = delete;
  SessionProcess& operator=(const SessionProcess&) = delete;

  // Runs one line (blank lines and comments do nothing).
  void command(const std::string& line);
  bool connected() const;
  // Reads what the server sends for at most timeout (the streamed directory
  // follows the server); false when nothing came.
  bool follow(std::chrono::milliseconds timeout) { return receive(timeout); }
  // The server's config slice directory as streamed (null while not connected).
  const Orv::Ptr<Orv::Dir>& mirror() const noexcept { return mirror_; }
  void trafficIs(Traffic* t) noexcept { traffic_ = t; }

 private:
  struct Answer {
    Orv::AttributeId id = 0;
    KorvoServer::Reply reply;
    std::vector<std::string> lines;
    std::uint32_t version = 0;
  };
  void connect();
  void disconnect(const std::string& why);
  // Reads what the server sent; false when nothing came within timeout.
  bool receive(std::chrono::milliseconds timeout);
  void frame(std::span<const std::uint8_t> framed);
  Answer await();
  void send();
  std::vector<std::string> lines(void (*write)(Log::Out&));

  // Runs one command's words (the leading 'session' taken off).
  void step(const KorvoSim::Words& w);
  void begin();
  void commit();
  void show(const std::string& intf);
  void diff();

  std::string socket_, label_;
  std::ostream& out_;
  std::unique_ptr<KorvoSim::Printer> printer_;
  Orv::Ptr<Log::Connection> conn_;
  Orv::Ptr<Orv::Dir> mirror_;  // the server's config slice directory, as streamed
  // What the session's handler works on: the mirror's copy at begin, under
  // the name the server's directory has (its traces name it the same).
  Orv::Ptr<Orv::Dir> root_ = new Orv::Dir("sysdb");
  Orv::Ptr<Orv::Dir> copy_ = new Orv::Dir("configSlice");
  std::unique_ptr<KorvoSim::SessionHost> host_;
  std::deque<Answer> answers_;
  std::vector<std::uint8_t> bytes_;  // received towards the next frame
  Traffic* traffic_ = nullptr;
};

}  // namespace KorvoSession
