// korvo-session: see tools/session/SessionProcess.h. Reads commands, one a
// line, from standard input or --file. Exit status 0 when every line ran, 1
// when a line was refused or the server could not be reached, 2 for a bad
// command line or a copy module that does not load.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tools/chassis/Modules.h"
#include "tools/server/Server.h"
#include "tools/session/SessionProcess.h"
#include "tools/sim/Scenario.h"
#include "tools/sim/Simulator.h"

namespace {

const char* const kUsage =
    "usage: korvo-session [--socket PATH] [--name LABEL] [--file FILE] [--trace F=LEVELS]...\n"
    "  A configuration session against korvo-server: loads the copy module alone,\n"
    "  holds the server's config slice directory as it streams it, and runs the\n"
    "  commands of standard input (or FILE), one a line:\n"
    "    begin | set INTF ATTR VALUE | add INTF | delete INTF | show [INTF] | diff\n"
    "    commit | abort | database | audit | sync N\n"
    "  (a leading 'session' is taken too, as scenarios write it). A commit is\n"
    "  applied whole or not at all; the first commit wins: one whose session\n"
    "  copied a slice that a later commit changed is refused, naming the slices.\n"
    "  --socket PATH  the server's socket (default: korvo.sock in $XDG_RUNTIME_DIR,\n"
    "                 or in the working directory)\n"
    "  --name LABEL   how the server's log names this session (default: session)\n"
    "  --trace F=LEVELS  print the library's traces of facility F on standard error,\n"
    "                 as korvo-sim does (ORV_TRACE in the environment is read first)\n";

}  // namespace

int main(int argc, char** argv) {
  std::string socket, name = "session", file;
  std::vector<std::string> traces;
  // An option that needs a value but stands last fails its `i + 1 < argc` test and ends up at the
  // unexpected-argument error below, with exit status 2.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
    // The nested conditional picks which string is overwritten, so a repeated option keeps its
    // last value, whereas --trace collects all of its values.
    if ((a == "--socket" || a == "--name" || a == "--file") && i + 1 < argc) {
      (a == "--socket" ? socket : a == "--name" ? name : file) = argv[++i];
      continue;
    }
    if (a == "--trace" && i + 1 < argc) {
      traces.emplace_back(argv[++i]);
      continue;
    }
    std::cerr << "korvo-session: unexpected argument '" << a << "'\n" << kUsage;
    return 2;
  }
  if (socket.empty()) socket = KorvoServer::defaultSocketPath();
  // By default, writing to a socket whose other end has closed kills the process with this signal;
  // ignored, the write fails with an error that can be reported.
  std::signal(SIGPIPE, SIG_IGN);
  std::ifstream f;
  if (!file.empty()) {
    f.open(file);
    if (!f) {
      std::cerr << "korvo-session: cannot read " << file << "\n";
      return 2;
    }
  }
  std::istream& in = file.empty() ? std::cin : f;
  const std::string where = file.empty() ? std::string("-") : file;
  // Placed first so that the --trace options are applied after it, in command-line order.
  if (const char* env = std::getenv("ORV_TRACE")) traces.insert(traces.begin(), env);
  for (const std::string& t : traces) {
    try {
      KorvoSim::traceIs(t);
    } catch (const std::exception& e) {
      std::cerr << "korvo-session: --trace " << t << ": " << e.what() << "\n" << kUsage;
      return 2;
    }
  }
  int status = 0;
  try {
    // The constructor connects, so a server that cannot be reached ends in the handlers below
    // before any line is read.
    KorvoSession::SessionProcess s(socket, name, std::cout);
    std::string line;
    // Blank lines are counted too, so n matches the line number an editor shows for the file.
    for (int n = 1; std::getline(in, line); ++n) {
      try {
        s.command(line);
      } catch (const KorvoSim::ScenarioError& e) {
        // A refused line leaves command() before its own flush, so the output is flushed here to
        // keep it ahead of the error message. The loop then goes on with the next line, and status
        // stays 1 whatever follows.
        std::cout.flush();
        std::cerr << "korvo-session: " << where << ":" << n << ": " << e.what() << std::endl;
        status = 1;
      }
    }
  } catch (const KorvoSim::ModuleLoadError& e) {
    std::cerr << "korvo-session: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "korvo-session: " << e.what() << "\n";
    return 1;
  }
  return status;
}
