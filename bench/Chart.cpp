/*
 * Turns cost points into one SVG string. The points are filtered and sorted first, because the
 * axis ranges are taken from what remains; a canvas fixed to those ranges then maps sizes and
 * costs to pixels for the grid, ticks and curves. Elements are appended in paint order, background
 * first, since SVG draws later elements over earlier ones.
 */
#include "Chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace Bench {

namespace {

constexpr double kWidth = 720, kHeight = 440;
constexpr double kLeft = 80, kRight = 170, kTop = 50, kBottom = 70;  // margins
constexpr double kPlotW = kWidth - kLeft - kRight, kPlotH = kHeight - kTop - kBottom;

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// "63,936"
std::string grouped(double v) {
  std::string digits = std::to_string(static_cast<long long>(std::llround(v)));
  // Commas go in from the right, so positions further left stay valid: 1234567 becomes 1234,567
  // and then 1,234,567. Stopping at 0 keeps 123 free of a leading comma.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
    digits.insert(static_cast<std::size_t>(i), ",");
  return digits;
}

// The ideal cost is not tested here, as a point without one still counts for the other curves.
// Sizes must be positive for the logarithm.
bool usable(const ChartPoint& p) {
  const auto ok = [](double v) { return std::isfinite(v) && v > 0; };
  return ok(p.interfaces) && ok(p.library) && ok(p.floor);
}

// A step of 1, 2 or 5 times a power of ten giving about `n` intervals up to max.
double niceStep(double max, int n) {
  const double raw = max / n;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0})
    if (m * p >= raw) return m * p;
  // Reached when the raw step is over five powers: max 2600 with n 5 gives raw 520 and p 100, so
  // the step is 1000.
  return 10 * p;
}

// Maps data to pixels. x0 and x1 are powers of ten, not sizes, and must differ, and yMax must not
// be zero, because both mappings divide by them. With x0 2 and x1 4, size 1000 lands mid-plot at
// 315.
class Canvas {
 public:
  Canvas(double x0, double x1, double yMax) : x0_(x0), x1_(x1), yMax_(yMax) {}
  double x(double interfaces) const {
    return kLeft + (std::log10(interfaces) - x0_) / (x1_ - x0_) * kPlotW;
  }
  // SVG's y grows downwards, so cost 0 sits at the bottom edge, 370, and yMax at the top, 50.
  double y(double ns) const { return kTop + kPlotH - ns / yMax_ * kPlotH; }

  std::string line(double xa, double ya, double xb, double yb, const char* style) const {
    return "<line x1=\"" + num(xa) + "\" y1=\"" + num(ya) + "\" x2=\"" + num(xb) + "\" y2=\"" +
           num(yb) + "\" " + style + "/>\n";
  }
  // The strings go in verbatim, so they must already be valid SVG text and attributes.
  static std::string text(double x, double y, const std::string& s, const char* attrs = "") {
    return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" " + attrs + ">" + s + "</text>\n";
  }
  template <class Cost>
  std::string series(const std::vector<ChartPoint>& pts, Cost cost, const char* color,
                     bool dashed) const {
    std::string d;
    for (const ChartPoint& p : pts) d += num(x(p.interfaces)) + "," + num(y(cost(p))) + " ";
    std::string s = "<polyline fill=\"none\" stroke=\"" + std::string(color) +
                    "\" stroke-width=\"2\"" + (dashed ? " stroke-dasharray=\"6,4\"" : "") +
                    " points=\"" + d + "\"/>\n";
    // Only solid curves get a dot at each point; the dashed one is derived from the floor.
    if (!dashed)
      for (const ChartPoint& p : pts)
        s += "<circle cx=\"" + num(x(p.interfaces)) + "\" cy=\"" + num(y(cost(p))) +
             "\" r=\"3.5\" fill=\"" + color + "\"/>\n";
    return s;
  }

 private:
  double x0_, x1_, yMax_;
};

}  // namespace

std::string chartSvg(std::vector<ChartPoint> points, double targetRatio) {
  if (!(std::isfinite(targetRatio) && targetRatio > 0))
    throw std::invalid_argument("chart: the target ratio must be a positive number");
  std::erase_if(points, [](const ChartPoint& p) { return !usable(p); });
  if (points.empty()) throw std::invalid_argument("chart: no point to draw");
  std::sort(points.begin(), points.end(),
            [](const ChartPoint& a, const ChartPoint& b) { return a.interfaces < b.interfaces; });

  // Whole decades around the sizes; costs from 0 to a round step above the highest line.
  const double x0 = std::floor(std::log10(points.front().interfaces));
  // At least one decade wide: a lone size of 1000 gives 3 for both ends, which would make the x
  // mapping divide by zero.
  const double x1 = std::max(x0 + 1, std::ceil(std::log10(points.back().interfaces)));
  double top = 0;
  for (const ChartPoint& p : points) top = std::max({top, p.library, p.floor * targetRatio});
  const double step = niceStep(top, 5);
  // Leaves at least 5% headroom: top 2600 with step 1000 gives 2.73, rounded up to 3, so yMax is
  // 3000.
  const double yMax = std::ceil(top * 1.05 / step) * step;
  const Canvas c(x0, x1, yMax);

  std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(kWidth) +
                  "\" height=\"" + num(kHeight) + "\" viewBox=\"0 0 " + num(kWidth) + " " +
                  num(kHeight) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  s += Canvas::text(kLeft, 28, "Bring-up cost per interface against chassis size",
                    "font-size=\"15\" font-weight=\"bold\"");
  const char* grid = "stroke=\"#ddd\"";
  // The half step of slack keeps the top grid line if repeated addition drifts slightly past yMax.
  for (double v = 0; v <= yMax + step / 2; v += step) {
    s += c.line(kLeft, c.y(v), kLeft + kPlotW, c.y(v), grid);
    s += Canvas::text(kLeft - 8, c.y(v) + 4, grouped(v), "text-anchor=\"end\"");
  }
  for (double d = x0; d <= x1; ++d) {
    const double xd = c.x(std::pow(10.0, d));
    s += c.line(xd, kTop, xd, kTop + kPlotH, grid);
  }
  for (const ChartPoint& p : points) {
    const double xp = c.x(p.interfaces);
    s += c.line(xp, kTop + kPlotH, xp, kTop + kPlotH + 5, "stroke=\"black\"");
    s += Canvas::text(xp, kTop + kPlotH + 18, grouped(p.interfaces), "text-anchor=\"middle\"");
  }
  s += c.line(kLeft, kTop + kPlotH, kLeft + kPlotW, kTop + kPlotH, "stroke=\"black\"");
  s += c.line(kLeft, kTop, kLeft, kTop + kPlotH, "stroke=\"black\"");
  s += Canvas::text(kLeft + kPlotW / 2, kHeight - 20, "interfaces (log scale)",
                    "text-anchor=\"middle\"");
  s += "<text transform=\"translate(22," + num(kTop + kPlotH / 2) +
       ") rotate(-90)\" text-anchor=\"middle\">ns per interface (thread CPU time)</text>\n";

  s += c.series(
      points, [&](const ChartPoint& p) { return p.floor * targetRatio; }, "gray", true);
  s += c.series(
      points, [](const ChartPoint& p) { return p.floor; }, "steelblue", false);
  // Filtered in a copy, so the library curve below still gets every point.
  std::vector<ChartPoint> ideal = points;
  std::erase_if(ideal,
                [](const ChartPoint& p) { return !(std::isfinite(p.ideal) && p.ideal > 0); });
  if (!ideal.empty())
    s += c.series(
        ideal, [](const ChartPoint& p) { return p.ideal; }, "seagreen", false);
  s += c.series(
      points, [](const ChartPoint& p) { return p.library; }, "firebrick", false);

  const double lx = kLeft + kPlotW + 16;
  const struct {
    const char* color;
    const char* dash;
    std::string name;
  } legend[] = {{"firebrick", "", "library"},
                {"steelblue", "", "replay floor"},
                {"seagreen", "", "ideal floor"},
                {"gray", " stroke-dasharray=\"6,4\"", "target: replay x " + num(targetRatio)}};
  double ly = kTop + 10;
  for (const auto& e : legend) {
    // The joined style string lives until the call returns, which is long enough for its c_str.
    s += c.line(lx, ly, lx + 24, ly,
                ("stroke=\"" + std::string(e.color) + "\" stroke-width=\"2\"" + e.dash).c_str());
    s += Canvas::text(lx + 30, ly + 4, e.name);
    ly += 20;
  }
  s += "</svg>\n";
  return s;
}

}  // namespace Bench
