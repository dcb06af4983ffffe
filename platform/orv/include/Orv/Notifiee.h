// Notifiees and the intrusive notifier list they register in.
//
//   Ptr<MyNotifiee> n = new MyNotifiee;       // derives from some X::NotifieeConst
//   n->notifierIs(dir); n->isRegisteredNotifieeIs(true);
//   dir->orvNotifiees().announce<X::NotifieeConst>(id, [&](auto& n) { n.onFoo(key); });
//
// The list holds raw, uncounted links, so registering allocates nothing and a
// notifiee must leave the list before it dies (its destructor does). An
// announcement walks the list itself, in link order, and calls the members
// that were linked when it began: one that leaves the list meanwhile (dropped,
// unregistered or destroyed) is not called any more, one that joins is not
// called by this announcement. The notifiee being called stays alive until its
// call returns, even if it drops the last reference to itself, and an
// exception it throws goes to its onNotificationException(id) while the walk
// goes on with the next.
#pragma once

#include <cstdint>
#include <utility>

#include "Orv/Ptr.h"
#include "Orv/String.h"

namespace Orv {

using AttributeId = std::uint32_t;

class ActivityConfig;
class NotifierList;

class NotifieeBase : public PtrInterface {
 public:
  NotifieeBase() = default;
  NotifieeBase(const NotifieeBase&) = delete;
  NotifieeBase& operator=(const NotifieeBase&) = delete;

  bool isActive() const noexcept { return active_; }
  bool isRegistered() const noexcept { return registered_; }
  bool orvMarkedForDeletion() const noexcept { return zombie_; }

  // Deactivating remembers whether the notifiee was registered and unregisters
  // it; activating registers it again if it was.
  virtual void hasNotificationActiveIs(bool on);
  // Links into or out of the notifier's list; without a notifier only the flag changes.
  virtual void isRegisteredNotifieeIs(bool on);
  // Zombie state: a marked notifiee with a notifier deactivates itself.
  virtual void orvDoZombieReactors(bool on);
  // A callback of this notifiee threw; the default records and traces it.
  virtual void onNotificationException(AttributeId id);
  // Deferred delivery through an activity (see ActivityConfig::schedule).
  virtual void handleNotification(ActivityConfig* activity);

  ActivityConfig* orvFwkActivity() const noexcept { return activity_.get(); }
  virtual void orvFwkActivityIs(const Ptr<ActivityConfig>& a);

 protected:
  ~NotifieeBase() override;
  // The list this notifiee registers in, or null without a notifier.
  virtual NotifierList* orvNotifierList() const { return nullptr; }
  void orvMarkedForDeletionIs(bool on) noexcept { zombie_ = on; }
  // Leaves the list it is linked into, if any (for destructors that release the notifier).
  void orvUnlink() noexcept;
  // A notifiee whose last reference goes while an announcement calls it is
  // kept alive by that announcement until the call returns.
  void zeroReferencesIs(bool) final;

 private:
  friend class NotifierList;
  friend class ActivityConfig;
  NotifieeBase* listPrev_ = nullptr;
  NotifieeBase* listNext_ = nullptr;
  NotifierList* listedIn_ = nullptr;
  Ptr<ActivityConfig> activity_;
  // NotifierList::announce's type test, remembered for the last two notifiee
  // types asked about (a directory announces through its own notifiee type
  // and its base's): each slot is a type's key, its low bit set if this is one.
  std::uintptr_t castKey_[2] = {0, 0};
  bool castNext_ = false;  // the slot the next new type replaces
  bool active_ = false;
  bool registered_ = false;
  bool rememberedRegistration_ = false;
  bool zombie_ = false;
};

// Notifiee exceptions caught by the runtime so far (tests and the host read it).
std::uint64_t notificationExceptionCount() noexcept;
const std::string& lastNotificationException() noexcept;

class NotifierList {
 public:
  NotifierList() = default;
  NotifierList(const NotifierList&) = delete;
  NotifierList& operator=(const NotifierList&) = delete;
  ~NotifierList();

  std::uint32_t version() const noexcept { return version_; }
  std::uint32_t count() const noexcept { return count_; }
  bool contains(const NotifieeBase* n) const noexcept { return n->listedIn_ == this; }

  void link(NotifieeBase* n);
  void unlink(NotifieeBase* n) noexcept;
  // Tells the type test that n is an N, so that the first announcement
  // through N to it needs no dynamic_cast (a notifiee built as an N says so).
  template <class N>
  static void knownAs(N& n) noexcept {
    NotifieeBase& b = n;
    b.castKey_[0] = reinterpret_cast<std::uintptr_t>(&castKeyOf<N>) | 1;
    b.castNext_ = true;
  }

  // Calls fn(N&) on each registered notifiee that is an N (others are skipped).
  //
  // The walk holds nothing: unlink() moves its position past a member that
  // leaves, and the one being called is held only if it leaves or loses its
  // last reference during its call (see Walk). A list of one member is not
  // walked: its call holds a counted reference (callSole).
  template <class N, class F>
  void announce(AttributeId id, F&& fn) const {
    // Most lists a write announces to are empty; out of line, the walk's
    // frame and saved registers are paid only when there is someone to call.
    if (!first_) return;
    if (soleMember())
      callSole<N>(id, fn);
    else
      walk<N>(id, fn);
  }

 private:
  // One member and no announcement in progress: the most common list a
  // write announces to that has anyone in it.
  bool soleMember() const noexcept {
    if (first_ & 1) return false;
    const auto* h = reinterpret_cast<const NotifieeBase*>(first_);
    return h->listPrev_ == h;
  }
  // The walk of a sole member, without one: there is nobody after it to skip
  // or stop at, and the counted reference held for the call keeps it alive
  // however it leaves (which the walk does with no count, at more cost).
  template <class N, class F>
  [[gnu::noinline]] void callSole(AttributeId id, F& fn) const {
    NotifieeBase* const n = reinterpret_cast<NotifieeBase*>(first_);
    N* const typed = as<N>(n);
    if (!typed) return;
    const Ptr<NotifieeBase> hold(n);
    try {
      fn(*typed);
    } catch (...) {
      deliverException(*n, id);
    }
  }
  template <class N, class F>
  [[gnu::noinline]] void walk(AttributeId id, F& fn) const {
    Walk w(*this);
    // The position lives in registers and is read back from w only when
    // unlink() or holdCalled() changed it during a call.
    NotifieeBase* last = w.last;
    for (NotifieeBase* n = w.next; n;) {
      NotifieeBase* next = n == last ? nullptr : n->listNext_;
      if (N* typed = as<N>(n)) {
        w.cur = n;
        w.next = next;
        try {
          fn(*typed);
        } catch (...) {
          deliverException(*n, id);
        }
        if (w.changed) {
          w.settle();
          next = w.next;
          last = w.last;
        }
      }
      n = next;
    }
  }

  // One announcement in progress on this list, on the announcer's stack.
  // Announcements nest (a callback may announce again), so the list keeps
  // them as a stack, innermost first. While a member is called, next and last
  // are the walk's position; unlink() keeps them linked members or null, next
  // no later than last in link order, next null when the walk is done. held
  // means the walk owns one counted reference to cur, which it drops once
  // cur's call returned; changed says that next, last or held moved.
  struct Walk {
    explicit Walk(const NotifierList& l) noexcept
        : list(&l),
          outer(l.walks()),
          head(l.head()),
          next(head),
          last(head ? head->listPrev_ : nullptr) {
      l.first_ = reinterpret_cast<std::uintptr_t>(this) | 1;
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    // Hands the head back to the outer walk or the list (a list that died
    // during the walk has cleared list).
    ~Walk() {
      if (!list) return;
      if (outer) {
        outer->head = head;
        list->first_ = reinterpret_cast<std::uintptr_t>(outer) | 1;
      } else {
        list->first_ = reinterpret_cast<std::uintptr_t>(head);
      }
    }
    // After a call that changed the walk: drops the reference to cur if held
    // (which may destroy it and unlink others) until nothing changes any more.
    void settle();

    const NotifierList* list;
    Walk* outer;
    NotifieeBase* head;           // the list's first member while this is the innermost walk
    NotifieeBase* next;           // the next member to visit
    NotifieeBase* last;           // the tail when the walk began, or the last of those still linked
    NotifieeBase* cur = nullptr;  // the member being called
    bool held = false;
    bool changed = false;
  };

  friend class NotifieeBase;  // its zero-references hook holds a notifiee being called
  // Every walk calling n takes a counted reference to it (n is leaving the
  // list or has just lost its last reference).
  void holdCalled(NotifieeBase* n) const noexcept;

  friend class ActivityConfig;  // its deliveries report exceptions the same way
  static void deliverException(NotifieeBase& n, AttributeId id) noexcept;

  // One address per notifiee type, naming it in NotifieeBase::castKey_
  // (an int, so that the low bit of the address is free for the answer).
  template <class N>
  static constexpr int castKeyOf = 0;

  // n as an N, or null. A notifiee is asked about one or two types, so the
  // answer of the dynamic_cast is kept on n, as the type's key with its low
  // bit set for yes, and the usual test is one compare; the static_cast is
  // then a downcast to what n is known to be. (A key that differed across
  // shared objects would only cost a fresh dynamic_cast.)
  template <class N>
  static N* as(NotifieeBase* n) noexcept {
    const auto key = reinterpret_cast<std::uintptr_t>(&castKeyOf<N>);
    if (n->castKey_[0] == (key | 1)) [[likely]]
      return static_cast<N*>(n);
    for (const std::uintptr_t answer : n->castKey_)
      if ((answer & ~std::uintptr_t{1}) == key) return answer & 1 ? static_cast<N*>(n) : nullptr;
    const bool isA = dynamic_cast<N*>(n) != nullptr;
    n->castKey_[n->castNext_] = key | isA;
    n->castNext_ = !n->castNext_;
    return isA ? static_cast<N*>(n) : nullptr;
  }

  // The innermost walk, or null.
  Walk* walks() const noexcept {
    return first_ & 1 ? reinterpret_cast<Walk*>(first_ & ~std::uintptr_t{1}) : nullptr;
  }
  NotifieeBase* head() const noexcept {
    const Walk* w = walks();
    return w ? w->head : reinterpret_cast<NotifieeBase*>(first_);
  }
  void headIs(NotifieeBase* h) noexcept {
    if (Walk* w = walks())
      w->head = h;
    else
      first_ = reinterpret_cast<std::uintptr_t>(h);
  }

  // A list in link order. The head's listPrev_ is the tail (so appending
  // needs no tail pointer); every other member's is its predecessor. first_
  // is the head or, while announcements run, the innermost walk with its low
  // bit set, which then keeps the head (so the list costs no word for walks).
  mutable std::uintptr_t first_ = 0;
  std::uint32_t version_ = 0;
  std::uint32_t count_ = 0;
};

// An activity: the host's run loop on which reactors bound to it get their
// notifications later, one handleNotification call per schedule, in order.
//
//   Ptr<Orv::ActivityConfig> a = new Orv::ActivityConfig("agent");
//   ... changes schedule notifiees on a ...
//   a->run();   // drains: delivers until nothing is pending
class ActivityConfig : public PtrInterface {
 public:
  explicit ActivityConfig(String8 name = "activity") : name_(std::move(name)) {}
  const String8& name() const noexcept { return name_; }

  // Queues one handleNotification call for n, after everything queued before.
  // Inline: an inner reactor calls it once per changed key.
  void schedule(NotifieeBase* n) {
    if (tailAt_ == kBlockCalls) nextBlock();
    tail_->calls[tailAt_++] = Ptr<NotifieeBase>(n);
    ++count_;
  }
  // Drops every call queued for n and returns how many there were (a notifiee
  // handed to another activity, or no longer wanting deliveries, takes its
  // owed calls away). The caller holds a reference to n of its own.
  std::size_t unschedule(const NotifieeBase* n);
  // Delivers to the oldest queued notifiee; false when nothing was pending.
  bool runOnce();
  // Delivers until the queue is empty or max deliveries ran; returns the count.
  std::size_t run(std::size_t max = static_cast<std::size_t>(-1));
  std::size_t pending() const noexcept { return count_; }

 private:
  // The queue is a chain of blocks of calls, oldest first, each block
  // freed once drained (one is kept as a spare). A block is small enough for
  // the allocator's fast bins, which never merge a freed block: freeing a
  // larger one next to the heap's free top made the allocator first sweep
  // every small free block into larger ones (at the end of a whole chassis's
  // teardown, a megabyte of them) and could hand the top back to the system.
  static constexpr std::size_t kBlockCalls = 14;  // a block is 120 bytes
  struct Block {
    Ptr<NotifieeBase> calls[kBlockCalls];
    Block* next = nullptr;
  };

  ~ActivityConfig() override;
  // Appends a block behind tail_, the spare one if there is one.
  [[gnu::noinline]] void nextBlock();
  // Lets the drained head block go (kept as the spare if there is none).
  void headDone() noexcept;

  String8 name_;
  // Calls from (head_, headAt_) up to (tail_, tailAt_); a block is full up to
  // kBlockCalls. Empty: both positions are equal (no block before the first call).
  Block* head_ = nullptr;
  std::size_t headAt_ = 0;
  Block* tail_ = nullptr;
  std::size_t tailAt_ = kBlockCalls;
  std::size_t count_ = 0;
  Block* spare_ = nullptr;
};

}  // namespace Orv
