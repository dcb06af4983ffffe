// The table's figures across rounds: medians, the spread, the growth, the
// verdict that refuses to judge within the noise; and the rows a child
// prints, parsed back, refusing malformed ones.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Table.h"

namespace Bench {
namespace {

// Checks the bench table's arithmetic on small hand-made rows. Rows from ratioRow carry a bound of
// 1.4 on cost / floor; combine turns rounds of them into medians and spreads, verdict weighs a
// spread against the distance to the bound, and printTable words the outcome. Rows also go through
// serialize, parseRows and mergeSide, the path of a child's figures. A negative spread means that
// none is known.
Row ratioRow(const std::string& name, double cost, double floor, double ideal = 0) {
  return {name, "ns/intf", cost, floor, Target::ratio, 1.4, ideal};
}

TEST(Table, AVerdictHoldsOnlyBeyondTheSpread) {
  const struct {
    double cost, floor, spread;
    Verdict expected;
  } cases[] = {
      {130, 100, 0.05, Verdict::met},        // 1.30: 0.10 under the bound
      {130, 100, 0.15, Verdict::undecided},  // the spread is wider than the margin
      {150, 100, 0.05, Verdict::missed},     // 1.50: 0.10 over
      {150, 100, 0.12, Verdict::undecided},  // wider than the margin
      {130, 100, -1, Verdict::undecided},    // no spread known
  };
  for (const auto& c : cases) {
    Row r = ratioRow("bring-up", c.cost, c.floor);
    r.spread = c.spread;
    EXPECT_EQ(verdict(r), c.expected) << c.cost << " " << c.spread;
  }
  // A floor target holds the cost against the floor column, so the bound field stays 0: 1.4 / 1.3
  // = 1.08 is over by more than the 0.01 spread.
  Row growth{"growth", "x", 1.2, 1.3, Target::floor, 0};
  growth.spread = 0.01;
  EXPECT_EQ(verdict(growth), Verdict::met);  // 0.92 of the floor's growth
  growth.cost = 1.4;
  EXPECT_EQ(verdict(growth), Verdict::missed);
}

TEST(Table, CombinesRoundsIntoMediansWithTheirSpread) {
  const std::vector<Row> inProcess{ratioRow("bring-up 4x48", 110, 100),
                                   ratioRow("bring-up 64x128", 150, 100)};
  // The 64x128 costs do not rise from round to round, so the median needs them ordered: 130, 180,
  // 140 gives 140. The spread is in ratios, largest less smallest: 1.80 - 1.30 = 0.50.
  std::vector<std::vector<Row>> rounds{
      {ratioRow("bring-up 4x48", 120, 100, 20), ratioRow("bring-up 64x128", 130, 100, 25)},
      {ratioRow("bring-up 4x48", 130, 100, 30), ratioRow("bring-up 64x128", 180, 100, 30)},
      {ratioRow("bring-up 4x48", 150, 100, 40), ratioRow("bring-up 64x128", 140, 100, 20)}};
  const std::vector<Row> t = combine(rounds, inProcess);
  ASSERT_EQ(t.size(), 3u);  // and the growth to 64x128
  EXPECT_DOUBLE_EQ(t[0].cost, 130);
  EXPECT_DOUBLE_EQ(t[0].ideal, 30);
  EXPECT_NEAR(t[0].spread, 0.30, 1e-9);
  EXPECT_DOUBLE_EQ(t[0].inProcess, 1.1);
  EXPECT_DOUBLE_EQ(t[1].cost, 140);
  EXPECT_NEAR(t[1].spread, 0.50, 1e-9);
  // Growth is computed within a round before the median is taken: 1.083, 1.385 and 0.933 give
  // 1.083. Dividing the medians instead, 140 / 130 = 1.077, would fail below.
  EXPECT_EQ(t[2].scenario, "growth 4x48 -> 64x128");
  EXPECT_EQ(t[2].kind, Target::floor);
  // Each round's growth: 130/120, 180/130, 140/150 against the floor's 1.
  EXPECT_NEAR(t[2].cost, 130.0 / 120, 1e-9);
  EXPECT_NEAR(t[2].spread, 180.0 / 130 - 140.0 / 150, 1e-9);
  EXPECT_NEAR(t[2].inProcess, 150.0 / 110, 1e-9);

  // A figure a round lacks has no spread; one round gives none either.
  rounds[1].pop_back();
  EXPECT_LT(combine(rounds, inProcess)[1].spread, 0);
  EXPECT_LT(combine({rounds[0]}, inProcess)[0].spread, 0);
}

TEST(Table, SaysEveryTargetMetOnlyWhenEachHoldsBeyondItsNoise) {
  const auto printed = [](const std::vector<Row>& rows) {
    std::FILE* f = std::tmpfile();
    printTable(f, rows);
    // A stream needs repositioning between writing and reading.
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    std::fclose(f);
    return s;
  };
  Row met = ratioRow("teardown 4x48", 120, 100);
  met.spread = 0.05;
  // 1.35 is under the bound by 0.05, less than the 0.10 spread, so this row alone withholds the
  // closing line.
  Row noisy = ratioRow("teardown 16x64", 135, 100);
  noisy.spread = 0.10;
  EXPECT_THAT(printed({met}), ::testing::HasSubstr("every target met"));
  const std::string s = printed({met, noisy});
  EXPECT_THAT(s, ::testing::Not(::testing::HasSubstr("every target met")));
  EXPECT_THAT(s, ::testing::HasSubstr("target not judged: teardown 16x64 (ratio <= 1.40, is 1.35; "
                                      "its spread 0.10 is wider than its margin 0.05)"));
  Row missed = ratioRow("link flap", 160, 100);
  missed.spread = 0.01;
  EXPECT_THAT(printed({missed}), ::testing::HasSubstr("target missed: link flap"));
}

TEST(Table, RowsSurviveTheirTextAndMalformedOnesAreRefused) {
  const std::vector<Row> rows{ratioRow("bring-up 4x48", 123.25, 100.5, 20.125),
                              {"dlopen to wired agent", "us", 598, 0, Target::none, 0}};
  // No newline precedes the trailing noise, so serialize has to end its last row with one.
  const auto back = parseRows("benchmark noise\n" + serialize(rows) + "more noise\n");
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].scenario, "bring-up 4x48");
  EXPECT_DOUBLE_EQ((*back)[0].cost, 123.25);
  EXPECT_DOUBLE_EQ((*back)[0].ideal, 20.125);
  EXPECT_EQ((*back)[0].kind, Target::ratio);
  EXPECT_EQ((*back)[1].unit, "us");
  // A full row has eight tab-separated fields. These lack the last, add a ninth, leave the name
  // empty, give a nan, an unknown kind, and a number with a letter behind it.
  for (const char* bad : {"row\tx\tus\t1\t2\t3\t1", "row\tx\tus\t1\t2\t3\t1\t1.4\textra",
                          "row\t\tus\t1\t2\t3\t1\t1.4", "row\tx\tus\tnan\t2\t3\t1\t1.4",
                          "row\tx\tus\t1\t2\t3\t7\t1.4", "row\tx\tus\t1x\t2\t3\t1\t1.4"})
    EXPECT_FALSE(parseRows(std::string(bad) + "\n")) << bad;
}

TEST(Table, MergesEachChildsSideIntoItsRound) {
  std::vector<Row> round;
  // A merge takes over just its own side's column; copying whole rows would let later zeros wipe
  // out the 5.
  mergeSide(round, {ratioRow("flap", 5, 0, 0)}, Side::library);
  mergeSide(round, {ratioRow("flap", 0, 4, 0)}, Side::replay);
  mergeSide(round, {ratioRow("flap", 0, 0, 1)}, Side::ideal);
  ASSERT_EQ(round.size(), 1u);
  EXPECT_DOUBLE_EQ(round[0].cost, 5);
  EXPECT_DOUBLE_EQ(round[0].floor, 4);
  EXPECT_DOUBLE_EQ(round[0].ideal, 1);
}

}  // namespace
}  // namespace Bench
