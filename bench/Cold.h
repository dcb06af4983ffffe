// Cold bring-up: the first bring-up in a fresh process (cold caches, a fresh
// heap), for each side, beside the warm runs' 10th percentile. korvo-bench
// runs itself once per side and size with --cold-child, interleaved, and
// keeps the median of each side's runs as the row "bring-up <size> cold".
//
//   Bench::coldRuns("/proc/self/exe", 3, Bench::kLargeSizesFrom);
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace Bench {

// What a child run does, parsed from "lib,64,128" or "floor,4,48".
struct ColdRun {
  bool library = true;
  int slices = 0;
  int perSlice = 0;
};
// Null when the text is not of that form or a count is out of range (slices
// 1 to 999, interfaces per slice 1 to 1024).
std::optional<ColdRun> parseColdRun(const std::string& text);

// The child: builds the layout, times one bring-up of its side and prints the
// nanoseconds of thread CPU time. Returns the exit code.
int coldChild(const ColdRun& run);

// The parent: `runs` children per side for each of the first `sizes` bring-up
// sizes whose warm bring-up ran (so a filtered run makes no cold runs of the
// sizes it left out). Returns false (and says why on stderr) when a child failed.
bool coldRuns(const std::string& self, int runs, std::size_t sizes);

}  // namespace Bench
