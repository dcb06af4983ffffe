// Hash map whose iteration survives inserts and erases made by the loop body.
//
//   Orv::HashMap<Orv::String8, int> m;  m.insert("a", 1);
//   for (auto it = m.begin(); it; ++it) if (it.value() == 1) m.erase(it.key());
//
// Layout and order: a member's bucket hash is the key's own hash with its 32
// bits reversed; bucket i of 2^k holds the hashes whose top k bits are i, and
// every chain is sorted by (bucket hash, key). Iteration therefore runs in
// ascending (bucket hash, key) order, which does not depend on the bucket
// count. An iterator keeps its node alive; when the map changed under it, it
// resumes at the first member ordered after its node. So a member present for
// the whole loop is visited exactly once, a removed one is not visited after
// its removal, and one added during the loop may or may not be.
//
// A node may live in storage its member's value owns (insertPlaced): an
// entity made with its node in one block. Such a node is destroyed without
// being freed, its value released last, and its value is never reassigned
// (a new value takes a new node), so the storage outlives the node. That is
// why values are handed out read-only (find, insert, iteration, clear's
// callback): a value changes only through set and store, which keep the rule.
//
// Allocation: a map that has grown past a few dozen members takes its other
// nodes from slabs of its own (one allocation per slab of nodes, not per
// node), and a removed node's storage goes back to the map's free list for
// the next insert; the slabs go with the map. A node that an iterator still
// holds when the map dies keeps its slab until the iterator lets go.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "Orv/Assert.h"

namespace Orv {

inline std::uint32_t reverseBits(std::uint32_t x) noexcept {
  x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0f0f0f0fu) | ((x & 0x0f0f0f0fu) << 4);
  x = ((x >> 8) & 0x00ff00ffu) | ((x & 0x00ff00ffu) << 8);
  return (x >> 16) | (x << 16);
}

// Key traits: the bucket hash, the key's own 32-bit hash() with its bits
// reversed. A key type that keeps the reversed hash may specialize this to
// return it; equality and order are the key's own == and <.
template <class K>
struct HashMapKey {
  static std::uint32_t bucketHash(const K& k) noexcept { return reverseBits(k.hash()); }
};

template <class K, class V>
class HashMap {
  struct Node {
    template <class VV>
    Node(std::uint32_t h, const K& k, VV&& v)
        : refs(1),
          linked(1),
          placed(0),
          pooled(0),
          orphaned(0),
          rhash(h),
          key(k),
          value(std::forward<VV>(v)) {}
    // The chain link and the bucket hash come first, together: a walk past a
    // node that is not the one sought reads only them, one 16-byte span, not
    // the node's two ends (which a placed node's may put on two cache lines).
    Node* next = nullptr;
    // refs: 1 for the map while linked, +1 per iterator on it; placed: the
    // node lives in storage its value owns; pooled: in a slab of the map's
    // pool; orphaned: a pooled node held by iterators after its map died
    // (next then names the orphan that keeps its slab). They share one word
    // with the bucket hash.
    std::uint32_t refs : 28;
    std::uint32_t linked : 1;
    std::uint32_t placed : 1;
    std::uint32_t pooled : 1;
    std::uint32_t orphaned : 1;
    std::uint32_t rhash;
    K key;
    V value;
  };

 public:
  // The map's own rules on members (bucket hash, key compare, chain link).
  static std::uint32_t hash(const K& k) noexcept { return HashMapKey<K>::bucketHash(k); }
  template <class Q>
  static bool keyEquals(const Q& k, const Node& n) noexcept {
    return n.key == k;
  }
  // Whether (h, k) orders before node n.
  static bool keyLessThan(std::uint32_t h, const K& k, const Node& n) noexcept {
    return h < n.rhash || (h == n.rhash && k < n.key);
  }
  static void setNext(Node& n, Node* next) noexcept { n.next = next; }

  class iterator {
   public:
    iterator() = default;
    iterator(const iterator& o) : map_(o.map_), node_(o.node_), mod_(o.mod_) { hold(); }
    iterator& operator=(const iterator& o) {
      iterator t(o);
      std::swap(map_, t.map_);
      std::swap(node_, t.node_);
      std::swap(mod_, t.mod_);
      return *this;
    }
    ~iterator() { drop(); }

    explicit operator bool() const noexcept { return node_ && node_->linked; }
    const K& key() const noexcept { return node_->key; }
    // Read only: a placed member's value owns its node and is never reassigned.
    const V& value() const noexcept { return node_->value; }
    iterator& operator++() {
      Node* n = map_->after(node_, mod_ == map_->mod_ && node_->linked);
      drop();
      node_ = n;
      mod_ = map_->mod_;
      hold();
      return *this;
    }
    bool operator==(const iterator& o) const noexcept { return node_ == o.node_; }

   private:
    friend class HashMap;
    iterator(const HashMap* m, Node* n) : map_(m), node_(n), mod_(m->mod_) { hold(); }
    void hold() noexcept {
      if (node_) ++node_->refs;
    }
    void drop() noexcept {
      // The last reference to a node is an iterator's only once the map let it go.
      if (node_ && --node_->refs == 0) {
        if (node_->orphaned)
          Orphan::release(node_);
        else if (node_->pooled)
          map_->pool_.releaseHeld(node_);
        else
          destroy(node_);
      }
      node_ = nullptr;
    }
    const HashMap* map_ = nullptr;
    Node* node_ = nullptr;
    std::uint64_t mod_ = 0;
  };

  HashMap() = default;
  HashMap(const HashMap&) = delete;
  HashMap& operator=(const HashMap&) = delete;
  ~HashMap() {
    clear();
    pool_.mapGone();
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  unsigned log2Buckets() const noexcept { return log2_; }
  // Advanced by every insert and removal (iterators compare it).
  std::uint64_t modCount() const noexcept { return mod_; }

  iterator begin() const { return iterator(this, first(0)); }
  // The iterator on k's member; a null one (false) when k is absent.
  iterator at(const K& k) const { return iterator(this, findNode(k)); }

  const V* find(const K& k) const noexcept {
    const Node* n = findNode(k);
    return n ? &n->value : nullptr;
  }
  bool contains(const K& k) const noexcept { return findNode(k) != nullptr; }
  // The value of the member that q stands for, with no key built: q is a
  // view of a key's parts (its bucket hash is HashMapKey<Q>::bucketHash(q),
  // the same as that key's) and key == q holds for that key alone.
  template <class Q>
  const V* findAs(const Q& q) const noexcept {
    const Node* n = findNode(HashMapKey<Q>::bucketHash(q), q);
    return n ? &n->value : nullptr;
  }

  // Inserts when absent; returns the member's value and whether it was
  // inserted. The value is only copied (or moved) when it is inserted.
  template <class VV = V>
  std::pair<const V*, bool> insert(const K& k, VV&& v) {
    const std::uint32_t h = hash(k);
    bool found;
    Node** link = linkFor(h, k, found);
    if (found) return {&(*link)->value, false};
    Node* n = makeNode(h, k, std::forward<VV>(v));
    linkIn(link, n);
    return {&n->value, true};
  }
  // Storage a placed node needs (insertPlaced).
  static constexpr std::size_t nodeSize = sizeof(Node);
  static constexpr std::size_t nodeAlign = alignof(Node);
  // insert, with the node built in storage of the value's own: when k is
  // absent, place() returns {storage, value}, the storage nodeSize bytes at
  // nodeAlign that the value keeps until it is released (an entity whose
  // block ends with room for its node). The map then never frees it. An
  // exception from place() leaves the map as it was.
  template <class Place>
  std::pair<const V*, bool> insertPlaced(const K& k, Place&& place) {
    const std::uint32_t h = hash(k);
    bool found;
    Node** link = linkFor(h, k, found);
    if (found) return {&(*link)->value, false};
    auto [storage, value] = place();  // a key copy that throws releases the value, storage and all
    Node* n = new (storage) Node(h, k, std::move(value));
    n->placed = 1;
    linkIn(link, n);
    return {&n->value, true};
  }
  // Inserts or replaces; returns whether the key was new.
  bool set(const K& k, V v) {
    const std::uint32_t h = hash(k);
    bool found;
    Node** link = linkFor(h, k, found);
    if (found)
      assign(link, std::move(v));
    else
      linkIn(link, makeNode(h, k, std::move(v)));
    return !found;
  }
  // Inserts or replaces; returns whether the map changed (false when k held
  // an equal value already).
  bool store(const K& k, const V& v) {
    const std::uint32_t h = hash(k);
    bool found;
    Node** link = linkFor(h, k, found);
    if (!found) {
      linkIn(link, makeNode(h, k, v));
      return true;
    }
    if ((*link)->value == v) return false;
    assign(link, V(v));
    return true;
  }
  // Removes k; an iterator standing on it still sees its value. False when absent.
  bool erase(const K& k) {
    Node** link = linkTo(k);
    if (!link) return false;
    Node* n = *link;
    *link = n->next;
    unlink(n);
    return true;
  }
  // Removes k and returns (a copy of) the value it held, so an iterator standing
  // on it still sees the value too; nothing when k is absent.
  std::optional<V> take(const K& k) {
    Node** link = linkTo(k);
    if (!link) return std::nullopt;
    Node* n = *link;
    std::optional<V> v(n->value);
    *link = n->next;
    unlink(n);
    return v;
  }
  // Inserts each member of src whose key this map lacks, with the value
  // make(src value) returns; a nullopt leaves that key out. Returns how many
  // it inserted. Into an empty map src's layout is copied as it stands (its
  // bucket count, each chain in order): no hashing, no search, no growth. An
  // exception from make leaves the members inserted so far.
  template <class W, class F>
  std::size_t insertAbsent(const HashMap<K, W>& src, F&& make) {
    const std::size_t before = size_;
    if (size_ != 0 || !src.buckets_) {
      for (auto it = src.begin(); it; ++it)
        if (!contains(it.key()))
          if (std::optional<V> v = make(std::as_const(it.value()))) insert(it.key(), std::move(*v));
      return size_ - before;
    }
    if (log2_ < src.log2_) {
      const std::size_t count = std::size_t{1} << src.log2_;
      std::unique_ptr<Node*[]> nb(new Node*[count]);
      std::fill_n(nb.get(), count, nullptr);
      buckets_ = std::move(nb);
      log2_ = src.log2_;
    }
    // src's members in iteration order go to this map's buckets in
    // ascending order (it has src's bucket count or more), so one running
    // tail appends each chain in order.
    ++mod_;
    std::size_t bucket = 0;
    Node** tail = &buckets_[0];
    for (std::size_t b = 0, nb = std::size_t{1} << src.log2_; b < nb; ++b) {
      for (const auto* s = src.buckets_[b]; s; s = s->next) {
        std::optional<V> v = make(std::as_const(s->value));
        if (!v) continue;
        Node* n = makeNode(s->rhash, s->key, std::move(*v));
        if (bucketOf(s->rhash) != bucket) tail = &buckets_[bucket = bucketOf(s->rhash)];
        *tail = n;
        tail = &n->next;
        ++size_;
      }
    }
    return size_ - before;
  }
  void clear() {
    clear([](const V&) {});
  }
  // Removes every member, calling last(value) on each just before it goes.
  template <class F>
  void clear(F&& last) {
    if (!buckets_) return;
    // Stops at the last member: a map emptied one key at a time keeps its
    // buckets, and dies with nothing left to visit.
    for (std::size_t b = 0, nb = std::size_t{1} << log2_; b < nb && size_ != 0; ++b) {
      while (Node* n = buckets_[b]) {
        buckets_[b] = n->next;
        last(std::as_const(n->value));
        unlink(n);
      }
    }
  }

 private:
  template <class, class>
  friend class HashMap;  // insertAbsent reads another value type's nodes

  // One walk finds k's member (found: the link to it) or the link that a new
  // node goes behind, growing the buckets first when they are full.
  Node** linkFor(std::uint32_t h, const K& k, bool& found) {
    found = false;
    Node** link = nullptr;
    if (buckets_) {
      link = &buckets_[bucketOf(h)];
      for (; *link; link = &(*link)->next) {
        if ((*link)->rhash == h && keyEquals(k, **link)) return found = true, link;
        if (keyLessThan(h, k, **link)) break;
      }
    }
    if (!buckets_ || size_ >= (std::size_t{2} << log2_)) {  // load at most 2
      grow();
      link = &buckets_[bucketOf(h)];
      while (*link && !keyLessThan(h, k, **link)) link = &(*link)->next;
    }
    return link;
  }
  void linkIn(Node** link, Node* n) noexcept {
    setNext(*n, *link);
    *link = n;
    ++size_;
    ++mod_;
  }
  // Gives the member at link the value v. A placed node keeps the value that
  // owns it: a new node takes its place, as a removal and an insert would.
  void assign(Node** link, V&& v) {
    Node* n = *link;
    if (!n->placed) {
      n->value = std::move(v);
      return;
    }
    Node* fresh = makeNode(n->rhash, n->key, std::move(v));
    *link = n->next;
    unlink(n);
    linkIn(link, fresh);
  }
  // Destroys a node that nothing references any more (a pooled one only
  // through its map's pool).
  static void destroy(Node* n) noexcept {
    if (!n->placed) {
      delete n;
      return;
    }
    [[maybe_unused]] V last(
        std::move(n->value));  // may own the node's storage: released after the node
    n->~Node();
  }

  // A node for a new member: from the pool once the map has grown past a
  // few dozen members (a small map takes no slab), else a block of its own.
  template <class VV>
  Node* makeNode(std::uint32_t h, const K& k, VV&& v) {
    if (size_ < kPoolFrom && !pool_.hasFree()) return new Node(h, k, std::forward<VV>(v));
    void* storage = pool_.take(size_);
    Node* n;
    try {
      n = ::new (storage) Node(h, k, std::forward<VV>(v));
    } catch (...) {
      pool_.put(storage);
      throw;
    }
    n->pooled = 1;
    return n;
  }

  // Slabs of node storage, each a header and its slots. A new slab holds
  // about a sixteenth of the map's members (within kSlabMin..kSlabMax), so
  // little of it sits idle and a large map allocates rarely. Storage is
  // carved from the newest slab in order; a freed node's storage goes to a
  // free list. Pooled nodes that iterators hold after the map let them go
  // are listed (through their chain link, which an unlinked node does not
  // use): a map that dies with some hands its slabs to an orphan, which
  // frees them with the last of those nodes.
  static constexpr std::size_t kPoolFrom = 16;  // members before the map takes slabs
  static constexpr std::size_t kSlabMin = 8;    // slots
  static constexpr std::size_t kSlabMax = 256;
  static constexpr std::size_t kSlotBytes =
      (sizeof(Node) + alignof(Node) - 1) / alignof(Node) * alignof(Node);
  struct alignas(Node) Slab {
    Slab* next;
  };
  static constexpr std::size_t kSlabHeader =
      (sizeof(Slab) + alignof(Node) - 1) / alignof(Node) * alignof(Node);
  static_assert(alignof(Node) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  static void freeSlabs(Slab* s) noexcept {
    while (s) ::operator delete(std::exchange(s, s->next));
  }

  struct Orphan {
    Slab* slabs;
    std::size_t held;
    // The last reference to an orphaned node went.
    static void release(Node* n) noexcept {
      auto* o = reinterpret_cast<Orphan*>(n->next);
      n->~Node();
      if (--o->held != 0) return;
      freeSlabs(o->slabs);
      delete o;
    }
  };

  struct Pool {
    Pool() = default;
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    ~Pool() { freeSlabs(slabs); }

    bool hasFree() const noexcept { return free != nullptr; }
    void* take(std::size_t members) {
      if (free) {
        void* s = free;
        free = *static_cast<void**>(s);
        return s;
      }
      if (carve == carveEnd) {
        const std::size_t slots = std::clamp<std::size_t>(members / 16, kSlabMin, kSlabMax);
        auto* slab = static_cast<Slab*>(::operator new(kSlabHeader + slots * kSlotBytes));
        slab->next = slabs;
        slabs = slab;
        carve = reinterpret_cast<char*>(slab) + kSlabHeader;
        carveEnd = carve + slots * kSlotBytes;
      }
      void* s = carve;
      carve += kSlotBytes;
      return s;
    }
    void put(void* s) noexcept {
      *static_cast<void**>(s) = free;
      free = s;
    }
    // A pooled node the map let go while iterators held it.
    void hold(Node* n) noexcept {
      n->next = held;
      held = n;
    }
    // The last iterator on a held node let go.
    void releaseHeld(Node* n) noexcept {
      Node** link = &held;
      while (*link != n) link = &(*link)->next;
      *link = n->next;
      n->~Node();  // its value may reach into the map: the storage is handed back after
      put(n);
    }
    // The map dies: its slabs go now, or with the last held node.
    void mapGone() noexcept {
      if (!held) return;  // the destructor frees the slabs
      auto* o = new (std::nothrow) Orphan{std::exchange(slabs, nullptr), 0};
      while (Node* n = held) {
        held = n->next;
        if (!o) continue;  // no orphan: the held nodes' slabs are leaked, nothing else
        ++o->held;
        n->orphaned = 1;
        n->next = reinterpret_cast<Node*>(o);
      }
    }

    Slab* slabs = nullptr;  // newest first
    char* carve = nullptr;  // the newest slab's first slot never handed out
    char* carveEnd = nullptr;
    void* free = nullptr;
    Node* held = nullptr;
  };

  // Only called with a bucket array, so log2_ >= 3.
  std::size_t bucketOf(std::uint32_t h) const noexcept { return h >> (32 - log2_); }
  Node* findNode(const K& k) const noexcept { return findNode(hash(k), k); }
  // The link that points at k's node, or null when k is absent.
  Node** linkTo(const K& k) noexcept {
    if (!buckets_) return nullptr;
    const std::uint32_t h = hash(k);
    for (Node** link = &buckets_[bucketOf(h)]; *link && (*link)->rhash <= h; link = &(*link)->next)
      if ((*link)->rhash == h && keyEquals(k, **link)) return link;
    return nullptr;
  }
  template <class Q>
  Node* findNode(std::uint32_t h, const Q& k) const noexcept {
    if (!buckets_) return nullptr;
    for (Node* n = buckets_[bucketOf(h)]; n && n->rhash <= h; n = n->next)
      if (n->rhash == h && keyEquals(k, *n)) return n;
    return nullptr;
  }
  Node* first(std::size_t b) const noexcept {
    if (!buckets_) return nullptr;
    for (std::size_t nb = std::size_t{1} << log2_; b < nb; ++b)
      if (buckets_[b]) return buckets_[b];
    return nullptr;
  }
  // First node after the position (h, k), which need not be a member.
  Node* seek(std::uint32_t h, const K& k) const noexcept {
    if (!buckets_) return nullptr;
    const std::size_t b = bucketOf(h);
    for (Node* n = buckets_[b]; n; n = n->next)
      if (keyLessThan(h, k, *n)) return n;
    return first(b + 1);
  }
  Node* after(Node* n, bool unchanged) const noexcept {
    if (unchanged) return n->next ? n->next : first(bucketOf(n->rhash) + 1);
    return seek(n->rhash, n->key);
  }
  void unlink(Node* n) noexcept {
    n->linked = false;
    n->next = nullptr;
    --size_;
    ++mod_;
    if (n->refs != 1) {
      --n->refs;
      if (n->pooled) pool_.hold(n);
    } else if (n->pooled) {
      n->~Node();  // its value may reach into the map: the storage is handed back after
      pool_.put(n);
    } else {
      destroy(n);
    }
  }
  // Rare (log n times in a map's life): kept out of line, off the insert path.
  [[gnu::noinline]] void grow() {
    const unsigned nlog = buckets_ ? log2_ + 1 : 3;
    // A bucket is the top log2 bits of a 32-bit hash.
    ORV_ASSERT(nlog <= 32, "Orv::HashMap: more than 2^32 buckets");
    const std::size_t count = std::size_t{1} << nlog;
    std::unique_ptr<Node*[]> nb(new Node*[count]);
    if (!buckets_) {
      std::fill_n(nb.get(), count, nullptr);
    } else {
      // Old bucket b becomes 2b and 2b+1. Its chain is sorted by bucket hash,
      // so the members of 2b all come first: cutting the chain keeps both sorted.
      for (std::size_t b = 0, old = count / 2; b < old; ++b) {
        Node* head = buckets_[b];
        Node* last = nullptr;
        Node* n = head;
        for (; n && (n->rhash >> (32 - nlog)) == 2 * b; n = n->next) last = n;
        if (last) last->next = nullptr;
        nb[2 * b] = last ? head : nullptr;
        nb[2 * b + 1] = n;
      }
    }
    buckets_ = std::move(nb);
    log2_ = nlog;
    ++mod_;
  }

  std::unique_ptr<Node*[]> buckets_;
  unsigned log2_ = 0;
  std::size_t size_ = 0;
  std::uint64_t mod_ = 0;
  mutable Pool pool_;  // iterators hand back the nodes they held last
};

}  // namespace Orv
