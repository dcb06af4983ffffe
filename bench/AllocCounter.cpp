// Global operator new and delete, counting live bytes (see AllocCounter.h).
//
// The counters are atomics updated by plain load and store, not by a locked
// read-modify-write: the benchmarks run on one thread, and a locked increment
// on every allocation would tax the allocation-heavy side of each comparison.
#include "AllocCounter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace Bench {

namespace {

std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> liveBlocks{0};
std::atomic<std::int64_t> allocationCount{0};

void add(std::atomic<std::int64_t>& a, std::int64_t d) noexcept {
  a.store(a.load(std::memory_order_relaxed) + d, std::memory_order_relaxed);
}

void* counted(void* p) noexcept {
  if (p) {
    add(liveBytes, static_cast<std::int64_t>(malloc_usable_size(p)));
    add(liveBlocks, 1);
    add(allocationCount, 1);
  }
  return p;
}

void* allocate(std::size_t n) noexcept { return counted(std::malloc(n ? n : 1)); }

void* allocateAligned(std::size_t n, std::align_val_t al) noexcept {
  const auto a = static_cast<std::size_t>(al);
  const std::size_t rounded = (n + a - 1) / a * a;  // aligned_alloc wants a multiple
  return counted(std::aligned_alloc(a, rounded ? rounded : a));
}

void release(void* p) noexcept {
  if (!p) return;
  add(liveBytes, -static_cast<std::int64_t>(malloc_usable_size(p)));
  add(liveBlocks, -1);
  std::free(p);
}

void* orThrow(void* p) {
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

HeapUse heapUse() noexcept {
  return {liveBytes.load(std::memory_order_relaxed), liveBlocks.load(std::memory_order_relaxed),
          allocationCount.load(std::memory_order_relaxed)};
}

void settleHeap() noexcept {
  // glibc merges its fast bins whenever mallopt is called; the value set is the default.
  mallopt(M_MXFAST, 64 * sizeof(std::size_t) / 4);
}

}  // namespace Bench

void* operator new(std::size_t n) { return Bench::orThrow(Bench::allocate(n)); }
void* operator new[](std::size_t n) { return Bench::orThrow(Bench::allocate(n)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Bench::allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Bench::allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  return Bench::orThrow(Bench::allocateAligned(n, a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return Bench::orThrow(Bench::allocateAligned(n, a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Bench::allocateAligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Bench::allocateAligned(n, a);
}

void operator delete(void* p) noexcept { Bench::release(p); }
void operator delete[](void* p) noexcept { Bench::release(p); }
void operator delete(void* p, std::size_t) noexcept { Bench::release(p); }
void operator delete[](void* p, std::size_t) noexcept { Bench::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Bench::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Bench::release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Bench::release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Bench::release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Bench::release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Bench::release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  Bench::release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  Bench::release(p);
}
