// A model type's attribute catalogue: one constexpr row per attribute, bound
// to the member it stands for, declared once and read by registration,
// attributeString and anything else that needs a type's attributes by id or
// name.
//
//   template <>
//   struct Glue::Catalogue<Agent> {
//     static constexpr const char* name = "Agent";
//     static constexpr const char* base = "Orv::Entity";
//     static constexpr CtorArgs ctorArgs{{"name", "Orv::Name"}};
//     static constexpr auto attrs = std::tuple{
//         instantiating(&Agent::allEthDirIs, 258, "allEthDir", "KorvoEthIntf::AllEthDir",
//                       Flags::ownedDirectory, {{"name", "Orv::Name"}}).held(&Agent::allEthDir),
//         ...};
//   };
//   constexpr Orv::AttributeId id = Glue::attrId<Agent>("allEthDir");   // 258
//   const char* n = Glue::attrName<Agent>(258);                         // "allEthDir"
//
// The row builders are consteval: a row whose parameter count, key position,
// result or parameter kinds do not fit the member it names does not compile.
// Invariants: within a type, names are unique and the non-zero ids rise in
// declaration order; the reference bit is set exactly on rows whose value is an
// object, the instantiating bit exactly on instantiating rows and keyed
// collections (each checked where the row or the catalogue is built).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "Orv/Notifiee.h"
#include "Orv/Ptr.h"
#include "Orv/String.h"
#include "Orv/Type.h"

namespace Glue {

namespace detail {
// Not constexpr: calling it while building a row stops the compilation there.
inline void catalogueRowMismatch(const char*) {}
}  // namespace detail

// How an attribute is defined: by the runtime's short form, or by a
// descriptor record on the type's attribute directory.
enum class AttrPath : std::uint8_t { plain, descriptor };

// What a descriptor record describes, with the runtime's kind values.
enum class AttrKind : std::uint32_t {
  none = 0,
  instantiating = Orv::OrvAttr::kindInstantiating,  // holds one object, made from the parameters
  function = Orv::OrvAttr::kindFunction,
  keyedCollection = Orv::OrvAttr::kindKeyedCollection,  // keyed by a constructor argument
};

using AttrFlags = Orv::AttrFlags;

// The flag words of each role an attribute plays, built from the runtime's
// named bits (Orv/Type.h). A row names its role; a role of one row only is
// written out in the row.
namespace Flags {
using namespace Orv::AttrFlag;
inline constexpr std::uint32_t modelValue = record | modelDeclared | stored;
// A reactor's constructor arguments: the outputs and values it keeps, fixed
// at construction; the watched inputs, which it re-points.
inline constexpr AttrFlags output{objectReference | modelValue | constructed | fromConstructorArg,
                                  present | fixedAtConstruction};
inline constexpr AttrFlags fixedValue{modelValue | constructed | fromConstructorArg,
                                      present | fixedAtConstruction};
inline constexpr AttrFlags watchedInput{
    objectReference | modelValue | constructed | fromConstructorArg, present};
// Handlers and other model functions, and the framework's own attributes.
inline constexpr AttrFlags handler{record | modelDeclared, present};
inline constexpr AttrFlags runtimeFunction{record | modelDeclared | runtimeManaged, present};
inline constexpr AttrFlags frameworkFunction{record, present};
inline constexpr AttrFlags frameworkKey{record | stored, present};
inline constexpr AttrFlags frameworkActivity{objectReference | record, present};
// The activity a reactor takes as its first constructor argument.
inline constexpr AttrFlags ownActivity{objectReference | record | settable | activityArgument |
                                           fromConstructorArg | constructed | runtimeManaged,
                                       present};
// What a type instantiates: a reactor, a keyed collection of reactors, a directory.
inline constexpr AttrFlags instantiatedReactor{
    objectReference | modelValue | constructed | settable, present | instantiating};
inline constexpr AttrFlags reactorCollection{
    instantiatedReactor.first | keyedMembers | countedMembers, instantiatedReactor.second};
inline constexpr AttrFlags ownedDirectory{objectReference | modelValue | constructed,
                                          present | instantiating};
}  // namespace Flags

// One parameter, or one constructor argument: its name and registered type name.
struct AttrParam {
  const char* name = nullptr;
  const char* type = nullptr;
};

// The most parameters any row carries (a keyed collection of status reactors).
inline constexpr std::size_t maxAttrParams = 11;

// An ordered parameter list of at most maxAttrParams entries.
class AttrParams {
 public:
  constexpr AttrParams() = default;
  consteval AttrParams(std::initializer_list<AttrParam> ps) {
    if (ps.size() > maxAttrParams) detail::catalogueRowMismatch("too many parameters");
    for (const AttrParam& p : ps) items_[count_++] = p;
  }
  constexpr std::size_t size() const noexcept { return count_; }
  constexpr const AttrParam& operator[](std::size_t i) const noexcept { return items_[i]; }
  constexpr const AttrParam* begin() const noexcept { return items_.data(); }
  constexpr const AttrParam* end() const noexcept { return items_.data() + count_; }

 private:
  std::array<AttrParam, maxAttrParams> items_{};
  std::size_t count_ = 0;
};

using CtorArgs = AttrParams;

// The key of a keyed collection: its type, the element attribute (and
// constructor argument) of that name, and its position among the arguments.
struct AttrKey {
  const char* type = nullptr;
  const char* name = nullptr;
  std::uint8_t position = 0;
};

// What the runtime's record of the attribute holds.
struct AttrRow {
  Orv::AttributeId id = 0;
  const char* name = nullptr;
  const char* valueType = nullptr;
  AttrPath path = AttrPath::plain;
  AttrFlags flags{};
  std::int8_t introspection = -1;  // plain rows only; -1 on descriptor rows
  AttrKind kind = AttrKind::none;  // descriptor rows only
  AttrParams params;
  AttrKey key;  // keyed collections only (key.name is null elsewhere)
};

// A row with every member its attribute has. `member` is the one the row is
// built from: an accessor (plain value), a function, or the instantiating
// setter (xIs) of an object or keyed collection. The others are null
// (std::nullptr_t) unless a builder below adds them:
//   - get: the accessor of an instantiating attribute, or the map (an
//     Orv::HashMap of counted members) of a keyed collection;
//   - del: the remover of an instantiating attribute, or the keyed remover of
//     one collection member;
//   - set: the setter of a writable plain attribute;
//   - adopt: of a streamed instantiating attribute, the member that installs
//     the child a peer streamed (keeping the one held when it is that child),
//     with the attribute's own announcement.
// `streamed` marks the attributes the type's stream adapter carries: a
// reference row through its accessor and setter, an instantiating row
// through get, del and adopt.
template <class M, class G = std::nullptr_t, class D = std::nullptr_t, class S = std::nullptr_t,
          class A = std::nullptr_t>
struct Attr : AttrRow {
  M member;
  G get = nullptr;
  D del = nullptr;
  S set = nullptr;
  A adopt = nullptr;
  bool streamed = false;

  // Adds the accessor, and the remover when the attribute can be removed.
  template <class G2, class D2 = std::nullptr_t>
  consteval Attr<M, G2, D2, S, A> held(G2 g, D2 d = nullptr) const {
    if (kind != AttrKind::instantiating)
      detail::catalogueRowMismatch("held on a non-instantiating row");
    return {*this, member, g, d, set, adopt, streamed};
  }
  // Adds a keyed collection's map and its keyed remover.
  template <class G2, class D2>
  consteval Attr<M, G2, D2, S, A> members(G2 map, D2 d) const {
    if (kind != AttrKind::keyedCollection)
      detail::catalogueRowMismatch("members on a non-collection row");
    return {*this, member, map, d, set, adopt, streamed};
  }
  // Adds the setter of a plain attribute.
  template <class S2>
  consteval Attr<M, G, D, S2, A> setter(S2 s) const {
    if (path != AttrPath::plain) detail::catalogueRowMismatch("setter on a descriptor row");
    return {*this, member, get, del, s, adopt, streamed};
  }
  // Adds the adoption of a streamed child.
  template <class A2>
  consteval Attr<M, G, D, S, A2> adopter(A2 a) const {
    if (kind != AttrKind::instantiating)
      detail::catalogueRowMismatch("adopter on a non-instantiating row");
    return {*this, member, get, del, set, a, streamed};
  }
  // Marks the attribute as carried by the type's stream adapter.
  consteval Attr stream() const {
    Attr a = *this;
    a.streamed = true;
    return a;
  }
};

// The runtime types an object is handed out as besides its own (a catalogue's Accepts).
template <class... T>
struct TypeList {};

// The notifiee callbacks of a notifying type, written once and expanded into
// each adapter that follows the type's attributes (the reflective
// notification adapter, the stream adapter's notifiee): Notifies<X>::Of<Sink>
// derives from Sink and overrides each of X's own callbacks to call
// Sink::attrNotified with the attribute's id.
//
//   template <>
//   struct Glue::Notifies<Box> {
//     template <class Sink>
//     struct Of : Sink {
//       using Sink::Sink;
//       void onDir() override { this->attrNotified(attrId<Box>("dir")); }
//     };
//   };
template <class X>
struct Notifies;

// Each model type specialises this with its short name, the qualified name of
// its base type's record (or null), ctorArgs and attrs (a tuple of Attr rows
// in declaration order); optionally factory (its list constructor's factory),
// Accepts (a TypeList of the runtime types the reflective adapter hands the
// object out as, besides its own) and create (its creation by type name).
template <class X>
struct Catalogue;

namespace detail {

template <class M>
struct Member;
template <class R, class C, class... A>
struct Member<R (C::*)(A...)> {
  using Result = R;
  using Args = std::tuple<std::remove_cvref_t<A>...>;
  static constexpr std::size_t arity = sizeof...(A);
};
template <class R, class C, class... A>
struct Member<R (C::*)(A...) const> : Member<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct Member<R (C::*)(A...) noexcept> : Member<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct Member<R (C::*)(A...) const noexcept> : Member<R (C::*)(A...)> {};

constexpr bool same(const char* a, const char* b) {
  return a && b && std::string_view(a) == std::string_view(b);
}

// The registered names of the built-in value types; any other C++ type is a
// model or platform type and must not be named like a built-in.
template <class T>
constexpr bool valueTypeFits(const char* name) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_void_v<V>) return same(name, "Orv::Builtin<void*>");
  if constexpr (std::is_same_v<V, bool>) return same(name, "Orv::Builtin<bool>");
  if constexpr (std::is_same_v<V, Orv::String8>) return same(name, "Orv::Builtin<Orv::String8>");
  return !same(name, "Orv::Builtin<void*>") && !same(name, "Orv::Builtin<bool>") &&
         !same(name, "Orv::Builtin<Orv::String8>");
}
template <class T>
constexpr bool paramTypeFits(const char* name) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, bool>) return same(name, "bool");
  if constexpr (std::is_same_v<V, Orv::String8>)
    return same(name, "Orv::String") || same(name, "Orv::Name");
  return !same(name, "bool") && !same(name, "Orv::String") && !same(name, "Orv::Name");
}

// Whether a member's result is an object (a counted or raw pointer).
template <class T>
inline constexpr bool isObject = std::is_pointer_v<T>;
template <class T>
inline constexpr bool isObject<Orv::Ptr<T>> = true;

// The flag rules a row keeps: the reference bit exactly on rows whose value is
// an object, the instantiating bit exactly on instantiating attributes and
// keyed collections.
consteval void checkFlags(const AttrRow& r, bool object) {
  if (((r.flags.first & Orv::AttrFlag::objectReference) != 0) != object)
    catalogueRowMismatch("reference bit differs from the member's value");
  const bool instantiates =
      r.kind == AttrKind::instantiating || r.kind == AttrKind::keyedCollection;
  if (((r.flags.second & Orv::AttrFlag::instantiating) != 0) != instantiates)
    catalogueRowMismatch("instantiating bit differs from the row's kind");
}
template <class M>
consteval bool resultIsObject() {
  return isObject<std::remove_cvref_t<typename Member<M>::Result>>;
}

template <class M>
consteval void checkParams(const AttrParams& ps) {
  using Args = typename Member<M>::Args;
  if (ps.size() != Member<M>::arity) catalogueRowMismatch("parameter count differs from member");
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    if (!(paramTypeFits<std::tuple_element_t<I, Args>>(ps[I].type) && ...))
      catalogueRowMismatch("parameter type differs from member");
  }
  (std::make_index_sequence<Member<M>::arity>{});
}

template <class M>
consteval Attr<M> row(M m, AttrRow r) {
  if (!r.name || !r.valueType) catalogueRowMismatch("row without name or value type");
  // What an instantiating setter makes is an object, whatever the setter returns.
  checkFlags(r, r.kind == AttrKind::instantiating || r.kind == AttrKind::keyedCollection ||
                    resultIsObject<M>());
  return Attr<M>{r, m};
}

}  // namespace detail

// A value or reference read by the accessor m (or a parameterless function
// whose result is the value), defined by the short form.
template <class M>
consteval Attr<M> plain(M m, Orv::AttributeId id, const char* name, const char* valueType,
                        AttrFlags flags, std::int8_t introspection) {
  if (detail::Member<M>::arity != 0) detail::catalogueRowMismatch("plain member takes arguments");
  if (!detail::valueTypeFits<typename detail::Member<M>::Result>(valueType))
    detail::catalogueRowMismatch("value type differs from member result");
  return detail::row(
      m, {id, name, valueType, AttrPath::plain, flags, introspection, AttrKind::none, {}, {}});
}

// A function with the parameters ps; its value type is its result's.
template <class M>
consteval Attr<M> function(M m, Orv::AttributeId id, const char* name, const char* valueType,
                           AttrFlags flags, AttrParams ps) {
  detail::checkParams<M>(ps);
  if (!detail::valueTypeFits<typename detail::Member<M>::Result>(valueType))
    detail::catalogueRowMismatch("value type differs from member result");
  return detail::row(
      m, {id, name, valueType, AttrPath::descriptor, flags, -1, AttrKind::function, ps, {}});
}

// A framework function of the runtime's notifiee (hasNotificationActiveIs,
// orvDoZombieReactors): registered with the value type the runtime expects,
// whatever the member returns.
template <class M>
consteval Attr<M> frameworkFunction(M m, const char* name, const char* valueType, AttrFlags flags,
                                    AttrParams ps) {
  detail::checkParams<M>(ps);
  return detail::row(
      m, {0, name, valueType, AttrPath::descriptor, flags, -1, AttrKind::function, ps, {}});
}

// The two framework functions every reactor registers last: its activation
// and its zombie state. Activation has no result, but the runtime registers it
// with the value type given.
template <class X>
consteval auto reactorFrameworkRows(const char* activationValueType = "Orv::Builtin<void*>") {
  return std::tuple{
      frameworkFunction(&X::hasNotificationActiveIs, "hasNotificationActiveIs", activationValueType,
                        Flags::frameworkFunction, {{"hasNotificationActiveIs", "bool"}}),
      frameworkFunction(&X::orvDoZombieReactors, "orvDoZombieReactors", "Orv::Builtin<void*>",
                        Flags::frameworkFunction, {{"on", "bool"}})};
}

// An attribute holding one object, created by the setter m from ps.
template <class M>
consteval Attr<M> instantiating(M m, Orv::AttributeId id, const char* name, const char* valueType,
                                AttrFlags flags, AttrParams ps) {
  detail::checkParams<M>(ps);
  return detail::row(
      m, {id, name, valueType, AttrPath::descriptor, flags, -1, AttrKind::instantiating, ps, {}});
}

// A collection of members created by the setter m from ps, keyed by the
// argument at key.position, which must carry key.name.
template <class M>
consteval Attr<M> keyedCollection(M m, Orv::AttributeId id, const char* name, const char* valueType,
                                  AttrFlags flags, AttrParams ps, AttrKey key) {
  detail::checkParams<M>(ps);
  if (key.position >= ps.size() || !detail::same(ps[key.position].name, key.name))
    detail::catalogueRowMismatch("key is not the constructor argument at its position");
  return detail::row(m, {id, name, valueType, AttrPath::descriptor, flags, -1,
                         AttrKind::keyedCollection, ps, key});
}

// Picks the keyed handler of an overloaded name: handler<Pomix::IntfId>(&R::handleX).
template <class K, class C>
constexpr auto handler(void (C::*m)(const K&)) {
  return m;
}
// Picks the keyed overload of a collection's remover: keyed<Orv::String8>(&R::sliceSmDel).
template <class K, class C, class R>
constexpr auto keyed(R (C::*m)(const K&)) {
  return m;
}
// Picks the parameterless overload: all(&R::handleX).
template <class C>
constexpr auto all(void (C::*m)()) {
  return m;
}

// The rows of X without their members, in declaration order.
template <class X>
inline constexpr auto catalogueRows =
    std::apply([](const auto&... a) { return std::array<AttrRow, sizeof...(a)>{AttrRow(a)...}; },
               Catalogue<X>::attrs);

template <class X>
constexpr std::span<const AttrRow> rows() {
  return catalogueRows<X>;
}

// The row named `name`; a name that X does not have does not compile.
template <class X>
consteval const AttrRow& attr(std::string_view name) {
  for (const AttrRow& r : catalogueRows<X>)
    if (r.name == name) return r;
  detail::catalogueRowMismatch("no attribute of that name");
  return catalogueRows<X>[0];
}
template <class X>
consteval Orv::AttributeId attrId(std::string_view name) {
  return attr<X>(name).id;
}

// The name of X's own attribute `id`, or null when X has none (framework
// attributes, id 0, have no id of their own).
template <class X>
constexpr const char* attrName(Orv::AttributeId id) noexcept {
  if (id == 0) return nullptr;
  for (const AttrRow& r : catalogueRows<X>)
    if (r.id == id) return r.name;
  return nullptr;
}

// Whether the catalogue keeps its invariants (names unique, ids rising in
// declaration order); each catalogue asserts it. A broken one stops the
// compilation naming the rule.
template <class X>
consteval bool catalogueIsSound() {
  const auto& rs = catalogueRows<X>;
  Orv::AttributeId last = 0;
  for (std::size_t i = 0; i < rs.size(); ++i) {
    for (std::size_t j = i + 1; j < rs.size(); ++j)
      if (std::string_view(rs[i].name) == rs[j].name)
        detail::catalogueRowMismatch("two rows of one name");
    if (rs[i].id == 0) continue;
    if (rs[i].id <= last) detail::catalogueRowMismatch("ids do not rise in declaration order");
    last = rs[i].id;
  }
  return true;
}

}  // namespace Glue
