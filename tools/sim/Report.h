// What the simulator shows: views of the database (the system summary, one
// slice's interfaces, one interface), the outcome of a commit and of the audit,
// and the two printers that render them, as readable text or as JSON with one
// object per line.
//
//   auto p = textPrinter(std::cout);
//   p->at("standby off", 12);               // the step and line that report belongs to
//   p->summary(systemView(chassis));
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/chassis/Audit.h"
#include "tools/chassis/Chassis.h"

namespace KorvoSim {

// The chassis summary and the figures it does not carry.
struct SystemView {
  Summary summary;  // slices in natural order ("2" before "Linecard3" before "Linecard10")
  std::vector<bool> cardPresent;  // per summary slice: whether its status directory is there
  std::size_t linksUp = 0;        // statuses of present slices whose link is up
  std::size_t pending = 0;        // deliveries the activity still holds
};
SystemView systemView(const Chassis& c);

using AttrTexts = std::vector<std::pair<std::string, std::string>>;  // name, value text

// One interface as the database holds it.
struct IntfView {
  std::string intf, slice;
  bool hasStatus = false, linkUp = false, linked = false;
  bool hasConfig = false;
  bool held = false;                    // some request of the slice holds the interface (with true)
  AttrTexts attrs;                      // the config's value attributes
  std::vector<std::string> requestors;  // recorded on the config
  std::vector<std::pair<std::string, bool>> requests;   // the slice's requests, by requestor
  std::vector<std::pair<std::string, bool>> published;  // system-wide directory, holds it
  std::vector<std::string> counters;
  std::size_t blocks = 0;  // counter blocks present for those counters
};
IntfView intfView(const Chassis& c, const Pomix::IntfId& intf, const std::string& slice);
// Every interface the slice has a status, config, request or counters for, in order.
std::vector<IntfView> sliceView(const Chassis& c, const std::string& slice);

// A config's value attributes as text, in declaration order.
AttrTexts attrTexts(const Interface::EthPhyIntfConfig& config);

// What one commit did to the database's config slices.
struct CommitReport {
  struct AttrChange {
    std::string name, before, after;
  };
  struct Entry {
    std::string intf;
    std::vector<AttrChange> attrs;  // changed attributes (for added: those not at default)
  };
  bool databaseChanged = false;
  std::vector<Entry> changed, added, reset, deleted;
};

class Printer {
 public:
  virtual ~Printer() = default;
  // The step title and the scenario line that the following reports belong to.
  void at(std::string step, int line) {
    step_ = std::move(step);
    line_ = line;
  }
  virtual void stepBegins() = 0;
  // A short remark (drains, session begin): text output only.
  virtual void note(const std::string& text) = 0;
  virtual void summary(const SystemView& v) = 0;
  virtual void slice(const std::string& name, const std::vector<IntfView>& intfs) = 0;
  virtual void intf(const IntfView& v) = 0;
  virtual void commit(const CommitReport& r) = 0;
  virtual void audit(const std::vector<Discrepancy>& found) = 0;
  // What a generic-access line answered, one line each.
  virtual void listing(const std::vector<std::string>& lines) = 0;
  // Hands what was printed to the stream, so that traces on standard error stay in order.
  virtual void flush() = 0;

 protected:
  std::string step_;
  int line_ = 0;
};

std::unique_ptr<Printer> textPrinter(std::ostream& out);
std::unique_ptr<Printer> jsonPrinter(std::ostream& out);

// Natural order of slice names: numbers by value, then names with their numbers by value.
bool sliceNameLess(const std::string& a, const std::string& b);

}  // namespace KorvoSim
