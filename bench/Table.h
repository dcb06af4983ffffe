// The benchmark's rows and its final table: each figure's cost per unit, its
// replay floor's and its ideal floor's, their ratios, the spread across the
// rounds of separate processes, the in-process ratio and the verdict.
//
//   std::vector<std::vector<Bench::Row>> rounds = ...;  // each round's children, merged
//   Bench::printTable(stdout, Bench::combine(rounds, inProcessRows));
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace Bench {

// What a target bounds: the ratio to the replay floor, the cost itself, or the
// cost by the floor's own figure (a growth no steeper than the floor's).
enum class Target { none, ratio, cost, floor };

struct Row {
  std::string scenario;
  std::string unit;
  double cost = 0;   // the library's
  double floor = 0;  // the replay floor's
  Target kind = Target::none;
  double target = 0;
  double ideal = 0;  // the ideal floor's; 0 where the scenario has none
  // Set by combine(): the ratio measured with every side in one process, and
  // the width (max - min) of the judged figure across rounds; -1 is unknown.
  double inProcess = -1;
  double spread = -1;
  double ratio() const noexcept { return floor > 0 ? cost / floor : 0; }
  double idealRatio() const noexcept { return ideal > 0 ? cost / ideal : 0; }
  // What the target bounds: ratio() for both ratio kinds, the cost otherwise.
  double judged() const noexcept { return kind == Target::cost ? cost : ratio(); }
  double bound() const noexcept { return kind == Target::floor ? 1.0 : target; }
  bool met() const noexcept;
};

enum class Verdict { met, missed, undecided };
// Met or missed only when the margin between the figure and its bound is
// wider than the spread; undecided when it is not, or the spread is unknown.
Verdict verdict(const Row& row) noexcept;

// The kept rows as text, one "row\t..." line each, and back. parseRows skips
// other lines and returns null on a malformed row line.
std::string serialize(const std::vector<Row>& rows);
std::optional<std::vector<Row>> parseRows(const std::string& text);

// Which side of each row a child timed.
enum class Side { library, replay, ideal };
// Takes that side's figure of every row of `from` into `into` (adding rows it lacks).
void mergeSide(std::vector<Row>& into, const std::vector<Row>& from, Side side);

// Adds the growth of the per-interface bring-up cost from the smallest chassis
// to 64x128 and to the largest one run, each side against its own.
void addGrowth(std::vector<Row>& rows);

// One row per scenario of `inProcess`: each figure the median of the rounds'
// (each round's rows hold its children's figures, growth added here), the
// spread of the judged figure across rounds, and the in-process ratio. With
// no round the in-process figures stand, their spread unknown.
std::vector<Row> combine(std::vector<std::vector<Row>> rounds, std::vector<Row> inProcess);

// The table of the rows, then the targets missed and those left undecided,
// and "every target met" only when every target holds beyond its spread.
// Returns how many targets were not met (missed or undecided).
int printTable(std::FILE* out, const std::vector<Row>& rows);

}  // namespace Bench
