#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "Orv/HashMap.h"
#include "Orv/String.h"

namespace {

// A key whose own hash is chosen by the test.
struct K {
  std::uint32_t h;
  int id;
  std::uint32_t hash() const noexcept { return h; }
  friend bool operator==(const K&, const K&) = default;
  friend bool operator<(const K& a, const K& b) { return a.id < b.id; }
};

TEST(HashMap, BucketsFollowTheLowBitsOfTheKeyHash) {
  Orv::HashMap<K, int> m;
  for (int i = 0; i < 6; ++i) m.insert(K{static_cast<std::uint32_t>(i), i}, i);
  ASSERT_EQ(m.log2Buckets(), 3u);
  // Reversed bits: hash 1 lands in the upper half, hash 0 and 2 in the lower half.
  EXPECT_EQ(Orv::reverseBits(1u) >> 29, 4u);
  EXPECT_EQ(Orv::reverseBits(2u) >> 29, 2u);
  EXPECT_EQ(Orv::reverseBits(0x80000000u), 1u);
  // Keys differing only in their high hash bits share a bucket and are both found.
  Orv::HashMap<K, int> shared;
  shared.insert(K{0x00000001u, 1}, 1);
  shared.insert(K{0x80000001u, 2}, 2);
  EXPECT_EQ(Orv::reverseBits(0x00000001u) >> 29, Orv::reverseBits(0x80000001u) >> 29);
  EXPECT_EQ(*shared.find(K{0x80000001u, 2}), 2);
  EXPECT_EQ(*shared.find(K{0x00000001u, 1}), 1);
}

TEST(HashMap, IterationOrderDoesNotDependOnBucketCount) {
  Orv::HashMap<Orv::String8, int> small, big;
  std::vector<std::string> keys;
  for (int i = 0; i < 200; ++i) keys.push_back("k" + std::to_string(i));
  for (int i = 0; i < 5; ++i) small.insert(keys[i], i);
  for (auto& k : keys) big.insert(k, 0);
  std::vector<std::string> a, b;
  for (auto it = small.begin(); it; ++it) a.push_back(it.key().stringValue());
  for (auto it = big.begin(); it; ++it)
    if (small.contains(it.key())) b.push_back(it.key().stringValue());
  EXPECT_EQ(a, b);
}

TEST(HashMap, InsertFindEraseAndSet) {
  Orv::HashMap<Orv::String8, int> m;
  EXPECT_TRUE(m.insert("a", 1).second);
  EXPECT_FALSE(m.insert("a", 2).second);
  EXPECT_EQ(*m.find("a"), 1);
  EXPECT_FALSE(m.set("a", 3));
  EXPECT_EQ(*m.find("a"), 3);
  EXPECT_TRUE(m.erase("a"));
  EXPECT_FALSE(m.erase("a"));
  EXPECT_EQ(m.find("a"), nullptr);
  EXPECT_TRUE(m.empty());
}

// Every member present for the whole walk is visited exactly once, whatever
// the body inserts or erases (growth included); erased members are not visited.
TEST(HashMap, WalkSurvivesMutationByTheBody) {
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    std::mt19937 rng(seed);
    Orv::HashMap<Orv::String8, int> m;
    std::set<std::string> model;
    for (int i = 0; i < 300; ++i) {
      std::string k = "x" + std::to_string(rng() % 1000);
      m.insert(k, 0);
      model.insert(k);
    }
    std::set<std::string> stable = model, erasedEarly, visited;
    int next = 2000;
    for (auto it = m.begin(); it; ++it) {
      const std::string k = it.key().stringValue();
      ASSERT_FALSE(erasedEarly.count(k)) << "seed " << seed << " visited erased " << k;
      ASSERT_TRUE(visited.insert(k).second) << "seed " << seed << " visited twice " << k;
      switch (rng() % 4) {
        case 0: {  // erase some other member
          auto victim = model.begin();
          std::advance(victim, rng() % model.size());
          if (*victim != k) {
            if (!visited.count(*victim)) erasedEarly.insert(*victim);
            stable.erase(*victim);
            m.erase(*victim);
            model.erase(victim);
          }
          break;
        }
        case 1: {  // insert a new member
          std::string n = "x" + std::to_string(next++);
          m.insert(n, 0);
          model.insert(n);
          break;
        }
        case 2:  // erase the current member
          stable.erase(k);
          m.erase(k);
          model.erase(k);
          break;
        default:
          break;
      }
    }
    for (const auto& k : stable)
      EXPECT_TRUE(visited.count(k)) << "seed " << seed << " missed " << k;
  }
}

// A value that counts the live copies of itself.
struct Tracked {
  static inline int live = 0;
  int v = 0;
  explicit Tracked(int x) : v(x) { ++live; }
  Tracked(const Tracked& o) : v(o.v) { ++live; }
  Tracked& operator=(const Tracked&) = default;
  ~Tracked() { --live; }
};

// Large enough that a map takes its nodes from pages of its own: iterators
// left on removed members, some outliving the map, still read their values,
// storage handed back is taken again, and every value dies exactly once.
TEST(HashMap, PooledNodesOutliveTheirMapWhileIteratorsHoldThem) {
  using Map = Orv::HashMap<K, Tracked>;
  for (const bool dropBeforeMap : {false, true}) {
    SCOPED_TRACE(dropBeforeMap ? "iterators let go first" : "the map dies first");
    std::vector<Map::iterator> held;
    {
      Map m;
      for (int i = 0; i < 200; ++i)
        m.insert(K{static_cast<std::uint32_t>(i * 7919), i}, Tracked(i));
      for (int i = 0; i < 200; i += 10)
        held.push_back(m.at(K{static_cast<std::uint32_t>(i * 7919), i}));
      for (int i = 0; i < 200; i += 2) m.erase(K{static_cast<std::uint32_t>(i * 7919), i});
      // Erased storage is reused by new members while the held nodes keep theirs.
      for (int i = 200; i < 300; ++i) m.set(K{static_cast<std::uint32_t>(i * 7919), i}, Tracked(i));
      EXPECT_EQ(m.size(), 200u);
      for (std::size_t j = 0; j < held.size(); ++j) {
        EXPECT_FALSE(held[j]) << j;
        EXPECT_EQ(held[j].value().v, static_cast<int>(j * 10));
      }
      EXPECT_EQ(Tracked::live, 200 + static_cast<int>(held.size()));
      if (dropBeforeMap) held.clear();
    }
    EXPECT_EQ(Tracked::live, static_cast<int>(held.size()));
    for (std::size_t j = 0; j < held.size(); ++j)
      EXPECT_EQ(held[j].value().v, static_cast<int>(j * 10));
    // One at a time: the last one frees what the map left.
    while (!held.empty()) held.pop_back();
    EXPECT_EQ(Tracked::live, 0);
  }
}

}  // namespace

namespace insertAbsent {

using Map = Orv::HashMap<K, int>;

// The members of m in iteration order, as (id, value).
std::vector<std::pair<int, int>> members(const Map& m) {
  std::vector<std::pair<int, int>> out;
  for (auto it = m.begin(); it; ++it) out.emplace_back(it.key().id, it.value());
  return out;
}

// Keys 0..n-1 whose hashes collide in groups of three, so chains hold several.
void fill(Map& m, int n, int value) {
  for (int i = 0; i < n; ++i) m.insert(K{static_cast<std::uint32_t>(i / 3), i}, value + i);
}

// Copies into an empty map (with fewer or more buckets than the source), and
// into one that already holds some of the keys: every absent key gets the
// made value, present ones keep theirs, skipped ones stay out, and the result
// is a sound map (its order and lookups those of a map built by insert).
TEST(HashMap, InsertAbsentCopiesWhatIsMissing) {
  struct Case {
    const char* what;
    int srcSize;
    int destBefore;   // keys 0..destBefore-1 inserted first (value -1)
    bool drainFirst;  // then erased again, leaving an empty map with its buckets
  };
  for (const Case& c :
       {Case{"empty into empty", 0, 0, false}, Case{"into a new map", 100, 0, false},
        Case{"into a drained larger map", 20, 300, true},
        Case{"into a drained smaller map", 300, 20, true},
        Case{"into a map holding some keys", 100, 40, false}}) {
    SCOPED_TRACE(c.what);
    Map src;
    fill(src, c.srcSize, 0);
    Map dest;
    for (int i = 0; i < c.destBefore; ++i) dest.insert(K{static_cast<std::uint32_t>(i / 3), i}, -1);
    if (c.drainFirst)
      for (int i = 0; i < c.destBefore; ++i) dest.erase(K{static_cast<std::uint32_t>(i / 3), i});
    const std::size_t held = dest.size();

    // Keys divisible by 7 are skipped; the rest get their source value doubled.
    const std::size_t n = dest.insertAbsent(src, [](const int& v) -> std::optional<int> {
      if (v % 7 == 0) return std::nullopt;
      return 2 * v;
    });

    Map expected;
    for (int i = 0; i < std::max(c.srcSize, static_cast<int>(held)); ++i) {
      const K k{static_cast<std::uint32_t>(i / 3), i};
      if (static_cast<std::size_t>(i) < held)
        expected.insert(k, -1);
      else if (i < c.srcSize && i % 7 != 0)
        expected.insert(k, 2 * i);
    }
    EXPECT_EQ(members(dest), members(expected));
    EXPECT_EQ(n, expected.size() - held);
    EXPECT_EQ(dest.size(), expected.size());
    // Still a sound map: growth, lookups and erases after the copy.
    for (int i = 1000; i < 1400; ++i) dest.insert(K{static_cast<std::uint32_t>(i / 3), i}, i);
    for (int i = 0; i < c.srcSize; ++i) {
      const K k{static_cast<std::uint32_t>(i / 3), i};
      EXPECT_EQ(dest.contains(k), expected.contains(k)) << i;
      if (i % 2) dest.erase(k);
    }
    int last = -1;
    std::uint32_t lastHash = 0;
    for (auto it = dest.begin(); it; ++it) {
      const std::uint32_t h = Orv::reverseBits(it.key().h);
      EXPECT_TRUE(h > lastHash || (h == lastHash && it.key().id > last)) << it.key().id;
      lastHash = h;
      last = it.key().id;
    }
  }
}

}  // namespace insertAbsent
