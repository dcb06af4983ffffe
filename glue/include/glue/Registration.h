// How a model module describes its types to the runtime's registry: the type
// records (X::_fwkType()), the module registration over the catalogue rows and
// the load sequence its static initialiser runs.
//
//   // In the module's registration source:
//   namespace { bool registered = false; }
//   extern "C" void orvInitMyModule();
//   constexpr auto myModule = Glue::moduleOf<A, B>("KorvoEthIntf", {});
//   void orvInitMyModule() { Glue::registerModule(myModule, registered); }
//   Orv::OrvType* A::_fwkType() { return Glue::typeRecord<A>(orvInitMyModule); }
//   [[maybe_unused]] const bool loaded = (Glue::loadModule(myModule, orvInitMyModule), true);
//
// Registration runs once per process, and only while the global introspection
// reactor has an enabled context; until then it returns quietly and a later
// call registers. It catches nothing: an exception from the runtime propagates
// and leaves the once-flag clear.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>

#include "Orv/Entity.h"
#include "Orv/Type.h"
#include "glue/Catalogue.h"
#include "glue/GenericIf.h"

namespace Glue {

// The handles the load sequence keeps of X's attribute records: one per
// catalogue row, in row order, and the inherited attributes the module looks
// up first. Null where nothing was registered. Constant-initialised, so a
// static initialiser of any order may fill them.
inline constexpr std::size_t maxInheritedHandles = 2;
template <class X>
struct AttrHandles {
  static inline std::array<Orv::OrvAttr*, catalogueRows<X>.size()> own{};
  static inline std::array<Orv::OrvAttr*, maxInheritedHandles> inherited{};
};

// One type of a module, as the registration and the load sequence need it.
struct ModuleType {
  const char* name;           // short name; the qualified one is the namespace's
  Orv::OrvType* (*record)();  // X::_fwkType
  std::size_t size;
  bool isEntity;
  const CtorArgs* ctorArgs;
  std::span<const AttrRow> rows;
  std::span<Orv::OrvAttr*> handles;
  std::span<Orv::OrvAttr*> inheritedHandles;
};

template <std::size_t N>
struct Module {
  const char* nameSpace;
  std::array<ModuleType, N> types;  // in registration order
  // Inherited attributes the load sequence looks up on every type first.
  std::array<const char*, maxInheritedHandles> inherited;
  constexpr std::span<const ModuleType> typeList() const noexcept { return types; }
  constexpr std::span<const char* const> inheritedNames() const noexcept {
    return {inherited.data(),
            static_cast<std::size_t>(std::count_if(inherited.begin(), inherited.end(),
                                                   [](const char* n) { return n != nullptr; }))};
  }
};

template <class X>
constexpr ModuleType moduleType() {
  return {
      .name = Catalogue<X>::name,
      .record = &X::_fwkType,
      .size = sizeof(X),
      .isEntity = std::is_base_of_v<Orv::Entity, X>,
      .ctorArgs = &Catalogue<X>::ctorArgs,
      .rows = rows<X>(),
      .handles = AttrHandles<X>::own,
      .inheritedHandles = AttrHandles<X>::inherited,
  };
}

// The module of types X..., in registration order, under nameSpace.
template <class... X>
constexpr Module<sizeof...(X)> moduleOf(const char* nameSpace,
                                        std::array<const char*, maxInheritedHandles> inherited) {
  return {nameSpace, {moduleType<X>()...}, inherited};
}

namespace detail {
void registerModule(std::span<const ModuleType> types, const char* nameSpace, bool& once);
void loadModule(std::span<const ModuleType> types, const char* nameSpace,
                std::span<const char* const> inherited, void (*registerAgain)());
Orv::OrvType* baseRecord(const char* qualifiedName);
}  // namespace detail

// Registers the module's types unless the once-flag is set or introspection
// is not enabled.
template <std::size_t N>
void registerModule(const Module<N>& m, bool& once) {
  detail::registerModule(m.typeList(), m.nameSpace, once);
}

// The module's load sequence: the first type record (which registers the
// module), then per type its qualified type node and the kept attribute
// handles, then the registration once more.
template <std::size_t N>
void loadModule(const Module<N>& m, void (*registerModule)()) {
  detail::loadModule(m.typeList(), m.nameSpace, m.inheritedNames(), registerModule);
}

template <class X>
class AttrLogTypeRecord;  // glue/AttrLogSa.h

// Whether X's stream adapter carries any of its attributes.
template <class X>
consteval bool streams() {
  return std::apply([](const auto&... a) { return (a.streamed || ...); }, Catalogue<X>::attrs);
}

// The one type record of every model type X (X::_Type): the reflective hooks,
// the stream hooks of a type that streams (glue/AttrLogSa.h, included by the
// module's registration source), and creation by type name when the
// catalogue names it (Catalogue<X>::create), else the runtime's refusal.
template <class X>
class TypeRecordOf final
    : public TypeRecord<X, std::conditional_t<streams<X>(), AttrLogTypeRecord<X>, Orv::OrvType>> {
  using Base = TypeRecord<X, std::conditional_t<streams<X>(), AttrLogTypeRecord<X>, Orv::OrvType>>;

 public:
  using Base::Base;
  using Base::newEntity;
  Orv::Ptr<Orv::Entity> newEntity(const Orv::Name& name, Orv::Dir* dir) override {
    if constexpr (requires { Catalogue<X>::create; })
      return Catalogue<X>::create(name);  // the directory asked for is not used
    else
      return Base::newEntity(name, dir);
  }
};

// The record of X: made on first demand (after giving the module's
// registration its chance, which may make it through a nested call), never
// freed, and queued on its base's derived types. X::_Type is TypeRecordOf<X>.
template <class X>
Orv::OrvType* typeRecord(void (*registerModule)()) {
  static Orv::OrvType* record = nullptr;
  if (record) return record;
  registerModule();
  if (record) return record;
  Orv::OrvType* base = detail::baseRecord(Catalogue<X>::base);
  Orv::OrvType* t = new typename X::_Type(Catalogue<X>::name, nullptr, base, Orv::OrvTypeFlags());
  t->leakedIs();
  record = t;
  if (base) base->derivedTypeQEnq(t);
  return t;
}

// The registration functions of the modules loaded in this process, by module
// name. Each module enters its own for as long as it is loaded, so that a
// module that registers after another finds that one's function without
// linking it (and without making a process load it):
//
//   const Glue::LoadedModule self{"KorvoEthIntf", &orvInitKorvoEthIntf};  // a static of the module
//   if (void (*first)() = Glue::loadedModuleInit("KorvoEthIntf")) first(); // null: not loaded
//
// At most maxLoadedModules are entered at once; a module beyond them is not
// found (a debug assertion names it).
inline constexpr std::size_t maxLoadedModules = 8;
class LoadedModule {
 public:
  LoadedModule(const char* name, void (*init)()) noexcept;
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

 private:
  std::size_t slot_;
};
void (*loadedModuleInit(std::string_view name) noexcept)();

// The registered (qualified) name of a record, for orvTypeName(): its first
// type node, or its short name before one is bound.
const char* typeName(const Orv::OrvType* t) noexcept;

}  // namespace Glue
