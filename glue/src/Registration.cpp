#include "glue/Registration.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "Orv/Assert.h"
#include "Orv/Registrar.h"

namespace Glue::detail {

namespace {

// Clears the once-flag when the registration leaves by an exception, so that
// a later call tries again; it catches nothing.
class ClearOnThrow {
 public:
  // Keeps the count of exceptions already in flight. A registration run during stack unwinding,
  // say with 1 pending, then clears the flag only if the count is 2 when it ends, not because of
  // the older exception.
  explicit ClearOnThrow(bool& flag) noexcept : flag_(flag), pending_(std::uncaught_exceptions()) {}
  ClearOnThrow(const ClearOnThrow&) = delete;
  ClearOnThrow& operator=(const ClearOnThrow&) = delete;
  ~ClearOnThrow() {
    if (std::uncaught_exceptions() > pending_) flag_ = false;
  }

 private:
  bool& flag_;
  int pending_;
};

// Resolves a value-type name: the module's own types through their records
// (whose qualified names may not be bound yet), everything else through the
// registry.
class Resolver {
 public:
  Resolver(std::span<const ModuleType> own, const char* nameSpace)
      : own_(own), prefix_(std::string(nameSpace) + "::") {}
  Orv::OrvType* operator()(const char* qualifiedName) const {
    const std::string_view n(qualifiedName);
    // With nameSpace "KorvoEthIntf", the name "KorvoEthIntf::A" loses its prefix and "A" is
    // compared with the short names. A prefixed name that matches none of them goes to the
    // registry too.
    if (n.starts_with(prefix_))
      for (const ModuleType& t : own_)
        if (n.substr(prefix_.size()) == t.name) return t.record();
    return Orv::OrvType::type(qualifiedName);
  }

 private:
  std::span<const ModuleType> own_;
  std::string prefix_;
};

void announce(Orv::IntrospectionReactor& ir, const Orv::Ptr<Orv::OrvAttr>& a) {
  ir.attributeQEnq(a);
  ir.handleAttr(a);
  ir.handleAttrContextExit();
}

void defineAttr(Orv::IntrospectionReactor& ir, Orv::OrvType* t, const AttrRow& r,
                const Resolver& resolve) {
  Orv::OrvType* valueType = resolve(r.valueType);
  if (r.path == AttrPath::plain) {
    Orv::defNoninstantiatingAttr(t, r.name, valueType, nullptr, r.flags,
                                 static_cast<std::uint32_t>(r.introspection), r.id);
    return;
  }
  // Removing first is how a row replaces an inherited attribute of its name.
  t->attrDir().attrDel(r.name);
  const bool keyed = r.kind == AttrKind::keyedCollection;
  // The key attribute is looked up on the value type, not on t, so a keyed row needs a value type
  // that resolves to a record.
  Orv::OrvAttr* keyAttr = keyed ? valueType->attr(r.key.name) : nullptr;
  const Orv::Ptr<Orv::OrvAttr> a =
      t->attrDir().attrIs(r.name, valueType, keyAttr, nullptr, r.flags, r.id);
  if (keyed) a->keyTypeIs(resolve(r.key.type));
  for (const AttrParam& p : r.params) {
    a->parameterNameEnq(p.name);
    a->parameterTypeEnq(p.type);
  }
  if (keyed) {
    a->keyNameIs(r.key.name);
    a->keyPositionIs(r.key.position);
  }
  a->kindIs(static_cast<std::uint32_t>(r.kind));
  announce(ir, a);
}

void registerType(Orv::IntrospectionReactor& ir, const ModuleType& mt, const Resolver& resolve) {
  Orv::OrvType* t = mt.record();
  ir.handleType(t, t->base());
  ir.sizeIs(mt.size);
  if (mt.isEntity) ir.isEntityIs(true);
  ir.hasGenericIfSupportIs(true);
  for (const AttrParam& p : *mt.ctorArgs) {
    ir.constructorArgNameQEnq(p.name);
    ir.constructorArgTypeQEnq(p.type);
  }
  // Inherited attributes come first, in the base's order.
  if (Orv::OrvType* base = t->base())
    for (const Orv::Ptr<Orv::OrvAttr>& inherited : base->attrDir())
      announce(ir, inherited->rebound(t));
  for (const AttrRow& r : mt.rows) defineAttr(ir, t, r, resolve);
  ir.handleScopeExit();
}

}  // namespace

void registerModule(std::span<const ModuleType> types, const char* nameSpace, bool& once) {
  if (once) return;
  {
    const Orv::Ptr<Orv::IntrospectionReactor> ir = Orv::IntrospectionReactor::global();
    if (!ir->isEnabled()) return;
  }
  // Must come before the first record() call: typeRecord calls the registration while its own
  // record is still null, so with the flag clear the two would call each other without end.
  once = true;
  const ClearOnThrow clear(once);
  // Every record first, in name order; a record's creation finds the
  // registration running and just makes the record.
  std::vector<const ModuleType*> byName;
  // Sorting pointers leaves types in module order, which the registerType loop below follows.
  for (const ModuleType& t : types) byName.push_back(&t);
  std::sort(byName.begin(), byName.end(), [](const ModuleType* a, const ModuleType* b) {
    // The string_view makes this compare text; two bare const char* would compare addresses.
    return std::string_view(a->name) < b->name;
  });
  for (const ModuleType* t : byName) t->record();

  const Orv::Ptr<Orv::IntrospectionReactor> ir = Orv::IntrospectionReactor::global();
  const Resolver resolve(types, nameSpace);
  ir->handleNameSpace(nameSpace);
  for (const ModuleType& t : types) registerType(*ir, t, resolve);
  ir->handleScopeExit();
}

void loadModule(std::span<const ModuleType> types, const char* nameSpace,
                std::span<const char* const> inherited, void (*registerAgain)()) {
  if (types.empty()) return;
  types.front().record();
  for (const ModuleType& mt : types) {
    Orv::OrvType* t = mt.record();
    // Type "A" of "KorvoEthIntf" gets the node "KorvoEthIntf::A".
    t->typeNodeIs(Orv::String8(nameSpace) + "::" + mt.name);
    for (std::size_t i = 0; i < inherited.size(); ++i)
      mt.inheritedHandles[i] = t->attrIfAny(inherited[i]);
    // Handle i belongs to row i, so the order of the rows fixes which attribute a handle means.
    for (std::size_t i = 0; i < mt.rows.size(); ++i) mt.handles[i] = t->attrIfAny(mt.rows[i].name);
  }
  registerAgain();
}

Orv::OrvType* baseRecord(const char* qualifiedName) {
  // A null name means a type without a base; typeRecord then queues the new record nowhere.
  return qualifiedName ? Orv::OrvType::type(qualifiedName) : nullptr;
}

}  // namespace Glue::detail

namespace Glue {

namespace {

// Entered by the loader's thread while it runs a module's initialisers or
// finalisers; read by any thread, so every slot is atomic.
struct ModuleSlot {
  std::atomic<const char*> name{nullptr};
  std::atomic<void (*)()> init{nullptr};
};
std::array<ModuleSlot, maxLoadedModules> loadedModules;

}  // namespace

LoadedModule::LoadedModule(const char* name, void (*init)()) noexcept : slot_(maxLoadedModules) {
  for (std::size_t i = 0; i < loadedModules.size(); ++i) {
    const char* none = nullptr;
    if (loadedModules[i].name.compare_exchange_strong(none, name)) {
      loadedModules[i].init.store(init);
      slot_ = i;
      return;
    }
  }
  ORV_ASSERT(false, "more loaded modules than Glue::maxLoadedModules");
}

LoadedModule::~LoadedModule() {
  if (slot_ == maxLoadedModules) return;
  loadedModules[slot_].init.store(nullptr);
  loadedModules[slot_].name.store(nullptr);
}

void (*loadedModuleInit(std::string_view name) noexcept)() {
  for (const ModuleSlot& m : loadedModules) {
    const char* n = m.name.load();
    if (n && name == n) return m.init.load();
  }
  return nullptr;
}

const char* typeName(const Orv::OrvType* t) noexcept {
  return t->typeNodes().empty() ? t->name().c_str() : t->typeNodes().front().c_str();
}

}  // namespace Glue
