// Creates the agent and the copy-handler directory through the installed
// modules and prints their type names.
#include <iostream>

#include "KorvoEthIntf/Agent.h"
#include "KorvoEthIntfCopy/CopyHandlerDir.h"

int main() {
  auto agent = KorvoEthIntf::agentFactory("ethIntf");
  auto copyDir = KorvoEthIntf::copyHandlerDirFactory("ethIntfCopy");
  if (!agent->allEthDir() || !copyDir->configDirCopyHandlerIs()) {
    std::cerr << "korvo-host: the agent has no eth directory or the copy handler was not made\n";
    return 1;
  }
  std::cout << agent->orvTypeName() << ' ' << copyDir->orvTypeName() << '\n';
  return 0;
}
