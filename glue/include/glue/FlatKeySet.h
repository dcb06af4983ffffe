// A set of keys kept in one array (open addressing, linear probing, erase by
// backward shift), for the short-lived sets of pending keys: once the array is
// large enough, inserting and erasing allocate nothing. The array is released
// when the set becomes empty, so a burst leaves no memory behind.
//
//   Glue::FlatKeySet<Pomix::IntfId> s;
//   s.insert(id);   // true: it was new
//   s.erase(id);    // true: it was there
//
// Key needs hash() (32 bits) and ==. Invariant: at most half the slots are
// used, so every probe ends at an empty slot.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace Glue {

template <class Key>
class FlatKeySet {
 public:
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  bool contains(const Key& k) const { return size_ && find(k) != kNone; }

  bool insert(const Key& k) {
    if (2 * (size_ + 1) > capacity()) grow();
    const std::uint32_t h = k.hash();
    std::size_t i = home(h);
    for (; slots_[i].key; i = next(i))
      if (slots_[i].hash == h && *slots_[i].key == k) return false;
    slots_[i].hash = h;
    slots_[i].key.emplace(k);
    ++size_;
    return true;
  }

  bool erase(const Key& k) {
    if (!size_) return false;
    std::size_t hole = find(k);
    if (hole == kNone) return false;
    // Move back every later member of the run whose home does not lie
    // (cyclically) after the hole, so no probe meets an empty slot too early.
    for (std::size_t j = next(hole); slots_[j].key; j = next(j)) {
      const std::size_t h = home(slots_[j].hash);
      const bool stays = hole < j ? (hole < h && h <= j) : (hole < h || h <= j);
      if (stays) continue;
      slots_[hole] = std::move(slots_[j]);
      slots_[j].key.reset();
      hole = j;
    }
    slots_[hole].key.reset();
    if (--size_ == 0) release();
    return true;
  }

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::optional<Key> key;
  };
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  std::size_t capacity() const noexcept { return log2_ ? std::size_t{1} << log2_ : 0; }
  // Fibonacci hashing spreads hashes whose low bits repeat.
  std::size_t home(std::uint32_t h) const noexcept {
    return static_cast<std::uint32_t>(h * 2654435769u) >> (32 - log2_);
  }
  std::size_t next(std::size_t i) const noexcept { return (i + 1) & (capacity() - 1); }

  std::size_t find(const Key& k) const {
    const std::uint32_t h = k.hash();
    for (std::size_t i = home(h); slots_[i].key; i = next(i))
      if (slots_[i].hash == h && *slots_[i].key == k) return i;
    return kNone;
  }

  void grow() {
    const unsigned nlog = log2_ ? log2_ + 1 : 3;
    std::unique_ptr<Slot[]> old = std::move(slots_);
    const std::size_t oldCap = capacity();
    slots_ = std::make_unique<Slot[]>(std::size_t{1} << nlog);
    log2_ = nlog;
    for (std::size_t j = 0; j < oldCap; ++j) {
      if (!old[j].key) continue;
      std::size_t i = home(old[j].hash);
      while (slots_[i].key) i = next(i);
      slots_[i] = std::move(old[j]);
    }
  }

  void release() noexcept {
    slots_.reset();
    log2_ = 0;
  }

  std::unique_ptr<Slot[]> slots_;
  unsigned log2_ = 0;  // 0: no array
  std::size_t size_ = 0;
};

}  // namespace Glue
