// korvo-sim's command line: options, the scenario source and the outputs.
//
//   return KorvoSim::runMain(argc, argv, std::cin, std::cout, std::cerr);
//
// korvo-sim [--scenario FILE|-] [--json] [--dot FILE] [--svg FILE] [--full]
//           [--trace FACILITY=LEVELS]...
// korvo-sim --catalogue [--json]
// Exit status: 0 when every audit held, 1 when one did not, 2 for a bad
// option, an unreadable scenario or a bad scenario line.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace KorvoSim {

struct Options {
  std::string scenario;  // empty: the default scenario; "-": standard input
  bool json = false;
  std::string dotFile, svgFile;
  bool fullPicture = false;  // every slice's reactors and directories instead of the shape
  std::vector<std::string> traces;
  bool help = false;
  bool catalogue = false;  // print the registered types instead of running
};

// The options, or nothing when they are not valid (the reason goes to err).
std::optional<Options> parseOptions(const std::vector<std::string>& args, std::ostream& err);
const char* usage();

int runMain(int argc, const char* const* argv, std::istream& in, std::ostream& out,
            std::ostream& err);

}  // namespace KorvoSim
