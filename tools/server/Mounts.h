// The server's streaming mounts: a client names a directory (Protocol.h,
// "Mounts") and gets its full state, then every change, over the attribute
// log's record adapter (Orv/NboAttrLog/Record.h); through a read-write mount
// it writes what its role may, through the adapter's staged input.
//
//   KorvoServer::Server s(o, std::cout);   // installs StreamMounts over its chassis
//   // a reader:    mount all/status read-only  -> mount reply, state, mount synced, changes
//   // a publisher: mount slice/Linecard3/status read-write, then value messages
//
// Changes reach a mount two ways: the directories' keyed hooks (entries
// added, replaced, removed) as they happen, and values (a status's linkUp, a
// config's requestors) level-triggered: after every drain of the agent
// (settled) the values the peer was sent are compared with what they are
// now, and only what differs goes out again, so a value that flapped in
// between is sent as it is now, once. What is compared: the entities that
// mount writes touched (and the config of a request written), on every
// connection that streams them; after anything else but a hello
// (changedAll: a request message, a departure, ...) every entity streamed to
// every peer, and so at least every kFullCheckPeriod while anything moves,
// for changes made past the server's messages. A hello compares nothing: a
// slice's arrival makes entities and entries, which the hooks announce and
// which are sent whole (and with a publisher per card, comparing everything
// after each hello made a bring-up cost the square of its size). What a peer
// was sent is recorded as each value is written to it (the demultiplexer's
// valueWritten hook), so a comparison starts from exactly what the peer
// holds, even for a value that changed later in the turn that sent it.
//
// Every write is checked against the mount it reaches and the writer's role
// before any of it is applied: anything else raises ProtocolError, which
// closes that connection and changes nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tools/server/Server.h"

namespace KorvoServer {

// An entity's values that no hook announces, by attribute, in their text
// form; what a peer was sent holds none for a value not written to it yet.
using ValueTexts = std::vector<std::pair<Orv::AttributeId, std::optional<std::string>>>;

inline constexpr std::chrono::milliseconds kFullCheckPeriod{250};

class StreamMounts : public Mounts {
 public:
  // peers: the server's connections, whose requests count against kMaxRequests.
  StreamMounts(KorvoSim::Chassis& c, const std::vector<std::unique_ptr<Peer>>& peers)
      : chassis_(c), all_(peers) {}
  void mount(Peer& p, const Mount& m, KorvoSim::Chassis& c) override;
  void frame(Peer& p, std::span<const std::uint8_t> framed) override;
  void changedAll() override { all_changed_ = true; }
  void settled(Peer& p, KorvoSim::Chassis& c) override;
  void settledAll(KorvoSim::Chassis& c) override;
  void leaving(Peer& p, KorvoSim::Chassis& c) override;
  bool mounted(const std::string& pathText) const override;

  // The directory a path names in c, or null when c holds none there.
  static Orv::Ptr<Orv::Entity> directory(KorvoSim::Chassis& c, const MountPath& path);
  // Why role (named name) may not mount m (empty: it may).
  static std::string mountProblem(Role role, const std::string& name, const Mount& m);

 private:
  struct Mounted {
    MountPath path;
    std::string text;
    bool writable = false;
    Orv::Ptr<Orv::Entity> root;
    bool synced = false;
  };
  struct PeerMounts {
    std::vector<Mounted> mounts;
    // What the peer was last sent of each streamed entity's values, by entity id.
    std::unordered_map<std::uint64_t, ValueTexts> sent;
  };
  // What a checked write does beyond its message: a request it holds or lets go.
  struct Write {
    std::uint64_t entityId = 0;
    bool request = false, withdrawn = false;
    std::string intf, slice;
  };
  // The mount a write to entity id reaches; raises when none may take it.
  const Mounted& writableMount(const PeerMounts& pm, std::uint64_t id, const Peer& p) const;
  // Checks one framed message of p against its mounts and role (ProtocolError).
  Write checkWrite(Peer& p, const PeerMounts& pm, std::span<const std::uint8_t> framed);
  // Every value streamed to p compared (full), or those of the touched entities.
  void reconcile(Peer& p, PeerMounts& pm, bool full);
  void touch(const Orv::Ptr<Orv::Entity>& e);
  // Records in p's sent what sa just wrote of attribute id (text: a value's).
  void written(const Peer& p, Log::Sa& sa, Orv::AttributeId id, const std::string* text);
  // The ids of the keyed collections of values of e's type.
  const std::vector<Orv::AttributeId>& valueCollections(const Orv::Entity& e);

  KorvoSim::Chassis& chassis_;
  const std::vector<std::unique_ptr<Peer>>& all_;
  std::map<const Peer*, PeerMounts> peers_;
  std::unordered_map<std::type_index, std::vector<Orv::AttributeId>> valueCollections_;
  // Since the last settle: entities whose values a mount write changed, and
  // whether anything else happened.
  std::vector<Orv::Ptr<Orv::Entity>> touched_;
  bool all_changed_ = false;
  // This settle's choice, made at its first peer.
  bool settling_ = false, full_ = false;
  std::chrono::steady_clock::time_point lastFull_{};
};

}  // namespace KorvoServer
