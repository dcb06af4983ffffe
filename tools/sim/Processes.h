// korvo-sim --processes: the scenario played by processes of their own. A
// real korvo-server listens on a socket in a private temporary directory, one
// korvo-slice process publishes each card, one korvo-request process holds
// each requestor's requests, and korvo-show --watch processes read the view;
// all are the programs found beside korvo-sim. Each scenario command goes to
// the process that owns what it changes; server-wide settings (standby) go
// through the server's control channel (tools/server/Control.h).
//
//   Processes p(printer, "/usr/lib/korvo/bin");   // the server started, its control connected
//   p.execute(args);                              // one scenario command, e.g. link up Ethernet3/1
//   bool held = p.audit();
//
// The simulator keeps its own model of what each process holds (statuses and
// links per slice, requests per agent, the server-wide settings), so that a
// killed process can be restarted with its state, as a card whose agent
// restarts reads its links again. The audit brings every process to quiet (a
// `sync N` round trip through each), asks the server for its own audit of
// the database, and compares the server's view with what each slice process
// says it publishes (its `state`), with each agent's requests, with the
// model, and with what every reader holds.
//
// Processes are started with --reconnect: when the server is killed they
// connect again once it is restarted and republish everything. A process
// that ends unasked is reported by the next audit, with its log.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tools/chassis/Audit.h"
#include "tools/sim/Report.h"
#include "tools/sim/Scenario.h"

namespace KorvoServer {
class Client;
}

namespace KorvoSim {

// A program started with its standard input and output on pipes (or its
// output into its log), its standard error into its log.
class Child {
 public:
  // Starts argv[0]; raises ScenarioError when it cannot be started.
  Child(std::string name, std::vector<std::string> argv, std::string log, bool pipes);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  const std::string& name() const noexcept { return name_; }
  pid_t pid() const noexcept { return pid_; }
  // Whether it still runs (it is reaped when it ended).
  bool running();
  // How it ended: "exit N" or "signal N" (empty while it runs).
  const std::string& ending() const noexcept { return ending_; }
  // One line to its standard input; raises ScenarioError when it ended.
  void send(const std::string& line);
  // Reads what it printed so far, without waiting.
  void pump();
  // The lines printed before the line `want`, which is taken too; raises
  // ScenarioError when it ends first or nothing comes within timeout.
  std::vector<std::string> until(const std::string& want, std::chrono::milliseconds timeout);
  // Takes every line it printed so far.
  std::vector<std::string> take();
  // SIGKILL, then reaped.
  void kill();
  // Closes its input and waits for its end (SIGKILL after timeout).
  void stop(std::chrono::milliseconds timeout);
  // The end of its log, for an error text.
  std::string logTail() const;

 private:
  void reaped(int status);
  std::string name_, log_;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
  std::size_t dropped_ = 0;  // lines let go, the oldest first, past kMaxLines
  std::string ending_;
};

class Processes {
 public:
  // Starts korvo-server from binDir in a new temporary directory and
  // connects its control client; raises ScenarioError when it cannot.
  Processes(Printer& printer, std::string binDir);
  ~Processes();
  Processes(const Processes&) = delete;
  Processes& operator=(const Processes&) = delete;

  // One scenario command (not `step`); raises ScenarioError for a line the
  // processes cannot serve, saying why.
  void execute(Args& a);
  // Ends every process as an operator would (the clients at the end of
  // their input, the server on SIGTERM); one line for each that did not end
  // with exit status 0 (a sanitizer's report, say), with the end of its log.
  std::vector<std::string> stop();
  // Brings the processes to quiet, then audits; the discrepancies found.
  std::vector<Discrepancy> audit();
  const std::string& socketPath() const noexcept { return socket_; }
  // Whether every reader check held.
  bool checksHeld() const noexcept { return checksHeld_; }

 private:
  struct Slice {
    std::string name;
    std::uint32_t ports = 0;
    std::vector<std::string> counters;  // every port's at its arrival, by name
    std::map<std::uint32_t, std::set<std::string>> counterSets;  // port -> its counters now
    std::map<std::uint32_t, bool> links;                         // port -> link up, one a status
    std::unique_ptr<Child> child;                                // empty while killed
  };
  struct Agent {
    std::string name;
    std::map<std::string, bool> wanted;  // interface -> request value
    std::unique_ptr<Child> child;        // empty while killed
  };

  void command(Args& a);
  std::vector<Discrepancy> auditAll();
  void cell(Args& a);
  void card(Args& a, bool super);
  void status(Args& a);
  void link(Args& a);
  void counter(Args& a);
  // Removes a departed slice's config directory in the server, and the requests on it.
  void configDel(const std::string& slice);
  // The counters of a fresh card of s: every port's, as its hello names them.
  static std::map<std::uint32_t, std::set<std::string>> freshCounters(const Slice& s);
  void request(Args& a);
  void standby(Args& a);
  void session(Args& a);
  void reflect(Args& a);
  void show(Args& a);
  void kill(Args& a);
  void restart(Args& a);
  void reader(Args& a);

  void startServer();
  void startSlice(Slice& s);
  void startAgent(Agent& a);
  void startReader();
  // Waits until the server no longer lists a connection of pid.
  void waitGone(pid_t pid);
  // Every running slice's, agent's and session's sync round trip.
  void quiet();
  void sync(Child& c);
  // The view after quiet; raises ScenarioError while the server is killed.
  KorvoServer::Client& control();
  void requireServer(const char* what) const;
  Slice& sliceOf(const Pomix::IntfId& intf, const char* what);
  std::vector<Discrepancy> readerCheck();
  void pumpAll();
  void trace(Args& a);
  void traceCall(const std::string& spec);
  // Copies what the server's library traced since the last call to standard error.
  void relayTraces();

  Printer& printer_;
  std::string binDir_, dir_, socket_;
  std::unique_ptr<Child> server_;
  std::unique_ptr<KorvoServer::Client> control_;
  std::map<std::string, Slice> slices_;
  std::map<std::string, Agent> agents_;
  std::set<std::string> configDirs_;  // slices whose config directory the server holds
  std::unique_ptr<Child> session_;
  std::unique_ptr<Child> reader_;
  bool readerWanted_ = false;
  std::map<std::string, std::string> readerHeld_;  // interface -> its JSON line
  std::vector<std::string> counters_;
  bool standby_ = true;
  std::uint32_t cell_ = 1;   // the supervisor the server runs on
  std::string trace_;        // the trace setting, empty when none was given
  std::size_t logRead_ = 0;  // bytes of the server's log read for traces
  bool checksHeld_ = true;
  std::uint64_t syncs_ = 0;
  std::uint64_t starts_ = 0;
};

}  // namespace KorvoSim
