/*
 * Opens the plug-in modules with dlopen and keeps one process-wide record of each one's name, path
 * and load address. loadModules fills that record under a mutex, or stores an error that later
 * calls throw again instead of retrying. modulePath picks the file to open, and sliceNameOf
 * borrows a function from the first module in the table, loading the modules if that has not
 * happened yet.
 */
#include "tools/chassis/Modules.h"

#include <dlfcn.h>

#include <array>
#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace KorvoSim {

namespace {

struct KnownModule {
  const char* name;
  const char* file;
  const char* buildTreeDir;  // relative to the executable's directory
  const char* initSymbol;    // present in every build of the module
};
constexpr std::array<KnownModule, 2> kModules{{
    {"KorvoEthIntf", KORVO_SIM_INTF_FILE, KORVO_SIM_INTF_BUILD_DIR, "orvInitKorvoEthIntf"},
    {"KorvoEthIntfCopy", KORVO_SIM_COPY_FILE, KORVO_SIM_COPY_BUILD_DIR, "orvInitKorvoEthIntfCopy"},
}};

struct Loader {
  std::mutex mu;
  std::vector<LoadedModule> loaded;
  std::string error;
};

Loader& loader() {
  static Loader* l = new Loader;  // outlives every static destructor that may ask
  return *l;
}

}  // namespace

std::string modulePath(std::string_view file, std::string_view buildTreeDir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::string(file);
  const fs::path dir = exe.parent_path();
  for (const fs::path& candidate : {dir / ".." / "lib" / file, dir / buildTreeDir / file}) {
    if (fs::exists(candidate, ec)) return candidate.lexically_normal().string();
  }
  return std::string(file);
}

const std::vector<LoadedModule>& loadModules() {
  Loader& l = loader();
  std::lock_guard<std::mutex> lock(l.mu);
  if (!l.error.empty()) throw std::runtime_error(l.error);
  if (l.loaded.size() == kModules.size()) return l.loaded;
  for (const KnownModule& known : kModules) {
    const std::string path = modulePath(known.file, known.buildTreeDir);
    // RTLD_NOW makes an unresolved symbol fail here, not at a later call; RTLD_GLOBAL lets
    // libraries opened afterwards resolve against this one, so the order of kModules counts.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    Dl_info info{};
    if (!handle) {
      const char* why = dlerror();
      l.error = "cannot load " + path + ": " + (why ? why : "unknown error");
    } else if (void* init = dlsym(handle, known.initSymbol); !init || !dladdr(init, &info)) {
      l.error = path + " has no " + known.initSymbol;
    }
    if (!l.error.empty()) {
      // Dropping the entries already made keeps the list either empty or complete, which the size
      // test above relies on.
      l.loaded.clear();
      throw std::runtime_error(l.error);
    }
    l.loaded.push_back({known.name, path, info.dli_fbase});
  }
  return l.loaded;
}

Orv::String8 sliceNameOf(const Pomix::IntfId& intf) {
  using SliceName = Orv::String8 (*)(Pomix::IntfId);
  // KorvoEthIntf::intfIdToSliceName(Pomix::IntfId), by its C++ symbol.
  static const SliceName f = [] {
    // RTLD_NOLOAD opens nothing new: it returns a handle only if the module is already loaded, and
    // the dlclose below gives back just that extra reference.
    void* self = dlopen(loadModules().front().path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    void* sym =
        self ? dlsym(self, "_ZN12KorvoEthIntf17intfIdToSliceNameEN5Pomix6IntfIdE") : nullptr;
    if (self) dlclose(self);  // the module stays loaded: loadModules holds it
    // A throw leaves the static uninitialised, so the next call runs this lookup again.
    if (!sym) throw std::runtime_error("the aggregation module exports no intfIdToSliceName");
    return reinterpret_cast<SliceName>(sym);
  }();
  return f(intf);
}

std::vector<std::string> moduleTraceFacilities() {
  std::vector<std::string> out;
  for (const KnownModule& m : kModules) out.emplace_back(m.name);
  return out;
}

}  // namespace KorvoSim
