// The chassis sizes the benchmarks run on: slice names and interface ids,
// built once, outside every timed region, so that neither side of a
// comparison pays for parsing names.
//
//   const Bench::Layout& l = Bench::layout(16, 64);   // Linecard1..16, Ethernet<k>/1..64
//   l.interfaces();                                    // 1024
#pragma once

#include <string>
#include <vector>

#include "Pomix/IntfId.h"

namespace Bench {

struct Layout {
  std::string label;                              // "16x64"
  std::vector<Orv::Name> slices;                  // "Linecard1" ...
  std::vector<std::vector<Pomix::IntfId>> intfs;  // per slice: "Ethernet<k>/<p>"
  std::size_t interfaces() const noexcept { return slices.size() * perSlice(); }
  std::size_t perSlice() const noexcept { return intfs.empty() ? 0 : intfs.front().size(); }
};

// The bring-up sizes, smallest first: slices by interfaces per slice. The
// last, 999 slices of 64, is the largest chassis of that shape the simulator
// allows. Smoke runs leave out the sizes from kLargeSizesFrom on.
struct Size {
  int slices;
  int perSlice;
};
inline constexpr Size kBringUpSizes[] = {{4, 48}, {16, 64}, {64, 128}, {256, 128}, {999, 64}};
inline constexpr std::size_t kLargeSizesFrom = 3;
// "64x128"
std::string label(const Size& s);

// How far a scenario has taken a chassis: brought up (standby off), or every
// slice out again. What the state checks expect of each side.
enum class Phase { up, down };

// Slice k (1-based) is "Linecard<k>" and holds Ethernet<k>/1 .. Ethernet<k>/<perSlice>.
// Layouts are built on first use and kept.
const Layout& layout(int slices, int perSlice);

}  // namespace Bench
