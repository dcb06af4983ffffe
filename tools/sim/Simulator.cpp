/*
 * Runs a scenario: each line is split into words, looked up in the command table and carried out
 * on the chassis, the configuration session or the mirror. Once processesIs has been called,
 * commands other than step and audit go to the process host instead. Errors in a line, including
 * exceptions from the library, end the run as a ScenarioError with the line's number. Activity in
 * the chassis is run by drain and audit, and a run whose last command was not an audit gets a
 * closing one. The outcome of every audit is kept in auditsHeld_, which decides the exit status
 * together with how the processes ended.
 */
#include "tools/sim/Simulator.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <sstream>

#include "Cell/Cell.h"
#include "Orv/Entity.h"
#include "Orv/Exception.h"
#include "Orv/GenericRef.h"
#include "Orv/Trace.h"
#include "tools/chassis/Modules.h"

namespace KorvoSim {

namespace {

std::string text(const Pomix::IntfId& id) { return id.stringValue().stringValue(); }

std::string deliveries(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " delivery" : " deliveries");
}

// A card's slice is found through its first port, so slot 3 gives the slice of Ethernet3/1. The
// name follows the current cell, like that of any interface.
std::string cardSlice(std::uint32_t slot) {
  return sliceNameOf(Pomix::IntfId("Ethernet" + std::to_string(slot) + "/1")).stringValue();
}

// "N" or "N..M" within [lo, hi].
std::pair<std::uint32_t, std::uint32_t> slots(Args& a, const std::string& what, std::uint32_t lo,
                                              std::uint32_t hi) {
  // Serves as both the prompt for a missing word and the text of the errors below. For linecards
  // it reads "a linecard slot (3 to 999, or a range such as 3..4)".
  const std::string bound = what + " (" + std::to_string(lo) + " to " + std::to_string(hi) +
                            ", or a range such as " + std::to_string(lo) + ".." +
                            std::to_string(lo + 1) + ")";
  const std::string& w = a.word(bound);
  const std::size_t dots = w.find("..");
  // Checks one end of the range, but the error quotes the whole word: for "3..1000" it shows that
  // text and not just "1000".
  const auto num = [&](const std::string& s) {
    std::uint32_t v = 0;
    if (!Orv::ValueText<std::uint32_t>::parse(s, v) || v < lo || v > hi)
      throw ScenarioError("expected " + bound + ", got '" + w + "'");
    return v;
  };
  if (dots == std::string::npos) {
    const auto v = num(w);
    return {v, v};
  }
  // For "3..5" dots is 1, so the ends are cut from position 0 with length 1 and from position 3
  // on. A range that runs backwards is refused, while "3..3" is a single slot.
  const auto first = num(w.substr(0, dots)), last = num(w.substr(dots + 2));
  if (first > last) throw ScenarioError("expected " + bound + ", got '" + w + "'");
  return {first, last};
}

constexpr std::uint32_t kMaxPorts = 1024;
constexpr std::uint32_t kMaxSlot = 999;

std::string listed(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

Simulator::Simulator(Printer& printer) : printer_(printer) {
  // The cell is set before the chassis is made because slice names depend on it. A scenario can
  // still change it with the cell command as long as no slice exists.
  Cell::cellTypeIs("supervisor");
  Cell::cellIdIs(1);
  chassis_ = std::make_unique<Chassis>();
  session_ = std::make_unique<SessionHost>(chassis_->configSliceDir);
  // Generic clients reach the two trees by full name, the agent and the copy
  // handler's directory by theirs.
  for (const Orv::Ptr<Orv::Dir>& root : {chassis_->root, session_->cliRoot()})
    if (!Orv::rootDir(root->name())) {  // another simulator alive keeps its own
      Orv::rootDirIs(root);
      // Only roots registered here are remembered, so the destructor leaves those of another
      // simulator alone.
      roots_.push_back(root);
    }
  reflective_.rootIs(chassis_->agent);
  reflective_.rootIs(session_->copyHandlerDir());
  // The mirror finds directories by name under the chassis root through this callback, which uses
  // chassis_ each time it is called.
  mirror_ = std::make_unique<MirrorHost>(session_->copyHandlerDir(), [this](const std::string& n) {
    return chassis_->root->entityRef<Orv::Dir>(Orv::Name(n));
  });
  // Two marks on one counter: exceptionsAtStart_ stays fixed so that audits can tell whether
  // anything was thrown since construction, while exceptionsSeen_ moves on with each warning
  // printed.
  exceptionsAtStart_ = exceptionsSeen_ = Orv::notificationExceptionCount();
}

Simulator::~Simulator() {
  processes_.reset();
  // The mirror, then the session, go before the database they work on.
  mirror_.reset();
  // A root is unregistered only while its name still leads to this same directory, and before the
  // session and the chassis that hold the trees are released.
  for (const Orv::Ptr<Orv::Dir>& root : roots_)
    if (Orv::rootDir(root->name()) == root) Orv::rootDirDel(root->name());
  session_.reset();
  chassis_.reset();
}

// The table is built on the first call and shared from then on, so the pointer execute takes to an
// entry stays valid while the handler runs.
const std::vector<Simulator::Command>& Simulator::commands() {
  // The parser dispatches on these names, and `korvo-sim --help scenario`
  // prints this table. The examples, in this order, make a scenario that runs.
  static const std::vector<Command> table = {
      {"cell", &Simulator::cell, "cell supervisor|linecard ID",
       "the cell the host runs on; slice names follow from it, so it comes before any slice",
       "cell supervisor 1"},
      {"counters", &Simulator::counters, "counters [NAME...]",
       "the counters every interface added from now on gets (none: no counters)",
       "counters inOctets outOctets"},
      {"supervisor", &Simulator::supervisor,
       "supervisor add SLOTS PORTS\nsupervisor remove SLOTS [config]",
       "supervisor cards (slots 1 to 2) with their interfaces; `config` removes the slice's "
       "config directory too",
       "supervisor add 1..2 4"},
      {"linecard", &Simulator::linecard, "linecard add SLOTS PORTS\nlinecard remove SLOTS [config]",
       "linecards (slots 3 to 999, 1 to 1024 ports), as for supervisor", "linecard add 3..4 8"},
      {"status", &Simulator::status, "status add|remove INTF", "an interface's status in its slice",
       "status remove Ethernet4/8"},
      {"link", &Simulator::link, "link up|down INTF", "an interface's link state",
       "link up Ethernet3/1"},
      {"counter", &Simulator::counter, "counter add|remove INTF NAME",
       "one counter of one interface", "counter add Ethernet3/1 inDiscards"},
      {"request", &Simulator::request, "request set INTF WHO true|false\nrequest remove INTF WHO",
       "a config request of requestor WHO in the interface's slice (not Korvo: the library's own)",
       "request set Ethernet3/9 Cli true"},
      {"standby", &Simulator::standby, "standby on|off",
       "the standby mode: in standby the statuses are published, but no config is requested "
       "or linked",
       "standby off"},
      {"drain", &Simulator::drain, "drain",
       "runs the activity until nothing is pending and says how many deliveries it made", "drain"},
      {"session", &Simulator::sessionCmd,
       "session begin|commit|abort\nsession set INTF ATTR VALUE\nsession add|delete INTF",
       "a configuration session: begin copies the config slices in, set changes an attribute "
       "of an interface's config (ATTR such as mtu or description), commit merges the changes "
       "back and prints them",
       "session begin"},
      {"step", &Simulator::step, "step TITLE...", "starts a step: later reports carry its title",
       "step links come up"},
      {"show", &Simulator::show, "show\nshow slice SLICE\nshow intf INTF",
       "the system summary, one slice's interfaces, or one interface", "show slice Linecard3"},
      {"audit", &Simulator::auditCmd, "audit",
       "drains, then compares the system-wide view with the slices (a run ends with one)", "audit"},
      {"trace", &Simulator::trace, "trace FACILITY=LEVELS[;FACILITY=LEVELS...]",
       "the library's traces on standard error; LEVELS is all, none, N, N-M or a comma list",
       "trace KorvoEthIntf=none"},
      {"reflect", &Simulator::reflect,
       "reflect get OBJECT ATTR [KEY]\nreflect has OBJECT ATTR KEY\nreflect set OBJECT ATTR "
       "VALUE\nreflect new OBJECT ATTR [ARG...]\nreflect del OBJECT ATTR [KEY]\nreflect call "
       "OBJECT FUNC [ARG...]\nreflect keys OBJECT ATTR\nreflect attrs OBJECT|TYPE",
       "generic access through the objects' adapters: OBJECT is /ethIntf (the agent), "
       "/ethIntfCopy, /sysdb/... or /cli/..., then .ATTR and [KEY] steps",
       "reflect get /ethIntf.ethPhyInfStatusSliceDirReactor standbyMode"},
      {"mirror", &Simulator::mirrorCmd,
       "mirror start|stop|kill|show|stall|resume\nmirror set PATH VALUE",
       "the mirror process of the session's copy handler; set changes it there (VALUE: none, "
       "new or a directory name)",
       "mirror start"},
      {"copy", &Simulator::copyCmd, "copy set PATH VALUE\ncopy add PATH PREFIX COUNT",
       "changes the session's copy handler; a running mirror follows (add excludes the names "
       "PREFIX1 to PREFIXCOUNT in a filter's excluded names)",
       "copy set configDirCopyHandler.filteredAttribute new"},
      {"kill", &Simulator::processCmd, "kill SLICE|REQUESTOR|server|reader",
       "with --processes: SIGKILL to a slice's process, a requestor's agent, korvo-server or "
       "the reader; the others stay (a slice departs, an agent's requests are withdrawn)",
       "kill Linecard3"},
      {"restart", &Simulator::processCmd, "restart SLICE|REQUESTOR|server|reader",
       "with --processes: starts a killed process again with what it held; after the server, "
       "every slice and agent connects again and republishes",
       "restart Linecard3"},
      {"reader", &Simulator::processCmd, "reader start|stop|check",
       "with --processes: a korvo-show --watch process; check compares what it holds with "
       "the server's view (audits check it too)",
       "reader check"},
  };
  return table;
}

void Simulator::writeReference(std::ostream& out) {
  out << "korvo-sim scenario commands, one a line. Words are separated by blanks;\n"
         "\"double quotes\" keep blanks (a backslash escapes \" and \\ inside them);\n"
         "a # that starts a word begins a comment.\n"
         "SLOTS is N or N..M; INTF is an interface such as Ethernet3/1, in a slice that\n"
         "follows from its name and the cell (Ethernet1/1: slice 1 on a supervisor cell).\n"
         "A bad line stops the run: FILE:LINE: what was expected (exit status 2).\n";
  for (const Command& c : commands()) {
    out << '\n';
    for (std::string_view forms = c.forms; !forms.empty();) {
      // Without a further newline, find gives npos and min turns it into the length of the rest.
      // The second min keeps remove_prefix within the text, so the last form leaves it empty and
      // ends the loop.
      const std::size_t nl = std::min(forms.find('\n'), forms.size());
      out << "  " << forms.substr(0, nl) << '\n';
      forms.remove_prefix(std::min(nl + 1, forms.size()));
    }
    // The description wrapped at 78 columns.
    std::string line;
    std::istringstream words(c.what);
    for (std::string word; words >> word;) {
      // Counts the indent of 6, the line so far, a blank and the next word. With 60 characters on
      // the line, a word of 11 makes exactly 78 and fits, while one of 12 starts a new line. A
      // word too long for any line still gets one of its own.
      if (!line.empty() && 6 + line.size() + 1 + word.size() > 78) {
        out << "      " << line << '\n';
        line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
    }
    out << "      " << line << "\n      e.g. " << c.example << '\n';
  }
  out << "\nThe examples, in this order, make a scenario that runs (those of kill, restart\n"
         "and reader under korvo-sim --processes, which serves neither mirror, copy nor\n"
         "reflect on the copy handler: they belong to the configuration-session process;\n"
         "there reflect and trace reach the library in korvo-server).\n";
}

// Returns 2 for a bad line or a failed read, 1 when an audit found a discrepancy or a process did
// not end well, and 0 otherwise. Blank and comment lines are counted too, so the number in a
// message matches the scenario file.
int Simulator::run(std::istream& in, const std::string& name, std::ostream& err) {
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    try {
      execute(line, n);
    } catch (const ScenarioError& e) {
      // Flushed first, so the reports of the earlier lines are handed on before the error message
      // is written.
      printer_.flush();
      err << name << ':' << n << ": " << e.what() << '\n';
      return 2;
    }
  }
  if (in.bad()) {
    printer_.flush();
    err << name << ": reading stopped after line " << n << '\n';
    return 2;
  }
  // The closing audit is a step of its own, so its report does not carry the title of the
  // scenario's last step.
  if (!lastWasAudit_) {
    step_ = "closing audit";
    printer_.at(step_, n);
    printer_.stepBegins();
    audit();
  }
  printer_.flush();
  // Each message from stop makes the status 1, even if all audits held.
  bool ended = true;
  if (processes_)
    for (const std::string& e : processes_->stop()) {
      err << "korvo-sim: " << e << '\n';
      ended = false;
    }
  return auditsHeld() && ended ? 0 : 1;
}

void Simulator::execute(std::string_view line, int lineNumber) {
  const Words words = tokenize(line);
  if (words.empty()) return;
  // Set before the command runs, so whatever it prints carries this line's number and the title of
  // the step begun earlier.
  printer_.at(step_, lineNumber);
  Args a(words);
  const Command* found = nullptr;
  for (const Command& c : commands())
    if (a.command() == c.name) found = &c;
  if (!found) {
    std::string names;
    for (const Command& c : commands()) names += (names.empty() ? "" : ", ") + std::string(c.name);
    throw ScenarioError("expected a command (" + names + "), got '" + a.command() + "'");
  }
  try {
    // step and audit keep their own handlers because they work on the simulator's step title and
    // audit result; audit then asks the processes itself. The table lookup has already happened,
    // so an unknown command is refused in this mode too.
    if (processes_ && found->handler != &Simulator::step && found->handler != &Simulator::auditCmd)
      processes_->execute(a);
    else
      (this->*found->handler)(a);
  } catch (const Orv::Exception& e) {
    // The library refused the operation: the line asked for something the chassis cannot do.
    throw ScenarioError(a.command() + ": " + e.what());
  }
  // Blank and comment lines return before this point, so an audit followed only by such lines
  // still counts as the last command and is not repeated at the end of the run.
  lastWasAudit_ = found->handler == &Simulator::auditCmd;
  reportNotificationExceptions();
  printer_.flush();
}

// Prints only what is new since the last warning: with 2 exceptions seen and a count of 5, it
// reports 3. Just the last one's text is available, so several thrown by one command share one
// message.
void Simulator::reportNotificationExceptions() {
  const std::uint64_t now = Orv::notificationExceptionCount();
  if (now == exceptionsSeen_) return;
  printer_.note("warning: " + std::to_string(now - exceptionsSeen_) +
                " exception(s) in notifications, the last: " + Orv::lastNotificationException());
  exceptionsSeen_ = now;
}

void Simulator::cell(Args& a) {
  const std::string type = a.choice("a cell type", {"supervisor", "linecard"});
  const std::uint32_t id = a.number("a cell number", 1, kMaxSlot);
  a.end();
  // Slice names follow from the cell: changing it under live slices would rename what they hold.
  std::vector<std::string> present;
  // All three directories are searched, because a slice may remain in one of them alone, such as a
  // config directory left behind when its card was removed.
  for (const Orv::Dir* d : {chassis_->statusSliceDir.get(), chassis_->configSliceDir.get(),
                            chassis_->counterSliceDir.get()})
    for (auto it = d->entityPtrs().begin(); it; ++it) present.push_back(it.key().stringValue());
  // unique drops only neighbouring duplicates, so the names are sorted first. A slice found in the
  // status, config and counter directories is then named once.
  std::sort(present.begin(), present.end(), sliceNameLess);
  present.erase(std::unique(present.begin(), present.end()), present.end());
  if (!present.empty())
    throw ScenarioError("expected 'cell' before any slice exists: the chassis holds slice" +
                        std::string(present.size() == 1 ? " " : "s ") + listed(present));
  Cell::cellTypeIs(type);
  Cell::cellIdIs(static_cast<int>(id));
}

// Only stores the names; cardAdd reads them for each port it creates, so cards already in the
// chassis keep the counters they have.
void Simulator::counters(Args& a) { counters_ = a.rest(); }

void Simulator::supervisor(Args& a) { card(a, true); }
void Simulator::linecard(Args& a) { card(a, false); }

void Simulator::card(Args& a, bool super) {
  const std::string action = a.choice("a card action", {"add", "remove"});
  const auto [first, last] =
      super ? slots(a, "a supervisor slot", 1, 2) : slots(a, "a linecard slot", 3, kMaxSlot);
  if (action == "add") {
    const std::uint32_t ports = a.number("a port count", 1, kMaxPorts);
    a.end();
    // Every slot is checked before the first card is added, so a range with one occupied slot
    // changes nothing.
    for (std::uint32_t s = first; s <= last; ++s)
      if (chassis_->hasSlice(cardSlice(s)))
        throw ScenarioError("expected an empty slot: slice " + cardSlice(s) +
                            " is already in the chassis");
    // Progress counts interfaces, not cards: "linecard add 3..4 8" has a total of 2 * 8 = 16 and
    // advances to 8 and then 16.
    const std::uint64_t total = std::uint64_t(last - first + 1) * ports;
    progress_->begin(step_, "interfaces added", total);
    for (std::uint32_t s = first; s <= last; ++s) {
      cardAdd(s, ports);
      progress_->advance(std::uint64_t(s - first + 1) * ports, total);
    }
    progress_->end();
    return;
  }
  // "config" takes the slice's config directory along.
  const bool withConfig = a.more() && a.choice("the end of the line", {"config"}) == "config";
  a.end();
  // As with add, the whole range is checked before anything is removed. With "config", a slice
  // whose card is gone but whose config directory remains is accepted too, so "linecard remove 3"
  // can be followed by "linecard remove 3 config".
  for (std::uint32_t s = first; s <= last; ++s)
    if (!chassis_->hasSlice(cardSlice(s)) && !(withConfig && chassis_->configDir(cardSlice(s))))
      throw ScenarioError("expected a card in the chassis: slice " + cardSlice(s) +
                          " is not there");
  progress_->begin(step_, "slices removed", last - first + 1);
  for (std::uint32_t s = first; s <= last; ++s) {
    chassis_->sliceDel(cardSlice(s), withConfig);
    progress_->advance(s - first + 1, last - first + 1);
  }
  progress_->end();
}

void Simulator::cardAdd(std::uint32_t slot, std::uint32_t ports) {
  const std::string slice = cardSlice(slot);
  chassis_->sliceIs(slice);
  // Ports are numbered from 1: slot 3 with 8 ports gets Ethernet3/1 to Ethernet3/8, each with its
  // status and then one counter for each name in counters_.
  for (std::uint32_t p = 1; p <= ports; ++p) {
    const std::string intf = "Ethernet" + std::to_string(slot) + "/" + std::to_string(p);
    chassis_->statusIs(slice, intf);
    for (const auto& counter : counters_) chassis_->counterIs(slice, intf, counter);
  }
}

// Derives the slice from the interface and makes sure it is there before a handler changes it.
// "config" asks for the config directory, which can outlive the card; other values of what ask for
// the slice itself.
std::string Simulator::presentSlice(const Pomix::IntfId& intf, const char* what) const {
  const std::string slice = sliceNameOf(intf).stringValue();
  const bool present =
      std::string(what) == "config" ? bool(chassis_->configDir(slice)) : chassis_->hasSlice(slice);
  if (!present)
    throw ScenarioError("expected an interface of a slice with a " + std::string(what) +
                        " directory: slice " + slice + " of " + text(intf) + " has none");
  return slice;
}

void Simulator::status(Args& a) {
  const std::string action = a.choice("a status action", {"add", "remove"});
  const Pomix::IntfId intf = a.intf();
  a.end();
  const std::string slice = presentSlice(intf, "status");
  if (action == "add")
    chassis_->statusIs(slice, text(intf));
  else
    chassis_->statusDel(slice, text(intf));
}

void Simulator::link(Args& a) {
  const bool up = a.choice("a link state", {"up", "down"}) == "up";
  const Pomix::IntfId intf = a.intf();
  a.end();
  chassis_->linkIs(presentSlice(intf, "status"), text(intf), up);
}

void Simulator::counter(Args& a) {
  const std::string action = a.choice("a counter action", {"add", "remove"});
  const Pomix::IntfId intf = a.intf();
  const std::string name = a.word("a counter name");
  a.end();
  const std::string slice = presentSlice(intf, "status");
  // presentSlice has checked only that the slice exists; its counter directory is a separate one
  // and is checked here for both add and remove.
  if (!chassis_->counterDir(slice))
    throw ScenarioError("expected an interface of a slice with a counter directory: slice " +
                        slice + " has none");
  if (action == "add")
    chassis_->counterIs(slice, text(intf), name);
  else
    chassis_->counterDel(slice, text(intf), name);
}

void Simulator::request(Args& a) {
  const RequestLine r = requestLine(a);
  // Only the config directory is needed, so requests can still be set or removed after the card
  // has left without its config.
  const std::string slice = presentSlice(r.intf, "config");
  if (r.set)
    chassis_->requestIs(slice, text(r.intf), r.who, r.value);
  else
    chassis_->requestDel(slice, text(r.intf), r.who);
}

void Simulator::standby(Args& a) {
  const bool on = a.choice("a standby mode", {"on", "off"}) == "on";
  a.end();
  chassis_->standbyIs(on);
}

void Simulator::drain(Args& a) {
  a.end();
  const std::size_t n = drainActivity();
  // The mirror takes its step after the chassis activity has run out, and the number printed
  // covers that activity alone.
  mirror_->step();
  printer_.note("drained " + deliveries(n));
}

void Simulator::sessionCmd(Args& a) {
  const std::string action =
      a.choice("a session step", {"begin", "set", "add", "delete", "commit", "abort"});
  // These three take no interface, so they are finished before the words that follow the other
  // steps are read.
  if (action == "begin" || action == "commit" || action == "abort") {
    a.end();
    if (action == "begin") {
      const std::size_t slices = session_->begin();
      printer_.note("session open: " + std::to_string(slices) +
                    (slices == 1 ? " slice" : " slices") + " copied in");
    } else if (action == "commit") {
      printer_.commit(session_->commit());
    } else {
      session_->abort();
      printer_.note("session aborted");
    }
    return;
  }
  const Pomix::IntfId intf = a.intf();
  if (action == "set") {
    const std::string attr = a.word("an attribute name such as mtu");
    // Checked before the value is read, so a misspelt attribute is reported as such even when the
    // value is missing or no session is open.
    SessionHost::requireAttr(attr);
    const std::string value = a.word("a value for " + attr);
    a.end();
    session_->attrIs(intf, attr, value);
  } else {
    a.end();
    if (action == "add")
      session_->add(intf);
    else
      session_->del(intf);
  }
}

void Simulator::step(Args& a) {
  std::string title;
  for (const auto& w : a.rest()) title += (title.empty() ? "" : " ") + w;
  if (title.empty()) throw ScenarioError("expected a step title after 'step'");
  step_ = title;
  // execute has already given the printer the previous title, so the new one must be set before
  // stepBegins.
  printer_.at(step_, 0);
  printer_.stepBegins();
}

void Simulator::show(Args& a) {
  if (!a.more()) {
    printer_.summary(systemView(*chassis_));
    return;
  }
  const std::string what = a.choice("what to show", {"slice", "intf"});
  if (what == "intf") {
    const Pomix::IntfId intf = a.intf();
    a.end();
    printer_.intf(intfView(*chassis_, intf, sliceNameOf(intf).stringValue()));
    return;
  }
  const std::string slice = a.word("a slice name such as Linecard3");
  a.end();
  // One directory of the three is enough, so a slice that has lost its card but kept its config
  // can still be shown.
  if (!chassis_->statusDir(slice) && !chassis_->configDir(slice) && !chassis_->counterDir(slice))
    throw ScenarioError("expected a slice of the chassis, got '" + slice + "'");
  printer_.slice(slice, sliceView(*chassis_, slice));
}

std::size_t Simulator::drainActivity() {
  // In rounds, so that a long drain can show how far it got.
  constexpr std::size_t kRound = 4096;
  Orv::ActivityConfig& activity = *chassis_->activity;
  progress_->begin(step_, "deliveries", activity.pending());
  std::size_t done = 0;
  // Ends when a round delivers nothing. If 10000 deliveries are pending and they cause no others,
  // the rounds make 4096, 4096 and 1808, and a fourth returns 0.
  while (const std::size_t n = activity.run(kRound)) {
    done += n;
    // Deliveries can queue further ones, so the total is worked out again after each round from
    // what is done and what is still pending.
    progress_->advance(done, done + activity.pending());
  }
  progress_->end();
  return done;
}

void Simulator::auditCmd(Args& a) {
  a.end();
  audit();
}

// Returns whether this audit found nothing. auditsHeld_ is only ever cleared here, so one failed
// audit decides the exit status even if later ones find no discrepancy.
bool Simulator::audit() {
  // With processes the comparison is theirs alone: the local chassis is not drained, and neither
  // the mirror nor the exception count is looked at.
  if (processes_) {
    const std::vector<Discrepancy> found = processes_->audit();
    printer_.audit(found);
    if (!found.empty()) auditsHeld_ = false;
    return found.empty();
  }
  // Deliveries still pending would leave the system-wide view behind the slices and show up as
  // discrepancies, so they are run first.
  if (const std::size_t n = drainActivity())
    printer_.note("drained " + deliveries(n) + " before the audit");
  progress_->begin(step_, "slice parts audited", 0);
  // The namespace is spelled out because plain audit would find this member function and not the
  // free function that compares the chassis.
  std::vector<Discrepancy> found = KorvoSim::audit(
      *chassis_, [this](std::size_t done, std::size_t total) { progress_->advance(done, total); });
  progress_->end();
  for (auto& d : mirror_->audit()) found.push_back(std::move(d));
  // Compared with the count at construction and not with the last warning, so an exception already
  // reported still fails this audit and every later one.
  if (Orv::notificationExceptionCount() != exceptionsAtStart_)
    found.push_back({"exception", "a notification", Orv::lastNotificationException()});
  printer_.audit(found);
  if (!found.empty()) auditsHeld_ = false;
  return found.empty();
}

void Simulator::trace(Args& a) {
  const std::string spec = a.word("a trace setting such as KorvoEthIntf=0,8");
  a.end();
  traceIs(spec);
}

// Reached only without processes, since execute otherwise passes the line on to them. kill,
// restart and reader share this handler, so the message takes the name from the line.
void Simulator::processCmd(Args& a) {
  throw ScenarioError(a.command() +
                      " needs processes: run korvo-sim --processes, where each slice, agent "
                      "and reader is a process of its own");
}

// From this call on, execute sends commands to the processes and audit takes its findings from
// them. The chassis, session and mirror made by the constructor stay alive but no longer receive
// the scenario's commands.
void Simulator::processesIs(const std::string& binDir) {
  processes_ = std::make_unique<Processes>(printer_, binDir);
}

void Simulator::mirrorCmd(Args& a) { mirror_->mirrorCommand(a, printer_); }
void Simulator::copyCmd(Args& a) { mirror_->copyCommand(a); }

}  // namespace KorvoSim

namespace KorvoSim {

// Objects are looked up from the roots the constructor set, the agent and the copy handler's
// directory among them, and the result is printed as a listing.
void Simulator::reflect(Args& a) { printer_.listing(reflective_.run(a)); }

}  // namespace KorvoSim
