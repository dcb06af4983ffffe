#include <iostream>

#include "Orv/Trace.h"
#include "tools/sim/Options.h"

int main(int argc, char** argv) {
  try {
    Orv::traceConfigureFromEnv();  // ORV_TRACE, then --trace options on top
  } catch (const std::exception& e) {
    std::cerr << "korvo-sim: ORV_TRACE: " << e.what() << '\n';
    return 2;
  }
  return KorvoSim::runMain(argc, argv, std::cin, std::cout, std::cerr);
}
