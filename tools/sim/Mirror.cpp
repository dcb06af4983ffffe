#include "tools/sim/Mirror.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <map>
#include <ostream>
#include <set>

#include "Cli/Session/AttrLog.h"
#include "Orv/Exception.h"
#include "Orv/GenericIf.h"
#include "Orv/Type.h"
#include "tools/chassis/Modules.h"

namespace KorvoSim {

namespace Log = Orv::NboAttrLog;
using Clock = std::chrono::steady_clock;

namespace {

// The child's socket ends are moved onto these two numbers, which are also passed to it as text.
// Both must stay below 10, the lowest number used when the ends are first moved out of the way.
constexpr int kLogFd = 3;
constexpr int kCtlFd = 4;
// Bounds each wait on the other process: draining the log, waiting for a reply and waiting for an
// exit.
constexpr auto kAnswerTime = std::chrono::seconds(10);
constexpr const char* kMirrorPeer = "the mirror process";
constexpr const char* kSessionPeer = "the session process";

[[noreturn]] void fail(const std::string& text) { throw Orv::Exception(text); }

// --- Control lines: tab-separated fields, each escaped so that a field never
// holds a tab, a newline or another control byte.

std::string escape(const std::string& s) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    // The backslash is doubled so that a literal one can't be read back as the start of an escape.
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      // A tab becomes \x09. The digits are lowercase because hexDigit accepts no uppercase ones.
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Inverse of joined: splits at raw tabs and undoes the escapes. It starts with one empty field, so
// even an empty line yields f[0], and a trailing tab yields an empty last field.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      out.emplace_back();
    } else if (c != '\\') {
      out.back() += c;
    } else if (i + 1 < line.size() && line[i + 1] == '\\') {
      out.back() += '\\';
      // Steps over the second backslash, so that an escaped backslash followed by x41 stays as
      // text and is not decoded to "A".
      ++i;
    } else if (i + 3 < line.size() && line[i + 1] == 'x' && hexDigit(line[i + 2]) >= 0 &&
               hexDigit(line[i + 3]) >= 0) {
      out.back() += char(hexDigit(line[i + 2]) * 16 + hexDigit(line[i + 3]));
      i += 3;
    } else {
      // Reached for a backslash at the end of the line, an unknown escape letter or a missing or
      // uppercase hex digit.
      fail("bad escape in a control line");
    }
  }
  return out;
}

// Escaping each field before joining means that the only raw tabs in the result are separators,
// and that no newline can split the line.
std::string joined(const std::vector<std::string>& fs) {
  std::string out;
  for (std::size_t i = 0; i < fs.size(); ++i) out += (i ? "\t" : "") + escape(fs[i]);
  return out;
}

[[noreturn]] void lineTooLong() {
  fail("a control line over " + std::to_string(kMaxControlLine) + " bytes");
}

// Whole lines from a socket, each at most kMaxControlLine bytes. Lines are
// taken from the front without moving the rest, so a long reply costs one
// pass over its bytes.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // Reads what is there, up to a line and a half beyond what is buffered;
  // false once the peer closed.
  bool fill() {
    buf_.erase(0, at_);
    at_ = 0;
    char chunk[16 * 1024];
    while (buf_.size() < kMaxControlLine * 3 / 2) {
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        buf_.append(chunk, std::size_t(n));
        received_ += std::size_t(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      return false;
    }
    if (buf_.find('\n') > kMaxControlLine) lineTooLong();
    return true;
  }
  bool line(std::string& out) {
    const std::size_t nl = buf_.find('\n', at_);
    if (nl == std::string::npos) return false;
    if (nl - at_ > kMaxControlLine) lineTooLong();
    out.assign(buf_, at_, nl - at_);
    at_ = nl + 1;
    return true;
  }
  // Every byte read so far.
  std::size_t received() const noexcept { return received_; }

 private:
  int fd_;
  std::string buf_;
  std::size_t at_ = 0;  // where the unread lines begin
  std::size_t received_ = 0;
};

// `peer` names the other side for the message when it has gone away: a
// peer that ends before reading is the same event as one that ends before
// answering, whichever the scheduler lets us see first.
void sendAll(int fd, const std::string& data, const char* peer) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += std::size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
      fail(std::string(peer) + " closed its control channel");
    } else {
      fail(std::string("control channel: ") + std::strerror(errno));
    }
  }
}

void sendLine(int fd, const std::string& line, const char* peer) {
  if (line.size() > kMaxControlLine) fail("a control line over the limit");
  sendAll(fd, line + '\n', peer);
}

// --- The tree, through the registry and the reflective interface.

Orv::OrvType* recordOf(const Orv::Entity& e) { return Orv::OrvType::typeIfAny(e.orvTypeName()); }

// Such an attribute creates or deletes its entity, so setInTree accepts "new" or "none" for it
// instead of a directory name.
bool isInstantiating(const Orv::OrvAttr& a) {
  return a.kind() == Orv::OrvAttr::kindInstantiating ||
         (a.flags().second & Orv::AttrFlag::instantiating);
}

// The attributes of the entity's own record that hold values or entities
// (functions and the ones inherited from the platform are left out).
std::vector<Orv::OrvAttr*> ownAttrs(const Orv::Entity& e) {
  // Stays empty when the type has no record. The pointers belong to that record and are not owned
  // by the caller.
  std::vector<Orv::OrvAttr*> out;
  if (Orv::OrvType* t = recordOf(e))
    for (const auto& a : t->attrDir())
      if (a->id() != 0 && a->path() != Orv::OrvAttr::Path::inherited &&
          a->kind() != Orv::OrvAttr::kindFunction)
        out.push_back(a.get());
  return out;
}

Orv::Ptr<Orv::GenericIf> adapterOn(Orv::Entity& e, bool readOnly) {
  return Orv::OrvType::genericIf(Orv::Ptr<const Orv::PtrInterface>(&e), readOnly);
}

// "none" is also the word setInTree takes to clear an attribute.
std::string refText(const Orv::Entity* e) { return e ? e->name().stringValue() : "none"; }

// The root's path is empty, so its attributes get no leading dot: "" and "a" give "a", then "a"
// and "b" give "a.b", the form lastStep splits again.
std::string childPath(const std::string& path, const Orv::String8& attr) {
  return (path.empty() ? "" : path + ".") + attr.stringValue();
}

// A set of names: their count, then one line a name, sorted (a set may hold
// many long names, and a control line is bounded).
template <class Names>
void nameLines(AttrLines& out, const std::string& at, const Names& names) {
  std::vector<std::string> sorted;
  for (const auto& n : names) sorted.push_back(n.stringValue());
  std::sort(sorted.begin(), sorted.end());
  out.push_back({at, std::to_string(sorted.size()) + " names"});
  for (const auto& n : sorted) out.push_back({at + "[" + n + "]", "held"});
}

// Writes the entity's own line, then its attributes, descending only into entities whose parent is
// this one. Other entities are given by name and, when refs is set, collected there.
void describeInto(Orv::Entity& e, const std::string& path, AttrLines& out, int depth,
                  std::vector<Orv::Ptr<Orv::Entity>>* refs) {
  if (depth > 16) fail("the tree below " + path + " is deeper than 16");
  out.push_back({path, std::string(e.orvTypeName()) + " " + e.name().stringValue()});
  // The details of these two types are read through their own C++ methods, ahead of the generic
  // pass over the attributes.
  if (auto* f = dynamic_cast<Cli::Session::AttributeFilter*>(&e))
    nameLines(out, childPath(path, "excluded"), f->excludedNames());
  if (auto* h = dynamic_cast<Cli::Session::EntityCopyGlobalSessionHandler*>(&e)) {
    const auto& meta = h->postAttributeCopyMetadata();
    out.push_back({childPath(path, "sessionStatus"), refText(h->sessionStatus().get())});
    nameLines(out, childPath(path, "copied"), h->copiedNames());
    out.push_back({childPath(path, "handlerTable"), refText(h->handlerTable().get())});
    out.push_back({childPath(path, "externalDest"), refText(h->externalDest().get())});
    out.push_back({childPath(path, "postAttributeCopyMetadata"),
                   std::to_string(meta.head) + ".." + std::to_string(meta.tail)});
    out.push_back({childPath(path, "postAttributeCopy"),
                   std::to_string(h->postAttributeCopies().size()) + " queued"});
  }
  const std::vector<Orv::OrvAttr*> attrs = ownAttrs(e);
  if (attrs.empty()) return;
  Orv::Ptr<Orv::GenericIf> g;
  try {
    g = adapterOn(e, true);
  } catch (const Orv::Exception& x) {
    // A failure to read becomes a line of the description, so the rest of the tree is still
    // described.
    out.push_back({childPath(path, "*"), std::string("unreadable: ") + x.what()});
    return;
  }
  for (Orv::OrvAttr* a : attrs) {
    const std::string at = childPath(path, a->name());
    try {
      // A collection is described by its member count alone, so two collections of equal size give
      // the same text whatever they hold.
      if (a->kind() == Orv::OrvAttr::kindKeyedCollection) {
        auto n = g->attributeOp({a->id(), Orv::GenericIf::opCount}, nullptr, nullptr);
        out.push_back({at, (n ? n->strRep().stringValue() : "0") + " members"});
        continue;
      }
      auto v = g->attributeOp({a->id(), Orv::GenericIf::opRead}, nullptr, nullptr);
      auto* x = v ? dynamic_cast<Orv::Entity*>(v->genericObject()) : nullptr;
      // Ownership decides: a child is described in full below this path, while a reference to an
      // entity elsewhere gives just its name. Following references too could run in circles.
      if (x && x->parent() == &e) {
        describeInto(*x, at, out, depth + 1, refs);
      } else if (x || !v) {
        if (x && refs) refs->push_back(x);
        out.push_back({at, refText(x)});
      } else {
        out.push_back({at, v->strRep().stringValue()});
      }
    } catch (const Orv::OpNotSupportedException&) {
      // Not a value (a model function such as orvHasAttrLogInterface): nothing is streamed.
    } catch (const Orv::Exception& ex) {
      out.push_back({at, std::string("unreadable: ") + ex.what()});
    }
  }
}

bool drained(const Log::Connection& c) {
  return c.out()->pending().empty() && c.demux()->flowOutQueued() == 0;
}

}  // namespace

// The factory registered for the type name serves entities the peer
// announced, so its adapter starts bound but silent; without the peer's
// mark, activated anew, it sends the orphan announcement and every attribute.
Orv::Ptr<Log::Sa> streamRoot(Orv::Entity& root, Log::Out* out) {
  Log::AdapterFactory make = Log::adapterType(root.orvTypeName());
  if (!make) fail(std::string("no stream adapter is registered for ") + root.orvTypeName());
  return make(&root, out, false);
}

// The first line is the root's own, with an empty path.
AttrLines describeTree(Orv::Entity& root, std::vector<Orv::Ptr<Orv::Entity>>* refs) {
  AttrLines out;
  describeInto(root, "", out, 0, refs);
  return out;
}

namespace {

// One step of a path: the attribute record of name on e (raises when there is none).
Orv::OrvAttr& attrNamed(const Orv::Entity& e, const std::string& name, const std::string& path) {
  // An empty path, a doubled dot and a trailing dot all produce an empty step and end here.
  if (name.empty()) fail("expected an attribute path such as a.b, got '" + path + "'");
  Orv::OrvType* t = recordOf(e);
  Orv::OrvAttr* a = t ? t->attrIfAny(name) : nullptr;
  if (!a || a->id() == 0) fail("'" + name + "' is no attribute of " + e.orvTypeName());
  return *a;
}

// The entity held by the attribute a of e, or null.
Orv::Ptr<Orv::Entity> entityIn(Orv::Entity& e, const Orv::OrvAttr& a) {
  auto v = adapterOn(e, true)->attributeOp({a.id(), Orv::GenericIf::opRead}, nullptr, nullptr);
  // Null both for an unset attribute and for one that holds a value other than an entity.
  return v ? dynamic_cast<Orv::Entity*>(v->genericObject()) : nullptr;
}

// The entity that holds the last step of path, and that step's name.
std::pair<Orv::Ptr<Orv::Entity>, std::string> lastStep(Orv::Entity& root, const std::string& path) {
  // Walks every step but the last. For "a.b.c" it enters a, then b, and returns b's entity with
  // "c". The last name is not looked up, since setInTree also accepts "excluded", which it handles
  // without an attribute record.
  Orv::Ptr<Orv::Entity> at(&root);
  std::size_t pos = 0;
  for (std::size_t dot; (dot = path.find('.', pos)) != std::string::npos; pos = dot + 1) {
    const std::string name = path.substr(pos, dot - pos);
    at = entityIn(*at, attrNamed(*at, name, path));
    if (!at) fail("'" + name + "' holds no entity in '" + path + "'");
  }
  return {at, path.substr(pos)};
}

}  // namespace

// Steps on the way must hold an entity or this throws, but the last one may be empty, which gives
// null.
Orv::Ptr<Orv::Entity> entityAt(Orv::Entity& root, const std::string& path) {
  auto [at, name] = lastStep(root, path);
  return entityIn(*at, attrNamed(*at, name, path));
}

void setInTree(Orv::Entity& root, const std::string& path, const std::string& value,
               const DirLookup& lookup) {
  auto [at, name] = lastStep(root, path);
  // Matches the "excluded" path that describeInto writes for a filter, and must come before
  // attrNamed, which would look for an attribute of that name.
  if (name == "excluded") {
    auto* f = dynamic_cast<Cli::Session::AttributeFilter*>(at.get());
    if (!f) fail("'" + path + "' names no attribute filter's excluded names");
    if (value == "none") {
      for (const auto& n : f->excludedNames()) f->excludedDel(n);
    } else {
      f->excludedIs(value);
    }
    return;
  }
  const Orv::OrvAttr& a = attrNamed(*at, name, path);
  Orv::Ptr<Orv::GenericIf> g = adapterOn(*at, false);
  if (isInstantiating(a)) {
    if (value == "none")
      g->attributeOp({a.id(), Orv::GenericIf::opDelete}, nullptr, nullptr);
    else if (value == "new")
      g->attributeOp({a.id(), Orv::GenericIf::opWrite}, nullptr, new Orv::GenericIf::List_(false));
    else
      fail("expected none or new for the instantiating attribute " + name + ", got '" + value +
           "'");
    return;
  }
  Orv::Ptr<Orv::Dir> dir;
  // An unknown name is refused before anything is written. With "none" the lookup is skipped and
  // dir stays null, so the write below clears the reference.
  if (value != "none" && !(dir = lookup(value)))
    fail("expected none or a directory name for " + name + ", got '" + value + "'");
  g->attributeOp({a.id(), Orv::GenericIf::opWrite}, nullptr,
                 dir ? Orv::genericIfOf(dir.get(), false) : nullptr);
}

// --- The session process's side.

Mirror::Mirror(std::string executable, Orv::Ptr<Orv::Entity> root, DirLookup lookup)
    : executable_(std::move(executable)), root_(std::move(root)), lookup_(std::move(lookup)) {}

// Forced, so destroying the object does not wait for the mirror to finish by itself.
Mirror::~Mirror() { reap(true); }

void Mirror::start() {
  if (running()) fail("a mirror process is already running (pid " + std::to_string(pid_) + ")");
  int logPair[2], ctlPair[2];
  // Close-on-exec keeps the session's ends out of the new program. Otherwise the mirror would hold
  // its own peer open and never see the session close it.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, logPair) < 0)
    fail(std::string("socketpair: ") + std::strerror(errno));
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ctlPair) < 0) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(logPair[0]), ::close(logPair[1]);
    fail(std::string("socketpair: ") + std::strerror(err));
  }
  // Everything the child needs is ready before the fork: it only moves
  // descriptors and execs.
  const std::string logArg = std::to_string(kLogFd), ctlArg = std::to_string(kCtlFd);
  // These four arguments match the argc == 4 test in main, which hands them to mirrorProcessMain.
  const char* argv[] = {executable_.c_str(), "--mirror-process", logArg.c_str(), ctlArg.c_str(),
                        nullptr};
  // Taken before the fork so that the child can tell whether its parent is still the same process.
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    const int err = errno;
    for (int fd : {logPair[0], logPair[1], ctlPair[0], ctlPair[1]}) ::close(fd);
    fail(std::string("fork: ") + std::strerror(err));
  }
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal is only sent for a parent that dies after prctl. If it died between fork
    // and prctl, the child has a new parent by now and must leave by itself.
    if (::getppid() != parent) ::_exit(1);
    // Descriptors 3 and 4 may be taken by the pairs themselves: move both
    // above them first, then into place (dup2 clears close-on-exec).
    const int log = ::fcntl(logPair[1], F_DUPFD_CLOEXEC, 10);
    const int ctl = ::fcntl(ctlPair[1], F_DUPFD_CLOEXEC, 10);
    // _exit is used so that the child neither runs the session's exit handlers nor flushes its
    // copied output buffers.
    if (log < 0 || ctl < 0 || ::dup2(log, kLogFd) < 0 || ::dup2(ctl, kCtlFd) < 0) ::_exit(126);
    ::execv(executable_.c_str(), const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(logPair[1]);
  ::close(ctlPair[1]);
  // The pid and control descriptor are stored before the try block, so that reap can clean them up
  // if a later step throws.
  pid_ = child;
  ctl_ = ctlPair[0];
  try {
    log_ = new Log::Connection(logPair[0], "mirror process " + std::to_string(child), false);
    log_->demux()->resolverIs([this](const Orv::String8& fullName, const Orv::String8&) {
      // Keeps what follows the last slash: "/a/b" gives "b". Without a slash, rfind returns npos,
      // adding 1 wraps to 0, and the whole name is used.
      const std::string& full = fullName.stringValue();
      return Orv::Ptr<Orv::Entity>(lookup_(full.substr(full.rfind('/') + 1)));
    });
    // The root must be streamed before it is named: request drains the log first, so the mirror
    // can already find the entity by this id.
    rootSa_ = streamRoot(*root_, log_->out());
    request(joined({"root", std::to_string(rootSa_->entityId())}));
  } catch (...) {
    reap(true);
    throw;
  }
}

bool Mirror::step() {
  if (!log_) return false;
  const bool moved = log_->step();
  if (!log_->closed() && drained(*log_)) notReading_ = false;
  if (log_->closed()) {
    // The mirror went away: its adapters went with the connection.
    rootSa_ = nullptr;
    reap(true);
  }
  return moved;
}

bool Mirror::settle() {
  if (!log_) return true;
  const auto start = Clock::now();
  auto lastMoved = start;
  while (!log_->closed()) {
    const bool moved = log_->step();
    const auto now = Clock::now();
    if (moved) lastMoved = now;
    if (drained(*log_)) {
      notReading_ = false;
      if (!moved) return true;
    } else if (!moved && (stalled_ || notReading_)) {
      // Nothing came in, and what waits is for a mirror that takes none of it.
      return false;
    } else if (now - lastMoved > kNotReadingTime) {
      notReading_ = true;
      return false;
    }
    if (now - start > kAnswerTime) {
      notReading_ = !drained(*log_);
      return false;
    }
    if (!moved) {
      pollfd p{log_->fd(), log_->pollEvents(), 0};
      ::poll(&p, 1, 10);
    }
  }
  return true;
}

bool Mirror::notReading() const noexcept {
  const auto [bytes, flowOuts] = waiting();
  return (stalled_ || notReading_) && (bytes || flowOuts);
}

std::pair<std::size_t, std::size_t> Mirror::waiting() const noexcept {
  if (!log_ || log_->closed()) return {0, 0};
  return {log_->out()->pending().size(), log_->demux()->flowOutQueued()};
}

std::vector<std::string> Mirror::request(const std::string& line) {
  if (!running() || !log_) fail("no mirror process is running ('mirror start' first)");
  // What this side sent before the request reaches the mirror first, as far
  // as the mirror reads it; one that does not answers from what it holds.
  settle();
  std::vector<std::string> reply;
  try {
    sendLine(ctl_, line, kMirrorPeer);
    LineReader reader(ctl_);
    std::size_t bytes = 0;
    // The answer time runs from the last bytes that came: a long reply may
    // take longer as a whole.
    auto until = Clock::now() + kAnswerTime;
    for (bool answered = false; !answered;) {
      std::string l;
      while (!answered && reader.line(l)) {
        answered = l == ".";
        if (answered) break;
        if (reply.size() == kMaxReplyLines)
          fail("a reply over " + std::to_string(kMaxReplyLines) + " lines");
        if ((bytes += l.size() + 1) > kMaxReplyBytes)
          fail("a reply over " + std::to_string(kMaxReplyBytes) + " bytes");
        reply.push_back(std::move(l));
      }
      if (answered) break;
      if (Clock::now() > until) fail("the mirror process did not answer");
      pollfd p[2] = {{ctl_, POLLIN, 0}, {log_->fd(), log_->pollEvents(), 0}};
      ::poll(p, log_->closed() ? 1 : 2, 20);
      if (!log_->closed()) log_->step();
      const std::size_t before = reader.received();
      if (!reader.fill()) fail(std::string(kMirrorPeer) + " closed its control channel");
      if (reader.received() != before) until = Clock::now() + kAnswerTime;
    }
  } catch (const Orv::Exception&) {
    // A mirror that breaks the protocol, or is gone, is not asked again.
    reap(true);
    throw;
  }
  if (!reply.empty() && reply.front().rfind("error\t", 0) == 0) {
    const std::string text = fields(reply.front()).at(1);
    fail(text.empty() ? std::string(kMirrorPeer) + " reported an error without a text" : text);
  }
  return reply;
}

AttrLines Mirror::show() {
  AttrLines out;
  for (const std::string& l : request("show")) {
    const std::vector<std::string> f = fields(l);
    if (f.size() != 2) fail("a bad line in the mirror's state");
    out.push_back({f[0], f[1]});
  }
  return out;
}

void Mirror::set(const std::string& path, const std::string& value) {
  // Escaping lets the path and value hold tabs or newlines without changing the field count.
  request(joined({"set", path, value}));
  // The mirror sent its change before it answered: apply it here.
  settle();
}

void Mirror::stall(bool on) {
  request(on ? "stall" : "resume");
  stalled_ = on;
  // A mirror that reads again is waited for again.
  if (!on) notReading_ = false;
}

void Mirror::stop() {
  if (!running()) fail("no mirror process is running");
  // Stays -1 if the mirror does not exit in time and has to be killed.
  exitStatus_ = -1;
  sendLine(ctl_, "quit", kMirrorPeer);
  const auto until = Clock::now() + kAnswerTime;
  while (Clock::now() < until) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // An exit by signal is reported the way shells do: signal 9 gives 137.
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // The process is already collected, so reap must not signal or wait for this pid, which the
      // system may reuse.
      pid_ = -1;
      break;
    }
    // The mirror settles its log before it handles "quit", so this side has to keep its end
    // moving.
    if (log_) log_->step();
    ::usleep(5000);
  }
  reap(true);
}

void Mirror::kill() {
  if (!running()) fail("no mirror process is running");
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  // The connection notices the dead peer and drops what streamed on it.
  for (int i = 0; i < 100 && log_ && !log_->closed(); ++i) log_->step();
  reap(true);
}

void Mirror::reap(bool force) {
  if (pid_ > 0) {
    if (force) ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  rootSa_ = nullptr;
  stalled_ = notReading_ = false;
  if (log_) log_->close("mirror process ended");
  log_ = nullptr;
  if (ctl_ >= 0) ::close(ctl_);
  ctl_ = -1;
}

// --- The mirror process.

namespace {

// The mirror process's end of the log. It reads the log itself, through the
// connection's input and demultiplexer, so that each refused frame is
// printed as it is refused (the connection's own step keeps only the last
// refusal's text), and so that a stalled mirror still sends without reading.
class MirrorLog {
 public:
  MirrorLog(Log::Connection& c, std::ostream& err) : c_(c), err_(err) {}

  // Sends what waits and runs the flow-outs; with read, first reads and
  // applies every whole frame. True when anything moved.
  bool step(bool read) {
    if (c_.closed()) return false;
    bool moved = c_.flush();
    // A bounded number of reads per step keeps the loop fair to the control channel.
    for (int reads = 0; read && reads < 64 && !c_.closed(); ++reads) {
      std::uint8_t* space = c_.in()->receiveSpace(Log::kReceiveChunk);
      const ssize_t n = ::recv(c_.fd(), space, Log::kReceiveChunk, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) {
        ended(n == 0 ? std::string() : std::string("recv: ") + std::strerror(errno));
        break;
      }
      moved = true;
      receive(std::size_t(n));
    }
    if (!c_.closed()) {
      try {
        c_.demux()->runFlowOuts();
      } catch (const std::exception& e) {
        print(std::string("a change could not be sent: ") + e.what());
      }
      moved |= c_.flush();
    }
    return moved;
  }

  // Steps until nothing moves and the output is sent (within the answer time).
  void settle(bool read) {
    const auto until = Clock::now() + kAnswerTime;
    while (!c_.closed()) {
      const bool moved = step(read);
      if (!moved && drained(c_)) return;
      if (Clock::now() > until) return;
      if (!moved) {
        pollfd p{c_.fd(), short(read ? c_.pollEvents() : POLLOUT), 0};
        ::poll(&p, 1, 10);
      }
    }
  }

  // What waits to be sent (polled for room), and, with read, new frames.
  short pollEvents(bool read) const noexcept {
    if (c_.closed()) return 0;
    if (read) return c_.pollEvents();
    return c_.out()->pending().empty() ? 0 : POLLOUT;
  }

  // The exit status once the log closed: 1 when it ended on a bad or
  // truncated frame (or failed), 0 when it ended between frames.
  int status() const noexcept { return badEnd_ ? 1 : 0; }

 private:
  void print(const std::string& text) { err_ << "korvo-sim mirror: " << text << std::endl; }

  void receive(std::size_t n) {
    try {
      c_.in()->received(n);
      while (!c_.closed() && c_.in()->nextFrame()) {
        try {
          c_.demux()->handleFrame();
        } catch (const std::exception& e) {
          print(std::string("refused a frame: ") + e.what());
        }
      }
    } catch (const Log::FormatException& e) {
      // A bad length leaves no way to find the next frame.
      print(std::string("refused a frame: ") + e.what());
      print("the log is closed: no frame follows a bad length");
      badEnd_ = true;
      c_.close(std::string("refused input: ") + e.what());
    }
  }

  // The peer closed (error empty) or the socket failed.
  void ended(const std::string& error) {
    if (const std::size_t left = c_.in()->buffered()) {
      print(std::string(kSessionPeer) + " closed the log in the middle of a frame (" +
            std::to_string(left) + " bytes of it came)");
      badEnd_ = true;
    }
    if (!error.empty()) {
      print("the log failed: " + error);
      badEnd_ = true;
    }
    c_.close(error.empty() ? std::string("peer closed") : error);
  }

  Log::Connection& c_;
  std::ostream& err_;
  bool badEnd_ = false;
};

// The reply to a request: its lines and the closing ".", within the bounds
// the session reads (a tree too large for them is refused whole).
std::string replyText(const std::vector<std::string>& lines) {
  if (lines.size() > kMaxReplyLines)
    fail("the tree is too large to show: " + std::to_string(lines.size()) + " lines, over " +
         std::to_string(kMaxReplyLines));
  std::size_t bytes = 0;
  for (const auto& l : lines) {
    if (l.size() > kMaxControlLine) lineTooLong();
    bytes += l.size() + 1;
  }
  if (bytes > kMaxReplyBytes)
    fail("the tree is too large to show: " + std::to_string(bytes) + " bytes, over " +
         std::to_string(kMaxReplyBytes));
  std::string text;
  text.reserve(bytes + 2);
  for (const auto& l : lines) text.append(l).push_back('\n');
  return text + ".\n";
}

}  // namespace

int runMirrorProcess(int logFd, int ctlFd, std::ostream& err) {
  // The copy module's types and stream adapters come with the modules.
  loadModules();
  Orv::Ptr<Log::Connection> log = new Log::Connection(logFd, "session process", true);
  MirrorLog reader(*log, err);
  std::map<std::string, Orv::Ptr<Orv::Dir>> dirs;  // the directories this side has seen
  Orv::Ptr<Orv::Entity> root;
  // A directory named in a set: one seen (the session's, by its stand-in),
  // else a new one, which the session process resolves by name.
  const DirLookup lookup = [&](const std::string& name) {
    auto& d = dirs[name];
    if (!d) d = new Orv::Dir(name);
    return d;
  };
  // The directories the tree refers to now (the session's, as stand-ins) are seen.
  const auto see = [&] {
    std::vector<Orv::Ptr<Orv::Entity>> refs;
    AttrLines lines = describeTree(*root, &refs);
    for (const auto& e : refs)
      if (auto* d = dynamic_cast<Orv::Dir*>(e.get())) dirs.emplace(d->name().stringValue(), d);
    return lines;
  };
  LineReader ctl(ctlFd);
  bool stalled = false;
  const auto answer = [&](const std::vector<std::string>& lines) {
    sendAll(ctlFd, replyText(lines), kSessionPeer);
  };
  for (;;) {
    // A stalled mirror polls the log only for room to send.
    const short events = reader.pollEvents(!stalled);
    pollfd p[2] = {{ctlFd, POLLIN, 0}, {log->fd(), events, 0}};
    ::poll(p, events ? 2 : 1, 1000);
    // A stalled mirror reads nothing from the log, but still sends its own changes.
    reader.step(!stalled);
    if (log->closed()) return reader.status();
    if (!ctl.fill()) return 0;
    std::string line;
    while (ctl.line(line)) {
      // Whatever the session sent before this request is read first.
      if (!stalled) reader.settle(true);
      try {
        const std::vector<std::string> f = fields(line);
        if (f[0] == "quit") return 0;
        if (f[0] == "stall" || f[0] == "resume") {
          stalled = f[0] == "stall";
          answer({});
        } else if (f[0] == "root" && f.size() == 2) {
          std::uint64_t id = 0;
          const auto r = std::from_chars(f[1].data(), f[1].data() + f[1].size(), id);
          if (r.ec != std::errc() || r.ptr != f[1].data() + f[1].size() ||
              !(root = log->demux()->entity(id)))
            fail("no entity " + f[1] + " came from the session process");
          answer({});
        } else if ((f[0] == "show" || f[0] == "set") && !root) {
          fail("the session process has named no root yet");
        } else if (f[0] == "show") {
          std::vector<std::string> lines;
          for (const auto& [path, text] : see()) lines.push_back(joined({path, text}));
          answer(lines);
        } else if (f[0] == "set" && f.size() == 3) {
          see();
          setInTree(*root, f[1], f[2], lookup);
          // The change goes out before the answer; a stalled mirror still reads nothing.
          reader.settle(!stalled);
          answer({});
        } else {
          fail("unknown request '" + f[0] + "' with " + std::to_string(f.size() - 1) + " field(s)");
        }
      } catch (const std::exception& e) {
        // Cut, so that the answer fits a control line however long the text.
        std::string text = e.what();
        if (text.size() > kMaxControlLine / 8) text = text.substr(0, kMaxControlLine / 8) + "...";
        answer({joined({"error", text})});
      }
    }
  }
}

int mirrorProcessMain(const char* logFd, const char* ctlFd, std::ostream& err) {
  int fds[2] = {-1, -1};
  const char* args[2] = {logFd, ctlFd};
  for (int i = 0; i < 2; ++i) {
    const std::string_view a(args[i] ? args[i] : "");
    const auto r = std::from_chars(a.data(), a.data() + a.size(), fds[i]);
    int type = 0;
    socklen_t len = sizeof type;
    if (a.empty() || r.ec != std::errc() || r.ptr != a.data() + a.size() || fds[i] < 0 ||
        ::getsockopt(fds[i], SOL_SOCKET, SO_TYPE, &type, &len) < 0 || type != SOCK_STREAM) {
      err << "korvo-sim: --mirror-process takes the descriptors of two stream sockets, got '" << a
          << "'\n";
      return 2;
    }
  }
  try {
    return runMirrorProcess(fds[0], fds[1], err);
  } catch (const std::exception& e) {
    err << "korvo-sim mirror: " << e.what() << '\n';
    return 1;
  }
}

// --- The scenario commands.

MirrorHost::MirrorHost(Orv::Ptr<Orv::Entity> root, DirLookup lookup)
    : executable_("/proc/self/exe"), root_(std::move(root)), lookup_(std::move(lookup)) {}

MirrorHost::~MirrorHost() = default;

// Raises a ScenarioError that names the missing step, before Mirror's own check could raise its
// more general exception.
Mirror& MirrorHost::running(const char* what) {
  if (!mirror_ || !mirror_->running())
    throw ScenarioError(std::string("expected 'mirror start' before 'mirror ") + what +
                        "': no mirror process is running");
  return *mirror_;
}

namespace {

std::string waitingText(const Mirror& m) {
  const auto [bytes, flowOuts] = m.waiting();
  return std::to_string(bytes) + " bytes and " + std::to_string(flowOuts) +
         (flowOuts == 1 ? " flow-out wait" : " flow-outs wait");
}

}  // namespace

void MirrorHost::mirrorCommand(Args& a, Printer& printer) {
  mirrorAction(a, printer);
  // Said once each time the mirror is found not reading.
  const bool notReading = mirror_ && mirror_->running() && mirror_->notReading();
  if (notReading && !toldNotReading_)
    printer.note("mirror: the mirror process is not reading the log (" + waitingText(*mirror_) +
                 "); it answers from what it holds");
  toldNotReading_ = notReading;
}

void MirrorHost::mirrorAction(Args& a, Printer& printer) {
  const std::string action =
      a.choice("a mirror action", {"start", "stop", "kill", "show", "set", "stall", "resume"});
  if (action == "set") {
    const std::string path =
        a.word("an attribute path such as configDirCopyHandler.filteredAttribute");
    const std::string value = a.word("a value (none, new or a directory name)");
    a.end();
    running("set").set(path, value);
    return;
  }
  a.end();
  if (action == "start") {
    if (mirror_ && mirror_->running())
      throw ScenarioError("expected 'mirror stop' or 'mirror kill' first: a mirror is running");
    mirror_ = std::make_unique<Mirror>(executable_, root_, lookup_);
    mirror_->start();
    printer.note("mirror started: pid " + std::to_string(mirror_->pid()));
  } else if (action == "stop") {
    running("stop").stop();
    printer.note("mirror stopped");
  } else if (action == "kill") {
    running("kill").kill();
    printer.note("mirror killed");
  } else if (action == "show") {
    for (const auto& [path, text] : running("show").show())
      printer.note("mirror " + (path.empty() ? std::string("(root)") : path) + " = " + text);
  } else {
    running(action.c_str()).stall(action == "stall");
  }
}

void MirrorHost::copyCommand(Args& a) {
  const std::string action = a.choice("a copy action", {"set", "add"});
  const std::string path =
      a.word("an attribute path such as configDirCopyHandler.filteredAttribute");
  if (action == "add") {
    const std::string prefix = a.word("a name prefix");
    const std::uint32_t count = a.number("a count of names", 1, std::uint32_t(kReplySetEntries));
    a.end();
    if (path != "excluded" && !path.ends_with(".excluded"))
      throw ScenarioError("expected the path of an attribute filter's excluded names, got '" +
                          path + "'");
    for (std::uint32_t i = 1; i <= count; ++i) {
      setInTree(*root_, path, prefix + std::to_string(i), lookup_);
      step();
    }
    return;
  }
  const std::string value = a.word("a value (none, new or a directory name)");
  a.end();
  setInTree(*root_, path, value, lookup_);
  step();
}

void MirrorHost::step() {
  if (mirror_ && mirror_->running()) mirror_->step();
}

std::vector<Discrepancy> MirrorHost::audit() {
  std::vector<Discrepancy> found;
  if (!mirror_ || !mirror_->running()) return found;
  // Asked first: the request settles the log, and finds out whether the mirror reads it.
  const AttrLines shown = mirror_->show();
  if (mirror_->notReading())
    found.push_back({"mirror", "the mirror process",
                     "log (session: " + waitingText(*mirror_) + ", mirror: not reading)"});
  std::map<std::string, std::string> here, there;
  for (auto& [path, text] : describeTree(*root_)) here.emplace(path, text);
  for (auto& [path, text] : shown) there.emplace(path, text);
  std::set<std::string> paths;
  for (const auto& [p, t] : here) paths.insert(p);
  for (const auto& [p, t] : there) paths.insert(p);
  const auto at = [](const std::map<std::string, std::string>& m, const std::string& p) {
    auto it = m.find(p);
    return it == m.end() ? std::string("absent") : it->second;
  };
  for (const auto& p : paths)
    if (at(here, p) != at(there, p))
      found.push_back({"mirror", "the mirror process",
                       (p.empty() ? std::string("(root)") : p) + " (session: " + at(here, p) +
                           ", mirror: " + at(there, p) + ")"});
  return found;
}

}  // namespace KorvoSim
