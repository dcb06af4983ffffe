// korvo-sim's interpreter: one process that plays the database server (a
// Chassis whose activity it drains) and the configuration-session process (a
// SessionHost on the database's config slice directory), driven by scenario
// lines and reporting through a Printer.
//
//   auto printer = textPrinter(std::cout);
//   Simulator sim(*printer);
//   int status = sim.run(file, "lab.ksim", std::cerr);   // 0, 1 or 2, see run()
//
// Commands, one a line (# starts a comment), such as `linecard add 3..10 48`
// or `session set Ethernet3/1 mtu 9214`: writeReference() (korvo-sim --help
// scenario) prints each with its forms and an example, from the table the
// parser dispatches on.
// SLOTS is N or N..M. An interface's slice follows from its name and the cell,
// so `cell` comes before any slice. The "Korvo" request is the library's own.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/chassis/Chassis.h"
#include "tools/sim/Mirror.h"
#include "tools/sim/Processes.h"
#include "tools/sim/Progress.h"
#include "tools/sim/Reflective.h"
#include "tools/sim/Report.h"
#include "tools/sim/Scenario.h"
#include "tools/sim/SessionHost.h"
#include "tools/sim/TraceSetting.h"

namespace KorvoSim {

class Simulator {
 public:
  // Sets the cell to supervisor 1 and builds an empty chassis, in standby.
  explicit Simulator(Printer& printer);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Runs every line of `in`, then the closing audit unless the last command
  // was one. Returns 0 when every audit held, 1 when one did not, and 2 at
  // the first bad line, which is reported on `err` as "NAME:LINE: message";
  // the lines before it stay applied.
  int run(std::istream& in, const std::string& name, std::ostream& err);
  // Runs one line; throws ScenarioError when it is not a valid command.
  void execute(std::string_view line, int lineNumber = 0);

  // The scenario language: every command, its forms and an example.
  static void writeReference(std::ostream& out);

  // Drains the activity, then audits; returns whether the audit held. A
  // notification exception caught by the runtime since the start also fails it.
  bool audit();
  bool auditsHeld() const noexcept {
    return auditsHeld_ && (!processes_ || processes_->checksHeld());
  }

  // Plays the scenario with processes of their own (korvo-sim --processes):
  // korvo-server and its clients from binDir; raises ScenarioError when the
  // server does not start.
  void processesIs(const std::string& binDir);
  Processes* processes() noexcept { return processes_.get(); }

  // Where long work (a bring-up, a drain) shows its progress; by default nowhere.
  void progressIs(Progress& p) noexcept { progress_ = &p; }

  Chassis& chassis() noexcept { return *chassis_; }
  SessionHost& session() noexcept { return *session_; }
  MirrorHost& mirror() noexcept { return *mirror_; }

 private:
  using Handler = void (Simulator::*)(Args&);
  struct Command {
    const char* name;
    Handler handler;
    const char* forms;  // the argument forms, one a line
    const char* what;
    const char* example;
  };
  static const std::vector<Command>& commands();

  void cell(Args& a);
  void counters(Args& a);
  void supervisor(Args& a);
  void linecard(Args& a);
  void status(Args& a);
  void link(Args& a);
  void counter(Args& a);
  void request(Args& a);
  void standby(Args& a);
  void drain(Args& a);
  void sessionCmd(Args& a);
  void step(Args& a);
  void show(Args& a);
  void auditCmd(Args& a);
  void trace(Args& a);
  void reflect(Args& a);
  void mirrorCmd(Args& a);
  void copyCmd(Args& a);
  void processCmd(Args& a);  // kill, restart, reader: only with processes

  void card(Args& a, bool super);
  void cardAdd(std::uint32_t slot, std::uint32_t ports);
  // The slice of an interface, which must be in the chassis.
  std::string presentSlice(const Pomix::IntfId& intf, const char* what) const;
  void reportNotificationExceptions();
  // Runs the activity until nothing is pending; returns the deliveries made.
  std::size_t drainActivity();

  Printer& printer_;
  Progress noProgress_;
  Progress* progress_ = &noProgress_;
  std::unique_ptr<Chassis> chassis_;
  std::unique_ptr<SessionHost> session_;
  std::unique_ptr<MirrorHost> mirror_;
  std::unique_ptr<Processes> processes_;
  Reflective reflective_;
  std::vector<Orv::Ptr<Orv::Dir>> roots_;  // the root directories this simulator declared
  std::vector<std::string> counters_;
  std::string step_;
  bool auditsHeld_ = true;
  bool lastWasAudit_ = false;
  std::uint64_t exceptionsAtStart_ = 0;
  std::uint64_t exceptionsSeen_ = 0;
};

}  // namespace KorvoSim
