// A table from names to values that is read far more often than it is
// written: the type records by qualified name, the stream adapter factories
// by type name. A lookup takes no lock and copies no name, so the hot paths
// that resolve a name (every orphan and reference announcement a connection
// receives) pay a hash and one compare.
//
//   Orv::NameIndex<int> index;
//   auto [node, made] = index.emplace("Orv::Dir", 7);   // writers take a mutex
//   if (const auto* n = index.find("Orv::Dir")) use(n->value);
//
// Invariants: entries are only added, never removed or moved, so a node a
// lookup found stays valid for the index's life; a node is complete before a
// slot points at it (release store, acquire load), and a value that changes
// after that is the value type's own business (make it atomic). The slot array
// is at most half full; an outgrown one is kept until the index dies, as a
// lookup that started on it may still be reading it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace Orv {

template <class V>
class NameIndex {
 public:
  struct Node {
    template <class... A>
    Node(std::string_view n, std::uint64_t h, A&&... a)
        : name(n), hash(h), value(std::forward<A>(a)...) {}
    const std::string name;
    const std::uint64_t hash;
    V value;
  };

  NameIndex() = default;
  NameIndex(const NameIndex&) = delete;
  NameIndex& operator=(const NameIndex&) = delete;
  ~NameIndex() {
    Table* t = table_.load(std::memory_order_relaxed);
    if (t)
      for (std::size_t i = 0; i <= t->mask; ++i) delete t->slots[i].load(std::memory_order_relaxed);
    while (t) delete std::exchange(t, t->older);
  }

  // The node of name, or null; safe beside writers.
  Node* find(std::string_view name) const noexcept {
    const Table* t = table_.load(std::memory_order_acquire);
    return t ? probe(*t, name, hashOf(name)) : nullptr;
  }

  // The node of name, made from args when there is none; second: whether it
  // was made. An existing node is returned as it is.
  template <class... A>
  std::pair<Node*, bool> emplace(std::string_view name, A&&... args) {
    std::lock_guard lock(mu_);
    const std::uint64_t h = hashOf(name);
    Table* t = table_.load(std::memory_order_relaxed);
    if (t)
      if (Node* n = probe(*t, name, h)) return {n, false};
    std::unique_ptr<Node> made(new Node(name, h, std::forward<A>(args)...));
    if (!t || (size_ + 1) * 2 > t->mask + 1) t = grow(t);
    place(*t, made.get(), std::memory_order_release);
    ++size_;
    return {made.release(), true};
  }

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return size_;
  }

  // A word at a time, each folded in with one multiply, then mixed once: the
  // names share long prefixes ("KorvoEthIntf::"), so every byte counts, and an
  // 8-byte step keeps a long name cheap. A name's last word overlaps the one
  // before it rather than being read in pieces.
  static std::uint64_t hashOf(std::string_view s) noexcept {
    std::uint64_t x = 0x9e3779b97f4a7c15ull ^ s.size();
    const char* p = s.data();
    if (s.size() < 8) {
      x = step(x, load(p, s.size()));
    } else {
      for (std::size_t i = 0; i + 8 < s.size(); i += 8) x = step(x, load(p + i, 8));
      x = step(x, load(p + s.size() - 8, 8));
    }
    x = (x ^ (x >> 32)) * 0x94d049bb133111ebull;
    return x ^ (x >> 29);
  }

 private:
  struct Table {
    explicit Table(std::size_t n, Table* o)
        : mask(n - 1), slots(new std::atomic<Node*>[n]), older(o) {
      for (std::size_t i = 0; i < n; ++i) slots[i].store(nullptr, std::memory_order_relaxed);
    }
    const std::size_t mask;  // slot count - 1, the count a power of two
    const std::unique_ptr<std::atomic<Node*>[]> slots;
    Table* const older;  // the table this one replaced
  };

  static std::uint64_t load(const char* p, std::size_t n) noexcept {
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    return w;
  }
  static std::uint64_t step(std::uint64_t x, std::uint64_t w) noexcept {
    return (x ^ w) * 0xbf58476d1ce4e5b9ull;
  }

  static Node* probe(const Table& t, std::string_view name, std::uint64_t h) noexcept {
    for (std::size_t i = h & t.mask;; i = (i + 1) & t.mask) {
      Node* n = t.slots[i].load(std::memory_order_acquire);
      if (!n) return nullptr;
      if (n->hash == h && n->name == name) return n;
    }
  }
  static void place(Table& t, Node* n, std::memory_order order) noexcept {
    std::size_t i = n->hash & t.mask;
    while (t.slots[i].load(std::memory_order_relaxed)) i = (i + 1) & t.mask;
    t.slots[i].store(n, order);
  }
  // A table of twice the slots (16 at first) holding every node, published
  // whole; the one it replaces is kept for lookups still reading it.
  Table* grow(Table* old) {
    Table* t = new Table(old ? (old->mask + 1) * 2 : 16, old);
    if (old)
      for (std::size_t i = 0; i <= old->mask; ++i)
        if (Node* n = old->slots[i].load(std::memory_order_relaxed))
          place(*t, n, std::memory_order_relaxed);
    table_.store(t, std::memory_order_release);
    return t;
  }

  std::atomic<Table*> table_{nullptr};
  std::size_t size_ = 0;  // under mu_
  mutable std::mutex mu_;
};

}  // namespace Orv
