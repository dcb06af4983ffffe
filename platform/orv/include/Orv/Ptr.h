// Intrusive reference counting for every runtime object.
//
//   Orv::Ptr<Dir> d = new Dir("x");   // count 1
//   Orv::Ptr<Dir> e = d;              // count 2; equality is identity
//   Orv::Ptr<Entity> f = d;           // f == d (compared as Entity*)
//   d = nullptr;                      // the object dies when the last Ptr goes
//
// Counts are atomic when the library is built with ORV_THREAD_SAFE_PTR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#if ORV_THREAD_SAFE_PTR
#include <atomic>
#endif

namespace Orv {

class PtrInterface {
 public:
  PtrInterface() noexcept = default;
  PtrInterface(const PtrInterface&) noexcept {}
  PtrInterface& operator=(const PtrInterface&) noexcept { return *this; }

  void orvRef() const noexcept {
#if ORV_THREAD_SAFE_PTR
    refs_.fetch_add(1, std::memory_order_relaxed);
#else
    ++refs_;
#endif
  }
  // While zeroReferencesIs runs the dying bit is set, so the count cannot
  // reach zero again and a release made from inside it deletes nothing.
  void orvUnref() const {
#if ORV_THREAD_SAFE_PTR
    if ((refs_.fetch_sub(1, std::memory_order_acq_rel) & ~kHasRefId) == 1) orvZero();
#else
    if ((--refs_ & ~kHasRefId) == 0) orvZero();
#endif
  }
  std::uint32_t references() const noexcept { return refs_ & ~(kDying | kHasRefId); }

  // Text used in exception messages and traces: the address, or more for entities.
  virtual std::string orvStrep() const;

 protected:
  // An object that was handed a reference id (Orv/GenericRef.h) leaves the id table.
  virtual ~PtrInterface() {
    if (refs_ & kHasRefId) orvRefIdDel();
  }
  // Runs when the last reference goes, just before the object is deleted.
  virtual void zeroReferencesIs(bool) {}

 private:
  friend std::uint64_t orvRefId(const PtrInterface* p);
  void orvZero() const;
  void orvRefIdDel() const noexcept;

  // The count (below 2^30), in its top bit the dying flag and below it whether
  // the object holds a reference id: one word after the vtable pointer, so
  // that a derived class's first 4-byte member fills the rest of the second word.
  static constexpr std::uint32_t kDying = 0x80000000u;
  static constexpr std::uint32_t kHasRefId = 0x40000000u;
#if ORV_THREAD_SAFE_PTR
  mutable std::atomic<std::uint32_t> refs_{0};
#else
  mutable std::uint32_t refs_ = 0;
#endif
};

template <class T>
class Ptr {
 public:
  using element_type = T;

  Ptr() noexcept = default;
  Ptr(std::nullptr_t) noexcept {}
  Ptr(T* p) noexcept : p_(p) { retain(); }
  Ptr(const Ptr& o) noexcept : p_(o.p_) { retain(); }
  Ptr(Ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ptr(const Ptr<U>& o) noexcept : p_(o.get()) {
    retain();
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ptr(Ptr<U>&& o) noexcept : p_(o.release()) {}
  ~Ptr() { drop(); }

  Ptr& operator=(const Ptr& o) {
    Ptr(o).swap(*this);
    return *this;
  }
  Ptr& operator=(Ptr&& o) noexcept {
    Ptr(std::move(o)).swap(*this);
    return *this;
  }
  Ptr& operator=(std::nullptr_t) {
    drop();
    return *this;
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  void swap(Ptr& o) noexcept { std::swap(p_, o.p_); }
  // Gives up ownership without dropping the reference.
  T* release() noexcept { return std::exchange(p_, nullptr); }

 private:
  void retain() const noexcept {
    if (p_) p_->orvRef();
  }
  void drop() {
    if (T* p = std::exchange(p_, nullptr)) p->orvUnref();
  }
  T* p_ = nullptr;
};

template <class T>
using PtrConst = Ptr<const T>;

// Identity of the object: the pointers are converted to their common type, so
// a Ptr<Base> and a Ptr<Derived> to one object are equal even where the base
// sits at an offset (multiple inheritance). Unrelated types do not compare.
template <class T, class U>
requires requires(T* t, U* u) { t == u; }
bool operator==(const Ptr<T>& a, const Ptr<U>& b) noexcept { return a.get() == b.get(); }
template <class T>
bool operator==(const Ptr<T>& a, std::nullptr_t) noexcept {
  return !a;
}

// Checked downcast; a null or foreign object yields an empty pointer.
template <class T, class U>
Ptr<T> ptrCast(const Ptr<U>& p) {
  return Ptr<T>(dynamic_cast<T*>(p.get()));
}

}  // namespace Orv

template <class T>
struct std::hash<Orv::Ptr<T>> {
  std::size_t operator()(const Orv::Ptr<T>& p) const noexcept {
    return std::hash<const void*>()(p.get());
  }
};
