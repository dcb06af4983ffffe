// The reflective adapter of a model type, written once over its catalogue
// rows: X::GenericIf_ exposes X's own attributes by id to generic clients,
// decodes argument lists into typed calls and refuses what an attribute does
// not support; framework, inherited and unknown ids go to the runtime's base
// (Orv::GenericIfEntity for entities, Orv::GenericIfPtrInterface otherwise).
// Also the type-record hooks that make these adapters, and the notification
// adapter of a notifying entity type.
//
// What an attribute supports follows from its row:
//
//   | Row                                               | Operations                  |
//   |---------------------------------------------------|-----------------------------|
//   | plain value or reference                          | 0                           |
//   | plain, first flag word with 0x2 (a setter given)  | 0, 128                      |
//   | plain with value type Orv::Builtin<void*>         | 0 invokes, no parameters    |
//   | function                                          | 0 invokes                   |
//   | instantiating, without 0x2                        | 0                           |
//   | instantiating, with 0x2                           | 0, 128, 129                 |
//   | keyed collection                                  | 0, 1, 2, 3, 128, 129        |
//
// Checks run in this order and before anything is called: a write (op >= 128)
// on a read-only adapter; an id that is not the type's own goes to the base;
// an index given to a non-collection (or to a collection's 128); then the
// operation by kind, with argument decoding (a List_ is required; a missing
// element or a null value element names the parameter; extra elements name
// the attribute); any other operation is refused as not supported.
//
// Everything comes from the type's catalogue (glue/Catalogue.h): each row
// carries the members its attribute has (an instantiating row its accessor
// and remover, a keyed collection its map and keyed remover, a writable plain
// row its setter), and the catalogue may name its list constructor's factory
// and the runtime types it is accepted as:
//
//   template <>
//   struct Glue::Catalogue<Agent> {
//     ...
//     static constexpr auto factory = &agentFactory;          // list constructor, if any
//     static constexpr auto attrs = std::tuple{
//         instantiating(&Agent::allEthReactorIs, 259, "allEthReactor", ...)
//             .held(&Agent::allEthReactor, &Agent::allEthReactorDel)};
//   };
//   class Agent { ... using GenericIf_ = Glue::GenericIfOfModel<Agent>; };
//
// Invariants: results are wrapped with this adapter's read-only flag, and
// always read-only for a reference to a constant object and for collection
// keys during iteration; a row reached through the adapter carries the
// members its access needs (a missing one does not compile).
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "Orv/Entity.h"
#include "Orv/GenericIf.h"
#include "Orv/GenericRef.h"
#include "glue/Catalogue.h"

namespace Glue {

namespace generic {

// How each row is reached through the adapter.
enum class Access : std::uint8_t {
  runtime,      // framework or streaming attribute: the base's
  readOnly,     // 0 reads
  readWrite,    // 0 reads, 128 calls the setter
  call,         // 0 invokes
  instantiate,  // 0 reads, 128 instantiates, 129 removes
  collection,   // 0, 1, 2, 3, 128, 129
};

constexpr Access accessOf(const AttrRow& r) {
  // orvHasAttrLogInterface is the streaming runtime's own attribute.
  if (r.id == 0 || std::string_view(r.name) == "orvHasAttrLogInterface") return Access::runtime;
  const bool writable = (r.flags.first & Orv::AttrFlag::settable) != 0;
  switch (r.kind) {
    case AttrKind::function:
      return Access::call;
    case AttrKind::keyedCollection:
      return Access::collection;
    case AttrKind::instantiating:
      return writable ? Access::instantiate : Access::readOnly;
    case AttrKind::none:
      break;
  }
  if (std::string_view(r.valueType) == "Orv::Builtin<void*>") return Access::call;
  return writable ? Access::readWrite : Access::readOnly;
}

template <class X>
constexpr auto& rowAt = Catalogue<X>::attrs;

// Members of a function type (member or free).
template <class F>
struct Fn;
template <class F>
struct Fn<const F> : Fn<F> {};
template <class R, class... A>
struct Fn<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<std::remove_cvref_t<A>...>;
};
template <class R, class C, class... A>
struct Fn<R (C::*)(A...)> : Fn<R (*)(A...)> {};
template <class R, class C, class... A>
struct Fn<R (C::*)(A...) const> : Fn<R (*)(A...)> {};
template <class R, class C, class... A>
struct Fn<R (C::*)(A...) noexcept> : Fn<R (*)(A...)> {};
template <class R, class C, class... A>
struct Fn<R (C::*)(A...) const noexcept> : Fn<R (*)(A...)> {};

template <class T>
struct IsPtr : std::false_type {};
template <class T>
struct IsPtr<Orv::Ptr<T>> : std::true_type {
  using Object = T;
};

// The record a parameter names, looked up once per parameter type name.
Orv::OrvType* paramRecord(const char* typeName);

// One parameter of C++ type A: how it is decoded from list element i and passed on.
template <class A>
struct Arg {
  using Held = A;
  static A decode(const Orv::GenericIf::List_& l, std::size_t i, const AttrParam& p, const void*) {
    return l.valueArg<A>(i, p.name);
  }
  static const A& pass(const A& a) { return a; }
};
template <class T>
struct Arg<Orv::Ptr<T>> {
  using Held = Orv::Ptr<T>;
  static Held decode(const Orv::GenericIf::List_& l, std::size_t i, const AttrParam& p,
                     const void*) {
    return l.objectArg<T>(i, p.name, paramRecord(p.type));
  }
  static const Held& pass(const Held& h) { return h; }
};
// A raw pointer is a back pointer the callee keeps without a reference (a
// member's owner): only the object called, which clears it when it lets the
// member go, or nothing may be named; anything else could dangle.
template <class T>
struct Arg<T*> {
  using Held = Orv::Ptr<T>;
  static Held decode(const Orv::GenericIf::List_& l, std::size_t i, const AttrParam& p,
                     const void* self) {
    Held h = l.objectArg<T>(i, p.name, paramRecord(p.type));
    if (h && static_cast<const void*>(h.get()) != self)
      Orv::throwRangeException(Orv::String8(p.name) +
                               ": a back pointer names the object called or nothing");
    return h;
  }
  static T* pass(const Held& h) { return h.get(); }
};

// Decodes the whole list against ps for a callee with arguments Args, refuses
// extra elements naming `name`, then calls f with the decoded values. self is
// the object called (null for a list constructor).
template <class Args, class F>
decltype(auto) decodeAndCall(const Orv::GenericIf::List_& l, const AttrParams& ps, const char* name,
                             const void* self, F&& f) {
  return [&]<std::size_t... I>(std::index_sequence<I...>)->decltype(auto) {
    // Braced initialisation decodes in parameter order.
    std::tuple<typename Arg<std::tuple_element_t<I, Args>>::Held...> held{
        Arg<std::tuple_element_t<I, Args>>::decode(l, I, ps[I], self)...};
    l.noMoreArgs(sizeof...(I), name);
    return f(Arg<std::tuple_element_t<I, Args>>::pass(std::get<I>(held))...);
  }
  (std::make_index_sequence<std::tuple_size_v<Args>>{});
}

// A result as an adapter: objects through their own record (read-only when
// declared constant), values through their built-in record.
template <class R>
Orv::Ptr<Orv::GenericIf> wrap(const R& r, bool readOnly) {
  using V = std::remove_cvref_t<R>;
  if constexpr (IsPtr<V>::value) {
    using T = typename IsPtr<V>::Object;
    return Orv::genericIfOf(r.get(), readOnly || std::is_const_v<T>);
  } else if constexpr (std::is_pointer_v<V>) {
    return Orv::genericIfOf(r, readOnly || std::is_const_v<std::remove_pointer_t<V>>);
  } else {
    return Orv::genericIfOfValue(r, readOnly);
  }
}

// Calls f and wraps what it returns (null for nothing).
template <class F>
Orv::Ptr<Orv::GenericIf> wrapCall(F&& f, bool readOnly) {
  if constexpr (std::is_void_v<decltype(f())>) {
    f();
    return nullptr;
  } else {
    return wrap(f(), readOnly);
  }
}

template <class X>
using BaseOf = std::conditional_t<std::is_base_of_v<Orv::Entity, X>, Orv::GenericIfEntity,
                                  Orv::GenericIfPtrInterface>;

template <class X>
struct AcceptsOf {
  using type =
      std::conditional_t<std::is_base_of_v<Orv::Entity, X>,
                         TypeList<Orv::Entity, Orv::PtrInterface>, TypeList<Orv::PtrInterface>>;
};
template <class X>
requires requires { typename Catalogue<X>::Accepts; }
struct AcceptsOf<X> {
  using type = typename Catalogue<X>::Accepts;
};

template <class X>
concept HasListConstructor = requires {
  Catalogue<X>::factory;
};

template <class X>
consteval std::size_t rowCount() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Catalogue<X>::attrs)>>;
}

template <class X>
consteval std::size_t rowNamed(std::string_view name) {
  const auto& rs = catalogueRows<X>;
  for (std::size_t i = 0; i < rs.size(); ++i)
    if (rs[i].name == name) return i;
  return static_cast<std::size_t>(-1);
}

template <class X>
consteval bool hasCollection() {
  for (const AttrRow& r : catalogueRows<X>)
    if (accessOf(r) == Access::collection) return true;
  return false;
}

}  // namespace generic

// The adapter on one object of model type X (see the top of this file).
template <class X>
class GenericIfOfModel : public generic::BaseOf<X> {
  using Base = generic::BaseOf<X>;
  using GenericIf = Orv::GenericIf;
  using Access = generic::Access;

 public:
  GenericIfOfModel(X* obj, bool readOnly) : Base(readOnly), obj_(obj) {}
  ~GenericIfOfModel() override { adapterIs(nullptr); }

  // A new, active adapter of X's own adapter class on o (null for a foreign object).
  static Orv::Ptr<GenericIf> make(Orv::PtrInterface* o, bool readOnly) {
    Orv::Ptr<GenericIf> g(new typename X::GenericIf_(dynamic_cast<X*>(o), readOnly));
    g->hasNotificationActiveIs(true);
    return g;
  }

  X* obj() const noexcept { return obj_.get(); }
  // Replaces the wrapped object (the old one is released).
  void objIs(X* o) { obj_ = o; }

  Orv::OrvType* type() const override { return X::_fwkType(); }
  Orv::PtrInterface* genericObject() const override { return obj_.get(); }

  void* voidPtrIs(const Orv::OrvType* t) const override {
    if (t && t == X::_fwkType()) return obj_.get();
    if (void* p = accepted(t, typename generic::AcceptsOf<X>::type{})) return p;
    return GenericIf::voidPtrIs(t);  // the type exception with X's short name
  }

  Orv::Ptr<GenericIf> clone() const override { return make(obj_.get(), this->isReadOnly()); }

  void hasNotificationActiveIs(bool on) override {
    Base::hasNotificationActiveIs(on);
    if (adapter_ && !adapter_->orvMarkedForDeletion()) adapter_->hasNotificationActiveIs(on);
  }
  void orvDoZombieReactors(bool on) override {
    if (on == this->orvMarkedForDeletion()) return;
    if (adapter_) adapter_->orvDoZombieReactors(on);
    Base::orvDoZombieReactors(on);
  }

  Orv::Ptr<GenericIf> attributeOp(const GenericIf::AttributeOp& op,
                                  const Orv::Ptr<const GenericIf>& index,
                                  const Orv::Ptr<GenericIf>& value) override {
    this->checkWritable(op);
    Orv::Ptr<GenericIf> result;
    if (op.id == 0 && !dynamic_cast<Orv::NotifieeBase*>(obj_.get()) &&
        frameworkOp(op, index, value, result))
      return result;
    const bool own = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return ((op.id == catalogueRows<X>[I].id &&
               generic::accessOf(catalogueRows<X>[I]) != Access::runtime &&
               (result = rowOp<I>(op, index, value), true)) ||
              ...);
    }
    (std::make_index_sequence<generic::rowCount<X>()>{});
    if (!own) return Base::attributeOp(op, index, value);
    return result;
  }

  // The key under which the object sits in its owner's collection.
  Orv::Ptr<GenericIf> fwkKeyGenericIf() const override {
    constexpr std::size_t k = generic::rowNamed<X>("fwkKey");
    if constexpr (k == static_cast<std::size_t>(-1)) {
      return Base::fwkKeyGenericIf();
    } else {
      return generic::wrap((required().*std::get<k>(Catalogue<X>::attrs).member)(), true);
    }
  }

  GenericIf::IterState* attributeIteratorConst(Orv::AttributeId id) const override {
    GenericIf::IterState* s = nullptr;
    if (collectionIter(
            id, [&](const auto& map, const char*) { s = Orv::keyedIterState(obj_.get(), map); }))
      return s;
    if (const Orv::Ptr<GenericIf> b = iterBase()) return b->attributeIteratorConst(id);
    return Base::attributeIteratorConst(id);
  }
  GenericIf::IterState* attributeIteratorKeyConst(
      Orv::AttributeId id, const Orv::Ptr<const GenericIf>& key) const override {
    GenericIf::IterState* s = nullptr;
    if (collectionIter(id, [&](const auto& map, const char* keyName) {
          s = Orv::keyedIterState(obj_.get(), map, key, keyName);
        }))
      return s;
    if (const Orv::Ptr<GenericIf> b = iterBase()) return b->attributeIteratorKeyConst(id, key);
    return Base::attributeIteratorKeyConst(id, key);
  }

  // The list constructor: a new X from its constructor arguments, through its factory.
  static Orv::Ptr<GenericIf> genericIfListConstructor(
      const GenericIf* args, bool readOnly) requires generic::HasListConstructor<X> {
    const auto* l = dynamic_cast<const GenericIf::List_*>(args);
    if (!l) Orv::throwTypeException("Orv::GenericIf::List_");
    constexpr auto factory = Catalogue<X>::factory;
    using F = generic::Fn<std::remove_cv_t<decltype(factory)>>;
    return generic::wrap(generic::decodeAndCall<typename F::Args>(
                             *l, Catalogue<X>::ctorArgs, Catalogue<X>::name, nullptr,
                             [&](const auto&... a) { return factory(a...); }),
                         readOnly);
  }

 protected:
  // The notification adapter of a notifying type (null elsewhere); released
  // with its back pointer cleared and its registration withdrawn.
  void adapterIs(const Orv::Ptr<Orv::NotifieeBase>& a) {
    if (adapter_) adapter_->hasNotificationActiveIs(false);
    adapter_ = a;
  }

 private:
  template <class... B>
  void* accepted(const Orv::OrvType* t, TypeList<B...>) const {
    void* out = nullptr;
    (void)((t && t == Orv::recordOf<B>() && (out = static_cast<B*>(obj_.get()), true)) || ...);
    return out;
  }

  // The framework attributes of a reactor that is not a notifiee (the
  // runtime's base answers them for notifiees only): its activity, read and
  // set, and its two framework functions, each by its id-0 row.
  bool frameworkOp(const GenericIf::AttributeOp& op, const Orv::Ptr<const GenericIf>& index,
                   const Orv::Ptr<GenericIf>& value, Orv::Ptr<GenericIf>& result) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return ((catalogueRows<X>[I].id == 0 && op.name == catalogueRows<X>[I].name &&
               frameworkRow<I>(op, index, value, result)) ||
              ...);
    }
    (std::make_index_sequence<generic::rowCount<X>()>{});
  }
  template <std::size_t I>
  bool frameworkRow(const GenericIf::AttributeOp& op, const Orv::Ptr<const GenericIf>& index,
                    const Orv::Ptr<GenericIf>& value, Orv::Ptr<GenericIf>& result) {
    constexpr const AttrRow& row = catalogueRows<X>[I];
    constexpr auto member = std::get<I>(Catalogue<X>::attrs).member;
    if constexpr (row.kind == AttrKind::function ||
                  std::string_view(row.name) == "orvFwkActivity") {
      if (index) Orv::throwBadIndexAttrException(row.name);
      X& x = required();
      if constexpr (row.kind == AttrKind::function) {
        if (op.op != GenericIf::opRead) notSupported(row.name, op.op);
        result = callRow<I>(value);
      } else if (op.op == GenericIf::opRead) {
        result = generic::wrap((x.*member)(), this->isReadOnly());
      } else if (op.op == GenericIf::opWrite) {
        const Orv::OrvType* t = Orv::recordOf<Orv::ActivityConfig>();
        x.orvFwkActivityIs(value ? static_cast<Orv::ActivityConfig*>(value->voidPtrIs(t))
                                 : nullptr);
        result = nullptr;
      } else {
        notSupported(row.name, op.op);
      }
      return true;
    } else {
      return false;
    }
  }

  // A type without a collection of its own iterates through its base
  // record's adapter (the copy framework's, for the copy handler).
  Orv::Ptr<GenericIf> iterBase() const {
    if constexpr (generic::hasCollection<X>())
      return nullptr;
    else
      return obj_ ? this->baseGenericIf() : nullptr;
  }

  X& required() const {
    if (!obj_) Orv::throwRangeException("null ValidPtr");
    return *obj_;
  }

  // Runs f(map, keyName) for the collection of that id; false when id is none.
  template <class F>
  bool collectionIter(Orv::AttributeId id, F&& f) const {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return ((catalogueRows<X>[I].id == id && iterRow<I>(f)) || ...);
    }
    (std::make_index_sequence<generic::rowCount<X>()>{});
  }
  template <std::size_t I, class F>
  bool iterRow(F& f) const {
    constexpr const AttrRow& row = catalogueRows<X>[I];
    if constexpr (generic::accessOf(row) != Access::collection) {
      return false;
    } else {
      f((required().*std::get<I>(Catalogue<X>::attrs).get)(), row.key.name);
      return true;
    }
  }

  // Decodes value as the argument list of row I's member, calls it and wraps
  // what it returns (null for nothing).
  template <std::size_t I>
  Orv::Ptr<GenericIf> callRow(const Orv::Ptr<GenericIf>& value) {
    constexpr const AttrRow& row = catalogueRows<X>[I];
    constexpr auto member = std::get<I>(Catalogue<X>::attrs).member;
    const GenericIf::List_& l = GenericIf::List_::argsOf(value);
    X& x = required();
    return generic::wrapCall(
        [&]() -> decltype(auto) {
          return generic::decodeAndCall<typename generic::Fn<decltype(member)>::Args>(
              l, row.params, row.name, static_cast<const void*>(&x),
              [&](const auto&... a) { return (x.*member)(a...); });
        },
        this->isReadOnly());
  }

  [[noreturn]] static void notSupported(const char* name, GenericIf::OpId op) {
    Orv::throwOpNotSupportedException(name, op, false);
  }

  template <std::size_t I>
  Orv::Ptr<GenericIf> rowOp(const GenericIf::AttributeOp& op,
                            const Orv::Ptr<const GenericIf>& index,
                            const Orv::Ptr<GenericIf>& value) {
    constexpr const AttrRow& row = catalogueRows<X>[I];
    constexpr Access access = generic::accessOf(row);
    constexpr const auto& attr = std::get<I>(Catalogue<X>::attrs);
    constexpr auto member = attr.member;
    const bool ro = this->isReadOnly();
    if constexpr (access != Access::collection)
      if (index) Orv::throwBadIndexAttrException(row.name);

    if constexpr (access == Access::readOnly || access == Access::readWrite) {
      if (op.op == GenericIf::opRead) {
        if constexpr (row.kind == AttrKind::instantiating) {
          return generic::wrap((required().*attr.get)(), ro);
        } else {
          return generic::wrap((required().*member)(), ro);
        }
      }
      if constexpr (access == Access::readWrite) {
        if (op.op == GenericIf::opWrite) {
          using V = std::tuple_element_t<0, typename generic::Fn<decltype(attr.set)>::Args>;
          X& x = required();
          if constexpr (generic::IsPtr<V>::value) {
            using T = typename generic::IsPtr<V>::Object;
            T* p = value ? static_cast<T*>(value->voidPtrIs(generic::paramRecord(row.valueType)))
                         : nullptr;
            (x.*attr.set)(V(p));
          } else {
            if (!value) Orv::throwTypeException(row.name);
            (x.*attr.set)(Orv::valueOf<V>(*value));
          }
          return nullptr;
        }
      }
    } else if constexpr (access == Access::call) {
      if (op.op == GenericIf::opRead) return callRow<I>(value);
    } else if constexpr (access == Access::instantiate) {
      switch (op.op) {
        case GenericIf::opRead:
          return generic::wrap((required().*attr.get)(), ro);
        case GenericIf::opWrite: {
          return callRow<I>(value);
        }
        case GenericIf::opDelete:
          return generic::wrap((required().*attr.del)(), ro);
        default:
          break;
      }
    } else if constexpr (access == Access::collection) {
      using K = std::tuple_element_t<0, typename generic::Fn<decltype(attr.del)>::Args>;
      switch (op.op) {
        case GenericIf::opCount:
          return Orv::genericIfOfValue(static_cast<unsigned>((required().*attr.get)().size()), ro);
        case GenericIf::opVersion:
          return Orv::genericIfOfValue(static_cast<unsigned>((required().*attr.get)().modCount()),
                                       ro);
        case GenericIf::opWrite: {
          if (index) Orv::throwBadIndexAttrException(row.name);
          return callRow<I>(value);
        }
        case GenericIf::opRead:
        case GenericIf::opExists:
        case GenericIf::opDelete: {
          if (!index) Orv::throwTypeException(row.key.name);
          const K key = Orv::valueOf<K>(*index);
          X& x = required();
          if (op.op == GenericIf::opDelete) return generic::wrap((x.*attr.del)(key), ro);
          const auto* m = (x.*attr.get)().find(key);
          if (op.op == GenericIf::opExists) return Orv::genericIfOfValue(m != nullptr, ro);
          return m ? generic::wrap(*m, ro) : nullptr;
        }
        default:
          break;
      }
    }
    notSupported(row.name, op.op);
  }

  Orv::Ptr<X> obj_;
  Orv::Ptr<Orv::NotifieeBase> adapter_;
};

// The notification adapter of a notifying entity type: a notifiee of the
// object (X::Notifiee) that hands each attribute change to its adapter's
// onAttribute(id). NotificationAdapterOf<X> expands X's callbacks
// (Notifies<X>, glue/Catalogue.h) over it, or over the sink a type's own
// specialisation names; each callback calls attrNotified(id). It holds a raw
// back pointer, cleared when the adapter goes.
template <class X>
class NotificationAdapter : public X::Notifiee {
 public:
  explicit NotificationAdapter(Orv::GenericIf* owner) : owner_(owner) {}
  // Registers with obj; called once the adapter is held by a counted reference.
  void attach(X* obj) {
    this->notifierIs(Orv::Ptr<const Orv::Entity>(obj));
    this->isRegisteredNotifieeIs(true);
    this->hasNotificationActiveIs(true);
  }
  void ownerIs(Orv::GenericIf* o) noexcept { owner_ = o; }
  void onNotificationException(Orv::AttributeId id) override {
    if (owner_) owner_->onNotificationException(id);
  }
  void onZeroReferences() override {
    if (owner_) owner_->onAttribute(0);
  }

 protected:
  void forward(Orv::AttributeId id) {
    if (owner_ && !this->orvMarkedForDeletion()) owner_->onAttribute(id);
  }
  // What each of Notifies<X>'s callbacks calls.
  void attrNotified(Orv::AttributeId id) { forward(id); }

 private:
  Orv::GenericIf* owner_;
};

// X's own callbacks over the notification adapter; a type whose notifiee
// class inherits callbacks of another framework specialises it with a sink
// that forwards those too.
template <class X>
class NotificationAdapterOf : public Notifies<X>::template Of<NotificationAdapter<X>> {
  using Base = typename Notifies<X>::template Of<NotificationAdapter<X>>;

 public:
  using Base::Base;
};

// The adapter of a notifying type: the model adapter plus its notification
// adapter on the object, the only one of the two in the object's notifiee list.
template <class X>
class NotifyingGenericIfOfModel : public GenericIfOfModel<X> {
 public:
  using GenericIf_Adapter_ = NotificationAdapterOf<X>;
  NotifyingGenericIfOfModel(X* obj, bool readOnly) : GenericIfOfModel<X>(obj, readOnly) {
    if (obj) {
      adapter_ = new GenericIf_Adapter_(this);
      adapter_->attach(obj);
      this->adapterIs(adapter_);
    }
  }
  ~NotifyingGenericIfOfModel() override {
    if (adapter_) adapter_->ownerIs(nullptr);
  }
  // The object is the notification adapter's notifier: it is not replaced.
  void objIs(X*) = delete;

 private:
  Orv::Ptr<GenericIf_Adapter_> adapter_;
};

// The type record of X with its reflective hooks: the adapter on an object,
// on the object a text refers to, and (types with a factory) on a new object
// made from an argument list; without one the runtime's refusal stays.
template <class X, class Base = Orv::OrvType>
class TypeRecord : public Base {
 public:
  // Made, it enters X in the runtime's adapter table, so that
  // OrvType::genericIf finds this record (and through it genericIf_) from an
  // object alone.
  template <class... A>
  explicit TypeRecord(A&&... a) : Base(std::forward<A>(a)...) {
    Orv::genericIfTypeIs(typeid(X), this, nullptr);
  }
  Orv::Ptr<Orv::GenericIf> genericIf_(Orv::PtrInterface* object, bool readOnly) override {
    return X::GenericIf_::make(object, readOnly);
  }
  Orv::Ptr<Orv::GenericIf> genericIf(const Orv::String8& text, bool readOnly) override {
    const Orv::Ptr<X> x = Orv::strepToValue<X>(text, this);
    return X::GenericIf_::make(x.get(), readOnly);
  }
  Orv::Ptr<Orv::GenericIf> genericIf(const Orv::GenericIf* args, bool readOnly) override {
    if constexpr (generic::HasListConstructor<X>)
      return X::GenericIf_::genericIfListConstructor(args, readOnly);
    else
      return this->Orv::OrvType::genericIf(args, readOnly);
  }
  using Base::genericIf;
  using Base::newEntity;
};

}  // namespace Glue
