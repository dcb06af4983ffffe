#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Orv/InlineVector.h"

namespace {

// Strings longer than the small-string buffer, so that a lost or doubled
// element shows as a leak or a double free under the sanitizers.
std::string item(int i) { return "requestor-with-a-long-name-" + std::to_string(i); }

std::vector<std::string> contents(const Orv::InlineVector<std::string, 2>& v) {
  return {v.begin(), v.end()};
}

// A config's requestor list: its inline element and the two counts, no more.
static_assert(sizeof(Orv::InlineVector<std::pair<std::string, bool>, 1>) ==
              sizeof(std::pair<std::string, bool>) + 8);

TEST(InlineVector, KeepsOrderAcrossTheMoveToTheHeapAndBack) {
  Orv::InlineVector<std::string, 2> v;
  for (int i = 0; i < 2; ++i) v.emplaceBack(item(i));
  EXPECT_EQ(v.capacity(), 2u);  // still inline
  for (int i = 2; i < 7; ++i) v.emplaceBack(item(i));
  EXPECT_GE(v.capacity(), 7u);
  EXPECT_EQ(contents(v), (std::vector<std::string>{item(0), item(1), item(2), item(3), item(4),
                                                   item(5), item(6)}));

  v.eraseIf([](const std::string& s) { return s == item(0) || s == item(3) || s == item(6); });
  EXPECT_EQ(contents(v), (std::vector<std::string>{item(1), item(2), item(4), item(5)}));
  v.eraseIf([](const std::string&) { return true; });
  EXPECT_TRUE(v.empty());
  v.emplaceBack(item(9));  // the heap array is reused
  EXPECT_EQ(contents(v), std::vector<std::string>{item(9)});
}

// Appending a copy of one of its own elements to a full vector, inline and
// on the heap: growing moves that element away before the copy is made.
TEST(InlineVector, AppendsACopyOfItsOwnElementWhileGrowing) {
  Orv::InlineVector<std::string, 2> v;
  v.emplaceBack(item(0));
  v.emplaceBack(item(1));
  v.emplaceBack(v[0]);  // inline and full
  v.emplaceBack(v[2]);  // on the heap and full
  EXPECT_EQ(contents(v), (std::vector<std::string>{item(0), item(1), item(0), item(0)}));
}

TEST(InlineVector, ReserveMakesRoomForExactlyThatMany) {
  Orv::InlineVector<std::string, 2> v;
  v.reserve(1);  // fits inline: nothing changes
  EXPECT_EQ(v.capacity(), 2u);
  v.emplaceBack(item(0));
  v.reserve(5);  // keeps what it holds
  EXPECT_EQ(v.capacity(), 5u);
  for (int i = 1; i < 5; ++i) v.emplaceBack(item(i));
  EXPECT_EQ(v.capacity(), 5u);
  EXPECT_EQ(contents(v), (std::vector<std::string>{item(0), item(1), item(2), item(3), item(4)}));
  v.reserve(3);  // never shrinks
  EXPECT_EQ(v.capacity(), 5u);
}

TEST(InlineVector, CopiesCompareEqualAndStayIndependent) {
  struct Case {
    int count;
  };
  for (Case c : {Case{0}, Case{1}, Case{2}, Case{5}}) {
    Orv::InlineVector<std::string, 2> a;
    for (int i = 0; i < c.count; ++i) a.emplaceBack(item(i));
    Orv::InlineVector<std::string, 2> b(a);
    EXPECT_TRUE(a == b) << c.count;
    Orv::InlineVector<std::string, 2> d;
    for (int i = 0; i < 4; ++i) d.emplaceBack(item(100 + i));
    d = a;  // onto a heap array
    EXPECT_TRUE(d == a) << c.count;
    const Orv::InlineVector<std::string, 2>& same = d;
    d = same;  // self-assignment keeps the contents
    EXPECT_TRUE(d == a) << c.count;
    b.emplaceBack(item(50));
    EXPECT_FALSE(a == b) << c.count;
    EXPECT_EQ(a.size(), static_cast<std::size_t>(c.count));
  }
}

}  // namespace
