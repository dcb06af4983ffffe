// The library's trace settings as korvo-sim's `trace` line and --trace give
// them, checked against the facilities there are: korvo-sim applies them in
// its own process, korvo-server on its control channel's word.
//
//   KorvoSim::traceIs("KorvoEthIntf=0,8;Orv=none");   // ScenarioError for an unknown facility
#pragma once

#include <string>

namespace KorvoSim {

// Applies a trace setting ("FACILITY=LEVELS[;...]") of a facility that exists;
// throws ScenarioError naming the known facilities, or the runtime's
// RangeException for malformed text.
void traceIs(const std::string& setting);

}  // namespace KorvoSim
