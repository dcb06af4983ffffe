// The attribute log's id map: the open-addressing table a connection keeps
// its entity ids in (Orv/NboAttrLog/Demux.h), keyed by ids a peer picks.
//
//   detail::IdMap<Binding> byId;
//   byId[id] = Binding{...};                 // id 0 is refused: no key
//   if (Binding* b = byId.find(id)) ...;      // null when unbound
//   byId.erase(id);
//
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "Orv/Exception.h"

namespace Orv::NboAttrLog::detail {

// A map from a non-zero 64-bit key to V in one array: linear probing, at most
// half full, erase by backward shift. A connection binds a handful of ids, so
// this spares an allocation and a division per entry and lookup. Pointers into
// it last until the next insertion or erase; a value is destroyed only once the
// table is consistent again, so its destructor may use the map.
// The keys are ids a peer picks, so they are salted with a value drawn at
// random once per process and fully mixed: a peer can choose no set of ids
// that lands on one slot.
std::uint64_t idHashSalt() noexcept;

template <class V>
class IdMap {
 public:
  V* find(std::uint64_t k) noexcept {
    const std::size_t i = index(k);
    return i == kNone ? nullptr : &slots_[i].value;
  }
  const V* find(std::uint64_t k) const noexcept { return const_cast<IdMap*>(this)->find(k); }
  bool contains(std::uint64_t k) const noexcept { return find(k) != nullptr; }
  // The value of k, made (V{}) when missing; k 0 is no key.
  V& operator[](std::uint64_t k) {
    if (!k || (size_ + 1) * 2 > slots_.size()) [[unlikely]]
      return atFull(k);
    // One probe: the key's slot, or the empty one that ends its run.
    std::size_t i = home(k);
    for (; slots_[i].key; i = next(i))
      if (slots_[i].key == k) return slots_[i].value;
    slots_[i].key = k;
    ++size_;
    return slots_[i].value;
  }
  bool erase(std::uint64_t k) {
    std::size_t hole = index(k);
    if (hole == kNone) return false;
    [[maybe_unused]] V dead = std::move(slots_[hole].value);
    // Backward shift: an entry after the hole moves into it unless its home
    // lies cyclically in (hole, its slot].
    for (std::size_t i = next(hole); slots_[i].key; i = next(i)) {
      const std::size_t h = home(slots_[i].key);
      if (hole <= i ? (h <= hole || h > i) : (h <= hole && h > i)) {
        slots_[hole] = std::move(slots_[i]);
        hole = i;
      }
    }
    slots_[hole] = Slot{};
    --size_;
    return true;
  }
  std::size_t size() const noexcept { return size_; }
  // Room for n entries before the first growth.
  void reserve(std::size_t n) {
    std::size_t slots = 16;
    while (slots < n * 2) slots *= 2;
    if (slots > slots_.size()) rehash(slots);
  }
  void swap(IdMap& o) noexcept {
    slots_.swap(o.slots_);
    std::swap(size_, o.size_);
    std::swap(salt_, o.salt_);
  }
  void clear() {
    IdMap old;
    swap(old);
  }
  // Calls f(key, value) for every entry.
  template <class F>
  void forEach(F&& f) const {
    for (const Slot& s : slots_)
      if (s.key) f(s.key, s.value);
  }

 private:
  struct Slot {
    std::uint64_t key = 0;  // 0: empty; value is then V{}
    V value{};
  };
  static constexpr std::size_t kNone = ~std::size_t(0);
  // operator[] on a table without room for one more key (or for key 0), out
  // of line so that the usual insert and lookup stay small.
  [[gnu::noinline]] V& atFull(std::uint64_t k) {
    if (!k) throwInternalException("NboAttrLog: key 0 entered in an id map");
    if (V* v = find(k)) return *v;
    rehash(slots_.empty() ? 16 : slots_.size() * 2);
    return (*this)[k];
  }
  std::size_t index(std::uint64_t k) const noexcept {
    if (!k || slots_.empty()) return kNone;
    for (std::size_t i = home(k);; i = next(i)) {
      if (slots_[i].key == k) return i;
      if (!slots_[i].key) return kNone;
    }
  }
  std::size_t home(std::uint64_t k) const noexcept {
    std::uint64_t x = (k ^ salt_) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 31)) * 0x94d049bb133111ebull;
    return static_cast<std::size_t>(x ^ (x >> 32)) & (slots_.size() - 1);
  }
  std::size_t next(std::size_t i) const noexcept { return (i + 1) & (slots_.size() - 1); }
  void rehash(std::size_t n) {
    std::vector<Slot> old(n);
    old.swap(slots_);
    for (Slot& s : old) {
      if (!s.key) continue;
      std::size_t i = home(s.key);
      while (slots_[i].key) i = next(i);
      slots_[i] = std::move(s);
    }
  }
  std::vector<Slot> slots_;  // size 0 or a power of two
  std::size_t size_ = 0;
  std::uint64_t salt_ = idHashSalt();
};

}  // namespace Orv::NboAttrLog::detail
