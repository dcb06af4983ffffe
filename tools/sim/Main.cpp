#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string_view>

#include "tools/sim/Mirror.h"
#include "tools/sim/Options.h"

int main(int argc, char** argv) {
  // The hidden mode in which korvo-sim serves as its own mirror process.
  if (argc == 4 && std::string_view(argv[1]) == "--mirror-process")
    return KorvoSim::mirrorProcessMain(argv[2], argv[3], std::cerr);
  KorvoSim::Host host;
  host.stderrIsTerminal = ::isatty(STDERR_FILENO) == 1;
  host.traceSettings = std::getenv("ORV_TRACE");  // checked, then --trace options on top
  return KorvoSim::runMain(argc, argv, std::cin, std::cout, std::cerr, host);
}
