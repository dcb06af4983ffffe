// korvo-request: an agent that holds interface-config requests. It asks the
// server for (INTF, NAME) = true for each interface given and holds them
// until it is stopped (SIGTERM, SIGINT or the end of standard input); the
// server withdraws them when the connection ends, however it ends.
//
// Exit status 0 when stopped, 2 for a bad command line, 1 when the server
// cannot be reached, refuses the requestor, or closes the connection.
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>

#include "tools/server/Client.h"
#include "tools/server/Server.h"

namespace {
const char* const kRequestUsage =
    "usage: korvo-request --requestor NAME [--socket PATH] INTF...\n"
    "  --requestor NAME  the name the requests are held under (not Korvo)\n"
    "  --socket PATH     the server's socket (default: korvo.sock in $XDG_RUNTIME_DIR)\n"
    "Holds (INTF, NAME) = true until SIGTERM, SIGINT or the end of standard input.\n";
}  // namespace

int main(int argc, char** argv) {
  using namespace KorvoServer;
  std::string socket = defaultSocketPath(), requestor;
  std::vector<std::string> intfs;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::cout << kRequestUsage;
      return 0;
    }
    if (a == "--socket" || a == "--requestor") {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        std::cerr << "korvo-request: " << a << " needs a value\n" << kRequestUsage;
        return 2;
      }
      (a == "--socket" ? socket : requestor) = args[++i];
    } else if (a.rfind("--", 0) == 0) {
      std::cerr << "korvo-request: unknown argument '" << a << "'\n" << kRequestUsage;
      return 2;
    } else {
      intfs.push_back(a);
    }
  }
  const std::string problem = requestorNameProblem(requestor);
  if (!problem.empty() || intfs.empty()) {
    std::cerr << "korvo-request: "
              << (problem.empty() ? std::string("no interface given") : problem) << "\n"
              << kRequestUsage;
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  const int stopFd = signalfd(-1, &stop, SFD_CLOEXEC);
  std::signal(SIGPIPE, SIG_IGN);
  const auto say = [](const std::string& s) { std::cout << "korvo-request: " << s << std::endl; };
  try {
    Client c(socket);
    Reply r = c.hello({Role::requestAgent, requestor});
    say(r.text);
    if (r.code != ReplyCode::accepted) return 1;
    for (const auto& intf : intfs) {
      r = c.request({intf, RequestAction::yes});
      say(r.text);
      if (r.code == ReplyCode::closing) return 1;
    }
    say("holding the requests until stopped");
    for (;;) {
      pollfd fds[3] = {{stopFd, POLLIN, 0}, {c.fd(), POLLIN, 0}, {0, POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error("poll failed");
      }
      if (fds[0].revents) {
        say("stopped: the server withdraws the requests");
        return 0;
      }
      if (fds[1].revents) {
        try {
          say(c.reply().text);
        } catch (const ClientError& e) {
          say(e.what());
        }
        return 1;
      }
      if (fds[2].revents) {
        char buf[512];
        const ssize_t n = ::read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          say("end of input: the server withdraws the requests");
          return 0;
        }
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "korvo-request: " << e.what() << std::endl;
    return 1;
  }
}
