/*
 * Renders view rows and counter readings as text, either as padded table columns or as one JSON
 * object a line, and works out what changed between two renderings. The line functions format one
 * record each; the keyed functions gather those lines in a sorted map, and changedLines walks two
 * such maps side by side. A change therefore shows only if the rendered text differs, and both
 * maps must be made with the same json setting.
 */
#include "tools/server/View.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "Interface/Interface.h"
#include "Pomix/IntfId.h"
#include "tools/chassis/Modules.h"
#include "tools/server/ViewIndex.h"

namespace KorvoServer {

namespace {

// Never cuts: a text that fills its column still gets one space, so neighbours stay apart but
// later columns shift right.
std::string padded(const std::string& s, std::size_t width) {
  return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
}

// Speed 0 prints as "auto", 10000 as "10000M"; without an admin state the speed is ignored.
std::string speedText(const ViewRow& r) {
  if (r.admin == Admin::none) return "-";
  return r.speed ? std::to_string(r.speed) + "M" : std::string("auto");
}

}  // namespace

std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c > 0x7e) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

const char* linkText(Link l) noexcept {
  switch (l) {
    case Link::up:
      return "up";
    case Link::down:
      return "down";
    case Link::none:
      break;
  }
  // Also catches a value outside the enumerators, so the result is never null.
  return "none";
}

const char* adminText(Admin a) noexcept {
  switch (a) {
    case Admin::enabled:
      return "enabled";
    case Admin::disabled:
      return "disabled";
    case Admin::none:
      break;
  }
  return "none";
}

std::string viewHeader() {
  return padded("INTERFACE", 16) + padded("SLICE", 13) + padded("LINK", 6) + padded("SPEED", 8) +
         padded("ADMIN", 10) + "REQUESTORS";
}

std::string counterHeader() { return padded("SLICE", 13) + padded("BLOCK", 32) + "VALUE"; }

// The table widths must match those in viewHeader.
std::string viewLine(const ViewRow& r, bool json) {
  if (json) {
    std::string l = "{\"interface\":" + jsonString(r.intf) + ",\"slice\":" + jsonString(r.slice) +
                    ",\"link\":\"" + linkText(r.link) + "\",\"speed\":" +
                    (r.admin == Admin::none ? std::string("null") : std::to_string(r.speed)) +
                    ",\"admin\":\"" + adminText(r.admin) + "\",\"requestors\":[";
    for (std::size_t i = 0; i < r.requestors.size(); ++i)
      l += (i ? "," : "") + jsonString(r.requestors[i]);
    return l + "],\"requestorCount\":" + std::to_string(r.requestorCount) + "}";
  }
  std::string who;
  for (const auto& n : r.requestors) who += (who.empty() ? "" : ",") + n;
  // The count may exceed the names held: two names of five print as "A,B,+3 more". The test also
  // keeps the unsigned subtraction from wrapping.
  if (r.requestorCount > r.requestors.size())
    who += ",+" + std::to_string(r.requestorCount - r.requestors.size()) + " more";
  if (who.empty()) who = "-";
  return padded(r.intf, 16) + padded(r.slice, 13) +
         padded(r.link == Link::none ? "-" : linkText(r.link), 6) + padded(speedText(r), 8) +
         padded(r.admin == Admin::none ? "-" : adminText(r.admin), 10) + who;
}

std::string counterLine(const CounterLine& c, bool json) {
  if (json)
    return "{\"slice\":" + jsonString(c.slice) + ",\"block\":" + jsonString(c.block) +
           ",\"value\":" + std::to_string(c.value) + "}";
  return padded(c.slice, 13) + padded(c.block, 32) + std::to_string(c.value);
}

// Rows sharing an interface collapse to the last one.
Lines keyedViewLines(const std::vector<ViewRow>& rows, bool json) {
  Lines out;
  for (const auto& r : rows) out[r.intf] = viewLine(r, json);
  return out;
}

Lines keyedCounterLines(const std::vector<CounterLine>& counters, bool json) {
  Lines out;
  for (const auto& c : counters) out[c.slice + " " + c.block] = counterLine(c, json);
  return out;
}

std::vector<std::string> changedLines(const Lines& before, const Lines& now, bool json) {
  std::vector<std::string> out;
  auto b = before.begin();
  auto n = now.begin();
  const auto gone = [&](const std::string& key) {
    out.push_back(json ? "{\"gone\":" + jsonString(key) + "}" : "gone " + key);
  };
  // Merges by key, testing for the ends before dereferencing. From {A, B} to {B changed, C} it
  // gives "gone A", B's new line, then C's.
  while (b != before.end() || n != now.end()) {
    if (n == now.end() || (b != before.end() && b->first < n->first)) {
      gone(b->first);
      ++b;
    } else if (b == before.end() || n->first < b->first) {
      out.push_back(n->second);
      ++n;
    } else {
      if (b->second != n->second) out.push_back(n->second);
      ++b;
      ++n;
    }
  }
  return out;
}

std::vector<ViewRow> viewRowsOf(const Interface::AllEthPhyIntfStatusDir& statuses,
                                const Interface::AllEthPhyIntfConfigDir& configs,
                                const std::string& after) {
  ViewIndex index;
  return index.rows(statuses, configs, after, SIZE_MAX);
}

}  // namespace KorvoServer
