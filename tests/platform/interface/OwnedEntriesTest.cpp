// Entries an owning directory makes share one block with their map node.
// These tests drive that storage against a plain model; the sanitizer build
// turns any early free of a block into a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Interface/Interface.h"

namespace {

using Interface::EthPhyIntfStatus;
using Interface::EthPhyIntfStatusDir;
using Pomix::IntfId;
using StatusPtr = Orv::Ptr<EthPhyIntfStatus>;

struct StatusWatcher : EthPhyIntfStatusDir::Notifiee {
  void onIntfStatus(const IntfId& id) override { ++announced[id]; }
  std::map<IntfId, int> announced;
};

// The directory's iteration order: ascending (bucket hash, id).
bool ordered(const IntfId& a, const IntfId& b) {
  return a.bucketHash() < b.bucketHash() || (a.bucketHash() == b.bucketHash() && a < b);
}

class OwnedEntries : public ::testing::Test {
 protected:
  OwnedEntries() {
    for (int p = 1; p <= 40; ++p) ids.emplace_back("Ethernet3/" + std::to_string(p));
    watcher->notifierIs(dir);
    watcher->isRegisteredNotifieeIs(true);
  }
  const IntfId& anyId() { return ids[rng() % ids.size()]; }

  // The directory holds exactly the model's entries, in its documented order.
  void expectModel() {
    ASSERT_EQ(dir->intfStatusCount(), model.size());
    const IntfId* last = nullptr;
    std::size_t seen = 0;
    for (auto it = dir->intfStatuses().begin(); it; ++it, ++seen) {
      if (last) {
        ASSERT_TRUE(ordered(*last, it.key())) << *last << " before " << it.key();
      }
      last = &it.key();
      auto m = model.find(it.key());
      ASSERT_NE(m, model.end()) << it.key();
      ASSERT_EQ(it.value(), m->second) << it.key();
      ASSERT_EQ(it.value()->intfId(), it.key());
    }
    ASSERT_EQ(seen, model.size());
  }

  // Walks the directory while the body makes, replaces and removes entries.
  // A key present for the whole walk is visited exactly once; a removed one
  // is not visited after its removal.
  void walkChangingTheDirectory() {
    std::map<IntfId, int> visits;
    std::map<IntfId, bool> removed;  // removed during the walk at some point
    std::map<IntfId, bool> added;
    const std::map<IntfId, StatusPtr> atStart = model;
    for (auto it = dir->intfStatuses().begin(); it; ++it) {
      ASSERT_FALSE(removed[it.key()] && !added[it.key()]) << "visited after removal: " << it.key();
      ++visits[it.key()];
      const StatusPtr here = it.value();
      switch (rng() % 4) {
        case 0: {  // the body removes the entry it stands on, and drops it
          const IntfId k = it.key();
          dir->intfStatusDel(k);
          model.erase(k);
          removed[k] = true;
          ASSERT_EQ(it.value(), here);  // still readable through the iterator
          break;
        }
        case 1: {  // removes another one
          const IntfId& k = anyId();
          if (model.erase(k)) removed[k] = true;
          dir->intfStatusDel(k);
          break;
        }
        case 2: {  // makes one
          const IntfId& k = anyId();
          if (!model.count(k)) added[k] = true;
          model[k] = dir->intfStatusIs(k);
          break;
        }
        default:
          break;
      }
    }
    for (const auto& [k, e] : atStart) {
      if (!removed[k]) {
        EXPECT_EQ(visits[k], 1) << k;
      }
      EXPECT_LE(visits[k], 1) << k;
    }
  }

  std::mt19937 rng{20261223};
  std::vector<IntfId> ids;
  Orv::Ptr<EthPhyIntfStatusDir> dir = new EthPhyIntfStatusDir("Linecard3");
  Orv::Ptr<StatusWatcher> watcher = new StatusWatcher;
  std::map<IntfId, StatusPtr> model;
  std::vector<StatusPtr> held;  // references kept beyond the directory
};

TEST_F(OwnedEntries, RandomChangesMatchTheModelAndHeldEntriesOutliveTheDirectory) {
  for (int step = 0; step < 4000; ++step) {
    const IntfId& id = anyId();
    const auto before = model.find(id);
    const bool had = before != model.end();
    const int announced = watcher->announced[id];
    switch (rng() % 8) {
      case 0:
      case 1:
      case 2: {  // made here, or the one already there
        StatusPtr e = dir->intfStatusIs(id);
        if (had) {
          ASSERT_EQ(e, before->second);
          ASSERT_EQ(watcher->announced[id], announced);
        } else {
          ASSERT_EQ(e->parent(), dir.get());
          ASSERT_EQ(e->parentAttrId(), EthPhyIntfStatusDir::intfStatusAttrId);
          ASSERT_EQ(watcher->announced[id], announced + 1);
          model[id] = e;
        }
        e->linkUpIs(step % 2 == 0);
        break;
      }
      case 3: {  // an entry made elsewhere takes the key over
        StatusPtr e = new EthPhyIntfStatus(id);
        dir->intfStatusIs(e);
        ASSERT_EQ(watcher->announced[id], announced + 1);
        model[id] = e;
        break;
      }
      case 4: {  // removed; one made here forgets the directory
        dir->intfStatusDel(id);
        ASSERT_EQ(watcher->announced[id], announced + (had ? 1 : 0));
        if (had) {
          ASSERT_EQ(before->second->parent(), nullptr);
          model.erase(before);
        }
        break;
      }
      case 5:  // kept beyond the directory
        if (had) held.push_back(before->second);
        break;
      case 6:
        if (!held.empty()) held.erase(held.begin() + rng() % held.size());
        break;
      default:
        walkChangingTheDirectory();
        break;
    }
    expectModel();
  }

  std::vector<std::pair<StatusPtr, bool>> kept;
  for (const auto& [k, e] : model) kept.emplace_back(e, e->linkUp());
  model.clear();
  watcher = nullptr;
  dir = nullptr;  // the directory dies while entries are still referenced
  for (const auto& [e, linkUp] : kept) {
    EXPECT_EQ(e->parent(), nullptr) << e->intfId();
    EXPECT_EQ(e->linkUp(), linkUp);
    EXPECT_EQ(e->references(), 1u + static_cast<unsigned>(std::count(held.begin(), held.end(), e)));
  }
  for (const StatusPtr& e : held) EXPECT_EQ(e->parent(), nullptr);
}

TEST_F(OwnedEntries, AnIteratorKeepsARemovedEntryUntilItMovesOn) {
  for (const IntfId& id : ids) model[id] = dir->intfStatusIs(id);
  auto it = dir->intfStatuses().begin();
  const IntfId first = it.key();
  model.clear();  // the directory and the iterator hold the entries now
  dir->intfStatusDel(first);
  EXPECT_FALSE(it);                        // no longer a member,
  EXPECT_EQ(it.value()->intfId(), first);  // yet its entry is still there
  EXPECT_EQ(it.value()->references(), 1u);
  ++it;
  ASSERT_TRUE(it);
  EXPECT_TRUE(ordered(first, it.key()));
  it = {};
  watcher = nullptr;
  dir = nullptr;  // frees every block
}

// An entry whose construction fails leaves neither entry nor block behind.
struct Refused : Interface::IntfEntry {
  explicit Refused(const IntfId& id) : IntfEntry(id) { throw std::runtime_error("refused"); }
};

TEST(OwnedEntryBlocks, NullEntriesAndFailedConstructions) {
  Interface::detail::Collection<IntfId, Interface::IntfEntry> c;
  Orv::Ptr<Orv::Dir> owner = new Orv::Dir("owner");
  const IntfId id("Ethernet3/1");
  EXPECT_THROW((c.getOrMakeHere<Refused>(id, owner.get(), 10, id)), std::runtime_error);
  EXPECT_FALSE(c.map().contains(id));

  c.set(id, nullptr);  // a null entry counts as none: the made one replaces it
  auto [made, isNew] = c.getOrMakeHere<Interface::IntfStatusLocal>(id, owner.get(), 12, id);
  EXPECT_TRUE(isNew);
  EXPECT_EQ(c.get(id), made);
  EXPECT_EQ(made->parentAttrId(), 12u);
  EXPECT_EQ(c.map().size(), 1u);
  auto [again, isNew2] = c.getOrMakeHere<Refused>(id, owner.get(), 10, id);  // present: not made
  EXPECT_FALSE(isNew2);
  EXPECT_EQ(again, made);
  EXPECT_FALSE(c.set(id, made));  // the same entry again changes nothing
  c.orphan(owner.get());
}

TEST(OwnedEntryBlocks, CounterDirectoriesAndCountersMadeInPlace) {
  Orv::Ptr<Interface::AllEthIntfCounterDir> slice =
      new Interface::AllEthIntfCounterDir("Linecard3");
  const IntfId id("Ethernet3/1");
  Orv::Ptr<Interface::EthIntfCounterDir> cd = slice->intfCounterDirIs(id);
  EXPECT_EQ(cd->parent(), slice.get());
  EXPECT_EQ(cd->name(), "Ethernet3/1");
  EXPECT_EQ(slice->intfCounterDirIs(id), cd);
  Orv::Ptr<Interface::IntfCounter> octets = cd->intfCounterIs("inOctets");
  octets->valueIs(7);
  EXPECT_EQ(octets->parent(), cd.get());
  // Held by its list alone: its block, named key and all, goes with the list.
  cd->intfCounterIs("outOctets" + std::string(40, '!'))->valueIs(8);

  slice->intfCounterDirIs(id, nullptr);  // replaced by a null entry, then made anew
  EXPECT_FALSE(slice->intfCounterDir(id));
  Orv::Ptr<Interface::EthIntfCounterDir> fresh = slice->intfCounterDirIs(id);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh, cd);
  EXPECT_EQ(fresh->parent(), slice.get());
  EXPECT_EQ(slice->intfCounterDirs().size(), 1u);

  slice = nullptr;
  EXPECT_EQ(fresh->parent(), nullptr);  // held here: it forgets the dead slice
  cd = nullptr;                         // the old one dies with its counter list
  EXPECT_EQ(octets->value(), 7u);
  EXPECT_EQ(octets->parent(), nullptr);
}

}  // namespace
