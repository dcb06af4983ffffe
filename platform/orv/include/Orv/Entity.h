// Entities: named, parented runtime objects that notifiees can watch.
//
//   Ptr<Entity> e = new SomeEntity("x");
//   e->parentIs(dir.get()); e->parentAttrIdIs(258);
//   e->fullName();   // "/root/dir/x"
//
// The parent is a raw back pointer kept by whoever holds the child; holders
// detach (parentIs(nullptr)) children they release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "Orv/Exception.h"
#include "Orv/Notifiee.h"
#include "Orv/String.h"

namespace Orv {

class Entity;

// A named value attribute of an entity type: one row of the type's attribute
// table, which drives generic copies, text dumps and setting by name.
struct ValueAttr {
  const char* name;
  AttributeId id;
  // Copies src's value onto dst (same type); returns whether dst changed.
  bool (*copy)(Entity& dst, const Entity& src);
  std::string (*text)(const Entity& e);
  // Parses and sets the value; false when the text is not a value of the type.
  bool (*textIs)(Entity& e, std::string_view text);
  // Whether the text is a value of the type (nothing is set).
  bool (*textValid)(std::string_view text);
};

// Text forms of the value types that attribute tables use.
template <class T>
struct ValueText;
template <>
struct ValueText<bool> {
  static std::string text(bool v) { return v ? "true" : "false"; }
  static bool parse(std::string_view s, bool& out) {
    if (s == "true" || s == "1") return out = true, true;
    if (s == "false" || s == "0") return out = false, true;
    return false;
  }
};
template <>
struct ValueText<std::uint32_t> {
  static std::string text(std::uint32_t v) { return std::to_string(v); }
  static bool parse(std::string_view s, std::uint32_t& out) {
    if (s.empty() || s.size() > 10) return false;
    std::uint64_t v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 0xffffffffu) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
  }
};
template <>
struct ValueText<std::uint64_t> {
  static std::string text(std::uint64_t v) { return std::to_string(v); }
  static bool parse(std::string_view s, std::uint64_t& out) {
    if (s.empty() || s.size() > 20) return false;
    std::uint64_t v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      const auto d = static_cast<unsigned>(c - '0');
      if (v > (~std::uint64_t{0} - d) / 10) return false;
      v = v * 10 + d;
    }
    out = v;
    return true;
  }
};
template <>
struct ValueText<String8> {
  static std::string text(const String8& v) { return v.stringValue(); }
  static bool parse(std::string_view s, String8& out) { return out = String8(s), true; }
};

namespace detail {
// How a table row reads and writes its value: a data member, or a getter
// and setter pair (a value kept in spare bits).
template <class E, auto M>
struct MemberField {
  using type = std::remove_cvref_t<decltype(std::declval<E&>().*M)>;
  static const type& get(const E& e) noexcept { return e.*M; }
  static void set(E& e, const type& v) { e.*M = v; }
};
template <class E, auto Get, auto Set>
struct AccessorField {
  using type = std::remove_cvref_t<decltype((std::declval<const E&>().*Get)())>;
  static decltype(auto) get(const E& e) noexcept { return (e.*Get)(); }
  static void set(E& e, const type& v) { (e.*Set)(v); }
};

template <class E, class F>
constexpr ValueAttr valueAttrOf(const char* name, AttributeId id) {
  using T = typename F::type;
  return ValueAttr{
      name,
      id,
      [](Entity& d, const Entity& s) {
        E& de = static_cast<E&>(d);
        decltype(auto) sv = F::get(static_cast<const E&>(s));
        if (F::get(de) == sv) return false;
        F::set(de, sv);
        return true;
      },
      [](const Entity& e) { return ValueText<T>::text(F::get(static_cast<const E&>(e))); },
      [](Entity& e, std::string_view t) {
        T v{};
        if (!ValueText<T>::parse(t, v)) return false;
        F::set(static_cast<E&>(e), v);
        return true;
      },
      [](std::string_view t) {
        T v{};
        return ValueText<T>::parse(t, v);
      }};
}
}  // namespace detail

// One table row for the data member M of entity type E.
template <class E, auto M>
constexpr ValueAttr valueAttr(const char* name, AttributeId id) {
  return detail::valueAttrOf<E, detail::MemberField<E, M>>(name, id);
}
// One table row for a value of E read by Get and written by Set.
template <class E, auto Get, auto Set>
constexpr ValueAttr valueAttr(const char* name, AttributeId id) {
  return detail::valueAttrOf<E, detail::AccessorField<E, Get, Set>>(name, id);
}

class Entity : public PtrInterface {
 public:
  explicit Entity(Name name) : name_(name.empty() ? nullptr : new Name(std::move(name))) {}
  // An entity may begin a block that also holds what stores it (a map node
  // placed after it, Orv::HashMap::insertPlaced): deleting the entity frees
  // the whole block, so its deallocation takes no size. The pair replaces
  // both sides, so that every pointer this operator delete is given comes
  // from this operator new or from a block the global one made; an entity
  // built into such a block is placed with ::new.
  static void* operator new(std::size_t n) { return ::operator new(n); }
  static void operator delete(void* p) noexcept { ::operator delete(p); }

  // The name; an entity whose name derives from its key is named on first use
  // (like all of an entity, from its activity's thread: the fill is not locked).
  const Name& name() const { return name_ ? *name_ : derivedName(); }
  String8 fullName() const;
  Entity* parent() const noexcept { return parent_; }
  void parentIs(Entity* p) noexcept { parent_ = p; }
  AttributeId parentAttrId() const noexcept { return parentAttrId_; }
  // Throws Orv::RangeException for an id beyond 16 bits (ids are small
  // numbers from each type's catalogue).
  void parentAttrIdIs(AttributeId id) {
    if (id > 0xffffu) throwRangeException("Orv::Entity: parent attribute id beyond 16 bits");
    parentAttrId_ = static_cast<std::uint16_t>(id);
  }

  // Name of an attribute by id; "unknown" for ids the type does not know.
  virtual String8 attributeString(AttributeId id) const;
  // The registered type name ("Interface::EthPhyIntfConfigDir").
  virtual const char* orvTypeName() const { return "Orv::Entity"; }
  // The value attributes that a generic copy takes over, in declaration order.
  virtual std::span<const ValueAttr> orvValueAttrs() const { return {}; }
  // Deep copy of src's contents (attributes and owned collections) onto this
  // entity of the same type; returns whether anything changed. The default
  // copies the value attributes.
  virtual bool orvCopyFrom(const Entity& src);

  std::string orvStrep() const override;
  NotifierList& orvNotifiees() const noexcept { return notifiees_; }

  // Watches an entity; every notifying entity type extends this with its callbacks.
  class NotifieeConst : public NotifieeBase {
   public:
    NotifieeConst() = default;
    const Entity* notifier() const noexcept { return notifier_.get(); }
    // Re-points the notifiee; a registered one moves to the new notifier's list.
    virtual void notifierIs(const Ptr<const Entity>& n);
    // The notifier's name, or empty without one.
    Name name() const { return notifier_ ? notifier_->name() : Name(); }
    virtual void onZeroReferences() {}

   protected:
    ~NotifieeConst() override;
    NotifierList* orvNotifierList() const override {
      return notifier_ ? &notifier_->orvNotifiees() : nullptr;
    }

   private:
    Ptr<const Entity> notifier_;
  };
  class Notifiee : public NotifieeConst {};

  // The entity's adapter for one attribute-log output (Orv/NboAttrLog.h).
  class OrvNboAttrLogSa;

 protected:
  // For entities named after their key (an interface entry is named by its
  // id's text): nothing is built until the name is asked for.
  Entity() = default;
  ~Entity() override = default;
  virtual Name orvDerivedName() const { return Name(); }
  // Tells the notifiees that the last reference went.
  void zeroReferencesIs(bool) override;

  // Sixteen bits in the entity's second word for a derived type's flags: a
  // bool kept here costs no padded word of its own. Each type names the bits
  // it takes; a type and its bases take different ones.
  bool spareBit(unsigned i) const noexcept { return (spareBits_ >> i) & 1u; }
  void spareBitIs(unsigned i, bool v) noexcept {
    spareBits_ = static_cast<std::uint16_t>((spareBits_ & ~(1u << i)) | (unsigned{v} << i));
  }

 private:
  // First: with the spare bits they fill the word the reference count starts.
  std::uint16_t parentAttrId_ = 0;
  std::uint16_t spareBits_ = 0;
  // Names the entity from orvDerivedName(); the empty name while that is empty.
  const Name& derivedName() const;

  // Out of line and null until there is a name: most entities are interface
  // entries named after their key, and a name asked for is the rare case.
  mutable std::unique_ptr<Name> name_;
  Entity* parent_ = nullptr;
  mutable NotifierList notifiees_;
};

}  // namespace Orv
