#include <iostream>
#include <string_view>

#include "Orv/Trace.h"
#include "tools/sim/Mirror.h"
#include "tools/sim/Options.h"

int main(int argc, char** argv) {
  // The hidden mode in which korvo-sim serves as its own mirror process.
  if (argc == 4 && std::string_view(argv[1]) == "--mirror-process")
    return KorvoSim::mirrorProcessMain(argv[2], argv[3], std::cerr);
  try {
    Orv::traceConfigureFromEnv();  // ORV_TRACE, then --trace options on top
  } catch (const std::exception& e) {
    std::cerr << "korvo-sim: ORV_TRACE: " << e.what() << '\n';
    return 2;
  }
  return KorvoSim::runMain(argc, argv, std::cin, std::cout, std::cerr);
}
