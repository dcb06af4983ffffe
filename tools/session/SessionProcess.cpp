/*
 * Runs configuration commands against a server over a Unix socket. Received bytes are cut into
 * frames: directory changes go into a mirror, while the server's own messages queue up as answers.
 * Beginning a session copies the mirror into a private directory that the session host works on;
 * committing merges into that copy and sends the difference as staged writes. Answers carry no
 * link to their request and are matched by order alone, so the answers to one command must be
 * taken before the next command asks anything. A lost connection travels as ServerLost, after
 * which the connection state is reset and a later command connects anew.
 */
#include "tools/session/SessionProcess.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <set>
#include <span>
#include <thread>

#include "Interface/AttrLog.h"
#include "tools/sim/Scenario.h"

namespace KorvoSession {

namespace {

using KorvoServer::CommitWrite;
using KorvoServer::WriteKind;
using KorvoSim::ScenarioError;
using Clock = std::chrono::steady_clock;

// A slice as a commit compares it: each config's value texts, each request.
struct SliceState {
  // The pairs stay in the order orvValueAttrs() gives, so two configs can be compared with a plain
  // vector comparison.
  std::map<Pomix::IntfId, std::vector<std::pair<std::string, std::string>>> configs;
  std::map<std::pair<Pomix::IntfId, std::string>, bool> requests;
};

// A null directory gives an empty state, so a slice found on one side only compares as wholly
// added or wholly deleted. A null config counts as absent.
SliceState stateOf(const Interface::EthPhyIntfConfigDir* d) {
  SliceState s;
  if (!d) return s;
  for (auto it = d->intfConfigs().begin(); it; ++it) {
    if (!it.value()) continue;
    auto& attrs = s.configs[it.key()];
    for (const Orv::ValueAttr& v : it.value()->orvValueAttrs())
      attrs.emplace_back(v.name, v.text(*it.value()));
  }
  for (auto it = d->intfConfigRequests().begin(); it; ++it)
    s.requests[{it.key().intfId, it.key().requestor.stringValue()}] = it.value();
  return s;
}

// Entries for which entityRef yields no config directory are left out. The sort gives callers one
// fixed slice order, whatever order the directory iterates in.
std::vector<std::string> sliceNames(const Orv::Dir& d) {
  std::vector<std::string> out;
  for (auto it = d.entityPtrs().begin(); it; ++it)
    if (d.entityRef<Interface::EthPhyIntfConfigDir>(it.key()))
      out.push_back(it.key().stringValue());
  std::sort(out.begin(), out.end(), KorvoSim::sliceNameLess);
  return out;
}

// A value as korvo-sim shows it: a description in quotes.
std::string shown(const std::string& name, const std::string& v) {
  return name == "description" ? "\"" + v + "\"" : v;
}

// What the streamed directory may hold: a chassis of 999 slices of 1,024
// interfaces would be more, one many times the largest card is not.
const Log::Budget kMirrorBudget{256 * 1024, 64 * 1024 * 1024, 1024 * 1024, 64 * 1024 * 1024};

}  // namespace

// Module numbers 0 and 1 both give slice 1 and 2 gives slice 2; anything higher is a line card, so
// 3 gives "Linecard3".
Orv::String8 supervisorSliceName(const Pomix::IntfId& intf) {
  const std::uint16_t m = Pomix::EthIntfId::module(intf);
  if (m <= 1) return "1";
  if (m == 2) return "2";
  return "Linecard" + std::to_string(m);
}

// Refills `to` in place instead of replacing it, because the session host was handed copy_ once,
// at construction, and has to find each new copy in that same directory.
void copyInto(Orv::Dir& to, const Orv::Dir& from) {
  // The names are gathered first, since deleting during the walk would change the map under its
  // iterator.
  std::vector<Orv::Name> old;
  for (auto it = to.entityPtrs().begin(); it; ++it) old.push_back(it.key());
  for (const Orv::Name& n : old) to.entityPtrDel(n);
  for (const std::string& name : sliceNames(from)) {
    const auto src = from.entityRef<Interface::EthPhyIntfConfigDir>(name);
    Orv::Ptr<Interface::EthPhyIntfConfigDir> dst = new Interface::EthPhyIntfConfigDir(name);
    for (auto it = src->intfConfigs().begin(); it; ++it) {
      if (!it.value()) continue;
      Orv::Ptr<Interface::EthPhyIntfConfig> c = new Interface::EthPhyIntfConfig(it.key());
      // Values go one by one into a new config. Sharing the source's pointer would let a commit's
      // merge write into the streamed mirror.
      for (const Orv::ValueAttr& v : it.value()->orvValueAttrs()) v.copy(*c, *it.value());
      dst->intfConfigIs(c);
    }
    for (auto it = src->intfConfigRequests().begin(); it; ++it)
      dst->intfConfigRequestIs(it.key(), it.value());
    to.entityPtrIs(name, dst);
  }
  // Set after the inserts, so that the copy ends with the source's version whatever they did to
  // it.
  to.versionIs(from.version());
}

// Compares both sides as text and emits a write only where they differ. If just the mtu of an
// interface changed, the result is one configIs carrying all of that interface's values, not the
// mtu alone.
std::vector<CommitWrite> commitWrites(const Orv::Dir& before, const Orv::Dir& after) {
  std::vector<std::string> names = sliceNames(before);
  // Slices that exist only in `after` are appended, so a slice the commit created is compared too;
  // the sort below puts them in their place.
  for (const std::string& n : sliceNames(after))
    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  std::sort(names.begin(), names.end(), KorvoSim::sliceNameLess);
  std::vector<CommitWrite> out;
  for (const std::string& name : names) {
    const SliceState b = stateOf(before.entityRef<Interface::EthPhyIntfConfigDir>(name).get());
    const SliceState a = stateOf(after.entityRef<Interface::EthPhyIntfConfigDir>(name).get());
    std::set<Pomix::IntfId> intfs;
    for (const auto& [k, v] : b.configs) intfs.insert(k);
    for (const auto& [k, v] : a.configs) intfs.insert(k);
    for (const auto& [k, v] : b.requests) intfs.insert(k.first);
    for (const auto& [k, v] : a.requests) intfs.insert(k.first);
    for (const Pomix::IntfId& intf : intfs) {
      const std::string text = intf.stringValue().stringValue();
      std::vector<CommitWrite> requests;
      std::set<std::string> requestors;
      // Request keys sort by interface and then by requestor, and no string sorts before the empty
      // one, so lower_bound lands on the interface's first request.
      for (const auto* s : {&b, &a})
        for (auto it = s->requests.lower_bound({intf, std::string()});
             it != s->requests.end() && it->first.first == intf; ++it)
          requestors.insert(it->first.second);
      for (const std::string& who : requestors) {
        const auto was = b.requests.find({intf, who});
        const auto is = a.requests.find({intf, who});
        // A request holding false is still an entry: going from absent to false, or from true to
        // false, is a requestIs, and only a missing entry makes a requestDel.
        if (is == a.requests.end()) {
          if (was != b.requests.end())
            requests.push_back({WriteKind::requestDel, name, text, {}, who, false});
        } else if (was == b.requests.end() || was->second != is->second) {
          requests.push_back({WriteKind::requestIs, name, text, {}, who, is->second});
        }
      }
      const auto was = b.configs.find(intf);
      const auto is = a.configs.find(intf);
      // An interface that has requests but no config on either side also comes through here; it
      // sends its requests and no configDel.
      if (is == a.configs.end()) {
        if (was != b.configs.end())
          out.push_back({WriteKind::configDel, name, text, {}, {}, false});
        out.insert(out.end(), requests.begin(), requests.end());
        continue;
      }
      out.insert(out.end(), requests.begin(), requests.end());
      if (was == b.configs.end() || was->second != is->second)
        out.push_back({WriteKind::configIs, name, text, is->second, {}, false});
    }
  }
  return out;
}

// Connecting comes last, once the host and its directory exist. A ServerLost from it leaves the
// constructor, so an object that was constructed has had a working connection.
SessionProcess::SessionProcess(std::string socket, std::string label, std::ostream& out,
                               Traffic* traffic)
    : socket_(std::move(socket)),
      label_(std::move(label)),
      out_(out),
      printer_(KorvoSim::textPrinter(out)),
      traffic_(traffic) {
  Interface::orvInitAttrLog();
  root_->entityPtrIs("configSlice", copy_);
  host_ = std::make_unique<KorvoSim::SessionHost>(copy_, supervisorSliceName);
  connect();
}

SessionProcess::~SessionProcess() {
  host_.reset();
  if (conn_) {
    conn_->demux()->clear();
    conn_->close("the session ends");
  }
}

bool SessionProcess::connected() const { return conn_ && !conn_->closed() && mirror_; }

// Tries the socket every 50 ms until kReconnectTimeout has passed, then introduces itself, waits
// to be accepted and reads until the directory has arrived. The deadline is looked at only after a
// failure, so at least one attempt is made. Failure at any of these stages raises ServerLost.
void SessionProcess::connect() {
  const auto until = Clock::now() + kReconnectTimeout;
  for (;;) {
    try {
      conn_ = Log::Connection::connectUnix(socket_, true);
      break;
    } catch (const std::exception& e) {
      if (Clock::now() >= until)
        throw ServerLost("cannot connect to the server at " + socket_ + ": " + e.what());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // Nothing of an earlier connection may remain: an old answer would be taken for the reply to the
  // hello, leftover bytes would shift the framing, and a mirror_ still set would make the handler
  // below ignore the new directory.
  mirror_ = nullptr;
  answers_.clear();
  bytes_.clear();
  conn_->demux()->budgetIs(kMirrorBudget);
  // The first directory the server announces is its config slice directory.
  conn_->demux()->orphanHandlerIs([this](const Orv::Ptr<Orv::Entity>& e, const Orv::Ptr<Log::Sa>&) {
    if (auto* d = dynamic_cast<Orv::Dir*>(e.get()); d && !mirror_) mirror_ = d;
  });
  // Sent only after the budget and the handler are set, because the directory may arrive together
  // with the reply and is handled as soon as it is read.
  KorvoServer::writeHello(*conn_->out(), {KorvoServer::Role::session, label_, 0, 0});
  send();
  const Answer a = await();
  if (a.id != KorvoServer::kReplyAttrId || a.reply.code != KorvoServer::ReplyCode::accepted)
    throw ServerLost("the server refused the session: " + a.reply.text);
  // The mirror may already be there, received while await() was reading. The timeout limits each
  // silent wait, not the whole transfer.
  while (!mirror_)
    if (!receive(kReplyTimeout))
      throw ServerLost("the server streamed no config slice directory within " +
                       std::to_string(kReplyTimeout.count()) + " ms");
}

// Puts the connection state back to what it was before connect(), so connected() is false and the
// next command connects. The copy and the host are not touched; dropping an open session is up to
// the caller.
void SessionProcess::disconnect(const std::string& why) {
  if (conn_) {
    conn_->demux()->clear();
    if (!conn_->closed()) conn_->close(why);
  }
  conn_ = nullptr;
  mirror_ = nullptr;
  answers_.clear();
  bytes_.clear();
}

// Returns once everything queued has been written, or raises ServerLost. Traffic is recorded
// before the first flush, because flushing takes the bytes out of pending().
void SessionProcess::send() {
  if (traffic_) {
    const auto p = conn_->out()->pending();
    traffic_->out.insert(traffic_->out.end(), p.begin(), p.end());
  }
  while (!conn_->out()->pending().empty()) {
    conn_->flush();
    if (conn_->closed()) throw ServerLost(conn_->closeReason().stringValue());
    if (conn_->out()->pending().empty()) break;
    // The server reads us as it writes: take what it sent while we wait for room.
    receive(std::chrono::milliseconds(100));
  }
}

// Waits once for the socket, then reads without blocking and passes each whole frame to frame().
// True means that bytes came, even if they did not complete a frame.
bool SessionProcess::receive(std::chrono::milliseconds timeout) {
  if (!conn_ || conn_->closed())
    throw ServerLost(conn_ ? conn_->closeReason().stringValue() : "not connected");
  pollfd p{conn_->fd(), conn_->pollEvents(), 0};
  const int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (r < 0 && errno != EINTR) throw ServerLost(std::string("poll: ") + std::strerror(errno));
  if (r <= 0) return false;
  conn_->flush();
  bool moved = false;
  // The bound of 64 reads returns control to the caller under a steady stream, so that await() can
  // look at its answers and its deadline.
  for (int reads = 0; reads < 64 && !conn_->closed(); ++reads) {
    std::uint8_t chunk[Log::kReceiveChunk];
    const ssize_t n = ::recv(conn_->fd(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      conn_->close(n == 0 ? "the server closed the connection"
                          : std::string("recv: ") + std::strerror(errno));
      break;
    }
    moved = true;
    bytes_.insert(bytes_.end(), chunk, chunk + n);
    if (traffic_) traffic_->in.insert(traffic_->in.end(), chunk, chunk + n);
    // Whole frames, each handled before the next is looked at.
    std::size_t at = 0;
    while (!conn_->closed() && bytes_.size() - at >= 4) {
      const std::uint8_t* b = bytes_.data() + at;
      // The length is big-endian and does not count its own four bytes: 00 00 01 02 gives 258, and
      // the frame takes 262 bytes of the buffer.
      const std::uint64_t len =
          std::uint64_t(b[0]) << 24 | std::uint64_t(b[1]) << 16 | std::uint64_t(b[2]) << 8 | b[3];
      // Checked before waiting for the rest of the frame; otherwise bytes_ would keep growing
      // towards whatever length was announced.
      if (len > Log::kMaxFrame) {
        conn_->close("a frame of " + std::to_string(len) + " bytes from the server");
        break;
      }
      if (bytes_.size() - at - 4 < len) break;
      frame(std::span<const std::uint8_t>(bytes_.data() + at, 4 + len));
      at += 4 + len;
    }
    // Handled frames are removed once per chunk, which leaves an unfinished frame at the front for
    // the next read to complete.
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
  }
  // A close is held back while answers are queued, because a final refusal can arrive together
  // with the end of the connection and await() should deliver it first. The next receive() raises
  // the loss.
  if (conn_->closed() && answers_.empty()) throw ServerLost(conn_->closeReason().stringValue());
  return moved;
}

// Sorts one frame, its four length bytes included, into the mirror's stream or the answer queue.
// Errors close the connection instead of leaving this method, and receive() turns the close into
// ServerLost.
void SessionProcess::frame(std::span<const std::uint8_t> framed) {
  Log::In in;
  Log::MsgHeader h;
  try {
    in.frameIs(framed.subspan(4));
    h = in.header();
  } catch (const std::exception& e) {
    conn_->close(std::string("a malformed frame from the server: ") + e.what());
    return;
  }
  if (!KorvoServer::isServerMessage(h)) {
    // The streamed directory; a frame it refuses would leave the copy behind
    // the server's, so the connection goes (the next command connects again).
    try {
      Log::In& log = *conn_->in();
      log.feed(framed);
      while (log.nextFrame()) conn_->demux()->handleFrame();
    } catch (const std::exception& e) {
      conn_->close(std::string("the server's stream was refused: ") + e.what());
    }
    return;
  }
  // Only the field that goes with the id is filled and the others keep their defaults, so a caller
  // that wants a version or lines tests the id before using them.
  Answer a;
  a.id = h.attrId;
  try {
    if (h.attrId == KorvoServer::kReplyAttrId)
      a.reply = KorvoServer::readReply(in);
    else if (h.attrId == KorvoServer::kStatusReplyAttrId)
      a.lines = KorvoServer::readStatusReply(in);
    else if (h.attrId == KorvoServer::kSessionBeganAttrId)
      a.version = KorvoServer::readSessionBegan(in);
    else
      throw KorvoServer::ProtocolError("a message the server does not send");
  } catch (const std::exception& e) {
    conn_->close(std::string("a malformed message from the server: ") + e.what());
    return;
  }
  answers_.push_back(std::move(a));
}

// Takes the oldest answer, reading until there is one. The deadline is fixed at the start, so
// directory changes streaming in meanwhile do not extend it; less than a millisecond left rounds
// down to 0 and counts as expired.
SessionProcess::Answer SessionProcess::await() {
  const auto until = Clock::now() + kReplyTimeout;
  while (answers_.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0)
      throw ServerLost("no answer from the server within " + std::to_string(kReplyTimeout.count()) +
                       " ms");
    receive(left);
  }
  Answer a = std::move(answers_.front());
  answers_.pop_front();
  // A refusal that closes the connection answers whatever was asked.
  if (a.id == KorvoServer::kReplyAttrId && a.reply.code == KorvoServer::ReplyCode::closing)
    throw ServerLost(a.reply.text);
  return a;
}

// Serves requests that carry no arguments and are answered with text lines. Any other answer
// raises ServerLost, so command() drops the connection after it.
std::vector<std::string> SessionProcess::lines(void (*write)(Log::Out&)) {
  write(*conn_->out());
  send();
  Answer a = await();
  if (a.id != KorvoServer::kStatusReplyAttrId) throw ServerLost("refused: " + a.reply.text);
  return a.lines;
}

// Connects if needed and runs one step. A ScenarioError passes through to the caller with the
// connection left up, while a ServerLost is dealt with here and reported on the output.
void SessionProcess::command(const std::string& line) {
  const KorvoSim::Words words = KorvoSim::tokenize(line);
  if (words.empty()) return;
  KorvoSim::Words w = words;
  if (w.front() == "session") {
    w.erase(w.begin());
    if (w.empty()) throw ScenarioError("expected a session step after 'session'");
  }
  // A step that holds nothing of the server's runs again once connected anew.
  const bool again = w.front() == "begin" || w.front() == "database" || w.front() == "audit";
  // At most two rounds: an audit that finds the connection dead reports it, connects again and
  // runs once more, and a second loss ends it. A set is not repeated, since the session it
  // belonged to was dropped.
  for (int attempt = 0;; ++attempt) {
    try {
      if (!connected()) connect();
      step(w);
      break;
    } catch (const ServerLost& e) {
      // Read before the abort, because the message below still has to say whether a session was
      // open.
      const bool open = host_->isOpen();
      if (open) host_->abort();
      out_ << "   the server is gone (" << e.what() << ")"
           << (open ? "; the open session was dropped" : "") << '\n';
      disconnect(e.what());
      if (!again || attempt > 0) break;
    }
  }
  out_.flush();
}

// In every branch a.end() comes before the action, so a line it refuses has changed nothing.
void SessionProcess::step(const KorvoSim::Words& w) {
  KorvoSim::Args a(w);
  const std::string& cmd = a.command();
  {
    if (cmd == "begin") {
      a.end();
      begin();
    } else if (cmd == "set") {
      const Pomix::IntfId intf = a.intf();
      const std::string attr = a.word("an attribute name such as mtu");
      // Checked before the value is read, so that a wrong attribute name is reported even when the
      // value is missing too.
      KorvoSim::SessionHost::requireAttr(attr);
      const std::string value = a.word("a value for " + attr);
      a.end();
      host_->attrIs(intf, attr, value);
    } else if (cmd == "add" || cmd == "delete") {
      const Pomix::IntfId intf = a.intf();
      a.end();
      if (cmd == "add")
        host_->add(intf);
      else
        host_->del(intf);
    } else if (cmd == "show") {
      const std::string intf = a.more() ? a.intf().stringValue().stringValue() : "";
      a.end();
      show(intf);
    } else if (cmd == "diff") {
      a.end();
      diff();
    } else if (cmd == "commit") {
      a.end();
      commit();
    } else if (cmd == "abort") {
      a.end();
      host_->abort();
      printer_->note("session aborted");
    } else if (cmd == "database" || cmd == "audit") {
      a.end();
      for (const std::string& l : lines(cmd == "audit" ? KorvoServer::writeAuditRequest
                                                       : KorvoServer::writeDatabaseRequest))
        out_ << "   " << l << '\n';
    } else if (cmd == "sync") {
      // Nothing is asked of the server: the number is echoed, which tells a reader of the output
      // how far the commands have run.
      const std::uint32_t n = a.number("a barrier number", 0, 0xffffffffu);
      a.end();
      out_ << "sync " << n << '\n';
    } else {
      throw ScenarioError("unknown command '" + cmd +
                          "' (begin, set, add, delete, show, diff, commit, abort, database, "
                          "audit, sync)");
    }
  }
}

// An open session is refused before the server is asked, since refilling copy_ would replace the
// base that session's commit is merged into and compared with.
void SessionProcess::begin() {
  if (host_->isOpen())
    throw ScenarioError(
        "expected 'session commit' or 'session abort' first: a session is already open");
  KorvoServer::writeSessionBegin(*conn_->out());
  send();
  const Answer a = await();
  if (a.id != KorvoServer::kSessionBeganAttrId) throw ServerLost("begin refused: " + a.reply.text);
  // The answer follows every change streamed before it: the mirror is as the version says.
  copyInto(*copy_, *mirror_);
  // Replaces the version copyInto() took from the mirror with the one the server answered;
  // commit() sends it back as the version the session was copied at. The host begins only
  // afterwards, when the copy is complete.
  copy_->versionIs(a.version);
  const std::size_t slices = host_->begin();
  printer_->note("session open: " + std::to_string(slices) + (slices == 1 ? " slice" : " slices") +
                 " copied in");
}

// Merges the session into copy_ locally, works out the writes from the copy before and after, and
// sends them as an open, batches and a close. With no writes the server is not contacted and only
// the report is printed; after a refusal there is no report.
void SessionProcess::commit() {
  if (!host_->isOpen())
    throw ScenarioError("expected 'session begin' before 'session commit': no session is open");
  using KorvoSim::SessionHost;
  // Read ahead of the merge, as the opening message carries both this version and the one the copy
  // has afterwards.
  const std::uint32_t copiedAt = copy_->version();
  // The copy as the session began: what the merge is applied to, and what
  // the server checks its slices against.
  Orv::Ptr<Orv::Dir> before = new Orv::Dir("before");
  copyInto(*before, *copy_);
  // Both snapshots precede the merge and the sending: reading the answers also moves the mirror
  // on, and the report needs the database as it stood before.
  const SessionHost::Snapshot databaseBefore = SessionHost::snapshot(*mirror_);
  const SessionHost::Snapshot working = SessionHost::snapshot(*host_->session()->sessionDir());
  const bool changed = host_->session()->commit();
  const std::vector<CommitWrite> writes = commitWrites(*before, *copy_);
  if (!writes.empty()) {
    KorvoServer::CommitOpen open;
    open.version = copiedAt;
    open.merged = copy_->version();
    open.writes = static_cast<std::uint32_t>(writes.size());
    std::set<std::string> slices;
    for (const CommitWrite& w : writes) slices.insert(w.slice);
    // Each touched slice gets one digest, taken from `before` and not from the merged copy. A
    // slice that `before` does not have is sent with 0.
    for (const std::string& s : slices) {
      const auto d = before->entityRef<Interface::EthPhyIntfConfigDir>(s);
      open.digests.emplace_back(s, d ? KorvoServer::sliceDigest(*d) : 0);
    }
    std::size_t frames = 0;
    try {
      KorvoServer::writeCommitOpen(*conn_->out(), open);
      send();
      // writeCommitWrites returns how many writes it took from position `at`. With 5 writes of
      // which 3 fit the first frame, `at` goes from 0 to 3 to 5 and frames ends at 2.
      for (std::size_t at = 0; at < writes.size(); ++frames) {
        at += KorvoServer::writeCommitWrites(*conn_->out(), writes, at);
        send();
      }
      KorvoServer::writeCommitClose(*conn_->out());
      send();
      std::string refused;
      Answer last;
      // The open, each batch and the close are answered separately, so 2 batches mean 4 answers.
      // All are taken even after a refusal, or the rest would be read as answers to the next
      // command. The first refusal is the one kept, since later ones may merely follow from it.
      for (std::size_t i = 0; i < frames + 2; ++i) {
        last = await();
        if (refused.empty() && last.reply.code != KorvoServer::ReplyCode::accepted)
          refused = last.reply.text;
      }
      if (!refused.empty()) {
        out_ << "   " << refused << '\n';
        return;
      }
    } catch (const ServerLost& e) {
      out_ << "   commit not applied: the connection to the server ended before it answered ("
           << e.what() << "); a restarted server holds none of it\n";
      // Handled here because the merge has already run on the copy. Returning normally keeps
      // command() from adding its own notice, and the next command connects again.
      disconnect(e.what());
      return;
    }
  }
  // The answer follows the changes the commit streamed: the mirror holds them.
  printer_->commit(
      SessionHost::report(databaseBefore, working, SessionHost::snapshot(*mirror_), changed));
}

// Lists the session's working directory, uncommitted changes included, and not the mirror. An
// empty intf selects every interface.
void SessionProcess::show(const std::string& intf) {
  if (!host_->isOpen())
    throw ScenarioError("expected 'session begin' before 'session show': no session is open");
  const auto working = KorvoSim::SessionHost::snapshot(*host_->session()->sessionDir());
  std::size_t count = 0;
  for (const auto& [key, attrs] : working) {
    const std::string id = key.second.stringValue().stringValue();
    // step() turned the argument into an interface id and back into text, so both sides of this
    // comparison have the same form.
    if (!intf.empty() && id != intf) continue;
    std::string l = "   " + id + " (" + key.first + "):";
    for (const auto& [n, v] : attrs) l += " " + n + " " + shown(n, v);
    out_ << l << '\n';
    ++count;
  }
  if (count == 0)
    out_ << "   "
         << (intf.empty() ? "the session holds no interface" : "the session does not hold " + intf)
         << '\n';
}

// Compares against copy_, taken at begin, so changes that others committed since then do not
// appear. Nothing is sent to the server.
void SessionProcess::diff() {
  if (!host_->isOpen())
    throw ScenarioError("expected 'session begin' before 'session diff': no session is open");
  using KorvoSim::SessionHost;
  const SessionHost::Snapshot copy = SessionHost::snapshot(*copy_);
  const SessionHost::Snapshot working = SessionHost::snapshot(*host_->session()->sessionDir());
  // The working state is passed twice, the second time where commit() passes the database after
  // the commit, so the report reads as if exactly this session had been applied.
  const KorvoSim::CommitReport r = SessionHost::report(copy, working, working, false);
  const auto entries = [&](const char* what, const std::vector<KorvoSim::CommitReport::Entry>& v) {
    for (const auto& e : v) {
      std::string l = std::string("     ") + what + e.intf;
      std::string attrs;
      // An mtu going from 1500 to 9214 is printed as (mtu 1500 -> 9214), with further attributes
      // after a comma; an entry without attributes gets no parentheses.
      for (const auto& c : e.attrs)
        attrs += (attrs.empty() ? "" : ", ") + c.name + " " + shown(c.name, c.before) + " -> " +
                 shown(c.name, c.after);
      out_ << l << (attrs.empty() ? "" : " (" + attrs + ")") << '\n';
    }
  };
  const std::size_t n = r.changed.size() + r.added.size() + r.deleted.size();
  out_ << "   diff: "
       << (n == 0 ? "the session changes nothing"
                  : std::to_string(n) + (n == 1 ? " interface" : " interfaces") +
                        " differ from the database")
       << '\n';
  entries("changed  ", r.changed);
  entries("added    ", r.added);
  entries("deleted  ", r.deleted);
}

}  // namespace KorvoSession
