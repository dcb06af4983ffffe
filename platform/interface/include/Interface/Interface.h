// The switch's interface data model: per-slice and system-wide directories of
// Ethernet interface configs, statuses, status-local entries and counters.
//
//   Ptr<EthPhyIntfConfigDir> slice = new EthPhyIntfConfigDir("Linecard3");
//   slice->intfConfigRequestIs({"Ethernet3/1", "Korvo"}, true);  // notifies onIntfConfigRequest
//   Ptr<EthPhyIntfConfig> c = slice->intfConfigIs("Ethernet3/1");  // creates or returns
//
// Every setter and remover that changes a collection announces the changed key
// to the directory's notifiees (`on<Collection>(key)`); setting the value an
// entry already has, or removing an absent key, changes nothing and announces
// nothing. Pointer directories store an object under its own interface id.
// Owning directories parent the entries they create and detach them on removal.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "Orv/Dir.h"
#include "Orv/Exception.h"
#include "Orv/InlineVector.h"
#include "Pomix/IntfId.h"
#include "Sablo/ShmemMan.h"

// The three hooks of a collection in a notifiee class.
#define INTERFACE_COLLECTION_HOOKS(Coll, Key) \
  virtual void on##Coll(const Key&) {}        \
  virtual void on##Coll() {}                  \
  virtual void on##Coll##orvImmediate() {}

namespace Interface {

using Pomix::IntfId;

struct IntfConfigRequest {
  IntfConfigRequest() = default;
  IntfConfigRequest(IntfId id, Orv::String8 who)
      : intfId(std::move(id)), requestor(std::move(who)) {}
  IntfId intfId;
  Orv::String8 requestor;

  std::uint32_t hash() const noexcept { return hashOf(intfId, requestor.hash()); }
  // The hash of a request for id by a requestor whose name hashes to requestorHash.
  static std::uint32_t hashOf(const IntfId& id, std::uint32_t requestorHash) noexcept {
    return id.hash() * 0x9e3779b1u ^ requestorHash;
  }
  friend bool operator==(const IntfConfigRequest&, const IntfConfigRequest&) = default;
  friend bool operator<(const IntfConfigRequest& a, const IntfConfigRequest& b) noexcept {
    if (!(a.intfId == b.intfId)) return a.intfId < b.intfId;
    return a.requestor < b.requestor;
  }
  // "(Ethernet3/1, Korvo)"
  friend std::ostream& operator<<(std::ostream& os, const IntfConfigRequest& r) {
    return os << '(' << r.intfId << ", " << r.requestor << ')';
  }
};

// A requestor's name with its hash, taken once: what a caller that asks about
// many interfaces' requests by one requestor looks them up with, building no
// request and hashing no name per lookup.
//
//   const Interface::IntfConfigRequestor cli("Cli");
//   slice->intfConfigRequest(id, cli);
class IntfConfigRequestor {
 public:
  explicit IntfConfigRequestor(Orv::String8 name) : name_(std::move(name)), hash_(name_.hash()) {}
  const Orv::String8& name() const noexcept { return name_; }
  std::uint32_t hash() const noexcept { return hash_; }

 private:
  Orv::String8 name_;
  std::uint32_t hash_;  // name_.hash(), kept with it
};

namespace detail {
// A request named by its parts, the stand-in for its key in a lookup.
struct RequestRef {
  const IntfId& intfId;
  const IntfConfigRequestor& requestor;
  std::uint32_t hash() const noexcept {
    return IntfConfigRequest::hashOf(intfId, requestor.hash());
  }
  friend bool operator==(const IntfConfigRequest& r, const RequestRef& q) noexcept {
    return r.intfId == q.intfId && r.requestor == q.requestor.name();
  }
};
}  // namespace detail

// An entry keyed by its interface id; its entity name is the id's text,
// written when first asked for (entries are made far more often than named).
class IntfEntry : public Orv::Entity {
 public:
  explicit IntfEntry(const IntfId& id) : intfId_(id) {}
  const IntfId& intfId() const noexcept { return intfId_; }

 protected:
  Orv::Name orvDerivedName() const override { return intfId_.stringValue(); }

 private:
  IntfId intfId_;
};

class IntfConfig : public IntfEntry {
 public:
  using IntfEntry::IntfEntry;
};

// Configuration of one Ethernet-phy interface. A new one is detached and holds defaults.
class EthPhyIntfConfig : public IntfConfig {
 public:
  explicit EthPhyIntfConfig(const IntfId& id) : IntfConfig(id) { adminEnabledIs(true); }
  // A detached copy of src's id, value attributes and requestors, made in one
  // step: what orvCopyFrom gives a new config, without comparing each value.
  struct CopyOf {
    const EthPhyIntfConfig& src;
  };
  explicit EthPhyIntfConfig(CopyOf c);
  const char* orvTypeName() const override { return "Interface::EthPhyIntfConfig"; }

  // Requestors holding this config (name to bool); few, so kept flat, and
  // the first inside the config.
  using Requestors = Orv::InlineVector<std::pair<Orv::String8, bool>, 1>;
  static constexpr Orv::AttributeId requestorAttrId = 6;  // after the value attributes
  bool requestor(const Orv::String8& name) const noexcept;
  void requestorIs(const Orv::String8& name, bool v);
  void requestorDel(const Orv::String8& name) noexcept;
  bool requestorsEmpty() const noexcept { return requestors_.empty(); }
  std::size_t requestorCount() const noexcept { return requestors_.size(); }
  const Requestors& requestors() const noexcept { return requestors_; }

  const Orv::Ptr<Orv::PtrInterface>& sharedRef() const noexcept { return sharedRef_; }
  void sharedRefIs(const Orv::Ptr<Orv::PtrInterface>& r) { sharedRef_ = r; }

  bool adminEnabled() const noexcept { return spareBit(kAdminEnabledBit); }
  void adminEnabledIs(bool v) noexcept { spareBitIs(kAdminEnabledBit, v); }
  const Orv::String8& description() const noexcept { return description_; }
  void descriptionIs(const Orv::String8& v) { description_ = v; }
  std::uint32_t speed() const noexcept { return speed_; }  // Mbit/s, 0 = auto
  void speedIs(std::uint32_t v) noexcept { speed_ = v; }
  std::uint32_t mtu() const noexcept { return mtu_; }
  void mtuIs(std::uint32_t v) noexcept { mtu_ = v; }
  const Orv::String8& loopbackMode() const noexcept { return loopbackMode_; }
  void loopbackModeIs(const Orv::String8& v) { loopbackMode_ = v; }

  std::span<const Orv::ValueAttr> orvValueAttrs() const override;
  // Value attributes and requestors; sharedRef is a database link and stays.
  bool orvCopyFrom(const Orv::Entity& src) override;

  static const Orv::ValueAttr* valueAttrNamed(std::string_view name) noexcept;

 private:
  friend struct EthPhyIntfConfigAttrs;
  // adminEnabled lives in the entity's spare bits: as a member it padded a
  // word of its own, which put the config and its map node (one block) 8
  // bytes over a size class of the allocator.
  static constexpr unsigned kAdminEnabledBit = 0;

  std::uint32_t speed_ = 0;
  std::uint32_t mtu_ = 1500;
  Requestors requestors_;
  Orv::Ptr<Orv::PtrInterface> sharedRef_;
  Orv::String8 description_;
  Orv::String8 loopbackMode_ = "none";
};
static_assert(sizeof(EthPhyIntfConfig) == sizeof(IntfEntry) + 2 * sizeof(std::uint32_t) +
                                              sizeof(EthPhyIntfConfig::Requestors) +
                                              sizeof(Orv::Ptr<Orv::PtrInterface>) +
                                              2 * sizeof(Orv::String8),
              "a config holds no padded word");

class IntfStatus : public IntfEntry {
 public:
  using IntfEntry::IntfEntry;
};

class EthPhyIntfStatus : public IntfStatus {
 public:
  static constexpr Orv::AttributeId linkUpAttrId = 1;
  static constexpr Orv::AttributeId speedAttrId = 2;
  explicit EthPhyIntfStatus(const IntfId& id) : IntfStatus(id) {}
  const char* orvTypeName() const override { return "Interface::EthPhyIntfStatus"; }
  // linkUp and speed; the config and the shared reference are links, not values.
  std::span<const Orv::ValueAttr> orvValueAttrs() const override;

  const Orv::Ptr<EthPhyIntfConfig>& ethPhyIntfConfig() const noexcept { return config_; }
  void ethPhyIntfConfigIs(const Orv::Ptr<EthPhyIntfConfig>& c) { config_ = c; }
  const Orv::Ptr<Orv::PtrInterface>& sharedRef() const noexcept { return sharedRef_; }
  void sharedRefIs(const Orv::Ptr<Orv::PtrInterface>& r) { sharedRef_ = r; }
  bool linkUp() const noexcept { return spareBit(kLinkUpBit); }
  void linkUpIs(bool v) noexcept { spareBitIs(kLinkUpBit, v); }
  // The rate the link runs at, in Mbit/s: 0 (not known) or an Ethernet rate
  // (ethSpeedKnown). speedIs refuses any other value with a range exception.
  std::uint32_t speed() const noexcept;
  void speedIs(std::uint32_t mbits);
  static bool ethSpeedKnown(std::uint32_t mbits) noexcept;

 private:
  // In the entity's spare bits, for the same reason as a config's adminEnabled:
  // linkUp in bit 0, the speed's index among the known rates in bits 1 to 4.
  static constexpr unsigned kLinkUpBit = 0;
  static constexpr unsigned kSpeedBit = 1;
  static constexpr unsigned kSpeedBits = 4;

  Orv::Ptr<EthPhyIntfConfig> config_;
  Orv::Ptr<Orv::PtrInterface> sharedRef_;
};
static_assert(sizeof(EthPhyIntfStatus) == sizeof(IntfEntry) + 2 * sizeof(Orv::Ptr<Orv::Entity>),
              "a status holds no padded word");

class IntfStatusLocal : public IntfEntry {
 public:
  using IntfEntry::IntfEntry;
};
class EthPhyIntfStatusLocal : public IntfStatusLocal {
 public:
  using IntfStatusLocal::IntfStatusLocal;
  const char* orvTypeName() const override { return "Interface::EthPhyIntfStatusLocal"; }
};

class IntfCounter : public Orv::Entity {
 public:
  static constexpr Orv::AttributeId valueAttrId = 1;
  using Entity::Entity;
  const char* orvTypeName() const override { return "Interface::IntfCounter"; }
  std::uint64_t value() const noexcept { return value_; }
  void valueIs(std::uint64_t v) noexcept { value_ = v; }
  std::span<const Orv::ValueAttr> orvValueAttrs() const override;

 private:
  std::uint64_t value_ = 0;
};

namespace detail {

// A keyed collection of counted entries that announces each change. Owner is
// the directory; Hook calls the notifiee's keyed callback.
template <class K, class V>
class Collection {
 public:
  using Map = Orv::HashMap<K, Orv::Ptr<V>>;
  Orv::Ptr<V> get(const K& k) const {
    const Orv::Ptr<V>* v = map_.find(k);
    return v ? *v : Orv::Ptr<V>();
  }
  const Map& map() const noexcept { return map_; }
  Map& map() noexcept { return map_; }
  // Stores v (possibly null) under k; returns whether the entry changed.
  bool set(const K& k, const Orv::Ptr<V>& v) { return map_.store(k, v); }
  // The entry under k, or a new T(args...) parented to owner under attr,
  // made in one block with its map node: one allocation serves both, and
  // the entry's last reference frees it (after the node, which holds one).
  // The bool says whether it was made.
  template <class T, class... A>
  std::pair<Orv::Ptr<V>, bool> getOrMakeHere(const K& k, Orv::Entity* owner, Orv::AttributeId attr,
                                             A&&... args) {
    static_assert(std::is_base_of_v<V, T> && std::is_base_of_v<Orv::Entity, T>);
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    const auto block = [&]() -> std::pair<void*, Orv::Ptr<V>> {
      constexpr std::size_t at = (sizeof(T) + Map::nodeAlign - 1) / Map::nodeAlign * Map::nodeAlign;
      void* mem = ::operator new(at + Map::nodeSize);
      T* e;
      try {
        e = ::new (mem) T(std::forward<A>(args)...);
      } catch (...) {
        ::operator delete(mem);
        throw;
      }
      Orv::Ptr<V> p(e);  // the entity begins the block: from here its deletion frees it
      e->parentIs(owner);
      e->parentAttrIdIs(attr);
      return {static_cast<char*>(mem) + at, std::move(p)};
    };
    auto [slot, inserted] = map_.insertPlaced(k, block);
    if (inserted || *slot) return {*slot, inserted};
    // A null entry: the new one takes its place.
    map_.erase(k);
    slot = map_.insertPlaced(k, block).first;
    return {*slot, true};
  }
  // The entry under k, made by make() when there is none (or a null one);
  // the bool says whether it was made, so that the owner announces it. One
  // walk of the map when present; a made entry is stored by a second.
  template <class Make>
  std::pair<Orv::Ptr<V>, bool> getOrMake(const K& k, Make&& make) {
    if (const Orv::Ptr<V>* slot = map_.find(k); slot && *slot) return {*slot, false};
    Orv::Ptr<V> made = make();
    map_.set(k, made);
    return {std::move(made), true};
  }
  // Removes k; returns the removed entry (null when absent) and whether it was present.
  std::pair<Orv::Ptr<V>, bool> del(const K& k) {
    std::optional<Orv::Ptr<V>> old = map_.take(k);
    if (!old) return {Orv::Ptr<V>(), false};
    return {std::move(*old), true};
  }
  // Empties the collection as its owner dies; entries held elsewhere outlive
  // it and forget it as their parent. One pass, so a large directory dies fast.
  void orphan(const Orv::Entity* owner) noexcept {
    map_.clear([owner](const Orv::Ptr<V>& v) {
      if (v && v->references() > 1 && v->parent() == owner) v->parentIs(nullptr);
    });
  }

 private:
  Map map_;
};

}  // namespace detail

// A directory of entries of V keyed by their interface id: the one shape of
// the config, status and status-local directories. Hooks is the notifiee base
// of the collection (its callbacks, attribute id and keyed delivery); each
// directory base below gives the operations its collection's names.
//
// Invariant: an entry is stored under its own interface id.
template <class V, class Hooks>
class IntfEntryDir : public Orv::Dir {
 public:
  using Map = typename detail::Collection<IntfId, V>::Map;

  class NotifieeConst : public Hooks {};
  class Notifiee : public NotifieeConst {};

  using Orv::Dir::Dir;

 protected:
  Orv::Ptr<V> entry(const IntfId& id) const { return entries_.get(id); }
  const Map& entries() const noexcept { return entries_.map(); }
  // Stores e under its own id, replacing an older entry.
  void entryIs(const Orv::Ptr<V>& e) {
    if (!e) Orv::throwRangeException("null ValidPtr");
    if (entries_.set(e->intfId(), e)) announce(e->intfId());
  }
  // The existing entry of the interface, or a new one parented here.
  Orv::Ptr<V> entryMade(const IntfId& id) {
    auto [e, made] = entries_.template getOrMakeHere<V>(id, this, Hooks::attrId, id);
    if (made) announce(id);
    return e;
  }
  void entryDel(const IntfId& id) {
    auto [old, had] = entries_.del(id);
    if (!had) return;
    if (old && old->parent() == this) old->parentIs(nullptr);
    announce(id);
  }
  bool hasEntry(const IntfId& id) const noexcept { return entries_.map().contains(id); }
  // Copies src's entries in, in src's order: each one this directory lacks is
  // made as make(src entry), parented here and announced; each one it holds
  // gets update(entry, src entry), which returns whether it changed. src's
  // null entries are left out. Returns whether anything changed.
  template <class Make, class Update>
  bool entriesCopiedFrom(const Map& src, Make&& make, Update&& update) {
    bool changed = false;
    for (auto it = src.begin(); it; ++it) {
      if (!it.value()) continue;
      auto [e, fresh] = entries_.getOrMake(it.key(), [&] { return adopted(make(*it.value())); });
      if (fresh) {
        announce(it.key());
        changed = true;
      } else {
        changed |= update(*e, *it.value());
      }
    }
    return changed;
  }
  // The same into an empty directory that nobody watches, which the caller
  // has made sure of: src's layout is taken whole (Orv::HashMap::insertAbsent),
  // with nothing to compare and nobody to tell.
  template <class Make>
  bool entriesTakenFrom(const Map& src, Make&& make) {
    ORV_ASSERT(entries_.map().empty() && this->orvNotifiees().count() == 0,
               "entries are taken whole only into an empty, unwatched directory");
    return entries_.map().insertAbsent(src, [&](const Orv::Ptr<V>& s) {
      return s ? std::optional(adopted(make(*s))) : std::nullopt;
    }) != 0;
  }
  // A new entry, parented here.
  Orv::Ptr<V> adopted(Orv::Ptr<V> e) {
    e->parentIs(this);
    e->parentAttrIdIs(Hooks::attrId);
    return e;
  }
  void announce(const IntfId& id) {
    orvNotifiees().template announce<NotifieeConst>(
        Hooks::attrId, [&](NotifieeConst& n) { Hooks::deliver(n, id); });
  }
  ~IntfEntryDir() override { entries_.orphan(this); }

 private:
  detail::Collection<IntfId, V> entries_;
};

// Declares the keyed-entry directory base `Base` of collection `coll` (plural
// `colls`, attribute id `id`), with its notifiee hooks on##Coll.
#define INTERFACE_ENTRY_DIR(Base, Coll, coll, colls, id)                            \
  namespace detail {                                                                \
  struct Coll##Hooks : Orv::Dir::NotifieeConst {                                    \
    static constexpr Orv::AttributeId attrId = id;                                  \
    INTERFACE_COLLECTION_HOOKS(Coll, IntfId)                                        \
    static void deliver(Coll##Hooks& n, const IntfId& k) { n.on##Coll(k); }         \
  };                                                                                \
  }                                                                                 \
  template <class V>                                                                \
  class Base : public IntfEntryDir<V, detail::Coll##Hooks> {                        \
    using Entries = IntfEntryDir<V, detail::Coll##Hooks>;                           \
                                                                                    \
   public:                                                                          \
    static constexpr Orv::AttributeId coll##AttrId = detail::Coll##Hooks::attrId;   \
    using Entries::Entries;                                                         \
    Orv::Ptr<V> coll(const IntfId& k) const { return this->entry(k); }              \
    const typename Entries::Map& colls() const noexcept { return this->entries(); } \
    std::size_t coll##Count() const noexcept { return this->entries().size(); }     \
    void coll##Is(const Orv::Ptr<V>& e) { this->entryIs(e); }                       \
    void coll##Del(const IntfId& k) { this->entryDel(k); }                          \
  }

INTERFACE_ENTRY_DIR(IntfConfigDirBase, IntfConfig, intfConfig, intfConfigs, 10);
INTERFACE_ENTRY_DIR(IntfStatusDirBase, IntfStatus, intfStatus, intfStatuses, 11);
INTERFACE_ENTRY_DIR(IntfStatusLocalDirBase, IntfStatusLocal, intfStatusLocal, intfStatusLocals, 12);

// Declares a concrete directory type over one of the bases above.
#define INTERFACE_DIR(Type, Base)                                            \
  class Type : public Base {                                                 \
   public:                                                                   \
    explicit Type(Orv::Name name = #Type) : Base(std::move(name)) {}         \
    const char* orvTypeName() const override { return "Interface::" #Type; } \
  }

// --- Per-slice directories -------------------------------------------------

// A slice's interface configs and the requests for them.
class EthPhyIntfConfigDir : public IntfConfigDirBase<EthPhyIntfConfig> {
 public:
  using RequestMap = Orv::HashMap<IntfConfigRequest, bool>;
  static constexpr Orv::AttributeId intfConfigRequestAttrId = 13;

  class NotifieeConst : public IntfConfigDirBase<EthPhyIntfConfig>::NotifieeConst {
   public:
    INTERFACE_COLLECTION_HOOKS(IntfConfigRequest, IntfConfigRequest)
  };
  class Notifiee : public NotifieeConst {};

  explicit EthPhyIntfConfigDir(Orv::Name name = "EthPhyIntfConfigDir")
      : IntfConfigDirBase(std::move(name)) {}
  const char* orvTypeName() const override { return "Interface::EthPhyIntfConfigDir"; }

  using IntfConfigDirBase::intfConfigIs;
  // The existing config of the interface, or a new one (parented here).
  Orv::Ptr<EthPhyIntfConfig> intfConfigIs(const IntfId& id);

  // Value of a request; false when absent.
  bool intfConfigRequest(const IntfConfigRequest& r) const noexcept {
    return valueOf(requests_.find(r));
  }
  bool hasIntfConfigRequest(const IntfConfigRequest& r) const noexcept {
    return requests_.contains(r);
  }
  // The same, asked by interface id and requestor, with no request built.
  bool intfConfigRequest(const IntfId& id, const IntfConfigRequestor& who) const noexcept {
    return valueOf(requests_.findAs(detail::RequestRef{id, who}));
  }
  bool hasIntfConfigRequest(const IntfId& id, const IntfConfigRequestor& who) const noexcept {
    return requests_.findAs(detail::RequestRef{id, who}) != nullptr;
  }
  const RequestMap& intfConfigRequests() const noexcept { return requests_; }
  // Both return whether the collection changed (and was announced).
  bool intfConfigRequestIs(const IntfConfigRequest& r, bool v);
  bool intfConfigRequestDel(const IntfConfigRequest& r);

  // Configs, each deep-copied, and requests become exactly src's.
  bool orvCopyFrom(const Orv::Entity& src) override;

 private:
  static bool valueOf(const bool* v) noexcept { return v && *v; }
  RequestMap requests_;
};

// A slice's interface statuses.
class EthPhyIntfStatusDir : public IntfStatusDirBase<EthPhyIntfStatus> {
 public:
  explicit EthPhyIntfStatusDir(Orv::Name name = "EthPhyIntfStatusDir")
      : IntfStatusDirBase(std::move(name)) {}
  const char* orvTypeName() const override { return "Interface::EthPhyIntfStatusDir"; }
  using IntfStatusDirBase::intfStatusIs;
  // The existing status of the interface, or a new one (parented here).
  Orv::Ptr<EthPhyIntfStatus> intfStatusIs(const IntfId& id);
};

// Status-local entries, created here and shared with the system-wide local directories.
class EthPhyIntfStatusLocalDir : public IntfStatusLocalDirBase<EthPhyIntfStatusLocal> {
 public:
  explicit EthPhyIntfStatusLocalDir(Orv::Name name = "EthPhyIntfStatusLocalDir")
      : IntfStatusLocalDirBase(std::move(name)) {}
  const char* orvTypeName() const override { return "Interface::EthPhyIntfStatusLocalDir"; }
  using IntfStatusLocalDirBase::intfStatusLocalIs;
  Orv::Ptr<EthPhyIntfStatusLocal> intfStatusLocalIs(const IntfId& id);
};

// One interface's counters, by counter name.
class EthIntfCounterDir : public Orv::Dir {
 public:
  using Map = detail::Collection<Orv::String8, IntfCounter>::Map;
  static constexpr Orv::AttributeId intfCounterAttrId = 14;

  class NotifieeConst : public Orv::Dir::NotifieeConst {
   public:
    INTERFACE_COLLECTION_HOOKS(IntfCounter, Orv::String8)
  };
  class Notifiee : public NotifieeConst {};

  explicit EthIntfCounterDir(Orv::Name name = "EthIntfCounterDir") : Dir(std::move(name)) {}
  const char* orvTypeName() const override { return "Interface::EthIntfCounterDir"; }
  Orv::Ptr<IntfCounter> intfCounter(const Orv::String8& n) const { return counters_.get(n); }
  const Map& intfCounters() const noexcept { return counters_.map(); }
  Orv::Ptr<IntfCounter> intfCounterIs(const Orv::String8& n);
  // Stores c (possibly null) under n, replacing what was there.
  void intfCounterIs(const Orv::String8& n, const Orv::Ptr<IntfCounter>& c);
  void intfCounterDel(const Orv::String8& n);

 protected:
  ~EthIntfCounterDir() override { counters_.orphan(this); }

 private:
  detail::Collection<Orv::String8, IntfCounter> counters_;
};

// Hooks of the directories that hold counter directories by interface id.
class IntfCounterDirNotifiee : public Orv::Dir::NotifieeConst {
 public:
  INTERFACE_COLLECTION_HOOKS(IntfCounterDir, IntfId)
};

// A slice's counter directories and its shared-memory manager.
class AllEthIntfCounterDir : public Orv::Dir {
 public:
  using Map = detail::Collection<IntfId, EthIntfCounterDir>::Map;
  static constexpr Orv::AttributeId intfCounterDirAttrId = 15;
  static constexpr Orv::AttributeId shmemManAttrId = 16;

  class NotifieeConst : public IntfCounterDirNotifiee {
   public:
    virtual void onShmemMan() {}
  };
  class Notifiee : public NotifieeConst {};

  // Starts with a shared-memory manager named "shmem".
  explicit AllEthIntfCounterDir(Orv::Name name = "AllEthIntfCounterDir");
  const char* orvTypeName() const override { return "Interface::AllEthIntfCounterDir"; }

  Orv::Ptr<EthIntfCounterDir> intfCounterDir(const IntfId& id) const { return dirs_.get(id); }
  const Map& intfCounterDirs() const noexcept { return dirs_.map(); }
  // The existing counter directory of the interface, or a new one.
  Orv::Ptr<EthIntfCounterDir> intfCounterDirIs(const IntfId& id);
  // Stores d under id, replacing what was there.
  void intfCounterDirIs(const IntfId& id, const Orv::Ptr<EthIntfCounterDir>& d);
  void intfCounterDirDel(const IntfId& id);

  const Orv::Ptr<Sablo::ShmemMan>& shmemMan() const noexcept { return shmemMan_; }
  void shmemManIs(const Orv::Ptr<Sablo::ShmemMan>& m);

 protected:
  ~AllEthIntfCounterDir() override;

 private:
  void announce(const IntfId& id);
  detail::Collection<IntfId, EthIntfCounterDir> dirs_;
  Orv::Ptr<Sablo::ShmemMan> shmemMan_;
};

// --- System-wide directories -----------------------------------------------

INTERFACE_DIR(AllEthPhyIntfConfigDir, IntfConfigDirBase<EthPhyIntfConfig>);
INTERFACE_DIR(EthIntfConfigDir, IntfConfigDirBase<IntfConfig>);
INTERFACE_DIR(AllIntfConfigDir, IntfConfigDirBase<IntfConfig>);
INTERFACE_DIR(AllEthPhyIntfStatusDir, IntfStatusDirBase<EthPhyIntfStatus>);
INTERFACE_DIR(EthIntfStatusDir, IntfStatusDirBase<IntfStatus>);
INTERFACE_DIR(AllIntfStatusDir, IntfStatusDirBase<IntfStatus>);
INTERFACE_DIR(EthIntfStatusLocalDir, IntfStatusLocalDirBase<IntfStatusLocal>);
INTERFACE_DIR(AllIntfStatusLocalDir, IntfStatusLocalDirBase<IntfStatusLocal>);

// Pointers to the counter directories of every interface of every slice.
class AllEthIntfCounterPtrDir : public Orv::Dir {
 public:
  using Map = detail::Collection<IntfId, EthIntfCounterDir>::Map;
  static constexpr Orv::AttributeId intfCounterDirAttrId = 15;
  using NotifieeConst = IntfCounterDirNotifiee;
  class Notifiee : public NotifieeConst {};

  explicit AllEthIntfCounterPtrDir(Orv::Name name = "AllEthIntfCounterPtrDir")
      : Dir(std::move(name)) {}
  const char* orvTypeName() const override { return "Interface::AllEthIntfCounterPtrDir"; }
  Orv::Ptr<EthIntfCounterDir> intfCounterDir(const IntfId& id) const { return dirs_.get(id); }
  const Map& intfCounterDirs() const noexcept { return dirs_.map(); }
  void intfCounterDirIs(const IntfId& id, const Orv::Ptr<EthIntfCounterDir>& d);
  void intfCounterDirDel(const IntfId& id);
  void intfCounterDirDel(const Map::iterator& it) { intfCounterDirDel(IntfId(it.key())); }

 private:
  detail::Collection<IntfId, EthIntfCounterDir> dirs_;
};

}  // namespace Interface
