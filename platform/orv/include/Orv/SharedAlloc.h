// One allocation for a counted object and the companions it makes later:
// objects with counts and lifetimes of their own (the notifiee an adapter
// registers, its pending flow-out) that would otherwise each cost an
// allocation. The owner's allocation keeps a room for each companion in front
// of the owner; the memory goes when the last of the owner and the companions
// in its rooms is destroyed, so either may outlive the other exactly as if
// each had been allocated alone.
//
//   class Part : public PtrInterface, public SharedAlloc::Companion { ... };
//   class Owner : public PtrInterface, public SharedAlloc::Owner<sizeof(Part)> {
//     Owner() : part_(companionNew<Part, 0>(args...)) {}   // alone if room 0 is taken
//     Ptr<Part> part_;
//   };
//
// Layout of an owner's allocation: the block header, then per room a tag and
// its bytes, then the owner. A companion made alone is preceded by a tag too,
// without a block. Invariants: a block's live count is the number of its
// objects not yet destroyed (the owner included); a room holds at most one
// companion, and its tag says whether it does. Owner::operator new offers
// its block, through a thread-local, to the first Owner base built within
// the bytes of the object it made, which keeps the block's address: an
// owner never reads memory outside itself to find it. An owner made some
// other way (on the stack, as a member, by an operator new of its own) is
// offered none, and its companions go alone. With AddressSanitizer a free
// room and a dead owner whose block still lives are poisoned, so a touch of
// either is reported as it would be after a free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#if ORV_THREAD_SAFE_PTR
#include <atomic>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define ORV_SHARED_ALLOC_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORV_SHARED_ALLOC_ASAN 1
#endif
#endif
#if ORV_SHARED_ALLOC_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace Orv::SharedAlloc {

inline constexpr std::size_t kAlign = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

constexpr std::size_t roundUp(std::size_t n) noexcept { return (n + kAlign - 1) & ~(kAlign - 1); }

inline void poison([[maybe_unused]] const void* p, [[maybe_unused]] std::size_t n) noexcept {
#if ORV_SHARED_ALLOC_ASAN
  ASAN_POISON_MEMORY_REGION(p, n);
#endif
}
inline void unpoison([[maybe_unused]] const void* p, [[maybe_unused]] std::size_t n) noexcept {
#if ORV_SHARED_ALLOC_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
}

// Whether the build poisons (AddressSanitizer), and whether p is poisoned
// (never without it): for tests of what may be touched.
#if ORV_SHARED_ALLOC_ASAN
inline constexpr bool kPoisons = true;
inline bool poisoned(const void* p) noexcept { return __asan_address_is_poisoned(p); }
#else
inline constexpr bool kPoisons = false;
inline bool poisoned(const void*) noexcept { return false; }
#endif

// At the start of an owner's allocation.
struct alignas(kAlign) Block {
#if ORV_THREAD_SAFE_PTR
  std::atomic<std::uint32_t> live;
#else
  std::uint32_t live;
#endif
  std::uint32_t bytes;  // the whole allocation
};

// The block Owner::operator new made last in this thread and the size of
// the object it holds, until the Owner base of that object takes it (size 0
// then). Initial-exec: a load, not a call, on the path of every owner.
struct Made {
  std::byte* block;
  std::size_t bytes;
};
[[gnu::tls_model("initial-exec")]] inline thread_local Made justMade{nullptr, 0};

// Just before every companion.
struct alignas(kAlign) Tag {
  Block* block;  // null: the companion was allocated alone
#if ORV_THREAD_SAFE_PTR
  std::atomic<bool> inUse;
#else
  bool inUse;
#endif
  std::uint32_t roomBytes;  // the room's size (0 alone)
};

// One of a block's objects is gone; the last one frees it.
inline void release(Block* b) noexcept {
  if (--b->live != 0) return;
  const std::size_t bytes = b->bytes;
  unpoison(b, bytes);
  ::operator delete(static_cast<void*>(b));
}

// The sizes of an owner's rooms, rounded up to the alignment.
template <std::size_t... RoomBytes>
inline constexpr std::size_t kRoomSizes[] = {roundUp(RoomBytes)...};

// Where the tag of room i lies in a block with rooms of those sizes.
constexpr std::size_t roomOffset(const std::size_t* rooms, std::size_t i) noexcept {
  std::size_t at = sizeof(Block);
  for (std::size_t k = 0; k < i; ++k) at += sizeof(Tag) + rooms[k];
  return at;
}

// The base of a class whose objects may live in an owner's room: its
// objects are made by Owner::companionNew, or alone by new.
class Companion {
 public:
  // Both out of line: once inlined, gcc takes the tag's offset for a
  // mismatch of the two.
  [[gnu::noinline]] static void* operator new(std::size_t n) {
    void* raw = ::operator new(sizeof(Tag) + n);
    new (raw) Tag{nullptr, true, 0};
    return static_cast<Tag*>(raw) + 1;
  }
  [[gnu::noinline]] static void operator delete(void* p) noexcept {
    Tag* t = static_cast<Tag*>(p) - 1;
    Block* b = t->block;
    if (!b) return ::operator delete(static_cast<void*>(t));
    poison(p, t->roomBytes);
    t->inUse = false;
    release(b);
  }
  // In a room (Owner::companionNew); a constructor that throws leaves it free.
  static void* operator new(std::size_t, Tag* t) noexcept { return t + 1; }
  static void operator delete(void* p, Tag* t) noexcept {
    poison(p, t->roomBytes);
    t->inUse = false;
    --t->block->live;
  }
};

// The base of an owner with a room of each of the given sizes for companions.
template <std::size_t... RoomBytes>
class Owner {
  static_assert(sizeof...(RoomBytes) > 0, "an owner has a room");

 public:
  // Pointers given to operator delete come from this operator new: a class
  // that replaces one replaces both.
  static void* operator new(std::size_t n) {
    const std::size_t bytes = kPrefix + n;
    auto* raw = static_cast<std::byte*>(::operator new(bytes));
    auto* b = new (raw) Block{1, static_cast<std::uint32_t>(bytes)};
    tagRooms(raw, b, std::make_index_sequence<sizeof...(RoomBytes)>{});
    justMade = {raw, n};
    return raw + kPrefix;
  }
  // The owner is destroyed, or its constructor threw (a block not yet taken
  // is offered no more); its bytes stay poisoned while a companion lives.
  static void operator delete(void* p, std::size_t n) noexcept {
    auto* raw = static_cast<std::byte*>(p) - kPrefix;
    if (justMade.block == raw) justMade.bytes = 0;
    Block* b = reinterpret_cast<Block*>(raw);
    poison(p, n);
    release(b);
  }

  // Whether p lies in one of this owner's rooms (never for an owner made
  // without a block).
  bool inRooms(const void* p) const noexcept {
    const Block* b = block_;
    const auto rooms = reinterpret_cast<std::uintptr_t>(b) + sizeof(Block);
    return b && reinterpret_cast<std::uintptr_t>(p) - rooms < kPrefix - sizeof(Block);
  }

 protected:
  Owner() noexcept : block_(take()) {}
  // A copy is a new object: the block of its own allocation, if any.
  Owner(const Owner&) noexcept : block_(take()) {}
  Owner& operator=(const Owner&) noexcept { return *this; }
  ~Owner() = default;

  // A T made with args in room I of this owner, or alone when the owner has
  // no block or that room is taken or too small for a T.
  template <class T, std::size_t I, class... A>
  T* companionNew(A&&... args) {
    static_assert(alignof(T) <= kAlign, "a companion needs no more than the default alignment");
    if constexpr (sizeof(T) <= kRoomBytes<I>) {
      if (Block* b = block_) {
        Tag* t = reinterpret_cast<Tag*>(reinterpret_cast<std::byte*>(b) + kRoomAt<I>);
        if (claim(*t)) {
          ++b->live;
          unpoison(t + 1, kRoomBytes<I>);
          return new (t) T(std::forward<A>(args)...);
        }
      }
    }
    return new T(std::forward<A>(args)...);
  }

 private:
  // The block operator new made for the object this base is part of; null
  // when this base lies outside that object (made some other way: the block
  // stays offered to the object it was made for). The unsigned difference
  // makes the range one compare.
  Block* take() noexcept {
    Made& m = justMade;
    const auto at =
        reinterpret_cast<std::uintptr_t>(this) - reinterpret_cast<std::uintptr_t>(m.block);
    if (at - kPrefix >= m.bytes) return nullptr;
    m.bytes = 0;
    return reinterpret_cast<Block*>(m.block);
  }
  // Takes a free room.
  static bool claim(Tag& t) noexcept {
#if ORV_THREAD_SAFE_PTR
    return !t.inUse.exchange(true);
#else
    if (t.inUse) return false;
    t.inUse = true;
    return true;
#endif
  }

  // The rooms' sizes and places as constants: the code needs no table.
  static constexpr auto& kRooms = kRoomSizes<RoomBytes...>;
  template <std::size_t I>
  static constexpr std::size_t kRoomBytes = kRooms[I];
  template <std::size_t I>
  static constexpr std::size_t kRoomAt = roomOffset(kRooms, I);
  static constexpr std::size_t kPrefix = roomOffset(kRooms, sizeof...(RoomBytes));

  // Each room's tag: empty, in this block.
  template <std::size_t... I>
  static void tagRooms(std::byte* raw, Block* b, std::index_sequence<I...>) noexcept {
    ((new (raw + kRoomAt<I>) Tag{b, false, static_cast<std::uint32_t>(kRoomBytes<I>)},
      poison(raw + kRoomAt<I> + sizeof(Tag), kRoomBytes<I>)),
     ...);
  }

  Block* block_;  // null: made without one
};

}  // namespace Orv::SharedAlloc
