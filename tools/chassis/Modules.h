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
// korvo-sim in <prefix>/bin, then where the build tree puts them. Each file is
// checked before the dynamic loader maps it (checkModuleFile): a file cut
// short would otherwise be mapped and fault when its missing pages are read.
//
//   try { KorvoSim::loadModules(); }
//   catch (const KorvoSim::ModuleLoadError& e) { std::cerr << e.what(); }  // module, path, why
#pragma once

#include <cstdint>
#include <stdexcept>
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

// A module that did not load: "cannot load module NAME from PATH: WHY".
class ModuleLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the module library `file` ("libKorvoEthIntf.so") is found relative to
// the running executable: ../lib, then buildTreeDir (where the build tree
// puts it), then the directories of LD_LIBRARY_PATH; the bare file name when
// none holds it (found only if the process has the library loaded already).
std::string modulePath(std::string_view file, std::string_view buildTreeDir);

// What the headers of an ELF file say about it, read from `head`, the first
// bytes of a file of fileSize bytes (at least its ELF header and program
// headers when the file holds them). `problem` is empty when the dynamic
// loader of this process may map it: a shared object of this process's
// class, machine and byte order whose header, program headers and loadable
// segments all lie within the file. `extent` is the size the headers need (valid when accepted).
struct ElfCheck {
  std::string problem;
  std::uint64_t extent = 0;
};
ElfCheck checkElfImage(std::string_view head, std::uint64_t fileSize);

// How many leading bytes of a file checkElfImage reads; program headers past
// them are refused (a shared object keeps them right after its ELF header).
inline constexpr std::size_t kElfHeadBytes = 64 * 1024;

// Why the file at `path` cannot be handed to the dynamic loader: missing, not
// a regular file, unreadable, or refused by checkElfImage. Empty when it can.
std::string checkModuleFile(const std::string& path);

// Loads both modules in their registration order, the first call only;
// throws ModuleLoadError naming the module, its file and the reason when one
// does not load (and again on every later call). A file is checked with
// checkModuleFile before the dynamic loader maps it.
const std::vector<LoadedModule>& loadModules();

// Loads the copy module alone (a session process, which has no aggregation
// module), the first call only; throws ModuleLoadError as loadModules does.
const LoadedModule& loadCopyModule();

// The names of the modules' trace handles, known before the modules trace.
std::vector<std::string> moduleTraceFacilities();

// The slice an interface belongs to under the current cell, as the
// aggregation module names it (its exported intfIdToSliceName, found in the
// loaded module).
Orv::String8 sliceNameOf(const Pomix::IntfId& intf);

}  // namespace KorvoSim
