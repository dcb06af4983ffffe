/*
 * Gathers plain snapshots of the chassis database and renders them, together with commit and audit
 * results, as aligned text or as one JSON object per line. The view functions do all the reading
 * of the chassis and copy what they find into strings, flags and counts, so the printers work
 * without touching it. Both printers take the same views and share only the step title and line
 * number set through at(), which therefore has to be called before the reports it labels. The
 * natural name order defined first is what sorts the slices of the system view.
 */
#include "tools/sim/Report.h"

#include <algorithm>
#include <iomanip>
#include <ostream>
#include <set>
#include <sstream>
#include <string_view>

#include "tools/sim/Json.h"

namespace KorvoSim {

// Walks both names in parallel, comparing runs of digits as whole numbers and other characters one
// by one. Linecard3 and Linecard10 match up to the digits, where 3 is less than 10. Names that
// differ only in leading zeros, such as Linecard3 and Linecard03, are equivalent: neither is less.
bool sliceNameLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && digit(a[ei])) ++ei;
      while (ej < b.size() && digit(b[ej])) ++ej;
      const std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
      // Strips leading zeros. A run of zeros only makes find_first_not_of return npos, which min
      // brings back to the length, so the number becomes an empty string and sorts below the
      // others.
      const std::string ta = na.substr(std::min(na.find_first_not_of('0'), na.size()));
      const std::string tb = nb.substr(std::min(nb.find_first_not_of('0'), nb.size()));
      // With the zeros gone, the longer number is the larger, and equal lengths compare correctly
      // as text. Nothing is converted to an integer, so a long run of digits cannot overflow.
      if (ta.size() != tb.size()) return ta.size() < tb.size();
      if (ta != tb) return ta < tb;
      i = ei;
      j = ej;
    } else {
      // A name that is only a number ("1", "2") sorts before a named one ("Linecard3").
      if (digit(a[i]) != digit(b[j])) return digit(a[i]);
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // One name has run out, so the one with less left comes first: Linecard before Linecard3. Equal
  // remainders give false, as std::sort requires for equivalent names.
  return a.size() - i < b.size() - j;
}

SystemView systemView(const Chassis& c) {
  SystemView v;
  v.summary = summarize(c);
  std::sort(
      v.summary.slices.begin(), v.summary.slices.end(),
      [](const SliceSummary& a, const SliceSummary& b) { return sliceNameLess(a.name, b.name); });
  // Filled after the sort, because the printers pair cardPresent[i] with slices[i]. Sorting later
  // would attach the flags to the wrong slices.
  for (const auto& s : v.summary.slices) v.cardPresent.push_back(c.hasSlice(s.name));
  // Goes over the chassis's own slice list, not the summary's. A status entry may hold a null
  // value, which counts as not up.
  for (const auto& slice : c.slices())
    for (auto it = c.statusDir(slice)->intfStatuses().begin(); it; ++it)
      v.linksUp += it.value() && it.value()->linkUp();
  v.pending = c.activity->pending();
  return v;
}

AttrTexts attrTexts(const Interface::EthPhyIntfConfig& config) {
  AttrTexts out;
  for (const Orv::ValueAttr& a : config.orvValueAttrs()) out.emplace_back(a.name, a.text(config));
  return out;
}

// Each directory of the slice may be missing, and its part of the view then keeps its defaults. An
// interface known only from a request therefore still gets a view, with hasConfig and hasStatus
// false.
IntfView intfView(const Chassis& c, const Pomix::IntfId& intf, const std::string& slice) {
  IntfView v;
  v.intf = intf.stringValue().stringValue();
  v.slice = slice;
  Orv::Ptr<Interface::EthPhyIntfConfig> config;
  if (auto d = c.configDir(slice)) {
    config = d->intfConfig(intf);
    for (auto it = d->intfConfigRequests().begin(); it; ++it) {
      if (!(it.key().intfId == intf)) continue;
      v.requests.emplace_back(it.key().requestor, it.value());
      // One request with true is enough. Requests with false are still listed but do not hold the
      // interface.
      v.held = v.held || it.value();
    }
    std::sort(v.requests.begin(), v.requests.end());
  }
  if (config) {
    v.hasConfig = true;
    v.attrs = attrTexts(*config);
    // A requestor recorded with false is left out here, unlike in the request list above.
    for (const auto& [who, held] : config->requestors())
      if (held) v.requestors.push_back(who.stringValue());
  }
  if (auto d = c.statusDir(slice)) {
    if (auto s = d->intfStatus(intf)) {
      v.hasStatus = true;
      v.linkUp = s->linkUp();
      // Linked means that the status refers to this slice's config. Testing config first keeps a
      // status without a config from matching a missing one.
      v.linked = config && s->ethPhyIntfConfig() == config;
    }
  }
  // The eth directory can be null, so its entry below tests it before the lookup. Directories that
  // lack the interface are recorded as well, with false, because the printers show both sides.
  const P<Interface::EthIntfConfigDir> eth = c.ethConfig();
  v.published = {
      {"allEthPhyIntfStatus", bool(c.allEthPhyIntfStatusDir->intfStatus(intf))},
      {"allIntfStatus", bool(c.allIntfStatusDir->intfStatus(intf))},
      {"ethPhyIntfStatusLocal", bool(c.ethPhyIntfStatusLocalDir->intfStatusLocal(intf))},
      {"allEthPhyIntfConfig", bool(c.allEthPhyIntfConfigDir->intfConfig(intf))},
      {"allIntfConfig", bool(c.allIntfConfigDir->intfConfig(intf))},
      {"eth/config", eth && eth->intfConfig(intf)},
      {"ethConfig", bool(c.hostEthConfigDir->intfConfig(intf))},
      {"ethStatus", bool(c.hostEthStatusDir->intfStatus(intf))},
      {"counterPtr", bool(c.counterPtrDir->intfCounterDir(intf))},
  };
  if (auto d = c.counterDir(slice)) {
    if (auto cd = d->intfCounterDir(intf)) {
      for (auto it = cd->intfCounters().begin(); it; ++it) {
        v.counters.push_back(it.key().stringValue());
        // Adds 0 or 1 per counter, and 0 when there is no shared-memory manager, so blocks never
        // exceeds the number of counters.
        v.blocks += d->shmemMan() && d->shmemMan()->counterBlock(counterBlockName(intf, it.key()));
      }
      std::sort(v.counters.begin(), v.counters.end());
    }
  }
  return v;
}

std::vector<IntfView> sliceView(const Chassis& c, const std::string& slice) {
  // The set merges the sources: an interface with a status, a config and two requests appears
  // once. Its ordering also fixes the order of the result.
  std::set<Pomix::IntfId> ids;
  if (auto d = c.statusDir(slice))
    for (auto it = d->intfStatuses().begin(); it; ++it) ids.insert(it.key());
  if (auto d = c.configDir(slice)) {
    for (auto it = d->intfConfigs().begin(); it; ++it) ids.insert(it.key());
    for (auto it = d->intfConfigRequests().begin(); it; ++it) ids.insert(it.key().intfId);
  }
  if (auto d = c.counterDir(slice))
    for (auto it = d->intfCounterDirs().begin(); it; ++it) ids.insert(it.key());
  std::vector<IntfView> out;
  for (const auto& id : ids) out.push_back(intfView(c, id, slice));
  return out;
}

namespace {

const char* onOff(bool b) { return b ? "on" : "off"; }

// Puts a backslash before quotes and backslashes, so a"b becomes "a\"b". Other characters pass
// unchanged.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

// Attribute values as the scenario language writes them: strings quoted.
std::string shown(const std::string& name, const std::string& value) {
  return name == "description" || name == "loopbackMode" ? quoted(value) : value;
}

// The separator is skipped while out is still empty, so an empty list gives an empty string, which
// callers replace with their own placeholder or print as nothing.
std::string joined(const std::vector<std::string>& v, const char* sep = " ") {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : sep) + s;
  return out;
}

// A config linked to its status, held by a request, or held by none (which a
// commit must not leave behind).
const char* configLabel(const IntfView& v) {
  if (!v.hasConfig) return "-";
  // Tested before held, so a config that is both linked and held reads as linked.
  if (v.linked) return "linked";
  return v.held ? "held" : "unheld";
}

// Writes each report straight to the stream as indented lines. It keeps only a reference to the
// stream, which must outlive the printer.
class TextPrinter : public Printer {
 public:
  explicit TextPrinter(std::ostream& out) : out_(out) {}
  void flush() override { out_.flush(); }

  void stepBegins() override {
    // Puts a blank line between steps but none before the first.
    if (started_) out_ << '\n';
    started_ = true;
    out_ << "== " << step_ << '\n';
  }
  void note(const std::string& text) override { out_ << "   " << text << '\n'; }

  void summary(const SystemView& v) override {
    const Summary& s = v.summary;
    // setw applies to the next item only, while left and right stay in force on the stream. That
    // is why each row sets the alignment again and each column its width. The widths here must
    // match those of the rows below.
    out_ << "   " << std::left << std::setw(12) << "slice" << std::right << std::setw(6) << "card"
         << std::setw(10) << "statuses" << std::setw(9) << "configs" << std::setw(10) << "requests"
         << std::setw(7) << "Korvo" << std::setw(10) << "counters" << '\n';
    for (std::size_t i = 0; i < s.slices.size(); ++i) {
      const SliceSummary& sl = s.slices[i];
      out_ << "   " << std::left << std::setw(12) << sl.name << std::right << std::setw(6)
           << (v.cardPresent[i] ? "in" : "out") << std::setw(10) << sl.statuses << std::setw(9)
           << sl.configs << std::setw(10) << sl.requests << std::setw(7) << sl.korvoRequests
           << std::setw(10) << sl.counters << '\n';
    }
    if (s.slices.empty()) out_ << "   (no slices)\n";
    out_ << "   system: statuses " << s.allEthPhyIntfStatus << " (all " << s.allIntfStatus
         << ", local " << s.statusLocal << ", host " << s.hostEthStatus << "), configs "
         << s.allEthPhyIntfConfig << " (all " << s.allIntfConfig << ", host " << s.hostEthConfig
         << "), counter pointers " << s.counterPtrs << ", blocks " << s.counterBlocks << '\n';
    out_ << "           links up " << v.linksUp << ", standby " << onOff(s.standby);
    if (v.pending) out_ << ", " << v.pending << " notifiee(s) waiting for the activity";
    out_ << '\n';
  }

  void slice(const std::string& name, const std::vector<IntfView>& intfs) override {
    out_ << "   slice " << name << ": " << intfs.size()
         << (intfs.size() == 1 ? " interface\n" : " interfaces\n");
    if (!intfs.empty())
      out_ << "   " << std::left << std::setw(14) << "interface" << std::setw(6) << "link"
           << std::setw(8) << "config" << std::setw(16) << "requests" << std::setw(10) << "counters"
           << "attributes not at their default\n";
    // A newly built config supplies the defaults, so the column follows the class without a
    // separate table of values.
    const Orv::Ptr<Interface::EthPhyIntfConfig> dflt =
        new Interface::EthPhyIntfConfig(Pomix::IntfId("Ethernet1"));
    const AttrTexts defaults = attrTexts(*dflt);
    for (const auto& v : intfs) {
      std::vector<std::string> req, set;
      for (const auto& [who, val] : v.requests) req.push_back(who + (val ? "" : "=false"));
      // Compares by position, which works because attrTexts lists the attributes of both configs
      // in the same order. Without a config attrs is empty, and the column stays blank.
      for (std::size_t i = 0; i < v.attrs.size() && i < defaults.size(); ++i)
        if (v.attrs[i].second != defaults[i].second)
          set.push_back(v.attrs[i].first + " " + shown(v.attrs[i].first, v.attrs[i].second));
      // The row is built apart from out_ so that its padding can be trimmed: with no attributes to
      // show, it would end in the spaces that fill the counters column. Widths are minimums, so a
      // long request list shifts the later columns and is not cut.
      std::ostringstream row;
      row << "   " << std::left << std::setw(14) << v.intf << std::setw(6)
          << (v.hasStatus ? (v.linkUp ? "up" : "down") : "-") << std::setw(8) << configLabel(v)
          << std::setw(16) << (req.empty() ? "-" : joined(req, ",")) << std::setw(10)
          << v.counters.size() << joined(set, ", ");
      std::string line = row.str();
      line.erase(line.find_last_not_of(' ') + 1);
      out_ << line << '\n';
    }
  }

  void intf(const IntfView& v) override {
    out_ << "   " << v.intf << " (slice " << v.slice << ")\n";
    out_ << "     status   ";
    if (v.hasStatus)
      out_ << "link " << (v.linkUp ? "up" : "down") << ", " << (v.linked ? "" : "not ")
           << "linked to its config\n";
    else
      out_ << "none\n";
    out_ << "     config   ";
    if (v.hasConfig) {
      std::vector<std::string> a;
      // Lists every attribute, defaults included, where the slice table shows only the deviations.
      for (const auto& [n, val] : v.attrs) a.push_back(n + " " + shown(n, val));
      out_ << joined(a, ", ") << "; held by "
           << (v.requestors.empty() ? "nobody" : joined(v.requestors)) << '\n';
    } else {
      out_ << "none\n";
    }
    std::vector<std::string> req;
    for (const auto& [who, val] : v.requests) req.push_back(who + "=" + (val ? "true" : "false"));
    out_ << "     requests " << (req.empty() ? "none" : joined(req)) << '\n';
    std::vector<std::string> in, out;
    // Splits the directories into two lists, each keeping the order in which intfView recorded
    // them.
    for (const auto& [dir, holds] : v.published) (holds ? in : out).push_back(dir);
    out_ << "     in       " << (in.empty() ? "-" : joined(in)) << '\n';
    out_ << "     not in   " << (out.empty() ? "-" : joined(out)) << '\n';
    out_ << "     counters " << (v.counters.empty() ? "none" : joined(v.counters)) << " ("
         << v.blocks << " with their block)\n";
  }

  void commit(const CommitReport& r) override {
    out_ << "   commit: the database " << (r.databaseChanged ? "changed" : "did not change")
         << '\n';
    // Prints one line per entry under the given label. Entries must be passed as the report's own
    // vectors, because the lambda recognises the reset list by its address.
    const auto list = [&](const char* what, const std::vector<CommitReport::Entry>& entries) {
      for (const auto& e : entries) {
        out_ << "     " << std::left << std::setw(8) << what << std::right << ' ' << e.intf;
        std::vector<std::string> a;
        for (const auto& ch : e.attrs)
          a.push_back(ch.name + " " + shown(ch.name, ch.before) + " -> " +
                      shown(ch.name, ch.after));
        if (!a.empty())
          out_ << " (" << joined(a, ", ") << ')';
        else if (&entries == &r.reset)
          out_ << " (attributes already at their defaults)";
        out_ << '\n';
      }
    };
    list("changed", r.changed);
    list("added", r.added);
    list("reset", r.reset);
    list("deleted", r.deleted);
    // Independent of databaseChanged, so a commit can report a changed database and still end with
    // this line.
    if (r.changed.empty() && r.added.empty() && r.reset.empty() && r.deleted.empty())
      out_ << "     no interface changed\n";
  }

  void audit(const std::vector<Discrepancy>& found) override {
    if (found.empty()) {
      out_ << "   audit: holds\n";
      return;
    }
    out_ << "   audit: " << found.size() << " discrepanc" << (found.size() == 1 ? "y" : "ies")
         << '\n';
    for (const auto& d : found) out_ << "     " << d.text() << '\n';
  }

  void listing(const std::vector<std::string>& lines) override {
    for (const auto& l : lines) out_ << "   " << l << '\n';
  }

 private:
  std::ostream& out_;
  bool started_ = false;
};

// Builds each report as a complete object between begin() and end(), carrying the step and line
// itself. A step heading therefore needs no output of its own.
class JsonPrinter : public Printer {
 public:
  explicit JsonPrinter(std::ostream& out) : out_(out) {}
  void flush() override { out_.flush(); }

  void stepBegins() override {}
  void note(const std::string&) override {}

  void summary(const SystemView& v) override {
    const Summary& s = v.summary;
    Json j = begin("summary");
    j.field("standby", s.standby).field("linksUp", v.linksUp).field("pending", v.pending);
    j.key("slices").open('[');
    for (std::size_t i = 0; i < s.slices.size(); ++i) {
      const SliceSummary& sl = s.slices[i];
      // cardPresent is a vector<bool>, whose elements are proxy objects; the bool() conversion
      // hands field() a plain bool.
      j.open('{')
          .field("name", sl.name)
          .field("card", bool(v.cardPresent[i]))
          .field("statuses", sl.statuses)
          .field("configs", sl.configs)
          .field("requests", sl.requests)
          .field("korvoRequests", sl.korvoRequests)
          .field("counters", sl.counters)
          .close('}');
    }
    j.close(']');
    j.key("system")
        .open('{')
        .field("allEthPhyIntfStatus", s.allEthPhyIntfStatus)
        .field("allIntfStatus", s.allIntfStatus)
        .field("statusLocal", s.statusLocal)
        .field("hostEthStatus", s.hostEthStatus)
        .field("allEthPhyIntfConfig", s.allEthPhyIntfConfig)
        .field("allIntfConfig", s.allIntfConfig)
        .field("hostEthConfig", s.hostEthConfig)
        .field("counterPtrs", s.counterPtrs)
        .field("counterBlocks", s.counterBlocks)
        .close('}');
    end(j);
  }

  void slice(const std::string& name, const std::vector<IntfView>& intfs) override {
    Json j = begin("slice");
    j.field("name", name).key("interfaces").open('[');
    // The same helper serves the single-interface report, so an interface has the same fields in
    // both.
    for (const auto& v : intfs) intfObject(j, v);
    j.close(']');
    end(j);
  }

  void intf(const IntfView& v) override {
    Json j = begin("intf");
    j.key("interface");
    intfObject(j, v);
    end(j);
  }

  void commit(const CommitReport& r) override {
    Json j = begin("commit");
    j.field("databaseChanged", r.databaseChanged);
    const auto list = [&](const char* k, const std::vector<CommitReport::Entry>& entries) {
      j.key(k).open('[');
      for (const auto& e : entries) {
        // Each attribute maps to a pair of before and after, as in "description":["a","b"]. An
        // entry without changes gets an empty object, which is how a reset that found the defaults
        // in place appears.
        j.open('{').field("intf", e.intf).key("attrs").open('{');
        for (const auto& ch : e.attrs)
          j.key(ch.name).open('[').value(ch.before).value(ch.after).close(']');
        j.close('}').close('}');
      }
      j.close(']');
    };
    list("changed", r.changed);
    list("added", r.added);
    list("reset", r.reset);
    list("deleted", r.deleted);
    end(j);
  }

  void audit(const std::vector<Discrepancy>& found) override {
    Json j = begin("audit");
    j.field("holds", found.empty()).key("discrepancies").open('[');
    for (const auto& d : found)
      j.open('{').field("kind", d.kind).field("where", d.where).field("what", d.what).close('}');
    j.close(']');
    end(j);
  }

  void listing(const std::vector<std::string>& lines) override {
    // The type written is "reflect", after the command that produces these lines, not the method's
    // name.
    Json j = begin("reflect");
    j.strings("lines", lines);
    end(j);
  }

 private:
  // Leaves the outer object open for the caller to add fields. Every begin() needs its end(), and
  // arrays or objects opened in between must be closed first.
  Json begin(const char* type) {
    Json j;
    j.open('{').field("type", type).field("step", step_).field("line", line_);
    return j;
  }
  // The only place where text reaches the stream, so a report that fails while being built leaves
  // no partial line behind.
  void end(Json& j) { out_ << j.close('}').text() << '\n'; }

  static void intfObject(Json& j, const IntfView& v) {
    j.open('{').field("intf", v.intf).field("slice", v.slice);
    j.field("status", v.hasStatus).field("linkUp", v.linkUp).field("linked", v.linked);
    j.field("held", v.held);
    j.key("config");
    // A missing config is written as null, which a reader can tell apart from an object of
    // attributes.
    if (v.hasConfig) {
      j.open('{');
      // Values go in as they are, without the quoting that shown() adds for the text output.
      for (const auto& [n, val] : v.attrs) j.field(n, val);
      j.close('}');
    } else {
      j.null();
    }
    j.strings("requestors", v.requestors);
    j.key("requests").open('{');
    for (const auto& [who, val] : v.requests) j.field(who, val);
    j.close('}');
    j.key("published").open('{');
    // Directories that do not hold the interface stay in, with false, so the same keys appear for
    // each interface.
    for (const auto& [dir, holds] : v.published) j.field(dir, holds);
    j.close('}');
    j.strings("counters", v.counters).field("blocks", v.blocks);
    j.close('}');
  }

  std::ostream& out_;
};

}  // namespace

std::unique_ptr<Printer> textPrinter(std::ostream& out) {
  return std::make_unique<TextPrinter>(out);
}
std::unique_ptr<Printer> jsonPrinter(std::ostream& out) {
  return std::make_unique<JsonPrinter>(out);
}

}  // namespace KorvoSim
