// The tools tests run in a process that, like korvo-sim, links neither
// module: it loads both through the host's loader before the first test.
#include <gtest/gtest.h>

#include "tools/chassis/Modules.h"

namespace {

class Modules : public ::testing::Environment {
 public:
  void SetUp() override { KorvoSim::loadModules(); }
};

[[maybe_unused]] ::testing::Environment* const modules =
    ::testing::AddGlobalTestEnvironment(new Modules);

}  // namespace
