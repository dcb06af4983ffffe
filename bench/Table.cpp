/*
 * Carries benchmark rows from text to a judged table. Rows are written and re-read as
 * tab-separated lines, and figures timed separately are merged into one row per scenario.
 * combine() then derives growth rows, reduces the rounds to medians and sets the spread. verdict()
 * weighs that spread against the distance to the bound, and printTable() shows the result and
 * counts what was not met, so rows that skip combine() keep an unknown spread. Rows are matched by
 * their exact scenario text throughout, so its wording acts as a key.
 */
#include "Table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "Layout.h"

namespace Bench {

namespace {

// Both limits apply only when parsing; serialize() does not check them, so a longer name or a
// 1001st row is written but refused on the way back.
constexpr std::size_t kMaxRows = 1000;
constexpr std::size_t kMaxText = 200;

// The format is chosen before rounding: 123.4 gives "123", 12.34 gives "12.3", 1.234 gives "1.23",
// and 99.96 gives "100.0".
std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, v >= 100 ? "%.0f" : v >= 10 ? "%.1f" : "%.2f", v);
  return buf;
}

std::string targetText(const Row& r) {
  switch (r.kind) {
    case Target::ratio:
      return "ratio <= " + number(r.target);
    case Target::cost:
      return "cost <= " + number(r.target);
    case Target::floor:
      return "<= the floor's";
    case Target::none:
      break;
  }
  return "-";
}

// Returns the first match, as a pointer into rows: a later push_back may reallocate the vector and
// leave it dangling.
Row* find(std::vector<Row>& rows, const std::string& scenario) {
  for (Row& r : rows)
    if (r.scenario == scenario) return &r;
  return nullptr;
}

// Sorts its own copy, so the caller's order survives. v must not be empty. {3, 1, 2} gives 2 and
// {4, 1, 3, 2} gives 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The whole field must be consumed, so "1.5x" and an empty field both fail. from_chars accepts
// "inf" and "nan", hence the isfinite test.
bool parseNumber(std::string_view s, double& out) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size() && std::isfinite(out);
}

std::optional<Row> parseRow(std::string_view line) {
  std::vector<std::string_view> f;
  for (std::size_t at = 0;;) {
    const std::size_t tab = line.find('\t', at);
    f.push_back(line.substr(at, tab == std::string_view::npos ? tab : tab - at));
    // Stopping at a ninth field bounds the work on a line full of tabs, and still lets the count
    // below reject it.
    if (tab == std::string_view::npos || f.size() > 8) break;
    at = tab + 1;
  }
  if (f.size() != 8 || f[0] != "row" || f[1].empty() || f[1].size() > kMaxText ||
      f[2].size() > kMaxText)
    return std::nullopt;
  Row r;
  r.scenario = f[1];
  r.unit = f[2];
  double kind = 0;
  if (!parseNumber(f[3], r.cost) || !parseNumber(f[4], r.floor) || !parseNumber(f[5], r.ideal) ||
      !parseNumber(f[6], kind) || !parseNumber(f[7], r.target))
    return std::nullopt;
  // Compared while still a double: 1.5 would otherwise truncate to a valid kind, and converting a
  // value outside int's range is undefined.
  if (kind != 0 && kind != 1 && kind != 2 && kind != 3) return std::nullopt;
  r.kind = static_cast<Target>(static_cast<int>(kind));
  return r;
}

}  // namespace

bool Row::met() const noexcept {
  switch (kind) {
    case Target::ratio:
    case Target::floor:
      return ratio() <= bound();
    case Target::cost:
      return cost <= target;
    case Target::none:
      break;
  }
  return true;
}

Verdict verdict(const Row& r) noexcept {
  if (r.kind == Target::none) return Verdict::met;
  // Written as a negation so that a NaN spread counts as unknown too, along with -1.
  if (!(r.spread >= 0)) return Verdict::undecided;
  // With a bound of 2 and a ratio of 1.8 the margin is 0.2: a spread of 0.3 leaves it undecided,
  // 0.1 lets it be met. A figure exactly on its bound has no margin, so even a spread of 0 is
  // undecided.
  if (r.spread >= std::abs(r.judged() - r.bound())) return Verdict::undecided;
  return r.met() ? Verdict::met : Verdict::missed;
}

// The field order must match parseRow(). Names are not escaped, so they must hold no tab or
// newline. inProcess and spread are not written and come back as -1.
std::string serialize(const std::vector<Row>& rows) {
  std::string s;
  char buf[160];
  for (const Row& r : rows) {
    // 17 significant digits bring a double back exactly. Only numbers go through buf; the names,
    // whose length varies, are appended outside it.
    std::snprintf(buf, sizeof buf, "\t%.17g\t%.17g\t%.17g\t%d\t%.17g\n", r.cost, r.floor, r.ideal,
                  static_cast<int>(r.kind), r.target);
    s += "row\t" + r.scenario + "\t" + r.unit + buf;
  }
  return s;
}

std::optional<std::vector<Row>> parseRows(const std::string& text) {
  std::vector<Row> rows;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = std::string_view(text).substr(at, end - at);
    at = end + 1;
    if (!line.starts_with("row\t")) continue;
    const auto r = parseRow(line);
    // One bad row, or one too many, discards the whole text rather than returning a partial list.
    if (!r || rows.size() == kMaxRows) return std::nullopt;
    rows.push_back(*r);
  }
  return rows;
}

void mergeSide(std::vector<Row>& into, const std::vector<Row>& from, Side side) {
  for (const Row& r : from) {
    Row* to = find(into, r.scenario);
    if (!to) {
      Row fresh = r;
      // The new row takes its name, unit and target from r, but its figures start at 0 so that
      // only the given side's is filled in below.
      fresh.cost = fresh.floor = fresh.ideal = 0;
      into.push_back(fresh);
      to = &into.back();
    }
    switch (side) {
      case Side::library:
        to->cost = r.cost;
        break;
      case Side::replay:
        to->floor = r.floor;
        break;
      case Side::ideal:
        to->ideal = r.ideal;
        break;
    }
  }
}

void addGrowth(std::vector<Row>& rows) {
  const std::string from = label(kBringUpSizes[0]);
  const Row* small = find(rows, "bring-up " + from);
  if (!small || small->cost <= 0 || small->floor <= 0) return;
  // A copy, because growth() may push into rows and invalidate small.
  const Row s = *small;
  const auto growth = [&](const Size& to) {
    const Row* large = find(rows, "bring-up " + label(to));
    if (!large) return false;
    // Each side is divided by its own smallest size. If cost goes from 100 to 150 and the floor
    // from 50 to 100, the growths are 1.5 and 2, a ratio of 0.75 against the fixed bound of 1; the
    // target of 0 is not read for this kind.
    const Row grown{"growth " + from + " -> " + label(to),
                    "x",
                    large->cost / s.cost,
                    large->floor / s.floor,
                    Target::floor,
                    0,
                    s.ideal > 0 ? large->ideal / s.ideal : 0};
    // Replacing an existing row keeps a repeated call from adding duplicates.
    if (Row* old = find(rows, grown.scenario)) {
      *old = grown;
    } else {
      rows.push_back(grown);
    }
    return true;
  };
  growth(kBringUpSizes[2]);
  // Walks down from the last size to index 3 and stops at the first one that has a row; index 2
  // was handled above.
  for (std::size_t i = std::size(kBringUpSizes); i-- > 3;)
    if (growth(kBringUpSizes[i])) break;
}

std::vector<Row> combine(std::vector<std::vector<Row>> rounds, std::vector<Row> inProcess) {
  // Growth comes first, in every round, so that growth rows get medians and a spread like the
  // others.
  addGrowth(inProcess);
  for (auto& round : rounds) addGrowth(round);
  std::vector<Row> out;
  for (const Row& in : inProcess) {
    Row r = in;
    // Taken before cost and floor are overwritten by the medians below.
    r.inProcess = in.ratio();
    std::vector<Row> seen;
    for (auto& round : rounds)
      if (Row* x = find(round, in.scenario)) seen.push_back(*x);
    if (!rounds.empty()) {
      if (seen.size() != rounds.size()) {
        r.spread = -1;  // a round lacks it: no figure across rounds
      } else {
        std::vector<double> cost, floor, ideal, judged;
        for (const Row& x : seen) {
          cost.push_back(x.cost);
          floor.push_back(x.floor);
          ideal.push_back(x.ideal);
          judged.push_back(x.judged());
        }
        // The ratio shown later is that of the medians, not the median of the ratios: costs 10,
        // 20, 30 over floors 10, 5, 30 give 20 / 10 = 2, though the rounds' own ratios are 1, 4
        // and 1.
        r.cost = median(cost);
        r.floor = median(floor);
        r.ideal = median(ideal);
        const auto [lo, hi] = std::minmax_element(judged.begin(), judged.end());
        // A single round would give a width of 0 and look perfectly steady, so it is marked
        // unknown instead.
        r.spread = rounds.size() > 1 ? *hi - *lo : -1;
      }
    }
    out.push_back(r);
  }
  return out;
}

int printTable(std::FILE* out, const std::vector<Row>& all) {
  if (all.empty()) return 0;
  std::vector<std::vector<std::string>> cells{{"scenario", "cost", "replay floor", "ratio",
                                               "spread", "ideal floor", "ideal ratio", "in-process",
                                               "target", "verdict"}};
  const auto verdictText = [](const Row& r) -> std::string {
    // verdict() calls a row without a target met; the table shows a dash so it does not read as a
    // passed target.
    if (r.kind == Target::none) return "-";
    switch (verdict(r)) {
      case Verdict::met:
        return "met";
      case Verdict::missed:
        return "MISSED";
      case Verdict::undecided:
        break;
    }
    return "undecided";
  };
  for (const Row& r : all) {
    const bool growth = r.unit == "x";
    const std::string unit = growth ? "x" : " " + r.unit;
    // A figure without a floor (a time of its own) shows none, nor a ratio.
    const bool floorless = r.floor <= 0 && r.kind == Target::none;
    const bool ideal = r.ideal > 0;
    cells.push_back({r.scenario, number(r.cost) + unit, floorless ? "-" : number(r.floor) + unit,
                     floorless ? "-" : number(r.ratio()), r.spread >= 0 ? number(r.spread) : "-",
                     ideal ? number(r.ideal) + unit : "-", ideal ? number(r.idealRatio()) : "-",
                     r.inProcess > 0 ? number(r.inProcess) : "-", targetText(r), verdictText(r)});
  }
  // Widths cover the heading as well as the rows, so all cells are built before anything is
  // printed.
  std::vector<std::size_t> width(cells[0].size(), 0);
  for (const auto& line : cells)
    for (std::size_t i = 0; i < line.size(); ++i) width[i] = std::max(width[i], line[i].size());
  std::fprintf(out, "\n");
  for (std::size_t n = 0; n < cells.size(); ++n) {
    for (std::size_t i = 0; i < cells[n].size(); ++i)
      std::fprintf(out, i ? " | %-*s" : "%-*s", static_cast<int>(width[i]), cells[n][i].c_str());
    std::fprintf(out, "\n");
    if (n == 0) {
      for (std::size_t i = 0; i < width.size(); ++i)
        std::fprintf(out, "%s%s", i ? "-+-" : "", std::string(width[i], '-').c_str());
      std::fprintf(out, "\n");
    }
  }
  int notMet = 0;
  for (const Row& r : all) {
    const Verdict v = verdict(r);
    // Rows without a target leave here too, so a table with no targets at all ends in "every
    // target met".
    if (v == Verdict::met) continue;
    ++notMet;
    const std::string is = number(r.judged());
    if (v == Verdict::missed) {
      std::fprintf(out, "target missed: %s (%s, is %s, spread %s)\n", r.scenario.c_str(),
                   targetText(r).c_str(), is.c_str(), number(r.spread).c_str());
    } else if (r.spread < 0) {
      std::fprintf(out, "target not judged: %s (%s, is %s; no spread: fewer than two rounds)\n",
                   r.scenario.c_str(), targetText(r).c_str(), is.c_str());
    } else {
      std::fprintf(out,
                   "target not judged: %s (%s, is %s; its spread %s is wider than its margin "
                   "%s)\n",
                   r.scenario.c_str(), targetText(r).c_str(), is.c_str(), number(r.spread).c_str(),
                   number(std::abs(r.judged() - r.bound())).c_str());
    }
  }
  if (!notMet) std::fprintf(out, "every target met\n");
  return notMet;
}

}  // namespace Bench
