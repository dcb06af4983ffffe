/*
 * Streams database directories to connected peers and takes in the writes a peer's role allows.
 * mount() binds a directory to the connection, and written() then records, per peer and entity,
 * the text of each value that goes out. frame() has checkWrite() judge an incoming write, applies
 * it, drains the chassis and notes with touch() what may have changed. settled() compares a peer's
 * current texts with the recorded ones, sends the differences and reports finished mounts.
 * settledAll() must follow once the peers are done, as it clears the touched list they share.
 */
#include "tools/server/Mounts.h"

#include <algorithm>
#include <optional>
#include <typeinfo>

#include "Interface/Interface.h"
#include "Orv/GenericIf.h"
#include "Orv/Type.h"
#include "Pomix/IntfId.h"
#include "tools/chassis/Modules.h"

namespace KorvoServer {

namespace {

// The entries of a keyed collection of values, as "key=value" lines in the
// order the reflective adapter iterates them.
std::string collectionText(Orv::GenericIf& g, Orv::AttributeId id) {
  std::string s;
  Orv::GenericIf::IterState* it = g.attributeIteratorConst(id);
  for (; g.attributeIterator_nonNull(it); g.attributeIterator_iterInc(it)) {
    const Orv::Ptr<Orv::GenericIf> v = g.attributeIterator_iterObj(it, true);
    s += g.attributeIterator_iterKey(it)->strRep().stringValue() + "=" +
         (v ? v->strRep().stringValue() : std::string()) + "\n";
  }
  g.attributeIterator_iterDel(it);
  return s;
}

bool valueCollection(const Orv::OrvAttr& a) {
  return a.keyType() && a.valueType() && !a.valueType()->isEntity();
}

// What the peer is sent of e that no hook announces: each value attribute's
// text, then each keyed collection of values (a config's requestors) as its
// entries' texts.
ValueTexts valueTexts(const Orv::Entity& e) {
  // The order matters: value attributes first, then collections in attrDir order. written() lays
  // out its placeholders the same way, and reconcile() compares the two lists index by index.
  ValueTexts out;
  for (const Orv::ValueAttr& v : e.orvValueAttrs()) out.emplace_back(v.id, v.text(e));
  const Orv::Ptr<Orv::OrvType> t = Orv::OrvType::type(e.orvTypeName());
  if (!t) return out;
  Orv::Ptr<Orv::GenericIf> g;
  for (const Orv::Ptr<Orv::OrvAttr>& a : t->attrDir()) {
    if (!valueCollection(*a)) continue;
    if (!g) g = Orv::OrvType::genericIf(Orv::Ptr<const Orv::PtrInterface>(&e), true);
    if (!g) break;
    out.emplace_back(a->id(), collectionText(*g, a->id()));
  }
  return out;
}

// The interface and requestor of a request key "(Ethernet3/1, Cli)", or false.
bool requestKey(std::string_view key, std::string& intf, std::string& requestor) {
  // In the 18 bytes of "(Ethernet3/1, Cli)" the comma is at 12, so the interface is the 11 bytes
  // from 1 and the name the 3 bytes from 14. The split is at the first ", ", so a name may hold
  // another one. "(a, )" passes with an empty name, which checkWrite() then compares with the
  // peer's.
  if (key.size() < 5 || key.front() != '(' || key.back() != ')') return false;
  const std::size_t comma = key.find(", ");
  if (comma == std::string_view::npos) return false;
  intf = std::string(key.substr(1, comma - 1));
  requestor = std::string(key.substr(comma + 2, key.size() - comma - 3));
  return !intf.empty();
}

// Makes text from a peer fit for an error message: the first 80 bytes, with anything outside
// printable ASCII shown as '?'.
std::string printable(std::string_view s) {
  std::string out;
  for (const char c : s.substr(0, 80)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  return out + (s.size() > 80 ? "..." : "");
}

}  // namespace

Orv::Ptr<Orv::Entity> StreamMounts::directory(KorvoSim::Chassis& c, const MountPath& path) {
  if (path.slice.empty()) {
    switch (path.dir) {
      case MountDir::status:
        return c.allEthPhyIntfStatusDir;
      case MountDir::config:
        return c.allEthPhyIntfConfigDir;
      case MountDir::counters:
        return c.counterPtrDir;
    }
    return nullptr;
  }
  switch (path.dir) {
    case MountDir::status:
      return c.statusDir(path.slice);
    case MountDir::config:
      return c.configDir(path.slice);
    case MountDir::counters:
      return c.counterDir(path.slice);
  }
  return nullptr;
}

// Returns an empty string when the mount is allowed, otherwise the reason. The test on writable
// system-wide mounts comes before the roles, so no role can get one.
std::string StreamMounts::mountProblem(Role role, const std::string& name, const Mount& m) {
  const std::string path = mountPathText(m.path);
  const bool systemWide = m.path.slice.empty();
  if (systemWide && m.writable)
    return "nobody writes the system-wide directory " + path + " (only the server's agent)";
  switch (role) {
    case Role::reader:
      if (!systemWide) return "a reader mounts only the system-wide directories, not " + path;
      return {};
    case Role::slicePublisher:
      if (systemWide || m.path.slice != name)
        return "slice publisher " + name + " mounts only its own slice's directories, not " + path;
      if (m.writable && m.path.dir == MountDir::config)
        return "slice publisher " + name + " mounts its config read-only (the server hands it " +
               "its config)";
      return {};
    case Role::requestAgent:
      if (!systemWide && m.path.dir != MountDir::config)
        return "a request agent mounts only the system-wide directories and slices' configs, "
               "not " +
               path;
      return {};
    case Role::control:
      return "a control connection mounts nothing, not " + path;
    case Role::session:
      return "a session copies the database at its begin and mounts nothing, not " + path;
    case Role::none:
      break;
  }
  return "a connection that said no hello mounts nothing";
}

void StreamMounts::mount(Peer& p, const Mount& m, KorvoSim::Chassis& c) {
  // A mount the role does not allow raises; the cases below, which a permitted peer can run into,
  // get a refused reply instead.
  const std::string problem = mountProblem(p.role, p.name, m);
  if (!problem.empty()) throw ProtocolError(problem);
  const std::string path = mountPathText(m.path);
  PeerMounts& pm = peers_[&p];
  Log::Out& out = *p.conn->out();
  for (const Mounted& x : pm.mounts)
    if (x.path == m.path)
      return writeReply(out, {ReplyCode::refused, path + " is mounted already"});
  const Orv::Ptr<Orv::Entity> root = directory(c, m.path);
  if (!root) return writeReply(out, {ReplyCode::refused, "the server holds no " + path + " (yet)"});
  if (Log::adapterOf(root.get(), &out))
    return writeReply(out, {ReplyCode::refused, path + " streams on this connection already"});
  // Listed as not yet synced; settled() reports the mount and sets the flag once its state is out.
  pm.mounts.push_back({m.path, path, m.writable, root, false});
  // From here on, every value written to the peer is recorded as it goes out.
  p.conn->demux()->valueWrittenIs(
      [this, &p](Log::Sa& sa, Orv::AttributeId id, const std::string* text) {
        // The hook has to be in place before adapterIs below, which may write values at once;
        // those would otherwise be missing from the records and be sent again by reconcile().
        written(p, sa, id, text);
      });
  // Bound and announced now; what does not fit the output follows as flow-outs.
  const auto sa =
      Log::adapterIs<Log::RecordSa>(root.get(), Log::kNotificationMask, 0, &out, nullptr);
  writeMountReply(out, {path, sa->entityId()});
}

const StreamMounts::Mounted& StreamMounts::writableMount(const PeerMounts& pm, std::uint64_t id,
                                                         const Peer& p) const {
  const Orv::Ptr<Log::Sa> sa = p.conn->demux()->adapter(id);
  if (!sa || (sa->state() & Log::Sa::stateFromPeer))
    throw ProtocolError("a write to unknown entity id " + std::to_string(id) +
                        ", which is nothing the connection mounted");
  // The mount whose directory holds the entity (entries are parented by
  // the directory that made them, a counter by its interface's directory).
  Orv::Entity* e = sa->notifier();
  // Looks at the entity itself and up to three parents: a mounted directory matches at depth 0,
  // its entry at 1, a counter under its interface's directory at 2.
  int depth = 0;
  for (const Orv::Entity* x = e; x && depth < 4; x = x->parent(), ++depth)
    for (const Mounted& m : pm.mounts)
      if (m.writable && m.root.get() == x) return m;
  // Everything streamed here came through a mount: it was a read-only one.
  throw ProtocolError("a write to " + printable(e->name().stringValue()) + " (entity " +
                      std::to_string(id) + "), which the connection mounted read-only");
}

// Decides on a write without applying it: the frame is read through a separate Log::In, so the
// connection's input and the database are untouched if this raises. The result tells frame() which
// entity is written and, for a request, its interface, its slice and whether it is withdrawn.
StreamMounts::Write StreamMounts::checkWrite(Peer& p, const PeerMounts& pm,
                                             std::span<const std::uint8_t> framed) {
  Log::In probe;
  // The probe takes the frame without its first 4 bytes, while frame() feeds the connection the
  // whole of it; framed must hold at least those 4.
  probe.frameIs(framed.subspan(4));
  const Log::MsgHeader h = probe.header();
  Write w;
  w.entityId = h.entityId;
  if (h.entityId == Log::kRuntimeEntityId)
    throw ProtocolError("a runtime message (attribute " + std::to_string(h.attrId) +
                        "): a client announces no entities");
  const Mounted& m = writableMount(pm, h.entityId, p);
  const Orv::Ptr<Log::Sa> sa = p.conn->demux()->adapter(h.entityId);
  Orv::Entity* e = sa->notifier();
  if (m.path.dir != MountDir::config) {
    // A publisher's statuses and counters: their values only; which entries
    // the card has follows from its hello.
    const auto values = e->orvValueAttrs();
    const bool value = e != m.root.get() && h.flag == Log::flagData &&
                       std::any_of(values.begin(), values.end(),
                                   [&](const Orv::ValueAttr& v) { return v.id == h.attrId; });
    if (!value)
      throw ProtocolError("a write of attribute " + std::to_string(h.attrId) + " of " +
                          e->name().stringValue() + " through " + m.text +
                          ", which takes only the values of the slice's entries");
    return w;
  }
  // A slice's config: requests under the writer's own name only.
  constexpr Orv::AttributeId kRequests = Interface::EthPhyIntfConfigDir::intfConfigRequestAttrId;
  const bool set = h.attrId == kRequests && h.flag == Log::flagData;
  const bool removed = h.attrId == Log::removalId(kRequests) && h.flag == Log::flagRemoval;
  if (e != m.root.get() || !(set || removed))
    throw ProtocolError("a write of attribute " + std::to_string(h.attrId) + " of " +
                        e->name().stringValue() + " through " + m.text +
                        ", which takes only intfConfigRequest entries");
  if (probe.peekToken() != Log::tokenBegin)
    throw ProtocolError("a request write through " + m.text + " without its key");
  probe.token(Log::tokenBegin);
  // The key must follow the opening token as a string. A message without one addresses the whole
  // collection, other agents' requests included.
  if (probe.peekToken() != Log::tokenString)
    throw ProtocolError("a write of every request of " + m.text +
                        " at once (a request agent writes only its own)");
  const std::string_view key = probe.nextStringView();
  std::string intf, requestor;
  if (!requestKey(key, intf, requestor))
    throw ProtocolError("a request key '" + printable(key) + "' that is not (INTERFACE, NAME)");
  // Tested before the name comparison, so a peer that calls itself Korvo is refused too.
  if (requestor == "Korvo")
    throw ProtocolError("a request under Korvo, the database's own requestor name");
  if (requestor != p.name)
    throw ProtocolError("a request under " + printable(requestor) + ", not its own name " + p.name);
  Pomix::IntfId id;
  try {
    id = Pomix::IntfId(intf);
  } catch (const std::exception&) {
    throw ProtocolError("a request key '" + printable(key) + "' whose interface is no id");
  }
  // The id's own text is kept rather than the key's; p.requests is keyed by it.
  w.intf = id.stringValue().stringValue();
  w.slice = KorvoSim::sliceNameOf(id).stringValue();
  if (w.slice != m.path.slice)
    throw ProtocolError("a request for " + w.intf + " of slice " + w.slice + " in " + m.text);
  // The limits apply to a new interface alone: an agent that already holds kMaxRequestsPerAgent
  // requests can still replace or withdraw any of them.
  if (set && !p.requests.contains(w.intf)) {
    if (p.requests.size() >= kMaxRequestsPerAgent)
      throw ProtocolError("a request past the " + std::to_string(kMaxRequestsPerAgent) +
                          " one agent holds");
    std::size_t total = 0;
    for (const auto& q : all_) total += q->requests.size();
    if (total >= kMaxRequests)
      throw ProtocolError("a request past the " + std::to_string(kMaxRequests) +
                          " the server holds");
  }
  w.request = true;
  w.withdrawn = removed;
  return w;
}

void StreamMounts::frame(Peer& p, std::span<const std::uint8_t> framed) {
  PeerMounts& pm = peers_[&p];
  const Write w = checkWrite(p, pm, framed);
  Log::In& in = *p.conn->in();
  in.feed(framed);
  // Staged whole and refused whole: a frame that raises here changed nothing.
  while (in.nextFrame()) p.conn->demux()->handleFrame();
  // Recorded after handleFrame has returned, so a frame that raises there leaves p.requests as it
  // was. Setting the same interface again overwrites its entry.
  if (w.request) {
    if (w.withdrawn)
      p.requests.erase(w.intf);
    else
      p.requests[w.intf] = w.slice;
  }
  // What the peer wrote it holds already: not sent back to it.
  const Orv::Ptr<Orv::Entity> e = p.conn->demux()->entity(w.entityId);
  if (e) {
    // Taken before the drain: if the drain changes one of these values, its text differs from this
    // record and reconcile() sends it to the writer.
    pm.sent[w.entityId] = valueTexts(*e);
    touch(e);
  }
  chassis_.drain();
  // A request changes its config's requestors (the config's entry, when it
  // comes or goes, the directories' hooks tell).
  if (w.request)
    if (const auto configs = chassis_.configDir(w.slice))
      touch(configs->intfConfig(Pomix::IntfId(w.intf)));
}

void StreamMounts::touch(const Orv::Ptr<Orv::Entity>& e) {
  if (!e || all_changed_) return;
  // Past this many, comparing everything costs no more.
  if (touched_.size() >= 4096) {
    all_changed_ = true;
    touched_.clear();
    return;
  }
  // An entity may be listed twice: the first pass in reconcile() updates the record, so the second
  // finds no difference.
  touched_.push_back(e);
}

const std::vector<Orv::AttributeId>& StreamMounts::valueCollections(const Orv::Entity& e) {
  // The ids are worked out once per C++ class of entity and kept; a class whose type is not found
  // keeps an empty list.
  const auto [it, made] = valueCollections_.try_emplace(std::type_index(typeid(e)));
  if (made)
    if (const Orv::Ptr<Orv::OrvType> t = Orv::OrvType::type(e.orvTypeName()))
      for (const Orv::Ptr<Orv::OrvAttr>& a : t->attrDir())
        if (valueCollection(*a)) it->second.push_back(a->id());
  return it->second;
}

void StreamMounts::written(const Peer& p, Log::Sa& sa, Orv::AttributeId id,
                           const std::string* text) {
  const auto found = peers_.find(&p);
  const Orv::Entity* e = sa.notifier();
  if (found == peers_.end() || !e || (sa.state() & Log::Sa::stateFromPeer)) return;
  ValueTexts& sent = found->second.sent[sa.entityId()];
  // An entity's first value out: the others are not the peer's yet.
  if (sent.empty()) {
    // A nullopt differs from any text, even an empty one, so reconcile() sends a value that has
    // not gone out yet.
    for (const Orv::ValueAttr& v : e->orvValueAttrs()) sent.emplace_back(v.id, std::nullopt);
    for (const Orv::AttributeId c : valueCollections(*e)) sent.emplace_back(c, std::nullopt);
  }
  for (auto& [attr, was] : sent) {
    if (attr != id) continue;
    if (text) {
      was = *text;
    } else if (const auto g = Orv::OrvType::genericIf(Orv::Ptr<const Orv::PtrInterface>(e), true)) {
      was = collectionText(*g, id);
    }
    return;
  }
}

void StreamMounts::reconcile(Peer& p, PeerMounts& pm, bool full) {
  Log::Demux& d = *p.conn->demux();
  if (!full) {
    // Touched entities this peer has no adapter for are passed over, so one list serves peers with
    // different mounts.
    for (const Orv::Ptr<Orv::Entity>& e : touched_) {
      const Orv::Ptr<Log::Sa> sa = d.adapterOf(e.get());
      if (!sa || (sa->state() & Log::Sa::stateFromPeer)) continue;
      ValueTexts texts = valueTexts(*e);
      ValueTexts& before = pm.sent[sa->entityId()];
      // doNotification may call written(), which changes the very record compared here; the
      // assignment after the loop leaves it equal to texts.
      for (std::size_t i = 0; i < texts.size(); ++i)
        if (i >= before.size() || before[i] != texts[i]) sa->doNotification(texts[i].first);
      before = std::move(texts);
    }
    return;
  }
  // Built afresh and put in place at the end, so records of entities the connection no longer
  // holds fall away.
  std::unordered_map<std::uint64_t, ValueTexts> now;
  now.reserve(pm.sent.size());
  for (const Orv::Ptr<Orv::Entity>& e : d.entities()) {
    const Orv::Ptr<Log::Sa> sa = d.adapterOf(e.get());
    if (!sa || (sa->state() & Log::Sa::stateFromPeer)) continue;
    ValueTexts texts = valueTexts(*e);
    const auto before = pm.sent.find(sa->entityId());
    // An entity none of whose values went out yet: they go, as they are now.
    if (before == pm.sent.end())
      for (const auto& [id, text] : texts) sa->doNotification(id);
    else if (before->second != texts)
      for (std::size_t i = 0; i < texts.size(); ++i)
        if (i >= before->second.size() || before->second[i] != texts[i])
          sa->doNotification(texts[i].first);
    now.emplace(sa->entityId(), std::move(texts));
  }
  pm.sent = std::move(now);
}

void StreamMounts::settled(Peer& p, KorvoSim::Chassis&) {
  const auto found = peers_.find(&p);
  if (found == peers_.end() || p.conn->closed()) return;
  PeerMounts& pm = found->second;
  // The first peer of a round decides between a full and a partial check, and the later ones
  // follow it until settledAll() ends the round. Even with few touches a full check comes once
  // kFullCheckPeriod has passed, and picks up changes nobody passed to touch().
  if (!settling_) {
    settling_ = true;
    const auto now = std::chrono::steady_clock::now();
    full_ = all_changed_ || now - lastFull_ >= kFullCheckPeriod;
    if (full_) lastFull_ = now;
  }
  reconcile(p, pm, full_);
  Log::Demux& d = *p.conn->demux();
  // A mount is synced once nothing of its full state waits for room.
  if (d.runFlowOuts())
    for (Mounted& m : pm.mounts)
      if (!m.synced) {
        writeMountSynced(*p.conn->out(), m.text);
        m.synced = true;
      }
  p.conn->flush();
}

void StreamMounts::settledAll(KorvoSim::Chassis&) {
  // Must not run between two peers' settled() calls of one round: the later peer would miss the
  // touched entities.
  touched_.clear();
  all_changed_ = settling_ = false;
}

void StreamMounts::leaving(Peer& p, KorvoSim::Chassis&) {
  // A peer without an entry has nothing to undo, so a second call does nothing.
  if (!peers_.erase(&p)) return;
  // The hook holds a reference to the peer and a pointer to this object, so it is removed as the
  // peer leaves.
  p.conn->demux()->valueWrittenIs(nullptr);
  p.conn->demux()->clear();
}

// True as soon as one peer has the directory mounted, synced or not.
bool StreamMounts::mounted(const std::string& pathText) const {
  for (const auto& [peer, pm] : peers_)
    for (const Mounted& m : pm.mounts)
      if (m.text == pathText) return true;
  return false;
}

}  // namespace KorvoServer
