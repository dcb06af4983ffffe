// How the clients print what they got: the system-wide view's rows as a
// table or as JSON lines, counter readings likewise, and the changes between
// two prints of either (korvo-show --watch).
//
//   const auto rows = client.view();
//   for (const auto& l : KorvoServer::viewLines(rows, json)) std::cout << l << "\n";
//   Lines now = KorvoServer::keyedViewLines(rows, json);
//   for (const auto& l : KorvoServer::changedLines(before, now, json)) std::cout << l << "\n";
//
// Texts from the server are printed as they are in a table only after the
// protocol checked them (names of letters, digits, '_', '-', '.'); JSON
// escapes every text anyway.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tools/server/Protocol.h"

namespace Interface {
class AllEthPhyIntfStatusDir;
class AllEthPhyIntfConfigDir;
}  // namespace Interface

namespace KorvoServer {

// The system-wide view's rows after the interface `after` (empty: all), from
// the system-wide status and config directories (the server's, or a
// client's mirrors of them).
std::vector<ViewRow> viewRowsOf(const Interface::AllEthPhyIntfStatusDir& statuses,
                                const Interface::AllEthPhyIntfConfigDir& configs,
                                const std::string& after);

// s as a JSON string, quotes included; control bytes and bytes above 0x7e
// are written \u00XX.
std::string jsonString(std::string_view s);

const char* linkText(Link l) noexcept;    // "up", "down", "none"
const char* adminText(Admin a) noexcept;  // "enabled", "disabled", "none"

// One counter block of a slice as korvo-show --counters prints it.
struct CounterLine {
  std::string slice;
  std::string block;
  std::uint64_t value = 0;
};

// A table's header line.
std::string viewHeader();
std::string counterHeader();
std::string viewLine(const ViewRow& r, bool json);
std::string counterLine(const CounterLine& c, bool json);

// Rendered lines by their key (an interface, or a slice and block).
using Lines = std::map<std::string, std::string>;
Lines keyedViewLines(const std::vector<ViewRow>& rows, bool json);
Lines keyedCounterLines(const std::vector<CounterLine>& counters, bool json);
// What a watcher prints going from before to now: each new or changed line,
// and for each key that went, "gone KEY" (JSON: {"gone":KEY}); in key order.
std::vector<std::string> changedLines(const Lines& before, const Lines& now, bool json);

}  // namespace KorvoServer
