// The child's argument is outside input: only "lib|floor,SLICES,PORTS" within range.
#include <gtest/gtest.h>

#include "Cold.h"

namespace Bench {
namespace {

TEST(ColdRun, ParsesOnlyASideAndTwoCountsInRange) {
  const auto lib = parseColdRun("lib,999,64");
  ASSERT_TRUE(lib);
  EXPECT_TRUE(lib->library);
  EXPECT_EQ(lib->slices, 999);
  EXPECT_EQ(lib->perSlice, 64);
  // One slice and 1024 ports sit on the edges of the accepted ranges, as 999 slices does above.
  const auto floor = parseColdRun("floor,1,1024");
  ASSERT_TRUE(floor);
  EXPECT_FALSE(floor->library);

  // Counts of 0, 1000 slices and 1025 ports fall just outside. Signs, spaces, trailing text and an
  // overflowing number are refused, not trimmed or clamped.
  for (const char* bad :
       {"", "lib", "lib,4", "lib,4,", "lib,,48", "lib,4,48,1", "both,4,48", "lib,0,48",
        "lib,1000,48", "lib,4,0", "lib,4,1025", "lib,-4,48", "lib,+4,48", "lib, 4,48", "lib,4,48 ",
        "lib,4x,48", "lib,99999999999999999999,48"})
    EXPECT_FALSE(parseColdRun(bad)) << bad;
}

}  // namespace
}  // namespace Bench
