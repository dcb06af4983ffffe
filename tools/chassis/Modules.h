// The host's loader of the two plug-in modules: each is opened with dlopen
// (kept loaded for the process's life, since the registry holds their
// records) and registers its types as it loads. The chassis, the catalogue
// and the trace settings all go through this one loader; nothing in the host
// links the modules.
//
//   const std::vector<KorvoSim::LoadedModule>& m = KorvoSim::loadModules();  // both, once
//   Orv::OrvType::type("KorvoEthIntf::Agent")->newEntity("ethIntf", nullptr);
//
// Modules are looked up next to the executable: <prefix>/lib for an installed
// korvo-sim in <prefix>/bin, then where the build tree puts them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Orv/String.h"
#include "Pomix/IntfId.h"

namespace KorvoSim {

struct LoadedModule {
  const char* name;  // also the name of the module's trace handle
  std::string path;
  const void* base;  // where the loader mapped it
};

// Where the module library `file` ("libKorvoEthIntf.so") is found relative to
// the running executable: ../lib, then buildTreeDir (where the build tree
// puts it); the bare file name (the loader's own search) when neither exists.
std::string modulePath(std::string_view file, std::string_view buildTreeDir);

// Loads both modules in their registration order, the first call only;
// throws std::runtime_error naming the file and the loader's reason when one
// does not load (and again on every later call).
const std::vector<LoadedModule>& loadModules();

// The names of the modules' trace handles, known before the modules trace.
std::vector<std::string> moduleTraceFacilities();

// The slice an interface belongs to under the current cell, as the
// aggregation module names it (its exported intfIdToSliceName, found in the
// loaded module).
Orv::String8 sliceNameOf(const Pomix::IntfId& intf);

}  // namespace KorvoSim
