// The default scenario, built into korvo-sim from tools/scenarios/default.ksim.
#pragma once

#include <string_view>

namespace KorvoSim {

std::string_view defaultScenario();

}  // namespace KorvoSim
