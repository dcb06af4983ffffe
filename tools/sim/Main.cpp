#include <iostream>

#include "tools/sim/Options.h"

int main(int argc, char** argv) {
  return KorvoSim::runMain(argc, argv, std::cin, std::cout, std::cerr);
}
