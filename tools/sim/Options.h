// korvo-sim's command line: options, the scenario source and the outputs.
//
//   KorvoSim::Host host;
//   host.stderrIsTerminal = ::isatty(2);
//   host.traceSettings = std::getenv("ORV_TRACE");
//   return KorvoSim::runMain(argc, argv, std::cin, std::cout, std::cerr, host);
//
// korvo-sim [--scenario] [FILE|-] [--json] [--dot FILE] [--svg FILE] [--full]
//           [--trace FACILITY=LEVELS]... [--processes]
// korvo-sim --catalogue [--json]
// korvo-sim --help [scenario]
// Exit status: 0 when every audit held, 1 when one did not, 2 for a bad
// option, an unreadable scenario or a bad scenario line.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "tools/sim/Progress.h"

namespace KorvoSim {

struct Options {
  std::string scenario;  // empty: the default scenario; "-": standard input
  bool json = false;
  std::string dotFile, svgFile;
  bool fullPicture = false;  // every slice's reactors and directories instead of the shape
  std::vector<std::string> traces;
  bool help = false;
  std::string helpTopic;   // empty: the options; "scenario": the scenario language
  bool catalogue = false;  // print the registered types instead of running
  bool processes = false;  // korvo-server and a process per slice, agent and reader
};

// What korvo-sim takes from its surroundings, apart from its arguments.
struct Host {
  const char* svgRenderer = "dot";      // the Graphviz program --svg runs
  bool stderrIsTerminal = false;        // progress lines only go to a terminal
  const char* traceSettings = nullptr;  // ORV_TRACE's value, when it is set
  Progress::Clock clock;                // the steady clock when empty
  std::string programDir;               // where --processes finds korvo-server and its clients
};

// The options, or nothing when they are not valid (the reason goes to err).
std::optional<Options> parseOptions(const std::vector<std::string>& args, std::ostream& err);
const char* usage();

int runMain(int argc, const char* const* argv, std::istream& in, std::ostream& out,
            std::ostream& err, const Host& host = {});

// Whether `program` names an executable file, directly (with a '/') or
// through PATH.
bool programFound(const std::string& program);

}  // namespace KorvoSim
