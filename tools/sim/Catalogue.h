// korvo-sim --catalogue: loads the two plug-in modules with dlopen and prints
// what they registered with the runtime's type registry, one table per type
// (or, with --json, one JSON document). It reads the registry only.
//
//   std::string error;
//   if (!KorvoSim::printCatalogue(std::cout, json, error)) std::cerr << error << '\n';
//
// The modules come from the host's one loader (tools/chassis/Modules.h).
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "tools/chassis/Modules.h"

namespace KorvoSim {

// Loads both modules (kept loaded) and prints their types in registration
// order; false, with the reason in `error`, when a module does not load.
bool printCatalogue(std::ostream& out, bool json, std::string& error);

}  // namespace KorvoSim
