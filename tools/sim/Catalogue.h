// korvo-sim --catalogue: loads the two plug-in modules with dlopen and prints
// what they registered with the runtime's type registry, one table per type
// (or, with --json, one JSON document). It reads the registry only.
//
//   std::string error;
//   if (!KorvoSim::printCatalogue(std::cout, json, error)) std::cerr << error << '\n';
//
// Modules are looked up next to the executable: <prefix>/lib for an installed
// korvo-sim in <prefix>/bin, then where the build tree puts them.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace KorvoSim {

// Where the module library `file` ("libKorvoEthIntf.so") is found relative to
// the running executable: ../lib, then buildTreeDir (where the build tree
// puts it); the bare file name (the loader's own search) when neither exists.
std::string modulePath(std::string_view file, std::string_view buildTreeDir);

// Loads both modules (kept loaded) and prints their types in registration
// order; false, with the reason in `error`, when a module does not load.
bool printCatalogue(std::ostream& out, bool json, std::string& error);

}  // namespace KorvoSim
