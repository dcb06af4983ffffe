// The server's side of configuration sessions: each session process
// (role session) gets the database's config slice directory streamed (full
// state, then every change) and commits through a staged transaction that
// is applied whole or not at all (tools/server/SessionProtocol.h).
//
//   KorvoServer::Sessions sessions(chassis);
//   sessions.admitted(peer);            // after the hello: streaming starts
//   sessions.message(peer, in);         // a session message, its header read
//   sessions.leaving(peer);             // a staged commit of the peer is dropped
//
// The rule between sessions: the first commit wins. A commit names, for each
// slice it writes, the config slice directory's version its session was
// copied at and a digest of that copy; it is refused whole, naming the
// slices, when one of them was written by a commit applied after that version
// or no longer holds what the copy held. A commit's writes are staged across
// frames within a budget (kMaxCommitWrites, kMaxCommitBytes) and all checked
// (slice names, interfaces of their slice, attribute names and value texts,
// the requestor "Cli" only) before the first is applied.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/server/Server.h"
#include "tools/server/SessionProtocol.h"

namespace KorvoServer {

class Sessions {
 public:
  explicit Sessions(KorvoSim::Chassis& chassis) : chassis_(chassis) {}
  Sessions(const Sessions&) = delete;
  Sessions& operator=(const Sessions&) = delete;

  // Starts streaming the config slice directory to the peer.
  void admitted(Peer& p);
  // One of the session messages (0x4b10..0x4b1f) of a session peer; raises
  // ProtocolError for one that breaks the protocol (the connection closes).
  void message(Peer& p, Log::In& in);
  // The peer goes: whatever it staged goes with it.
  void leaving(Peer& p);
  // Once a turn of the server's loop: sends the replies that wait for the
  // changes streamed before them to be out.
  void turn();

  // The config slice directory as lines (version, then each slice's sliceLines).
  std::vector<std::string> databaseLines() const;

 private:
  struct Staged {
    CommitOpen open;
    std::vector<CommitWrite> writes;
    std::size_t bytes = 0;
    std::string refused;  // set: the rest of this commit is answered refused
  };
  // Sends a reply once the peer's stream has caught up (at once when it has).
  void later(Peer& p, std::function<void(Log::Out&)> send);
  void answer(Peer& p, ReplyCode code, const std::string& text);
  void commitOpen(Peer& p, const CommitOpen& c);
  void commitWrites(Peer& p, std::vector<CommitWrite> w);
  void commitClose(Peer& p);
  // Why the staged commit cannot be applied (empty: it can).
  std::string problem(const Staged& s) const;
  // Applies a checked commit; returns what it did, in one line.
  std::string apply(const Staged& s);

  KorvoSim::Chassis& chassis_;
  std::map<std::uint64_t, Staged> staged_;  // by peer number
  std::map<std::uint64_t, Peer*> peers_;    // the session peers, by number
  std::map<std::uint64_t, std::vector<std::function<void(Log::Out&)>>> pending_;
  // For each slice, the config slice directory's version after the last
  // commit that wrote it.
  std::map<std::string, std::uint32_t> written_;
};

}  // namespace KorvoServer
