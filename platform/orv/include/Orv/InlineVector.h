// A vector whose first N elements live inside the object: a short list (the
// requestors of a config, nearly always one) costs no allocation.
//
//   Orv::InlineVector<std::pair<Orv::String8, bool>, 1> v;
//   v.emplaceBack("Korvo", true);                      // inline, no allocation
//   v.eraseIf([](const auto& e) { return !e.second; });
//
// Invariant: capacity() >= N; the elements are inline exactly when
// capacity() == N, else in the heap array that heap_ points at, which then
// takes the place of the inline storage. Elements stay contiguous and in order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "Orv/Assert.h"

namespace Orv {

template <class T, std::size_t N>
class InlineVector {
  static_assert(N > 0, "an InlineVector keeps at least one element inline");
  static_assert(std::is_nothrow_move_constructible_v<T>, "elements move without throwing");

 public:
  InlineVector() noexcept {}
  InlineVector(const InlineVector& o) : InlineVector() { append(o); }
  InlineVector& operator=(const InlineVector& o) {
    if (this != &o) {
      clear();
      append(o);
    }
    return *this;
  }
  ~InlineVector() {
    clear();
    if (!isInline()) ::operator delete(heap_);
  }

  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return cap_; }
  bool empty() const noexcept { return size_ == 0; }
  T* begin() noexcept { return data(); }
  T* end() noexcept { return data() + size_; }
  const T* begin() const noexcept { return data(); }
  const T* end() const noexcept { return data() + size_; }
  T& operator[](std::size_t i) noexcept { return data()[i]; }
  const T& operator[](std::size_t i) const noexcept { return data()[i]; }
  // Makes room for n elements, so that the next pushes up to n allocate nothing.
  void reserve(std::size_t n) {
    if (n > cap_) growTo(n);
  }

  template <class... A>
  T& emplaceBack(A&&... a) {
    if (size_ == cap_) {
      // The arguments may name an element that growing moves away: build
      // the new one first.
      T e(std::forward<A>(a)...);
      growTo(2 * std::size_t{cap_});
      return place(std::move(e));
    }
    return place(std::forward<A>(a)...);
  }
  // Removes the elements for which pred holds, keeping the order of the rest.
  template <class P>
  void eraseIf(P pred) {
    T* d = data();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      if (pred(std::as_const(d[i]))) continue;
      if (kept != i) d[kept] = std::move(d[i]);
      ++kept;
    }
    std::destroy(d + kept, d + size_);
    size_ = static_cast<std::uint32_t>(kept);
  }
  void clear() noexcept {
    std::destroy(begin(), end());
    size_ = 0;
  }

  friend bool operator==(const InlineVector& a, const InlineVector& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  bool isInline() const noexcept { return cap_ == N; }
  T* data() noexcept { return isInline() ? std::launder(reinterpret_cast<T*>(inline_)) : heap_; }
  const T* data() const noexcept {
    return isInline() ? std::launder(reinterpret_cast<const T*>(inline_)) : heap_;
  }
  template <class... A>
  T& place(A&&... a) {
    T* p = ::new (static_cast<void*>(data() + size_)) T(std::forward<A>(a)...);
    ++size_;
    return *p;
  }
  void append(const InlineVector& o) {
    for (const T& e : o) emplaceBack(e);
  }
  void growTo(std::size_t cap) {
    ORV_ASSERT(cap <= UINT32_MAX, "Orv::InlineVector: capacity beyond 32 bits");
    T* fresh = static_cast<T*>(::operator new(cap * sizeof(T)));
    T* old = data();
    std::uninitialized_move(old, old + size_, fresh);
    std::destroy(old, old + size_);
    if (!isInline()) ::operator delete(old);
    heap_ = fresh;
    cap_ = static_cast<std::uint32_t>(cap);
  }

  // The inline elements, or once they outgrow it the heap array: a short list
  // costs its elements and two counts, no pointer beside them.
  union {
    alignas(T) unsigned char inline_[N * sizeof(T)];
    T* heap_;
  };
  std::uint32_t size_ = 0;
  std::uint32_t cap_ = N;
};

}  // namespace Orv
