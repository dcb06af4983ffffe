// The cost-against-size chart: per-interface bring-up cost of the library, of
// its replay floor and of its ideal floor against the number of interfaces
// (log scale), with the target (the replay floor's cost times the target
// ratio) drawn dashed. Plain SVG text.
//
//   std::vector<Bench::ChartPoint> p{{192, 2100, 1500, 300}, {8192, 2600, 1700, 350}};
//   std::ofstream("bringup.svg") << Bench::chartSvg(p, 1.5);
#pragma once

#include <string>
#include <vector>

namespace Bench {

struct ChartPoint {
  double interfaces = 0;  // x
  double library = 0;     // ns per interface
  double floor = 0;       // ns per interface, the replay floor's
  double ideal = 0;       // ns per interface, the ideal floor's; 0: none
};

// Points are drawn in order of size; those with a size or cost that is not a
// positive finite number are left out (an ideal cost that is not one only
// leaves out the point's ideal floor). Throws std::invalid_argument when no
// point is left or the target ratio is not positive.
std::string chartSvg(std::vector<ChartPoint> points, double targetRatio);

}  // namespace Bench
