// Live heap bytes of the whole benchmark binary. AllocCounter.cpp replaces the
// global operator new and delete, so every allocation of the libraries and of
// the floors is counted the same way.
//
//   const Bench::HeapUse before = Bench::heapUse();
//   bringUp(...);
//   const Bench::HeapUse grown = Bench::heapUse() - before;   // live bytes and blocks added
//
// A block counts with the size the allocator really reserves for it
// (malloc_usable_size), which is at least the size asked for.
#pragma once

#include <cstdint>

namespace Bench {

struct HeapUse {
  std::int64_t bytes = 0;        // live bytes
  std::int64_t blocks = 0;       // live blocks
  std::int64_t allocations = 0;  // allocations ever made
  friend HeapUse operator-(const HeapUse& a, const HeapUse& b) {
    return {a.bytes - b.bytes, a.blocks - b.blocks, a.allocations - b.allocations};
  }
  friend HeapUse operator+(const HeapUse& a, const HeapUse& b) {
    return {a.bytes + b.bytes, a.blocks + b.blocks, a.allocations + b.allocations};
  }
};

HeapUse heapUse() noexcept;

// Merges the allocator's freed small blocks now. A timed run calls it first,
// so that it does not pay for merging what the untimed teardown before it
// freed (the allocator does that on the next large request): without it, the
// side that runs after the bigger teardown pays for the other's garbage.
void settleHeap() noexcept;

}  // namespace Bench
