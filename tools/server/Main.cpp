// korvo-server: see tools/server/Server.h. Exit status 0 after SIGTERM or
// SIGINT, 2 for a bad command line, an unknown group or a module that does
// not load, 1 when the socket cannot be had or the loop fails.
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iostream>

#include "Orv/GenericRef.h"
#include "tools/chassis/Modules.h"
#include "tools/server/Server.h"

namespace {

// The database tree declared as a root while the server runs, so that the
// control channel's generic access reaches it by full name (/sysdb/...).
struct DeclaredRoot {
  explicit DeclaredRoot(Orv::Ptr<Orv::Dir> d) : dir(std::move(d)) { Orv::rootDirIs(dir); }
  ~DeclaredRoot() { Orv::rootDirDel(dir->name()); }
  DeclaredRoot(const DeclaredRoot&) = delete;
  DeclaredRoot& operator=(const DeclaredRoot&) = delete;
  Orv::Ptr<Orv::Dir> dir;
};

}  // namespace

int main(int argc, char** argv) {
  KorvoServer::ServerOptions o;
  bool help = false;
  const std::string error =
      KorvoServer::parseOptions(std::vector<std::string>(argv + 1, argv + argc), o, help);
  if (!error.empty()) {
    std::cerr << "korvo-server: " << error << "\n" << KorvoServer::kUsage;
    return 2;
  }
  if (help) {
    std::cout << KorvoServer::kUsage;
    return 0;
  }
  // The stop signals are read from a descriptor in the poll loop; no handler runs.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  if (sigprocmask(SIG_BLOCK, &stop, nullptr) < 0) {
    std::cerr << "korvo-server: sigprocmask: " << std::strerror(errno) << "\n";
    return 1;
  }
  const int stopFd = signalfd(-1, &stop, SFD_CLOEXEC);
  if (stopFd < 0) {
    std::cerr << "korvo-server: signalfd: " << std::strerror(errno) << "\n";
    return 1;
  }
  // A log reader that went away must not end the server.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    KorvoServer::Server server(o, std::cout);
    const DeclaredRoot root(server.chassis().root);
    server.run(stopFd);
    signalfd_siginfo info{};
    const char* name = "a stop signal";
    if (read(stopFd, &info, sizeof info) == sizeof info)
      name = info.ssi_signo == SIGTERM ? "SIGTERM" : "SIGINT";
    std::cout << "korvo-server: ending on " << name << std::endl;
  } catch (const KorvoSim::ModuleLoadError& e) {
    std::cerr << "korvo-server: " << e.what() << "\n";
    return 2;
  } catch (const KorvoServer::UsageError& e) {
    std::cerr << "korvo-server: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "korvo-server: " << e.what() << "\n";
    return 1;
  }
  std::cout << "korvo-server: ended" << std::endl;
  return 0;
}
