/*
 * Finds, checks and opens the plug-in modules, and keeps the outcome for the life of the process.
 * A load picks a path with modulePath, lets checkModuleFile read the leading bytes and pass them
 * to checkElfImage, calls dlopen, and last looks up an init symbol whose address gives the
 * module's base. loadModules and loadCopyModule share one Loader and its mutex, and each repeats
 * its first recorded failure on later calls. sliceNameOf calls loadModules itself, so it needs no
 * load beforehand.
 */
#include "tools/chassis/Modules.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

// The ELF header of the image this code is linked into (the linker defines
// the symbol at its first byte): its class, byte order and machine are those
// the process's dynamic loader maps.
extern "C" __attribute__((visibility("hidden")))
const ElfW(Ehdr) __ehdr_start;  // NOLINT(bugprone-reserved-identifier)

namespace KorvoSim {

namespace {

struct KnownModule {
  const char* name;
  const char* file;
  const char* buildTreeDir;  // relative to the executable's directory
  const char* initSymbol;    // present in every build of the module
};
// The order of the rows matters: loadModules opens them from first to last, loadCopyModule takes
// row 1, and sliceNameOf expects the aggregation module in front.
constexpr std::array<KnownModule, 2> kModules{{
    {"KorvoEthIntf", KORVO_SIM_INTF_FILE, KORVO_SIM_INTF_BUILD_DIR, "orvInitKorvoEthIntf"},
    {"KorvoEthIntfCopy", KORVO_SIM_COPY_FILE, KORVO_SIM_COPY_BUILD_DIR, "orvInitKorvoEthIntfCopy"},
}};

// State shared by both load functions, read and written under mu. The two error texts are
// separate, so a failed loadModules does not stop loadCopyModule; a non-empty text means that load
// has failed for good.
struct Loader {
  std::mutex mu;
  std::vector<LoadedModule> loaded;
  std::string error;
  // The copy module loaded alone (loadCopyModule).
  std::unique_ptr<LoadedModule> copy;
  std::string copyError;
};

Loader& loader() {
  static Loader* l = new Loader;  // outlives every static destructor that may ask
  return *l;
}

// The directories a module file is looked for in, in order.
std::vector<std::filesystem::path> moduleDirs(std::string_view buildTreeDir) {
  namespace fs = std::filesystem;
  std::vector<fs::path> dirs;
  std::error_code ec;
  // The link names the running executable whatever the working directory is. When it can't be
  // read, both directories relative to the executable are left out and only LD_LIBRARY_PATH is
  // searched.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // The path is folded as text, without following links: /opt/k/bin/../lib becomes /opt/k/lib.
    dirs.push_back((exe.parent_path() / ".." / "lib").lexically_normal());
    dirs.push_back((exe.parent_path() / buildTreeDir).lexically_normal());
  }
  if (const char* env = std::getenv("LD_LIBRARY_PATH")) {
    // Splits at colons and skips empty entries: "/a::/b" gives /a and /b. The last entry has no
    // colon, so both min calls clamp to the length left; without them npos + 1 would wrap to 0 and
    // the loop would not end.
    for (std::string_view rest = env; !rest.empty();) {
      const std::size_t colon = std::min(rest.find(':'), rest.size());
      if (colon > 0) dirs.emplace_back(rest.substr(0, colon));
      rest.remove_prefix(std::min(colon + 1, rest.size()));
    }
  }
  return dirs;
}

std::string listed(const std::vector<std::filesystem::path>& dirs) {
  std::string out;
  // Three directories read as "a, b or c", two as "a or b".
  for (std::size_t i = 0; i < dirs.size(); ++i)
    out += (i == 0 ? "" : i + 1 == dirs.size() ? " or " : ", ") + dirs[i].string();
  return out.empty() ? "no directory (the executable's path is unknown)" : out;
}

std::string errnoText(int e) { return std::system_category().message(e); }

// off + len, false when it does not fit in 64 bits.
bool endOf(std::uint64_t off, std::uint64_t len, std::uint64_t& end) {
  // Compares by subtraction because off + len could wrap to a small number and pass later bounds
  // tests. On false, end is left as it was.
  if (off > UINT64_MAX - len) return false;
  end = off + len;
  return true;
}

std::string bytes(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

}  // namespace

// The tests are ordered so that each makes the next read valid: the header's size before the
// header is copied, the table's bounds before its entries are. The first test that fails decides
// the text.
ElfCheck checkElfImage(std::string_view head, std::uint64_t fileSize) {
  using Ehdr = ElfW(Ehdr);
  using Phdr = ElfW(Phdr);
  ElfCheck r;
  // Resets extent too, since the segment loop may have raised it before a later segment is
  // refused.
  const auto refused = [&r](std::string why) {
    r.problem = std::move(why);
    r.extent = 0;
    return r;
  };
  if (head.size() > fileSize) head = head.substr(0, fileSize);
  if (fileSize == 0) return refused("the file is empty");
  // A file shorter than the magic is compared on the bytes it has, so one holding just the first
  // two magic bytes goes on to be reported as cut short. With no bytes at all the comparison would
  // hold trivially, hence the test for 0.
  const std::size_t magic = std::min<std::size_t>(head.size(), SELFMAG);
  if (head.substr(0, magic) != std::string_view(ELFMAG, magic) || magic == 0)
    return refused("not an ELF file (it does not start with the ELF magic)");
  if (fileSize < sizeof(Ehdr))
    return refused("cut short: the file has " + bytes(fileSize) + ", an ELF header takes " +
                   bytes(sizeof(Ehdr)));
  if (head.size() < sizeof(Ehdr))
    return refused("the ELF header lies past the first " + bytes(head.size()) + " read");
  // Copied out because head.data() need not be aligned for the header type.
  Ehdr eh;
  std::memcpy(&eh, head.data(), sizeof eh);
  const Ehdr& host = __ehdr_start;
  // Class and byte order come first: the wider fields below have the expected layout and values
  // only when these two match the process.
  if (eh.e_ident[EI_CLASS] != host.e_ident[EI_CLASS])
    return refused("an ELF file of class " + std::to_string(eh.e_ident[EI_CLASS]) +
                   ", this process loads class " + std::to_string(host.e_ident[EI_CLASS]));
  if (eh.e_ident[EI_DATA] != host.e_ident[EI_DATA])
    return refused("an ELF file of byte order " + std::to_string(eh.e_ident[EI_DATA]) +
                   ", this process loads byte order " + std::to_string(host.e_ident[EI_DATA]));
  if (eh.e_ident[EI_VERSION] != EV_CURRENT || eh.e_version != EV_CURRENT)
    return refused("an ELF file of an unknown version");
  if (eh.e_type != ET_DYN)
    return refused("not a shared object (ELF type " + std::to_string(eh.e_type) + ")");
  if (eh.e_machine != host.e_machine)
    return refused("built for another machine (ELF machine " + std::to_string(eh.e_machine) +
                   ", this process runs on " + std::to_string(host.e_machine) + ")");
  if (eh.e_phentsize != sizeof(Phdr))
    return refused("program headers of " + bytes(eh.e_phentsize) + " each, expected " +
                   bytes(sizeof(Phdr)));
  if (eh.e_phnum == 0) return refused("no program headers");
  std::uint64_t tableEnd = 0;
  // e_phnum has 16 bits, so the product can't overflow; only adding e_phoff can. With e_phoff 64
  // and three headers of 56 bytes, tableEnd is 64 + 168 = 232.
  if (!endOf(eh.e_phoff, std::uint64_t{eh.e_phnum} * sizeof(Phdr), tableEnd))
    return refused("program headers at offset " + std::to_string(eh.e_phoff) + ", past any file");
  if (tableEnd > fileSize)
    return refused("cut short: the program headers end at byte " + std::to_string(tableEnd) +
                   ", the file has " + bytes(fileSize));
  if (tableEnd > head.size())
    return refused("the program headers lie past the first " + bytes(head.size()) + " read");
  // Grows to the furthest end seen: from 232 for the table, a segment of 512 file bytes at offset
  // 4096 raises it to 4608.
  r.extent = std::max<std::uint64_t>(sizeof(Ehdr), tableEnd);
  unsigned loads = 0;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Phdr ph;
    std::memcpy(&ph, head.data() + eh.e_phoff + std::uint64_t{i} * sizeof(Phdr), sizeof ph);
    if (ph.p_type != PT_LOAD) continue;
    ++loads;
    const std::string which =
        "loadable segment " + std::to_string(loads) + " (program header " + std::to_string(i) + ")";
    std::uint64_t end = 0;
    if (!endOf(ph.p_offset, ph.p_filesz, end))
      return refused(which + " at offset " + std::to_string(ph.p_offset) + ", past any file");
    // Measured with p_filesz, not p_memsz: memory beyond the file part is zero-filled and needs no
    // bytes in the file.
    if (end > fileSize)
      return refused("cut short: " + which + " ends at byte " + std::to_string(end) +
                     ", the file has " + bytes(fileSize));
    r.extent = std::max(r.extent, end);
  }
  if (loads == 0) return refused("no loadable segment");
  return r;
}

std::string checkModuleFile(const std::string& path) {
  // O_NONBLOCK lets the open of a named pipe without a writer return at once, so the type test
  // below can refuse it; O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // Saved before any string is built, as an allocation may change errno.
    const int e = errno;
    return e == ENOENT ? std::string("no such file") : "cannot open it: " + errnoText(e);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "cannot read it: " + errnoText(errno);
  if (!S_ISREG(st.st_mode))
    return std::string("not a regular file (") +
           (S_ISDIR(st.st_mode)                          ? "a directory"
            : S_ISFIFO(st.st_mode)                       ? "a named pipe"
            : S_ISSOCK(st.st_mode)                       ? "a socket"
            : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                         : "not a file") +
           ")";
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(size, kElfHeadBytes)), '\0');
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "cannot read it: " + errnoText(errno);
    if (n == 0) break;  // shrunk while read: checked as what it holds now
    got += static_cast<std::size_t>(n);
  }
  // A short read means the file ended early, so the count read replaces the size from fstat: 10000
  // bytes announced but 6000 read is judged as 6000. Otherwise the full size stands, which may be
  // far larger than head.
  const std::uint64_t seen = got < head.size() ? got : size;
  head.resize(got);
  return checkElfImage(head, seen).problem;
}

std::string modulePath(std::string_view file, std::string_view buildTreeDir) {
  std::error_code ec;
  // The first directory that has the file wins, even if checkModuleFile later refuses it; later
  // directories are not tried as a fallback. A lookup error counts as absent.
  for (const std::filesystem::path& dir : moduleDirs(buildTreeDir)) {
    const std::filesystem::path candidate = dir / file;
    if (std::filesystem::exists(candidate, ec)) return candidate.string();
  }
  return std::string(file);
}

namespace {

// Opens one module; its entry, or the reason it did not load.
LoadedModule loadOne(const KnownModule& known, std::string& why) {
  const std::string path = modulePath(known.file, known.buildTreeDir);
  void* handle = nullptr;
  // A path without a slash is modulePath's answer for a file it did not find.
  if (path.find('/') == std::string::npos) {
    // Found nowhere: usable only when the process already has it (it links the module).
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD);
    if (!handle) why = "not found in " + listed(moduleDirs(known.buildTreeDir));
  } else if (why = checkModuleFile(path); why.empty()) {
    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_GLOBAL
    // offers the module's symbols to libraries opened after it.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
      const char* e = dlerror();
      why = e ? e : "the dynamic loader gave no reason";
    }
  }
  Dl_info info{};
  if (handle) {
    // The symbol is looked up, not called. dladdr then reports the start of the object containing
    // it, which becomes base.
    void* init = dlsym(handle, known.initSymbol);
    if (!init || !dladdr(init, &info)) why = std::string("it has no ") + known.initSymbol;
  }
  if (!why.empty())
    why = std::string("cannot load module ") + known.name + " from " + path + ": " + why;
  // The handle is dropped without dlclose, so its reference keeps the module mapped. On failure
  // why is set, and callers must test it before using the result.
  return {known.name, path, info.dli_fbase};
}

}  // namespace

// The mutex is held while dlopen runs the module's initialisers, so nothing that runs during a
// load may call loadModules or loadCopyModule.
const std::vector<LoadedModule>& loadModules() {
  Loader& l = loader();
  std::lock_guard<std::mutex> lock(l.mu);
  if (!l.error.empty()) throw ModuleLoadError(l.error);
  if (l.loaded.size() == kModules.size()) return l.loaded;
  for (const KnownModule& known : kModules) {
    std::string why;
    LoadedModule m = loadOne(known, why);
    if (!why.empty()) {
      // The text is stored before the throw, which makes the failure final: later calls stop at
      // the test above without touching the files again.
      l.error = why;
      l.loaded.clear();
      throw ModuleLoadError(l.error);
    }
    l.loaded.push_back(std::move(m));
  }
  return l.loaded;
}

const LoadedModule& loadCopyModule() {
  Loader& l = loader();
  std::lock_guard<std::mutex> lock(l.mu);
  if (!l.copyError.empty()) throw ModuleLoadError(l.copyError);
  // A null copy means not loaded yet. Once set it is never replaced, so the returned reference
  // stays valid.
  if (l.copy) return *l.copy;
  std::string why;
  LoadedModule m = loadOne(kModules[1], why);
  if (!why.empty()) {
    l.copyError = why;
    throw ModuleLoadError(why);
  }
  l.copy = std::make_unique<LoadedModule>(std::move(m));
  return *l.copy;
}

Orv::String8 sliceNameOf(const Pomix::IntfId& intf) {
  using SliceName = Orv::String8 (*)(Pomix::IntfId);
  // KorvoEthIntf::intfIdToSliceName(Pomix::IntfId), by its C++ symbol.
  static const SliceName f = [] {
    // RTLD_NOLOAD asks for the module already mapped from that path and never maps a new one. If
    // loadModules or the lookup throws, f stays uninitialised and the next call tries again.
    void* self = dlopen(loadModules().front().path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    // The mangled name encodes the class, the method and its parameter type; changing any of them
    // in the module makes this lookup return null.
    void* sym =
        self ? dlsym(self, "_ZN12KorvoEthIntf17intfIdToSliceNameEN5Pomix6IntfIdE") : nullptr;
    if (self) dlclose(self);  // the module stays loaded: loadModules holds it
    if (!sym) throw std::runtime_error("the aggregation module exports no intfIdToSliceName");
    return reinterpret_cast<SliceName>(sym);
  }();
  return f(intf);
}

// Reads the table alone, so it loads nothing and takes no lock.
std::vector<std::string> moduleTraceFacilities() {
  std::vector<std::string> out;
  for (const KnownModule& m : kModules) out.emplace_back(m.name);
  return out;
}

}  // namespace KorvoSim
