// What every reactor is made of: the reactor base that switches activation,
// zombie state and activity through its parts; inner reactors that forward
// keyed notifications to their owner (at once, or later through the owner's
// activity); the watched-input holder; and the instantiating keyed collection
// of child reactors.
//
//   class R : public Glue::Reactor {
//     Glue::WatchedInput<OrvIn, Interface::EthPhyIntfConfigDir> in_{this};  // partIs(&in_)
//     Glue::InstantiatingMap<Orv::String8, Child> sm_;                       // partIs(&sm_)
//     ~R() override { orvRetire(); }
//   };
//
// Invariants: an inner reactor's owner pointer is either null or points at a
// live owner (owners clear it before releasing the inner reactor); an inactive
// or zombie inner reactor never calls its owner, and the calls an activity owes
// an inner reactor sit on its current activity only (see KeyedInner).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "Orv/Activity.h"
#include "Orv/Assert.h"
#include "Orv/Dir.h"
#include "Orv/Entity.h"
#include "Orv/Exception.h"
#include "Orv/HashMap.h"

namespace Glue {

// Something a reactor switches along with itself.
class ReactorPart {
 public:
  virtual void partActiveIs(bool on) = 0;
  virtual void partZombieIs(bool on) = 0;
  virtual void partActivityIs(const Orv::Ptr<Orv::ActivityConfig>& a) = 0;
  // Lets go of everything the part holds (the reactor is being destroyed).
  virtual void partRetire() = 0;

 protected:
  ~ReactorPart() = default;
};

// A counted reactor that is not itself a notifiee.
class Reactor : public Orv::PtrInterface {
 public:
  bool isActive() const noexcept { return active_; }
  bool orvMarkedForDeletion() const noexcept { return zombie_; }
  // Sets the reactor's flag, then switches each part (inner reactors, members).
  virtual void hasNotificationActiveIs(bool on);
  virtual void orvDoZombieReactors(bool on);
  const Orv::Ptr<Orv::ActivityConfig>& orvFwkActivity() const noexcept { return activity_; }
  // Stores the activity and hands a changed one to the parts.
  virtual void orvFwkActivityIs(const Orv::Ptr<Orv::ActivityConfig>& a);

 protected:
  explicit Reactor(Orv::Ptr<Orv::ActivityConfig> a = nullptr) : activity_(std::move(a)) {}
  ~Reactor() override = default;
  // The parts are fixed by the reactor type's own constructor.
  void partIs(ReactorPart* p) {
    ORV_ASSERT(nparts_ < parts_.size(), "Glue::Reactor::partIs: a reactor has at most four parts");
    parts_[nparts_++] = p;
  }
  // The first step of every reactor destructor: zombie, then retire each part.
  void orvRetire();

 private:
  std::array<ReactorPart*, 4> parts_{};
  std::uint8_t nparts_ = 0;
  bool active_ = false;
  bool zombie_ = false;
  Orv::Ptr<Orv::ActivityConfig> activity_;
};

// Keys waiting for delivery through an activity, one entry per call the
// activity owes the inner reactor. A queued key is not queued twice by push;
// pushBack moves it behind everything queued so far, and the place it gave up
// yields nothing when its turn comes.
//
// Layout: a ring of places (keys) and an open-addressing index from each
// queued key to its current place; a place the index does not point at was
// given up.
// Both keep a small capacity once drained, so a burst of a few keys (a link
// flap) allocates nothing, and let a large one go; they grow by doubling, the index at twice the
// ring's size, so a probe stays short. The index's slots are 16 bits wide while the ring has at
// most 2^15 places, 32 beyond. Invariant: the index points at exactly one place of each queued key,
// the last one it took.
template <class Key>
class PendingKeys {
  static_assert(std::is_nothrow_move_assignable_v<Key>, "growing moves keys and must not fail");

 public:
  // Queues k unless it is queued; true when it took a new place.
  [[gnu::always_inline]] bool push(const Key& k) {
    // The probe that finds k absent ends at the slot its new place takes,
    // unless making room rebuilds the index.
    std::size_t hole = kAbsent;
    if (count_ != 0 && probe(k, hole)) return false;
    Key copy(k);
    if (count_ == ring_.size()) {
      grow();
      hole = kAbsent;
    }
    place(std::move(copy), hole);
    return true;
  }
  // Queues k at the back, giving up the place it may hold.
  void pushBack(const Key& k) {
    // Everything that may throw (the copy, the growth) comes before the old
    // place is given up, so a failure leaves k where it was.
    Key copy(k);
    roomForOne();
    if (count_ != 0) {
      const std::size_t slot = find(k);
      if (slot != kAbsent) unindex(slot);
    }
    place(std::move(copy));
  }
  // Removes the places given up, keeping the others in order: for a queue
  // that owes no calls, whose given-up places nothing would ever consume.
  void dropGivenUp() noexcept {
    const std::size_t mask = ring_.size() - 1;
    std::size_t kept = 0;
    for (std::size_t n = 0; n < count_; ++n) {
      const std::size_t at = (head_ + n) & mask;
      const std::size_t slot = slotOf(at);
      if (slot == kAbsent) continue;
      // Places close up toward the front: a kept place lands on one already
      // read, and takes a position no later place holds.
      if (const std::size_t to = (head_ + kept) & mask; to != at) {
        ring_[to] = std::move(ring_[at]);
        index_.set(slot, static_cast<std::uint32_t>(to + 1));
      }
      ++kept;
    }
    count_ = kept;
    if (count_ == 0) drained();
  }
  // The front entry's key, or nothing when that place was given up.
  std::optional<Key> pop() {
    ORV_ASSERT(count_ != 0, "Glue::PendingKeys::pop: nothing is queued");
    const std::size_t at = head_;
    head_ = (head_ + 1) & (ring_.size() - 1);
    std::optional<Key> key;
    if (const std::size_t slot = slotOf(at); slot != kAbsent) {
      unindex(slot);
      key.emplace(std::move(ring_[at]));
    }
    if (--count_ == 0) drained();
    return key;
  }
  bool empty() const noexcept { return count_ == 0; }
  // Queue entries, each owed one call (given-up places included).
  std::size_t places() const noexcept { return count_; }

 private:
  static constexpr std::size_t kAbsent = ~std::size_t(0);
  // A drained queue keeps up to this many places; a larger one (what a
  // chassis's bring-up leaves: a ring and an index that would sit idle) is
  // let go, and the next burst that outgrows the kept places takes the size
  // it had in one step.
  static constexpr std::size_t kKeptPlaces = 32;

  // A drained queue starts again at the front, where the lines are warm.
  void drained() noexcept {
    head_ = 0;
    if (ring_.size() <= kKeptPlaces) return;
    peak_ = ring_.size();
    std::vector<Key>().swap(ring_);
    index_ = Index();
  }

  std::size_t home(const Key& k) const noexcept {
    std::uint32_t h = Orv::HashMapKey<Key>::bucketHash(k);
    h ^= h >> 16;
    h *= 0x45d9f3bu;
    h ^= h >> 16;
    return h & index_.mask();
  }
  // Whether k is queued: true with slot its index slot, false with slot the
  // empty slot where a new place of k goes.
  bool probe(const Key& k, std::size_t& slot) const {
    const std::size_t mask = index_.mask();
    for (std::size_t i = home(k);; i = (i + 1) & mask) {
      const std::uint32_t at = index_[i];
      slot = i;
      if (at == 0) return false;
      if (ring_[at - 1] == k) return true;
    }
  }
  // The index slot of queued key k, or kAbsent.
  std::size_t find(const Key& k) const {
    std::size_t slot;
    return probe(k, slot) ? slot : kAbsent;
  }
  // The index slot that points at place at, or kAbsent when it was given up.
  std::size_t slotOf(std::size_t at) const {
    const std::size_t mask = index_.mask();
    for (std::size_t i = home(ring_[at]);; i = (i + 1) & mask) {
      if (index_[i] == 0) return kAbsent;
      if (index_[i] == at + 1) return i;
    }
  }
  void indexPlace(std::size_t at) {
    const std::size_t mask = index_.mask();
    std::size_t i = home(ring_[at]);
    while (index_[i] != 0) i = (i + 1) & mask;
    index_.set(i, static_cast<std::uint32_t>(at + 1));
  }
  // Empties index slot i, shifting back the entries after it that may move
  // closer to their home, so that no probe meets a hole before its key.
  void unindex(std::size_t i) {
    const std::size_t mask = index_.mask();
    for (std::size_t j = (i + 1) & mask; index_[j] != 0; j = (j + 1) & mask) {
      const std::size_t h = home(ring_[index_[j] - 1]);
      if (((j - h) & mask) >= ((j - i) & mask)) {
        index_.set(i, index_[j]);
        i = j;
      }
    }
    index_.set(i, 0);
  }
  void roomForOne() {
    if (count_ == ring_.size()) grow();
  }
  // Takes the next place, indexed at hole when the caller's probe found one;
  // throws nothing (room was made, keys move without throwing).
  void place(Key&& k, std::size_t hole = kAbsent) noexcept {
    const std::size_t at = (head_ + count_) & (ring_.size() - 1);
    ring_[at] = std::move(k);
    ++count_;
    if (hole != kAbsent)
      index_.set(hole, static_cast<std::uint32_t>(at + 1));
    else
      indexPlace(at);
  }
  // Doubles the ring (its places in order from the front) and rebuilds the
  // index, which keeps pointing at the same places.
  void grow() {
    std::size_t size = ring_.empty() ? 8 : ring_.size() * 2;
    if (size > kKeptPlaces && size < peak_) size = peak_;
    if (size > (std::size_t(1) << 30))
      Orv::throwInternalException("Glue::PendingKeys: more than 2^30 places queued");
    // Both made before anything moves, so a failed allocation changes nothing.
    std::vector<Key> ring(size);
    Index index(size * 2, size > kNarrowPlaces);
    const std::size_t oldMask = ring_.size() - 1;
    for (std::size_t n = 0; n < count_; ++n) ring[n] = std::move(ring_[(head_ + n) & oldMask]);
    ring_.swap(ring);
    std::swap(index_, index);
    for (std::size_t i = 0; i < index.slots(); ++i)  // the old index
      if (const std::uint32_t at = index[i]; at != 0) indexPlace((at - 1 - head_) & oldMask);
    head_ = 0;
  }

  // Rings of up to this many places index them in 16 bits (a position + 1 fits).
  static constexpr std::size_t kNarrowPlaces = std::size_t(1) << 15;

  // Slots of ring position + 1 of each key's place, 0 for an empty one, each
  // 16 or 32 bits wide; their number is a power of two (or none yet).
  class Index {
   public:
    Index() = default;
    Index(std::size_t slots, bool wide)
        : bytes_(new std::byte[slots * (wide ? 4 : 2)]()),
          mask_(static_cast<std::uint32_t>(slots - 1)),
          wide_(wide) {}
    std::size_t mask() const noexcept { return mask_; }
    std::size_t slots() const noexcept { return bytes_ ? std::size_t(mask_) + 1 : 0; }
    std::uint32_t operator[](std::size_t i) const noexcept {
      return wide_ ? std::launder(reinterpret_cast<const std::uint32_t*>(bytes_.get()))[i]
                   : std::launder(reinterpret_cast<const std::uint16_t*>(bytes_.get()))[i];
    }
    void set(std::size_t i, std::uint32_t v) noexcept {
      if (wide_)
        std::launder(reinterpret_cast<std::uint32_t*>(bytes_.get()))[i] = v;
      else
        std::launder(reinterpret_cast<std::uint16_t*>(bytes_.get()))[i] =
            static_cast<std::uint16_t>(v);
    }

   private:
    std::unique_ptr<std::byte[]> bytes_;
    std::uint32_t mask_ = 0;  // slots - 1: at most 2^31 slots (2^30 places)
    bool wide_ = false;
  };

  std::vector<Key> ring_;  // size 0 or a power of two
  Index index_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::size_t peak_ = 0;  // the size of the last ring let go
};

// An inner reactor: a notifiee of one watched input with a raw back pointer to its owner.
template <class OwnerT, class Base>
class Inner : public Base {
 public:
  using Owner = OwnerT;
  explicit Inner(Owner* owner) : owner_(owner) {}
  Owner* owner() const noexcept { return owner_; }
  void ownerIs(Owner* o) noexcept { owner_ = o; }

 private:
  Owner* owner_;
};

// An inner reactor for one keyed collection of its notifier. Each changed key
// goes to dispatch(): at once when there is no activity, otherwise later, when
// the activity runs, one key per call. Every newly pending key takes one place
// in the activity's queue, so deliveries follow the order in which keys first
// changed, across all inner reactors of the activity; a key that changes again
// while pending keeps its place.
//
// Keys reach the owner only while the inner reactor is live: active, not a
// zombie and wanting deliveries (owned). Pending keys survive everything but
// the owner's loss:
// - handed another activity, the calls the old one owes are taken back and the
//   new one owes one per pending place (handed no activity, the keys are
//   delivered at once);
// - deactivated, the calls are taken back and the keys kept; reactivated, they
//   are owed again (or, without an activity, delivered at once), so a change
//   seen before the deactivation is not lost.
// Invariant: the calls owed for this inner reactor sit on scheduledOn_ alone,
// one per place of pending_; scheduledOn_ is the activity while live, else null.
template <class OwnerT, class Base, class Key>
class KeyedInner : public Inner<OwnerT, Base> {
 public:
  using Inner<OwnerT, Base>::Inner;
  // Queues key as if it had changed now, behind everything queued so far (a
  // place it already held is given up); false without an activity, when
  // nothing is queued.
  bool redeliver(const Key& key) {
    if (!this->orvFwkActivity() || !wantsDelivery()) return false;
    pending_.pushBack(key);
    if (scheduledOn_)
      scheduledOn_->schedule(this);
    else
      pending_.dropGivenUp();  // no call is owed that would consume the place given up
    return true;
  }

  void orvFwkActivityIs(const Orv::Ptr<Orv::ActivityConfig>& a) override {
    // The old activity lives until its calls are taken back.
    const Orv::Ptr<Orv::ActivityConfig> old(this->orvFwkActivity());
    Base::orvFwkActivityIs(a);
    settle();
  }
  void hasNotificationActiveIs(bool on) override {
    Base::hasNotificationActiveIs(on);
    settle();
  }
  void orvDoZombieReactors(bool on) override {
    Base::orvDoZombieReactors(on);
    settle();
  }

 protected:
  virtual void dispatch(OwnerT& owner, const Key& key) = 0;
  // Whether a key may still reach the owner: not a zombie and still owned.
  virtual bool wantsDelivery() const { return this->owner() && !this->orvMarkedForDeletion(); }

  void deliver(const Key& key) {
    if (!wantsDelivery()) return;
    if (this->orvFwkActivity() || !live()) {
      later(key);
      return;
    }
    dispatch(*this->owner(), key);
  }

  void handleNotification(Orv::ActivityConfig* a) override {
    // A call owed by an activity this inner reactor has left delivers nothing.
    if (!a || a != scheduledOn_) return;
    ORV_ASSERT(scheduledOn_ == this->orvFwkActivity(),
               "Glue::KeyedInner: calls owed by an activity that is not the current one");
    ORV_ASSERT(!pending_.empty(), "Glue::KeyedInner: an activity call without a pending place");
    if (pending_.empty()) return;
    std::optional<Key> key = pending_.pop();
    if (key && live()) dispatch(*this->owner(), *key);
  }

 private:
  bool live() const { return this->isActive() && !this->orvMarkedForDeletion() && wantsDelivery(); }
  // Queues key for later: when the activity runs, or once this is active
  // again. Out of line, so that an inner reactor delivering at once keeps a
  // small deliver().
  [[gnu::noinline]] void later(const Key& key) {
    if (pending_.push(key) && scheduledOn_) scheduledOn_->schedule(this);
  }
  // Puts the owed calls where the current state wants them (see the invariant).
  void settle() {
    Orv::ActivityConfig* const target = live() ? this->orvFwkActivity() : nullptr;
    if (target != scheduledOn_) {
      if (scheduledOn_ && pending_.places()) scheduledOn_->unschedule(this);
      scheduledOn_ = target;
      if (target)
        for (std::size_t n = pending_.places(); n > 0; --n) target->schedule(this);
    }
    // Without an activity, nothing waits: keys kept meanwhile go out now.
    while (!scheduledOn_ && !this->orvFwkActivity() && live() && !pending_.empty())
      if (std::optional<Key> key = pending_.pop()) dispatch(*this->owner(), *key);
  }

  PendingKeys<Key> pending_;
  Orv::ActivityConfig* scheduledOn_ = nullptr;  // counted as orvFwkActivity() while set
};

// An inner reactor on a directory's entries: each changed name goes to the
// owner's Handle (at once, or later through the activity). A change reported
// without a name runs nothing: entries are handled one name at a time.
//
//   class OrvIn : public Glue::DirEntryInner<R, &R::handleEntry> { using
//   DirEntryInner::DirEntryInner; };
template <class OwnerT, void (OwnerT::*Handle)(const Orv::Name&)>
class DirEntryInner : public KeyedInner<OwnerT, Orv::Dir::Notifiee, Orv::Name> {
 public:
  using KeyedInner<OwnerT, Orv::Dir::Notifiee, Orv::Name>::KeyedInner;
  void onEntityPtr(const Orv::Name& name) override { this->deliver(name); }
  void onEntityPtr() override {}

 private:
  void dispatch(OwnerT& owner, const Orv::Name& name) override { (owner.*Handle)(name); }
};

// A watched input held through inner reactor I on a directory of type D.
// Setting, re-targeting and removing follow one rule for every reactor.
template <class I, class D>
class WatchedInput final : public ReactorPart {
 public:
  using Owner = typename I::Owner;
  explicit WatchedInput(Owner* owner) : owner_(owner) {}
  WatchedInput(const WatchedInput&) = delete;
  WatchedInput& operator=(const WatchedInput&) = delete;

  // The watched directory, null when nothing is watched.
  D* get() const noexcept {
    return inner_ ? static_cast<D*>(const_cast<Orv::Entity*>(inner_->notifier())) : nullptr;
  }
  Orv::Ptr<D> ptr() const { return Orv::Ptr<D>(get()); }
  I* inner() const noexcept { return inner_.get(); }
  // The watched directory; raises the internal exception with missing() (built
  // only then) when nothing is watched.
  template <class Text>
  D& required(Text&& missing) const {
    if (!inner_) Orv::throwInternalException(missing());
    return *get();
  }

  // Creator: a new inner reactor on dir, registered and active (whatever the
  // owner's state; the owner's next activation call reaches it as well).
  Orv::Ptr<I> create(const Orv::Ptr<D>& dir) {
    Orv::Ptr<I> i = new I(owner_);
    i->orvFwkActivityIs(owner_->orvFwkActivity());
    i->Orv::Entity::NotifieeConst::notifierIs(dir);  // no re-targeting work on creation
    i->isRegisteredNotifieeIs(true);
    i->hasNotificationActiveIs(true);
    return i;
  }
  // Setter: keeps, re-targets or replaces the inner reactor; runs no handler of the owner.
  void is(const Orv::Ptr<D>& dir) {
    Orv::Ptr<I> old = inner_;
    if (old && get() == dir.get()) return;
    if (!dir) {
      inner_ = nullptr;
    } else if (old) {
      // Re-targeting keeps the inner reactor's state: an inactive one stays
      // out of the new notifier's list until it is activated again.
      old->notifierIs(dir);
      if (old->isActive()) old->isRegisteredNotifieeIs(true);
    } else {
      inner_ = create(dir);
    }
    if (inner_) inner_->orvDoZombieReactors(owner_->orvMarkedForDeletion());
    if (old && old != inner_) retire(old);
  }
  // Remover: lets the inner reactor go; returns the directory it watched.
  Orv::Ptr<D> del() {
    if (!inner_) return nullptr;
    Orv::Ptr<D> dir = ptr();
    Orv::Ptr<I> old = std::move(inner_);
    retire(old);
    old->hasNotificationActiveIs(false);
    return dir;
  }

  void partActiveIs(bool on) override {
    if (inner_) inner_->hasNotificationActiveIs(on);
  }
  void partZombieIs(bool on) override {
    if (inner_) inner_->orvDoZombieReactors(on);
  }
  void partActivityIs(const Orv::Ptr<Orv::ActivityConfig>& a) override {
    if (inner_) inner_->orvFwkActivityIs(a);
  }
  void partRetire() override {
    if (Orv::Ptr<I> old = std::move(inner_)) retire(old);
  }

 private:
  // A retired inner reactor may still sit in its activity's queue; letting go
  // of the activity breaks that cycle, so both go once the owner's side has.
  static void retire(const Orv::Ptr<I>& i) {
    i->orvDoZombieReactors(true);
    i->ownerIs(nullptr);
    i->orvFwkActivityIs(nullptr);
  }
  Owner* owner_;
  Orv::Ptr<I> inner_;
};

// One constructor argument of a keyed-collection member, as proposed and as held.
struct ArgCheck {
  const char* name;
  const Orv::PtrInterface* proposed;
  const Orv::PtrInterface* current;
};
// Raises the name-in-use exception for a member asked again with another argument.
[[noreturn]] void throwReinstantiation(const ArgCheck& c);

// Child reactors keyed by one of their constructor arguments. An absent key
// creates, inserts and activates the member; a present key keeps it when every
// other argument is identical and raises the name-in-use exception naming the
// first one that is not.
template <class Key, class Member>
class InstantiatingMap final : public ReactorPart {
 public:
  using Map = Orv::HashMap<Key, Orv::Ptr<Member>>;
  using iterator = typename Map::iterator;

  Orv::Ptr<Member> find(const Key& k) const {
    const Orv::Ptr<Member>* m = map_.find(k);
    return m ? *m : Orv::Ptr<Member>();
  }
  const Map& map() const noexcept { return map_; }
  std::size_t size() const noexcept { return map_.size(); }
  iterator begin() const { return map_.begin(); }

  // create() returns the new member; compare(member) hands over what the member
  // type takes over in place and returns either the arguments to compare, in
  // order, or the first that differs (an ArgCheck with a null name when none
  // does; see glue/ArgsMatch.h).
  template <class Create, class Compare>
  Orv::Ptr<Member> is(const Key& k, Create&& create, Compare&& compare) {
    if (const Orv::Ptr<Member>* found = map_.find(k)) {
      Orv::Ptr<Member> m = *found;
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(compare(*m))>, ArgCheck>) {
        if (const ArgCheck c = compare(*m); c.name) throwReinstantiation(c);
      } else {
        for (const ArgCheck& c : compare(*m))
          if (c.proposed != c.current) throwReinstantiation(c);
      }
      return m;
    }
    Orv::Ptr<Member> m = create();
    if (!m) Orv::throwRangeException("null ValidPtr");
    map_.insert(k, m);
    m->hasNotificationActiveIs(true);
    return m;
  }
  // Removes the member; it dies with its last reference. Absent keys do nothing.
  Orv::Ptr<Member> del(const Key& k) {
    std::optional<Orv::Ptr<Member>> m = map_.take(k);
    return m ? std::move(*m) : nullptr;
  }
  Orv::Ptr<Member> del(const iterator& it) { return it ? del(it.key()) : nullptr; }
  // A member dying meanwhile may remove others; clear() re-reads every chain.
  void delAll() { map_.clear(); }

  void partActiveIs(bool on) override {
    for (auto it = map_.begin(); it; ++it)
      if (Orv::Ptr<Member> m = it.value()) m->hasNotificationActiveIs(on);
  }
  void partZombieIs(bool) override {}
  void partActivityIs(const Orv::Ptr<Orv::ActivityConfig>&) override {}
  void partRetire() override { delAll(); }

 private:
  Map map_;
};

// Instantiating single child entity: detach the old child, create the new one,
// parent it under attribute id, store it. A null result raises "null ValidPtr".
template <class T, class Create>
Orv::Ptr<T> instantiateChild(Orv::Ptr<T>& slot, Orv::Entity* parent, Orv::AttributeId id,
                             Create&& create) {
  if (slot) slot->parentIs(nullptr);
  Orv::Ptr<T> fresh = create();
  if (fresh) {
    fresh->parentAttrIdIs(id);
    fresh->parentIs(parent);
  }
  slot = fresh;
  if (!slot) Orv::throwRangeException("null ValidPtr");
  return slot;
}

// Removes a single child entity and detaches it; returns it (null when empty).
template <class T>
Orv::Ptr<T> removeChild(Orv::Ptr<T>& slot) {
  Orv::Ptr<T> old = std::move(slot);
  if (old) old->parentIs(nullptr);
  return old;
}

// Instantiating reactor attribute: update() brings the held reactor's updatable
// argument up to date in place; same() says whether every other argument equals
// what it was built with. Then the held reactor is kept; otherwise create()
// builds a new one, which replaces it (the old one is only released) and is
// activated.
template <class R, class Update, class Same, class Create>
Orv::Ptr<R> instantiateReactor(Orv::Ptr<R>& slot, Update&& update, Same&& same, Create&& create) {
  if (slot) {
    update(*slot);
    if (same(*slot)) return slot;
  }
  slot = create();
  if (!slot) Orv::throwRangeException("null ValidPtr");
  slot->hasNotificationActiveIs(true);
  return slot;
}

// Removing a reactor attribute deactivates the removed reactor and returns it.
template <class R>
Orv::Ptr<R> removeReactor(Orv::Ptr<R>& slot) {
  Orv::Ptr<R> old = std::move(slot);
  if (old) old->hasNotificationActiveIs(false);
  return old;
}

}  // namespace Glue
