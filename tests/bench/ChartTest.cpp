// The cost-against-size chart: a log size axis, the three series and the
// target, labelled; and its refusal of input it cannot draw.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <stdexcept>

#include "Chart.h"

namespace Bench {
namespace {

std::vector<double> circleXs(const std::string& svg, const std::string& color) {
  std::vector<double> xs;
  const std::regex circle("<circle cx=\"([0-9.]+)\" cy=\"[0-9.]+\" r=\"3.5\" fill=\"" + color +
                          "\"");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), circle); it != std::sregex_iterator();
       ++it)
    xs.push_back(std::stod((*it)[1]));
  return xs;
}

TEST(Chart, DrawsEverySideOnALogSizeAxisWithTheTarget) {
  // Given out of order: the chart sorts by size.
  const std::string svg =
      chartSvg({{10000, 900, 600, 120}, {100, 700, 500, 100}, {1000, 800, 550, 110}}, 1.5);
  EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
  for (const char* text : {"interfaces (log scale)", "ns per interface", ">library<",
                           ">replay floor<", ">ideal floor<", "target: replay x 1.5", ">10,000<"})
    EXPECT_NE(svg.find(text), std::string::npos) << text;
  EXPECT_NE(svg.find("stroke-dasharray"), std::string::npos);  // the target line

  const std::vector<double> lib = circleXs(svg, "firebrick");
  ASSERT_EQ(lib.size(), 3u);
  EXPECT_LT(lib[0], lib[1]);
  // Each decade is as wide as the next.
  EXPECT_NEAR(lib[1] - lib[0], lib[2] - lib[1], 0.2);
  EXPECT_EQ(circleXs(svg, "steelblue"), lib);
  EXPECT_EQ(circleXs(svg, "seagreen"), lib);
}

TEST(Chart, LeavesOutPointsItCannotPlaceAndRefusesToDrawNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string svg = chartSvg(
      {{192, 1000, 700, 90}, {0, 1, 1}, {1024, nan, 700}, {8192, 1100, -1}, {9000, 1100, 800, nan}},
      1.5);
  EXPECT_EQ(circleXs(svg, "firebrick").size(), 2u);
  // A point without an ideal cost keeps its other two.
  EXPECT_EQ(circleXs(svg, "seagreen").size(), 1u);
  EXPECT_THROW(chartSvg({}, 1.5), std::invalid_argument);
  EXPECT_THROW(chartSvg({{0, 1, 1}}, 1.5), std::invalid_argument);
  EXPECT_THROW(chartSvg({{192, 1000, 700}}, 0), std::invalid_argument);
  EXPECT_THROW(chartSvg({{192, 1000, 700}}, nan), std::invalid_argument);
}

}  // namespace
}  // namespace Bench
