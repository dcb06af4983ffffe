// The attribute log's id map: a reference map's behaviour, and ids picked to collide.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "NboAttrLogTest.h"

namespace {

using namespace attrlogtest;

// The connection's id table against std::map: inserts, erases (which shift
// entries back over the hole, across the end of the array too) and growth, on
// keys dense enough that their home slots collide.
TEST(AttrLogIdMap, FollowsAReferenceMapThroughInsertsErasesAndGrowth) {
  std::mt19937_64 rng(12);
  // Many small tables first, some with runs that wrap around the end, then growth.
  for (int round = 0; round < 400; ++round) {
    const std::size_t keys = round < 399 ? 5 + round % 3 : 200;
    Log::detail::IdMap<std::uint64_t> m;
    std::map<std::uint64_t, std::uint64_t> ref;
    std::vector<std::uint64_t> pool;
    while (pool.size() < keys) pool.push_back(rng() | 1);
    for (std::uint64_t step = 0; step < (keys < 10 ? 60 : 4000); ++step) {
      const std::uint64_t k = pool[rng() % keys];
      if (rng() % 3 == 0) {
        EXPECT_EQ(m.erase(k), ref.erase(k) == 1) << "erase " << k;
      } else {
        m[k] = step;
        ref[k] = step;
      }
      ASSERT_EQ(m.size(), ref.size());
      for (const std::uint64_t q : pool) {
        const std::uint64_t* v = m.find(q);
        ASSERT_EQ(v != nullptr, ref.count(q) == 1) << "key " << q << " at step " << step;
        if (v) {
          EXPECT_EQ(*v, ref.at(q));
        }
      }
    }
    std::size_t seen = 0;
    m.forEach([&](std::uint64_t k, std::uint64_t v) {
      ++seen;
      EXPECT_EQ(ref.at(k), v);
    });
    EXPECT_EQ(seen, ref.size());
    EXPECT_FALSE(m.contains(0));
    EXPECT_THROW(m[0], Orv::InternalException);
  }
}

// Ids a peer picks so that a multiply-shift hash sends them all to one or two
// slots: multiples of 2^48 (any multiplier keeps their low bits zero), here
// also times the inverse of the old fixed multiplier. With that hash,
// inserting them took seconds: every insert walked one run of all the keys.
TEST(AttrLogIdMap, IdsChosenToCollideUnderAFixedHashStillSpread) {
  constexpr std::uint64_t fixed = 0x9e3779b97f4a7c15ull;
  std::uint64_t inverse = fixed;  // Newton's iteration for the inverse mod 2^64
  for (int i = 0; i < 6; ++i) inverse *= 2 - fixed * inverse;
  ASSERT_EQ(fixed * inverse, 1u);
  Log::detail::IdMap<std::uint64_t> m;
  constexpr std::uint64_t n = 40000;
  for (std::uint64_t j = 1; j <= n; ++j) m[inverse * (j << 48)] = j;
  EXPECT_EQ(m.size(), n);
  // Keys that share a few home slots lie in a few runs, each in the order the
  // keys came, so in slot order a key sits next to one inserted just before
  // it. Spread over the table, hardly any does.
  std::uint64_t previous = 0, nextToANeighbour = 0;
  m.forEach([&](std::uint64_t, std::uint64_t j) {
    nextToANeighbour += j > previous ? j - previous <= 8 : previous - j <= 8;
    previous = j;
  });
  EXPECT_LT(nextToANeighbour, n / 100);
}

}  // namespace
