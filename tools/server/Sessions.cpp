/*
 * Runs the server's half of configuration sessions. message reads one request and hands it to a
 * handler; replies go through later and turn, which hold them back until the peer's config stream
 * has drained. A commit builds up in staged_ over open, writes and close: each write is checked on
 * arrival, while its slices are compared with the database at close, just before apply changes it.
 * written_ keeps the version that last wrote each slice and outlives the peers, so a commit based
 * on an older copy is refused.
 */
#include "tools/server/Sessions.h"

#include <algorithm>
#include <set>

#include "Interface/AttrLog.h"
#include "Orv/NboAttrLog/Record.h"
#include "tools/chassis/Audit.h"
#include "tools/chassis/Modules.h"

namespace KorvoServer {

namespace {

// The only requestor a session's merge writes.
constexpr const char* kSessionRequestor = "Cli";

std::string listed(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// Counts text alone, without the 5 bytes per item that writeBytes adds, because the sum is held
// against kMaxCommitBytes and not a frame size. A 4-byte slice, a 9-byte interface and one
// attribute of 5 and 3 bytes give 21.
std::size_t textBytes(const CommitWrite& w) {
  std::size_t b = w.slice.size() + w.intf.size() + w.requestor.size();
  for (const auto& [n, v] : w.attrs) b += n.size() + v.size();
  return b;
}

// Why one write cannot be part of a commit that named `slices` (empty: it can).
std::string writeProblem(const CommitWrite& w, const CommitOpen& open) {
  // Only a named slice has a digest for problem to compare, so a write outside the list would
  // escape the conflict check.
  const bool named = std::any_of(open.digests.begin(), open.digests.end(),
                                 [&](const auto& d) { return d.first == w.slice; });
  if (!named) return "a write to slice " + w.slice + ", which the commit did not name";
  const std::string owner = KorvoSim::sliceNameOf(Pomix::IntfId(w.intf)).stringValue();
  if (owner != w.slice)
    return "a write of " + w.intf + " to slice " + w.slice + " (it is an interface of slice " +
           owner + ")";
  if ((w.kind == WriteKind::requestIs || w.kind == WriteKind::requestDel) &&
      w.requestor != kSessionRequestor)
    return "a request of " + w.intf + " under " + w.requestor + " (a session writes " +
           kSessionRequestor + " requests only)";
  if (w.kind == WriteKind::configIs) {
    std::set<std::string> seen;
    for (const auto& [name, value] : w.attrs) {
      // apply uses the result of valueAttrNamed without testing it, so an unknown name must be
      // stopped here.
      const Orv::ValueAttr* a = Interface::EthPhyIntfConfig::valueAttrNamed(name);
      if (!a) return "'" + name + "' is no attribute of an interface config";
      if (!seen.insert(name).second) return "the attribute " + name + " twice in one write";
      if (!a->textValid(value))
        return "the value '" + value + "' of " + name + " of " + w.intf + " is not one of its type";
    }
  }
  return {};
}

}  // namespace

// peers_ keeps a plain pointer, so leaving must be called before the Peer is destroyed: turn and
// apply go through every entry.
void Sessions::admitted(Peer& p) {
  peers_[p.number] = &p;
  Interface::orvInitAttrLog();
  Log::adapterIs<Log::RecordSa>(chassis_.configSliceDir.get(), Log::kNotificationMask, 0,
                                p.conn->out(), nullptr);
}

void Sessions::leaving(Peer& p) {
  peers_.erase(p.number);
  staged_.erase(p.number);
  pending_.erase(p.number);
}

void Sessions::turn() {
  // A stream cut short by a full output waits in flow-outs; once the output
  // has drained, nothing polls for room, so they are run here.
  for (const auto& [number, p] : peers_)
    if (!p->conn->closed() && p->conn->demux()->flowOutQueued() > 0) {
      try {
        p->conn->demux()->runFlowOuts();
      } catch (const std::exception& e) {
        p->conn->close(std::string("the config stream could not be sent: ") + e.what());
      }
      p->conn->flush();
    }
  for (auto it = pending_.begin(); it != pending_.end();) {
    const auto peer = peers_.find(it->first);
    if (peer == peers_.end()) {
      it = pending_.erase(it);
      continue;
    }
    Peer& p = *peer->second;
    // Only once the changes before it are out: the session's copy is then
    // as the reply says.
    if (p.conn->closed() || p.conn->demux()->flowOutQueued() > 0) {
      // The entry stays for a later turn; that of a closed connection stays until the peer has
      // left.
      ++it;
      continue;
    }
    // A peer whose output has no room for its replies stopped reading: it
    // alone goes.
    try {
      for (const auto& send : it->second) send(*p.conn->out());
      p.conn->flush();
    } catch (const std::exception& e) {
      p.conn->close(std::string("a reply could not be sent: ") + e.what());
    }
    it = pending_.erase(it);
  }
}

// Queues first and then runs a turn, so a reply with nothing ahead of it goes out at once and the
// others keep their order. Since send may run in a later turn, it must own what it writes and not
// refer to the caller's locals.
void Sessions::later(Peer& p, std::function<void(Log::Out&)> send) {
  pending_[p.number].push_back(std::move(send));
  turn();
}

void Sessions::message(Peer& p, Log::In& in) {
  const Orv::AttributeId id = in.currentHeader().attrId;
  switch (id) {
    case kSessionBeginAttrId: {
      readSessionBegin(in);
      chassis_.drain();
      const std::uint32_t version = chassis_.configSliceDir->version();
      // Captured by value: the reply carries the version read at this moment, even if the
      // directory moves on while it waits.
      return later(p, [version](Log::Out& out) { writeSessionBegan(out, version); });
    }
    case kCommitOpenAttrId:
      return commitOpen(p, readCommitOpen(in));
    case kCommitWritesAttrId:
      return commitWrites(p, readCommitWrites(in));
    case kCommitCloseAttrId:
      readCommitClose(in);
      return commitClose(p);
    case kDatabaseAttrId: {
      readDatabaseRequest(in);
      chassis_.drain();
      auto lines = databaseLines();
      return later(p, [lines](Log::Out& out) { writeStatusReply(out, lines); });
    }
    case kAuditAttrId: {
      readAuditRequest(in);
      chassis_.drain();
      std::vector<std::string> lines;
      for (const KorvoSim::Discrepancy& d : KorvoSim::audit(chassis_)) lines.push_back(d.text());
      if (lines.empty()) lines.push_back("audit: holds");
      return later(p, [lines](Log::Out& out) { writeStatusReply(out, lines); });
    }
    default:
      throw ProtocolError("a session message only the server sends");
  }
}

void Sessions::answer(Peer& p, ReplyCode code, const std::string& text) {
  later(p, [code, text](Log::Out& out) { writeReply(out, {code, text}); });
}

void Sessions::commitOpen(Peer& p, const CommitOpen& c) {
  // One staged commit per peer. A refused one keeps its place until its commit close, so a client
  // must send that before it opens another.
  if (staged_.count(p.number)) throw ProtocolError("a commit open while a commit is staged");
  staged_[p.number].open = c;
  answer(p, ReplyCode::accepted, "commit of " + std::to_string(c.writes) + " writes staged");
}

void Sessions::commitWrites(Peer& p, std::vector<CommitWrite> writes) {
  const auto it = staged_.find(p.number);
  if (it == staged_.end()) throw ProtocolError("commit writes without a commit open");
  Staged& s = it->second;
  // With 3 writes announced and 2 staged, a frame of 2 more is refused as a whole, since 4 > 3.
  if (s.refused.empty() && s.writes.size() + writes.size() > s.open.writes)
    s.refused =
        "the commit sent more writes than the " + std::to_string(s.open.writes) + " it announced";
  for (const CommitWrite& w : writes) {
    if (!s.refused.empty()) break;
    s.bytes += textBytes(w);
    if (s.bytes > kMaxCommitBytes)
      s.refused = "the commit's writes hold more than " + std::to_string(kMaxCommitBytes) +
                  " bytes of text (the server's budget of a commit)";
    else
      s.refused = writeProblem(w, s.open);
  }
  if (!s.refused.empty()) {
    // The writes are released, but the entry and its reason stay, so that later frames and the
    // close are answered refused instead of raising a protocol error.
    s.writes.clear();
    return answer(p, ReplyCode::refused, "commit refused: " + s.refused);
  }
  for (CommitWrite& w : writes) s.writes.push_back(std::move(w));
  answer(p, ReplyCode::accepted, std::to_string(s.writes.size()) + " writes staged");
}

void Sessions::commitClose(Peer& p) {
  const auto it = staged_.find(p.number);
  if (it == staged_.end()) throw ProtocolError("a commit close without a commit open");
  // Taken out of staged_ before any verdict, so the peer can open a new commit whether this one is
  // applied or refused.
  const Staged s = std::move(it->second);
  staged_.erase(it);
  std::string why = s.refused;
  // A surplus was already refused on arrival, so a mismatch here means that too few writes came.
  if (why.empty() && s.writes.size() != s.open.writes)
    why = "the commit closed after " + std::to_string(s.writes.size()) + " of the " +
          std::to_string(s.open.writes) + " writes it announced";
  chassis_.drain();
  if (why.empty()) why = problem(s);
  if (!why.empty()) return answer(p, ReplyCode::refused, "commit refused: " + why);
  // apply runs before answer is entered, so its changes are ahead of the reply, which later holds
  // until they are out. It directly follows problem, so no other commit comes between check and
  // change.
  answer(p, ReplyCode::accepted, apply(s));
}

std::string Sessions::problem(const Staged& s) const {
  std::vector<std::string> changed;
  for (const auto& [slice, digest] : s.open.digests) {
    const auto w = written_.find(slice);
    const auto dir = chassis_.configDir(slice);
    // A slice without a directory stands as 0, so a commit that creates one must have sent 0 as
    // its digest.
    const std::uint64_t now = dir ? sliceDigest(*dir) : 0;
    // Each test sees what the other misses. The version catches a later commit even if the content
    // has since returned to what it was: for a copy made at 7, a slice written at 9 is refused and
    // one written at 7 passes. The digest catches changes that no commit made.
    if ((w != written_.end() && w->second > s.open.version) || now != digest)
      changed.push_back(slice);
  }
  if (changed.empty()) return {};
  return std::string(changed.size() == 1 ? "slice " : "slices ") + listed(changed) +
         " changed in the database since this session began (another commit, or the slice's "
         "own requests); nothing was applied: begin again";
}

std::string Sessions::apply(const Staged& s) {
  std::vector<Orv::Ptr<Interface::EthPhyIntfConfig>> valued;
  std::set<std::string> slices;
  for (const CommitWrite& w : s.writes) {
    const Pomix::IntfId intf(w.intf);
    Orv::Ptr<Interface::EthPhyIntfConfigDir> dir = chassis_.configDir(w.slice);
    if (!dir) {
      // Deletions in a slice that does not exist have nothing to do; only a set creates the
      // directory. A skipped write does not put its slice in slices, though the final text still
      // counts it.
      if (w.kind != WriteKind::configIs && w.kind != WriteKind::requestIs) continue;
      dir = new Interface::EthPhyIntfConfigDir(w.slice);
      chassis_.configSliceDir->entityPtrIs(w.slice, dir);
    }
    slices.insert(w.slice);
    switch (w.kind) {
      case WriteKind::configDel:
        dir->intfConfigDel(intf);
        break;
      case WriteKind::configIs: {
        Orv::Ptr<Interface::EthPhyIntfConfig> c = dir->intfConfig(intf);
        const bool fresh = !c;
        if (fresh) c = new Interface::EthPhyIntfConfig(intf);
        for (const auto& [name, value] : w.attrs)
          Interface::EthPhyIntfConfig::valueAttrNamed(name)->textIs(*c, value);
        // A new config enters with its values, so that it streams whole.
        if (fresh)
          dir->intfConfigIs(c);
        else
          valued.push_back(c);
        break;
      }
      case WriteKind::requestIs:
        dir->intfConfigRequestIs({intf, w.requestor}, w.value);
        break;
      case WriteKind::requestDel:
        dir->intfConfigRequestDel({intf, w.requestor});
        break;
    }
  }
  // The version the merge gave the session's copy, as a merge into the
  // directory itself would have (or past what the directory holds now).
  const std::uint32_t version = std::max(s.open.merged, chassis_.configSliceDir->version() + 1);
  // With a merged version of 12 and the directory at 9 this is max(12, 10) = 12; with merged 8 it
  // is 10. Being above the directory's previous version, it makes problem refuse commits to these
  // slices from copies made earlier.
  chassis_.configSliceDir->versionIs(version);
  for (const std::string& slice : slices) written_[slice] = version;
  chassis_.drain();
  // Values announce no change of their own: every session's copy is told.
  for (const auto& [number, peer] : peers_) {
    // Every attribute of each config in valued is announced, not just those written, and the
    // committing session is served like the others. A peer with no adapter for a config is passed
    // over.
    try {
      for (const auto& c : valued)
        if (const Orv::Ptr<Log::Sa> sa = peer->conn->demux()->adapterOf(c.get()))
          for (const Orv::ValueAttr& v : c->orvValueAttrs()) sa->doNotification(v.id);
    } catch (const std::exception& e) {
      // That session's copy cannot follow: it goes, the commit stands.
      peer->conn->close(std::string("a change could not be sent: ") + e.what());
    }
  }
  std::vector<std::string> names(slices.begin(), slices.end());
  return "commit applied: " + std::to_string(s.writes.size()) + " writes" +
         (names.empty() ? std::string() : " in " + listed(names));
}

std::vector<std::string> Sessions::databaseLines() const {
  std::vector<std::string> out{"version " + std::to_string(chassis_.configSliceDir->version())};
  std::vector<std::string> names;
  for (auto it = chassis_.configSliceDir->entityPtrs().begin(); it; ++it)
    names.push_back(it.key().stringValue());
  // Sorted by name, so that the lines do not depend on the directory's own order.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names)
    if (const auto dir = chassis_.configDir(n)) {
      const auto lines = sliceLines(n, *dir);
      out.insert(out.end(), lines.begin(), lines.end());
    }
  return out;
}

}  // namespace KorvoServer
