// The module loader's checks of a file before the dynamic loader maps it, and
// korvo-sim's report of a module that does not load, in each of its modes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/chassis/Modules.h"

// Tests the refusal of modules at three levels: bytes built in memory go to checkElfImage, files
// on disk go to checkModuleFile, and a spawned copy of korvo-sim meets a lib directory that holds
// one bad module. The two modules this process has loaded supply the ELF header, the bytes to cut
// and the targets of the links, so they have to be good themselves. The helper that spawns
// korvo-sim hands on this process's environment, which is why environ is declared here.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);

// A file that cannot be opened gives an empty string, just as an empty file does; callers see no
// error.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The temporary stream closes at the end of the statement, so the bytes are on file before the
// caller's next line reads them.
void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A path of this process's own under the test's temporary directory.
fs::path scratch(const std::string& name) {
  // The process id keeps two test runs apart, while repeated calls with one name give the same
  // path; root() below depends on that.
  return fs::path(::testing::TempDir()) / (name + "-" + std::to_string(::getpid()));
}

const KorvoSim::LoadedModule& module(std::size_t i) { return KorvoSim::loadModules().at(i); }

// A small shared object's headers: this machine's ELF header (taken from the
// aggregation module) and two loadable segments, the second ending the file.
struct Image {
  Image() {
    // Static, so the module is read once however many images the cases build. Type, machine and
    // program header entry size stay as the real module has them.
    static const std::string header = contents(module(0).path).substr(0, sizeof(Ehdr));
    std::memcpy(&eh, header.data(), sizeof eh);
    // The table follows the header directly: with 64-byte and 56-byte structures the two entries
    // take bytes 64 to 175.
    eh.e_phoff = sizeof(Ehdr);
    eh.e_phnum = 2;
    // The copied header points at the real module's section headers, which this image does not
    // have.
    eh.e_shoff = 0;
    eh.e_shnum = 0;
    ph.resize(2);
    ph[0].p_type = ph[1].p_type = PT_LOAD;
    ph[0].p_offset = 0;
    ph[0].p_filesz = 0x200;
    ph[1].p_offset = 0x1000;
    ph[1].p_filesz = 0x100;
  }
  // Builds the file from the fields as a case left them. The table is written right after the
  // header whatever e_phoff says, so a case that moves e_phoff makes the header point at other
  // bytes.
  std::string bytes() const {
    std::string out(size, '\0');
    // A size below the header's copies only its start: size 4 leaves just the magic.
    std::memcpy(out.data(), &eh, std::min(sizeof eh, out.size()));
    for (std::size_t i = 0; i < ph.size(); ++i) {
      const std::size_t at = sizeof(Ehdr) + i * sizeof(Phdr);
      // An entry that does not fit whole is left out, so a short image never writes past its
      // buffer.
      if (at + sizeof(Phdr) <= out.size()) std::memcpy(out.data() + at, &ph[i], sizeof(Phdr));
    }
    return out;
  }
  Ehdr eh{};
  std::vector<Phdr> ph;
  // The end of the second segment, 0x1000 + 0x100 = 4352 bytes; one byte less cuts into it.
  std::size_t size = 0x1100;
};

TEST(ModuleFile, ElfHeadersThatCannotBeMappedAreRefused) {
  const Image good;
  const KorvoSim::ElfCheck accepted = KorvoSim::checkElfImage(good.bytes(), good.size);
  EXPECT_EQ(accepted.problem, "");
  // The extent is where the furthest loadable segment ends, here the whole image.
  EXPECT_EQ(accepted.extent, 0x1100u);

  struct Case {
    const char* name;
    std::function<void(Image&)> change;
    // Only the start of the message, so a case may leave out the part that varies.
    std::string problem;
    std::uint64_t fileSize = 0;  // 0: the image's own size
  };
  // Each case breaks one thing in a good image. The numbers in the texts follow from it: a table
  // at 0x10f0 = 4336 with two entries of 56 bytes ends at 4448, past the 4352 bytes there are. In
  // "table past what was read" the claimed file size of 0x20000 has room for a table at 0x10000,
  // so the fault reported is the part read and not a cut file.
  const Case cases[] = {
      {"empty", [](Image& i) { i.size = 0; }, "the file is empty"},
      {"text", [](Image& i) { i.eh.e_ident[1] = 'e'; },
       "not an ELF file (it does not start with the ELF magic)"},
      {"magic only", [](Image& i) { i.size = 4; },
       "cut short: the file has 4 bytes, an ELF header takes 64 bytes"},
      {"header cut", [](Image& i) { i.size = 40; },
       "cut short: the file has 40 bytes, an ELF header takes 64 bytes"},
      {"class", [](Image& i) { i.eh.e_ident[EI_CLASS] = ELFCLASS32; }, "an ELF file of class 1"},
      {"byte order", [](Image& i) { i.eh.e_ident[EI_DATA] ^= 3; }, "an ELF file of byte order"},
      {"version", [](Image& i) { i.eh.e_version = 7; }, "an ELF file of an unknown version"},
      {"executable", [](Image& i) { i.eh.e_type = ET_EXEC; }, "not a shared object (ELF type 2)"},
      {"machine", [](Image& i) { i.eh.e_machine ^= 0x100; }, "built for another machine"},
      {"entry size", [](Image& i) { i.eh.e_phentsize = 32; },
       "program headers of 32 bytes each, expected 56 bytes"},
      {"no program headers", [](Image& i) { i.eh.e_phnum = 0; }, "no program headers"},
      {"table offset overflows", [](Image& i) { i.eh.e_phoff = UINT64_MAX - 8; },
       "program headers at offset 18446744073709551607, past any file"},
      {"table past the end", [](Image& i) { i.eh.e_phoff = 0x10f0; },
       "cut short: the program headers end at byte 4448, the file has 4352 bytes"},
      {"table past what was read", [](Image& i) { i.eh.e_phoff = 0x10000; },
       "the program headers lie past the first 4352 bytes read", 0x20000},
      {"segment overflows",
       [](Image& i) {
         // Offset plus size wraps around to 15 here, which would look like an end well inside the
         // file if the sum were taken unchecked.
         i.ph[1].p_offset = UINT64_MAX - 16;
         i.ph[1].p_filesz = 32;
       },
       "loadable segment 2 (program header 1) at offset 18446744073709551599, past any file"},
      {"cut inside the last segment", [](Image& i) { i.size = 0x10ff; },
       "cut short: loadable segment 2 (program header 1) ends at byte 4352, the file has 4351 "
       "bytes"},
      {"cut inside the first segment",
       [](Image& i) {
         // With header 0 no longer loadable, header 1 becomes loadable segment 1: segments are
         // counted from 1 among the loadable ones, program headers from 0 among all.
         i.ph[0].p_type = PT_NOTE;
         i.ph[1].p_offset = 0;
         i.ph[1].p_filesz = 0x2000;
       },
       "cut short: loadable segment 1 (program header 1) ends at byte 8192, the file has 4352 "
       "bytes"},
      {"no loadable segment", [](Image& i) { i.ph[0].p_type = i.ph[1].p_type = PT_DYNAMIC; },
       "no loadable segment"},
  };
  for (const Case& c : cases) {
    // A fresh image for each case, so that no change carries over to the next.
    Image image;
    c.change(image);
    const std::string bytes = image.bytes();
    const KorvoSim::ElfCheck r =
        KorvoSim::checkElfImage(bytes, c.fileSize ? c.fileSize : bytes.size());
    EXPECT_EQ(r.problem.substr(0, c.problem.size()), c.problem) << c.name << ": " << r.problem;
  }
}

// The built modules pass; each cut of one, down to its last byte, is refused.
TEST(ModuleFile, EveryCutOfARealModuleIsRefused) {
  const std::string whole = contents(module(0).path);
  const KorvoSim::ElfCheck r = KorvoSim::checkElfImage(whole, whole.size());
  // The cuts below are computed from the extent, so there is no point in going on without one.
  ASSERT_EQ(r.problem, "");
  EXPECT_EQ(KorvoSim::checkModuleFile(module(0).path), "");
  EXPECT_EQ(KorvoSim::checkModuleFile(module(1).path), "");
  const fs::path file = scratch("korvo-cut-module");
  // Every size has to lie below the extent or the file would be whole where it matters. At 1 byte
  // not even the magic is complete, yet the answer must be a cut file and not "not an ELF file";
  // at 64 the header is whole and the table gone. The last cut is taken from the extent because
  // bytes after the last segment are not needed for mapping.
  for (const std::uint64_t size :
       {std::uint64_t{1}, std::uint64_t{64}, std::uint64_t{1000}, std::uint64_t{4096},
        std::uint64_t{65536}, r.extent / 2, r.extent - 1}) {
    write(file, whole.substr(0, size));
    const std::string problem = KorvoSim::checkModuleFile(file);
    EXPECT_EQ(problem.rfind("cut short: ", 0), 0u) << size << ": " << problem;
  }
  fs::remove(file);
}

// What is at the path, said in the words a user acts on.
TEST(ModuleFile, WhatIsAtThePathIsNamed) {
  const fs::path dir = scratch("korvo-module-files");
  // Clears what an earlier run with the same process id may have left.
  fs::remove_all(dir);
  fs::create_directories(dir / "a-directory.so");
  write(dir / "empty.so", "");
  write(dir / "text.so", "#!/bin/sh\necho not a library\n");
  // A good module's bytes, so that the file's mode is the only reason to refuse it. The mode is
  // taken away after writing, since the file could not be opened for writing afterwards.
  write(dir / "unreadable.so", contents(module(0).path));
  fs::permissions(dir / "unreadable.so", fs::perms::none);
  ASSERT_EQ(::mkfifo((dir / "pipe.so").c_str(), 0600), 0);
  EXPECT_EQ(KorvoSim::checkModuleFile(dir / "missing.so"), "no such file");
  EXPECT_EQ(KorvoSim::checkModuleFile(dir / "a-directory.so"), "not a regular file (a directory)");
  // A plain open of a pipe for reading blocks until a writer comes, and the test would hang here.
  EXPECT_EQ(KorvoSim::checkModuleFile(dir / "pipe.so"), "not a regular file (a named pipe)")
      << "opened without waiting for a writer";
  EXPECT_EQ(KorvoSim::checkModuleFile(dir / "empty.so"), "the file is empty");
  EXPECT_EQ(KorvoSim::checkModuleFile(dir / "text.so"),
            "not an ELF file (it does not start with the ELF magic)");
  if (::geteuid() == 0)
    std::cout << "[ NOTE     ] running as root, which reads a file of mode 000: the unreadable "
                 "case is not checked\n";
  else
    EXPECT_EQ(KorvoSim::checkModuleFile(dir / "unreadable.so"),
              "cannot open it: Permission denied");
  // Removing the file of mode 000 needs rights on its directory, not on the file.
  fs::remove_all(dir);
}

// A copy of korvo-sim in DIR/bin finds its modules in DIR/lib, where each case
// puts a good module (a link to the built one) or a bad one in its place.
class KorvoSimModules : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::remove_all(root());
    fs::create_directories(root() / "bin");
    fs::copy_file(KORVO_SIM_EXE, root() / "bin" / "korvo-sim");
    write(root() / "scenario.ksim", "supervisor add 1 2\nstandby off\ndrain\naudit\n");
  }
  static void TearDownTestSuite() { fs::remove_all(root()); }
  static fs::path root() { return scratch("korvo-sim-modules"); }
  static fs::path lib() { return root() / "lib"; }

  void SetUp() override { bothGood(); }
  // Builds lib anew, before each test and again before each bad case, so that nothing put there
  // earlier remains. Removing the old directory removes the links and leaves the built modules
  // alone.
  static void bothGood() {
    fs::remove_all(lib());
    fs::create_directories(lib());
    for (std::size_t i = 0; i < 2; ++i)
      fs::create_symlink(module(i).path, lib() / fs::path(module(i).path).filename());
  }

  // The exit status, or 128 plus the signal that ended the process, or -1 with the reason in err
  // when it could not be started.
  struct Run {
    int status;
    std::string err;
  };
  // Runs the copy without LD_LIBRARY_PATH, so that only DIR/lib can hold the modules.
  static Run run(const std::vector<std::string>& args) {
    const std::string exe = (root() / "bin" / "korvo-sim").string();
    const std::string errFile = (root() / "stderr").string();
    // The vector holds bare pointers into exe and args, both of which outlive the spawn; the list
    // must end with a null pointer, as must the environment's.
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> env;
    // Compares 16 characters, the name with its equals sign, so a variable whose name merely
    // begins the same way is kept.
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) env.push_back(*e);
    env.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    // A file needs no reader while the child runs, as a pipe would, and truncating it drops the
    // text of the run before.
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawn returns the error number instead of setting errno.
    if (rc != 0) return {-1, std::strerror(rc)};
    int status = 0;
    // A signal may interrupt the wait; the child is still there to be waited for.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A crash becomes a number such as 139 for signal 11, which cannot pass for the 0 or 2 the
    // tests expect.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), contents(errFile)};
  }
  std::vector<std::vector<std::string>> modes() const {
    return {{}, {"--scenario", (root() / "scenario.ksim").string()}, {"--catalogue"}};
  }
};

// Shows that the directory layout itself works, so that the refusals in the next test come from
// the bad module.
TEST_F(KorvoSimModules, BothModulesGoodEveryModeRuns) {
  for (const auto& mode : modes()) {
    const Run r = run(mode);
    EXPECT_EQ(r.status, 0) << (mode.empty() ? "default" : mode[0]) << ": " << r.err;
  }
}

TEST_F(KorvoSimModules, EveryModeNamesTheModuleItsPathAndWhyAndExitsTwo) {
  struct Case {
    const char* name;
    std::size_t module;
    std::function<void(const fs::path&)> make;  // at the module's path in DIR/lib
    // Empty for the missing module, whose message has another form.
    std::string why;
  };
  const std::string whole = contents(module(0).path);
  const std::string copyModule = contents(module(1).path);
  const std::uint64_t extent = KorvoSim::checkElfImage(whole, whole.size()).extent;
  const Case cases[] = {
      {"missing", 0, [](const fs::path&) {}, ""},
      {"a directory (unreadable as a file, also for root)", 0,
       [](const fs::path& p) { fs::create_directory(p); }, "not a regular file (a directory)"},
      {"empty", 1, [](const fs::path& p) { write(p, ""); }, "the file is empty"},
      {"not ELF", 0, [](const fs::path& p) { write(p, "INPUT(libc.so.6)\n"); },
       "not an ELF file (it does not start with the ELF magic)"},
      {"cut at 1000 bytes", 0, [&](const fs::path& p) { write(p, whole.substr(0, 1000)); },
       "cut short: loadable segment 1"},
      {"cut at 65536 bytes", 1, [&](const fs::path& p) { write(p, copyModule.substr(0, 65536)); },
       "cut short: loadable segment 1"},
      {"cut one byte before its last segment's end", 0,
       [&](const fs::path& p) { write(p, whole.substr(0, extent - 1)); }, "cut short: "},
  };
  for (const Case& c : cases) {
    bothGood();
    const char* name = module(c.module).name;
    const fs::path at = lib() / fs::path(module(c.module).path).filename();
    // The link must go first: writing through it would overwrite the built module itself.
    fs::remove(at);
    c.make(at);
    // A missing module is named by its file name and the directories searched, of which only the
    // first is compared; another is named by its full path and the reason.
    const std::string expected =
        "korvo-sim: cannot load module " + std::string(name) + " from " +
        (c.why.empty() ? at.filename().string() + ": not found in " + lib().string() + " or "
                       : at.string() + ": " + c.why);
    for (const auto& mode : modes()) {
      const Run r = run(mode);
      const std::string which = std::string(c.name) + ", " + (mode.empty() ? "default" : mode[0]);
      EXPECT_EQ(r.status, 2) << which << ": " << r.err;
      EXPECT_EQ(r.err.substr(0, expected.size()), expected) << which;
      // Exactly one newline: the report is a single line, with nothing from the dynamic loader
      // after it.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << which << ": " << r.err;
    }
  }
}

}  // namespace
