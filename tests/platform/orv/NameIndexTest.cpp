#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Orv/NameIndex.h"

namespace {

using Index = Orv::NameIndex<int>;

// Names as the type table holds them: long shared prefixes, lengths around a
// multiple of the hash's 8-byte step, some differing only in their last byte.
std::string name(int i) {
  return "KorvoEthIntf::EthPhyIntfConfigDirCopyHandler" + std::string(i % 9, ':') +
         std::to_string(i);
}

TEST(NameIndex, FindsEveryNameAcrossGrowthAndNothingElse) {
  Index index;
  std::vector<const Index::Node*> nodes;
  for (int i = 0; i < 600; ++i) {
    const auto [n, made] = index.emplace(name(i), i);
    ASSERT_TRUE(made) << name(i);
    nodes.push_back(n);
  }
  EXPECT_EQ(index.size(), 600u);
  for (int i = 0; i < 600; ++i) {
    const Index::Node* n = index.find(name(i));
    ASSERT_EQ(n, nodes[i]) << name(i);  // the node made first, not moved by growth
    EXPECT_EQ(n->value, i);
  }
  // Near misses of registered names: a prefix, one byte more or changed, case, empty.
  const std::string base = name(17);
  std::string changed = base;
  changed.back() ^= 1;
  for (const std::string& miss :
       {base.substr(0, base.size() - 1), base + "7", changed, std::string("korvoethintf::x"),
        std::string(), std::string("Orv::Dir")})
    EXPECT_EQ(index.find(miss), nullptr) << miss;
}

TEST(NameIndex, EmplacingAKnownNameReturnsItsNodeUnchanged) {
  Index index;
  EXPECT_EQ(index.find("Orv::Dir"), nullptr);  // an empty index has no table yet
  const auto [first, made] = index.emplace("Orv::Dir", 1);
  ASSERT_TRUE(made);
  const auto [again, madeAgain] = index.emplace(std::string("Orv::Dir"), 2);
  EXPECT_FALSE(madeAgain);
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->value, 1);
  EXPECT_EQ(index.size(), 1u);
}

// Lookups run beside a writer that grows the table many times: a reader never
// sees a node with another name or value, and once it has seen a name it
// keeps finding it (an outgrown table stays readable).
TEST(NameIndex, LookupsBesideAWriterSeeWholeNodes) {
  constexpr int kNames = 2000;
  Index index;
  std::atomic<int> published{0};
  std::atomic<bool> wrong{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (published.load(std::memory_order_acquire) < kNames) {
        const int upTo = published.load(std::memory_order_acquire);
        for (int i = 0; i < upTo; i += 7) {
          const Index::Node* n = index.find(name(i));
          if (!n || n->value != i || n->name != name(i)) wrong = true;
        }
      }
    });
  for (int i = 0; i < kNames; ++i) {
    index.emplace(name(i), i);
    published.store(i + 1, std::memory_order_release);
  }
  for (std::thread& t : readers) t.join();
  EXPECT_FALSE(wrong);
  for (int i = 0; i < kNames; ++i) ASSERT_NE(index.find(name(i)), nullptr) << name(i);
}

}  // namespace
