/*
 * Applies the same random inserts and erases to the flat set and to a std::set, and stops at the
 * first return value, size or membership that differs.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "glue/FlatKeySet.h"

namespace {

// A key whose hash is chosen by the test, so that runs collide and wrap.
struct Key {
  int id;
  std::uint32_t h;
  std::uint32_t hash() const noexcept { return h; }
  bool operator==(const Key& o) const noexcept { return id == o.id; }
};

TEST(FlatKeySet, AgreesWithAReferenceSetUnderRandomInsertsAndErases) {
  for (std::uint32_t hashes : {1u, 3u, 1000u}) {  // 1: every key collides
    SCOPED_TRACE(hashes);
    std::mt19937 rng(hashes);
    Glue::FlatKeySet<Key> s;
    std::set<int> ref;
    for (int step = 0; step < 20000; ++step) {
      const int id = static_cast<int>(rng() % 64);
      // The remainder limits how many hashes occur: with 3, ids 1 and 4 share one; with 1000, all
      // 64 ids differ. The lookups below must use the same formula.
      const Key k{id, static_cast<std::uint32_t>(id) % hashes * 2654435761u};
      if (rng() % 2) {
        ASSERT_EQ(s.insert(k), ref.insert(id).second) << "step " << step;
      } else {
        ASSERT_EQ(s.erase(k), ref.erase(id) == 1) << "step " << step;
      }
      ASSERT_EQ(s.size(), ref.size());
      if (step % 97 != 0) continue;
      for (int i = 0; i < 64; ++i) {
        const Key q{i, static_cast<std::uint32_t>(i) % hashes * 2654435761u};
        ASSERT_EQ(s.contains(q), ref.count(i) == 1) << "step " << step << " key " << i;
      }
    }
  }
}

}  // namespace
