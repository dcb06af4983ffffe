// korvo-sim's child processes: the line a wait looks for is found however
// the child's output arrives, also when older lines are let go meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tools/sim/Processes.h"

namespace {

TEST(Child, AWaitFindsItsLineWhenOlderLinesAreLetGoMeanwhile) {
  // 5,000 lines the wait reads and passes over, then its line with 7,000
  // more behind it in one burst: more than the child keeps between reads.
  const std::string script =
      "b=$(i=0; while [ $i -lt 7000 ]; do echo y; i=$((i+1)); done); "
      "i=0; while [ $i -lt 5000 ]; do echo x; i=$((i+1)); done; sleep 0.5; "
      "printf 'done\\n%s\\n' \"$b\"";
  const std::string log = ::testing::TempDir() + "child-test.log";
  KorvoSim::Child c("script", {"/bin/sh", "-c", script}, log, true);
  EXPECT_NO_THROW(c.until("done", std::chrono::seconds(10)));
  c.stop(std::chrono::seconds(2));
}

}  // namespace
