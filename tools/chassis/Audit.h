// The audit: compares the system-wide view with what the slices hold and lists
// every discrepancy. An empty list means the aggregation is consistent.
//
//   for (const auto& d : KorvoSim::audit(chassis)) std::cout << d.text() << '\n';
//   audit(chassis, [](std::size_t done, std::size_t total) { ... });  // as it goes
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/chassis/Chassis.h"

namespace KorvoSim {

struct Discrepancy {
  std::string kind;   // "missing", "stale", "foreign", "unheld", "unlinked", "unrequested", "block"
  std::string where;  // the directory or slice
  std::string what;   // the interface, counter or block
  std::string text() const { return kind + " " + what + " in " + where; }
};

// Checks, from the slices alone: the three system-wide status directories and
// the three status-local ones hold exactly the interfaces of present slices (the
// same objects); every slice config is held by a request of its slice (some
// requestor with true); every system-wide config is its slice's config and has
// a requestor, and every requested config is published; with standby off every
// present interface has its "Korvo" request and its status-to-config link, and
// every "Korvo" request is for an interface its slice holds a status for; the
// two config mirrors and the host's Ethernet directories equal their inputs;
// the counter pointers cover exactly the interfaces of present slice counter
// directories and every counter has its block.
// `progress`, when given, hears of each slice checked: parts done of the total
// (each slice counts once for its statuses, configs and counters).
using AuditProgress = std::function<void(std::size_t done, std::size_t total)>;
std::vector<Discrepancy> audit(const Chassis& c, const AuditProgress& progress = {});

}  // namespace KorvoSim
