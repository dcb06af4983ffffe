// The configuration-session process's mirror: a second korvo-sim process,
// started by the session process itself, that holds a copy of the session's
// copy-handler entities streamed over the attribute log (Orv/NboAttrLog.h).
//
//   Mirror m(executable, copyHandlerDir, dirNamed);
//   m.start();                              // fork+exec, stream, wait until it holds the tree
//   m.set("configDirCopyHandler.intfConfigSliceDir", "configSlice");   // in the mirror
//   m.step();                               // from the host loop: applies what flowed back
//   AttrLines there = m.show();             // what the mirror process holds
//   m.kill();                               // SIGKILL; the session side drops its adapters
//
// Two socketpairs join the processes; the child inherits one end of each as
// descriptors 3 (the attribute log) and 4 (the control channel) and runs
// `korvo-sim --mirror-process 3 4`. No shell, no thread: the host's loop
// polls and steps the log connection. The control channel carries short text
// lines, one request and one reply at a time; the reply ends with a line ".".
// Every line is bounded (kMaxControlLine) and so is a reply (kMaxReplyLines,
// kMaxReplyBytes). Fields are tab-separated, a backslash escapes a backslash
// and \xHH a control byte:
//
//   | Request        | Reply                                          |
//   |----------------|------------------------------------------------|
//   | root ID        | nothing: the root is the entity of log id ID   |
//   | show           | a line an attribute: PATH, TEXT (describeTree) |
//   | set PATH VALUE | nothing, once the change went back (setInTree) |
//   | stall / resume | nothing: the mirror stops / resumes reading    |
//   | quit           | none: the mirror ends                          |
//
// A request that fails is answered "error", TEXT; every reply ends with ".".
// A tree too large for a reply is answered with an error; the mirror goes on.
//
// A mirror that does not read the log (stalled, or stuck) leaves the
// session's output waiting: nothing is dropped and the output stays bounded.
// A request waits for the log to drain only while the mirror takes from it;
// one that finds it taking nothing for kNotReadingTime marks the mirror as
// not reading (notReading()), and until the output drains no request waits
// for it again: each is answered from what the mirror holds.
//
// The mirror process prints every frame it refuses on standard error, and
// ends with status 1 when the log ended on a bad frame length or in the
// middle of a frame.
//
// The entities are reached through the platform's base types and the
// registry only: a root's adapter is made from the factory registered for
// its type name, attributes are read and written through the reflective
// interface, an attribute filter and a global session handler through their
// platform classes.
//
// Invariant: a started child is always reaped; the destructor kills one still
// running, and the child dies with its parent (PR_SET_PDEATHSIG).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Orv/Dir.h"
#include "Orv/NboAttrLog.h"
#include "tools/chassis/Audit.h"
#include "tools/sim/Report.h"
#include "tools/sim/Scenario.h"

namespace KorvoSim {

inline constexpr std::size_t kMaxControlLine = 32 * 1024;

// A reply holds the whole tree, so it is sized for the largest tree the
// attribute log's per-connection budget lets a peer build: at most
// kReplySetEntries collection entries of kReplySetBytes in all (the budget's
// defaults, over every collection of the connection), counted here for each of
// kReplyNameSets sets of names (the filter's excluded, the handler's copied)
// to leave room; each name on a line of its own behind its path
// (kReplyLineOverhead) and escaped (up to four bytes a byte); kReplyOtherLines
// lines for everything else, each at most a path and an escaped string.
inline constexpr std::size_t kReplySetEntries = Orv::NboAttrLog::Budget{}.entries;
inline constexpr std::size_t kReplySetBytes = Orv::NboAttrLog::Budget{}.entryBytes;
inline constexpr std::size_t kReplyNameSets = 2;
inline constexpr std::size_t kReplyLineOverhead = 128;
inline constexpr std::size_t kReplyOtherLines = 1024;
inline constexpr std::size_t kMaxReplyLines = kReplyNameSets * kReplySetEntries + kReplyOtherLines;
inline constexpr std::size_t kMaxReplyBytes =
    kReplyNameSets * (kReplySetEntries * kReplyLineOverhead + 4 * kReplySetBytes) +
    kReplyOtherLines * (kReplyLineOverhead + 4 * Orv::NboAttrLog::kMaxString);

// How long the mirror may take nothing from a waiting log before it counts
// as not reading.
inline constexpr std::chrono::milliseconds kNotReadingTime{2000};

// One attribute of a streamed tree: its path from the root ("" for the root
// itself, "configDirCopyHandler.filteredAttribute.excluded") and its text.
using AttrLine = std::pair<std::string, std::string>;
using AttrLines = std::vector<AttrLine>;

// The streamed attributes of root and of the instantiating children it
// holds, in the type records' order; references by the referenced entity's
// name (collected in refs when given).
AttrLines describeTree(Orv::Entity& root, std::vector<Orv::Ptr<Orv::Entity>>* refs = nullptr);

// Streams root on out from now on: its adapter, made from the factory
// registered for its type name (Orv::NboAttrLog::adapterTypeIs), announces it
// and sends every attribute. Raises Orv::Exception for a type without one.
Orv::Ptr<Orv::NboAttrLog::Sa> streamRoot(Orv::Entity& root, Orv::NboAttrLog::Out* out);

// The entity the attribute at path (see describeTree) holds, or null; raises
// Orv::Exception for a path that names no attribute.
Orv::Ptr<Orv::Entity> entityAt(Orv::Entity& root, const std::string& path);

// Finds a directory by name for a set or a reference from the peer (null: none).
using DirLookup = std::function<Orv::Ptr<Orv::Dir>(const std::string& name)>;

// Sets the attribute at path (see describeTree) below root. value is "none"
// (a null reference, or the instantiating child removed), "new" (the child
// instantiated) or a directory name, which lookup resolves; on an attribute
// filter, path "...excluded" adds the name value ("none" clears them).
// Raises Orv::Exception for a path or value that does not fit.
void setInTree(Orv::Entity& root, const std::string& path, const std::string& value,
               const DirLookup& lookup);

class Mirror {
 public:
  Mirror(std::string executable, Orv::Ptr<Orv::Entity> root, DirLookup lookup);
  ~Mirror();
  Mirror(const Mirror&) = delete;
  Mirror& operator=(const Mirror&) = delete;

  bool running() const noexcept { return pid_ > 0; }
  pid_t pid() const noexcept { return pid_; }
  // Starts the mirror process and streams the root until the mirror holds it.
  // Raises Orv::Exception when one is running or the child does not answer.
  void start();
  // Asks the mirror to end, then reaps it (killed if it does not end in time).
  void stop();
  // How the last stopped mirror ended: its exit status, 128 + a signal, or
  // -1 when it had to be killed.
  int exitStatus() const noexcept { return exitStatus_; }
  // SIGKILL, reaped; the connection closes and drops the session's adapters.
  void kill();
  // Has the mirror stop (true) or resume reading the attribute log.
  void stall(bool on);
  // Whether output waits for a mirror found not reading it (or stalled).
  bool notReading() const noexcept;
  // What waits for the mirror: bytes of whole frames, and adapters' flow-outs.
  std::pair<std::size_t, std::size_t> waiting() const noexcept;

  // The host loop's turn: moves the attribute log both ways; true when
  // anything moved. A child that died is reaped here.
  bool step();
  // Steps until the log settles: nothing comes in and the output is sent, or
  // the mirror takes none of it (see notReading). False if it did not drain.
  bool settle();

  // What the mirror process holds (asked over the control channel).
  AttrLines show();
  // Changes an attribute in the mirror process (setInTree there); the change
  // flows back and is applied here before this returns.
  void set(const std::string& path, const std::string& value);

  Orv::NboAttrLog::Connection* connection() const noexcept { return log_.get(); }
  const Orv::Ptr<Orv::Entity>& root() const noexcept { return root_; }

 private:
  // One request, its reply lines ("error TEXT" raises).
  std::vector<std::string> request(const std::string& line);
  void reap(bool force);

  std::string executable_;
  Orv::Ptr<Orv::Entity> root_;
  DirLookup lookup_;
  Orv::Ptr<Orv::NboAttrLog::Connection> log_;
  Orv::Ptr<Orv::NboAttrLog::Sa> rootSa_;
  int ctl_ = -1;
  pid_t pid_ = -1;
  int exitStatus_ = -1;
  bool stalled_ = false;
  bool notReading_ = false;
};

// The hidden mode `korvo-sim --mirror-process LOGFD CTLFD`: serves one
// mirror until the control channel or the log closes; returns the exit status:
// 0 at a clean end, 1 when the log ended on a bad or truncated frame (or the
// mirror failed), 2 when the arguments are not two stream sockets'
// descriptors. Every refused frame and the reason of a bad end go to err.
int runMirrorProcess(int logFd, int ctlFd, std::ostream& err);
int mirrorProcessMain(const char* logFd, const char* ctlFd, std::ostream& err);

// The simulator's mirror commands and the mirror's audit lines:
//
//   mirror start|stop|kill|show     mirror stall|resume
//   mirror set PATH VALUE           (in the mirror process)
//   copy set PATH VALUE             (in the session process)
//   copy add PATH PREFIX COUNT      (PREFIX1 .. PREFIXCOUNT added to excluded names)
//
// PATH and VALUE as for setInTree, from the session's CopyHandlerDir. A
// mirror command that finds the mirror not reading says so once; an audit
// then lists the log among the discrepancies.
class MirrorHost {
 public:
  MirrorHost(Orv::Ptr<Orv::Entity> root, DirLookup lookup);
  ~MirrorHost();
  // The program run as the mirror (korvo-sim itself by default).
  void executableIs(std::string path) { executable_ = std::move(path); }

  void mirrorCommand(Args& a, Printer& printer);
  void copyCommand(Args& a);
  // The host loop's turn (one step of the log); nothing without a mirror.
  void step();
  // Every attribute where the two sides differ (none while no mirror runs).
  std::vector<Discrepancy> audit();
  Mirror* mirror() const noexcept { return mirror_.get(); }

 private:
  Mirror& running(const char* what);
  void mirrorAction(Args& a, Printer& printer);
  std::string executable_;
  Orv::Ptr<Orv::Entity> root_;
  DirLookup lookup_;
  std::unique_ptr<Mirror> mirror_;
  bool toldNotReading_ = false;
};

}  // namespace KorvoSim
