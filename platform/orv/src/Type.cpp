// Type and attribute records, the name table, and the runtime's own records.
#include "Orv/Type.h"

#include <algorithm>
#include <string_view>

#include "Orv/Activity.h"
#include "Orv/Dir.h"
#include "Orv/Exception.h"
#include "Orv/NameIndex.h"
#include "Orv/Registrar.h"
#include "Record.h"

namespace Orv {

namespace {

String8 quoted(const String8& s) { return "\"" + printable(s) + "\""; }

// Qualified name -> record. Holds its records until the process ends; a
// lookup takes no lock.
using NameTable = NameIndex<Ptr<OrvType>>;
// Created on the first call, so registrations made during static initialisation find it ready. It
// is allocated and not deleted, so no destructor runs at exit and late lookups still work.
NameTable& nameTable() {
  static NameTable* t = new NameTable;
  return *t;
}

// Sees only what is registered so far and returns null for the rest. It must not call
// runtimeTypes(), because defType uses it while that function's static is still being initialised,
// and entering such an initialisation again is undefined behaviour.
OrvType* findType(std::string_view name) noexcept {
  const NameTable::Node* n = nameTable().find(name);
  return n ? n->value.get() : nullptr;
}

// The records of the runtime's own types, made on first lookup.
struct RuntimeTypes {
  // Plain pointers suffice here: the name table holds a reference to each record, and leakedIs()
  // adds one that is not given back.
  OrvType* boolType;
  OrvType* voidPtrType;
  OrvType* unsignedType;
  OrvType* stringType;
};

// Declared early because the runtime's own definitions below need it. The default for attrs has to
// stand here, as the later definition may not repeat it.
OrvType* defType(const String8& qualifiedName, OrvType* base, std::size_t size, bool isEntity,
                 EntityFactory factory, const std::vector<OrvAttrDef>& attrs = {});

// The qualified name is registered first and so remains what qualifiedName() reports; aliases only
// add ways to find the record. Looking up "Orv::Name", for example, yields the record called
// "Orv::Builtin<Orv::String8>".
OrvType* defBuiltin(const char* qualifiedName, std::size_t size,
                    std::initializer_list<const char*> aliases) {
  OrvType* t = defType(qualifiedName, nullptr, size, false, nullptr);
  for (const char* a : aliases) t->typeNodeIs(a);
  return t;
}

Ptr<Entity> newDir(const Name& n) { return Ptr<Entity>(new Dir(n)); }

// Order matters: defType resolves value types by name and copies the base's attributes at once.
// The builtins therefore come before rows that name them, and a base comes before the types
// derived from it.
RuntimeTypes makeRuntimeTypes() {
  RuntimeTypes r{};
  r.boolType = defBuiltin("Orv::Builtin<bool>", sizeof(bool), {"bool"});
  r.voidPtrType = defBuiltin("Orv::Builtin<void*>", sizeof(void*), {"void*"});
  r.unsignedType = defBuiltin("Orv::Builtin<unsigned int>", sizeof(unsigned), {"unsigned int"});
  r.stringType = defBuiltin("Orv::Builtin<Orv::String8>", sizeof(String8),
                            {"Orv::String8", "Orv::String", "Orv::Name"});

  const AttrFlags value(0x1, 0x400);
  const AttrFlags reference(AttrFlag::objectReference | 0x1, 0x400);
  const AttrFlags function(0x20001, 0x400);
  const std::uint32_t fn = OrvAttr::kindFunction;

  OrvType* ptr = defType("Orv::PtrInterface", nullptr, sizeof(PtrInterface), false, nullptr);
  OrvType* ptrNotifiee =
      defType("Orv::PtrInterface::NotifieeConst", ptr, sizeof(NotifieeBase), false, nullptr);
  defType("Orv::ActivityConfig", ptr, sizeof(ActivityConfig), false, nullptr);
  // Entity's own ids sit below 258, where the ids of its subtypes start.
  OrvType* entity = defType("Orv::Entity", ptr, sizeof(Entity), true, nullptr,
                            {{"name", "Orv::Builtin<Orv::String8>", 1, value, 0},
                             {"parent", "Orv::Entity", 2, reference, 0}});
  // The base, Orv::PtrInterface::NotifieeConst, has no attributes, so these four rows are the
  // whole directory. The last two have a kind, which gives them the descriptor path, and
  // notifierIs also lists its one parameter.
  defType(
      "Orv::Entity::NotifieeConst", ptrNotifiee, sizeof(Entity::NotifieeConst), false, nullptr,
      {{"notifier", "Orv::Entity", 258, reference, 0},
       {"name", "Orv::Builtin<Orv::String8>", 259, value, 0},
       {"onZeroReferences", "Orv::Builtin<void*>", 260, function, fn},
       {"notifierIs", "Orv::Builtin<void*>", 261, function, fn, {{"notifier", "Orv::Entity"}}}});
  // Dir first receives rebound copies of Entity's name and parent, then entityPtr, whose id must
  // therefore differ from 1 and 2. Unlike Entity, it has a factory, so newEntity(name, dir) works
  // on its record.
  defType("Orv::Dir", entity, sizeof(Dir), true, &newDir,
          {{"entityPtr", "Orv::Entity", Dir::entityPtrAttrId, reference, 0}});
  return r;
}

// The local static makes the records exactly once, even when several threads ask first. Nothing
// called from makeRuntimeTypes() may come back here.
const RuntimeTypes& runtimeTypes() {
  static const RuntimeTypes r = makeRuntimeTypes();
  return r;
}

}  // namespace

// --- OrvAttr ----------------------------------------------------------------

OrvAttr::OrvAttr(OrvType* type, String8 name, OrvType* valueType, AttributeId id, AttrFlags flags,
                 Path path, const void* descriptor)
    : type_(type),
      name_(std::move(name)),
      valueType_(valueType),
      id_(id),
      flags_(flags),
      path_(path),
      descriptor_(descriptor) {
  // This check must precede the next one, whose message reads type_. Both use name_, since the
  // name argument has already been moved from.
  if (!type_) throwRangeException("attribute " + quoted(name_) + " has no type record");
  if (!valueType_)
    throwRangeException("attribute " + quoted(name_) + " of " + type_->qualifiedName() +
                        " has no value type record");
}

void OrvAttr::introspectionFlagsIs(std::uint32_t f) { introspectionFlags_ = f; }

void OrvAttr::keyTypeIs(OrvType* t) {
  detail::record("keyTypeIs", t);
  keyType_ = t;
}

// Accepts null and compares nothing itself. keyNameIs() makes the comparison, so it covers only a
// key attribute set before the key name.
void OrvAttr::keyAttrIs(OrvAttr* a) { keyAttr_ = a; }

// Parameters arrive as strict pairs, a name and then its type. The pending flag is true between
// the two, so a second name in a row throws, and back() in that message always has an element to
// read.
void OrvAttr::parameterNameEnq(const String8& name) {
  detail::record("parameterNameEnq", name);
  if (parameterNamePending_)
    throwInternalException("parameter " + quoted(parameters_.back().name) + " of " + name_ +
                           " has no type name");
  parameters_.push_back({name, String8()});
  parameterNamePending_ = true;
}

void OrvAttr::parameterTypeEnq(const String8& typeName) {
  detail::record("parameterTypeEnq", typeName);
  if (!parameterNamePending_)
    throwInternalException("parameter type " + quoted(typeName) + " of " + name_ +
                           " has no parameter name before it");
  parameters_.back().typeName = typeName;
  parameterNamePending_ = false;
}

void OrvAttr::keyNameIs(const String8& name) {
  detail::record("keyNameIs", name);
  if (keyAttr_ && keyAttr_->name() != name)
    throwInternalException("key name " + quoted(name) + " of " + name_ +
                           " differs from its key attribute " + quoted(keyAttr_->name()));
  keyName_ = name;
}

// The position counts from 0 and must refer to a parameter already entered. With two parameters, 0
// and 1 pass this check and 2 throws.
void OrvAttr::keyPositionIs(std::uint32_t position) {
  detail::record("keyPositionIs", position);
  if (position >= parameters_.size())
    throwInternalException(format("key position %u of %s is past its %zu parameters", position,
                                  name_.c_str(), parameters_.size()));
  // Compared only when a key name is already set, so keyNameIs() has to come before this call for
  // a mismatch to be caught.
  if (!keyName_.empty() && parameters_[position].name != keyName_)
    throwInternalException(
        format("key position %u of %s names parameter \"%s\", not the key \"%s\"", position,
               name_.c_str(), parameters_[position].name.c_str(), keyName_.c_str()));
  keyPosition_ = position;
}

void OrvAttr::kindIs(std::uint32_t kind) {
  detail::record("kindIs", kind);
  kind_ = kind;
}

// Makes the copy of an inherited attribute that a derived type's directory can hold, since
// attrEnq() accepts only attributes whose type is the directory's owner. Id, flags, key and
// parameters are kept; only the type, path and announced state change. The attribute's own type is
// also accepted as derived.
Ptr<OrvAttr> OrvAttr::rebound(OrvType* derived) const {
  detail::record("rebound", name_, derived);
  if (!derived || !derived->isKindOf(type_))
    throwInternalException("attribute " + quoted(name_) + " of " + type_->qualifiedName() +
                           " rebound to " + (derived ? derived->qualifiedName() : "null") +
                           ", which does not derive from it");
  Ptr<OrvAttr> a = new OrvAttr(*this);
  a->type_ = derived;
  a->path_ = Path::inherited;
  a->announced_ = false;
  return a;
}

std::string OrvAttr::orvStrep() const {
  return (type_->qualifiedName() + "::" + name_).stringValue();
}

// --- OrvAttrDir -------------------------------------------------------------

Ptr<OrvAttr> OrvAttrDir::attrIs(const String8& name, OrvType* valueType, OrvAttr* keyAttr,
                                const void* descriptor, AttrFlags flags, AttributeId id) {
  detail::record("attrIs", name, valueType, keyAttr, detail::Hex{flags.first},
                 detail::Hex{flags.second}, id);
  Ptr<OrvAttr> a =
      new OrvAttr(owner_, name, valueType, id, flags, OrvAttr::Path::descriptor, descriptor);
  // Set before attrEnq(), so the attribute is never in the directory without its key. If attrEnq()
  // throws because of a duplicate name or id, the directory is unchanged.
  a->keyAttrIs(keyAttr);
  attrEnq(a);
  return a;
}

Ptr<OrvAttr> OrvAttrDir::attrDel(const String8& name) {
  detail::record("attrDel", name);
  auto it = std::find_if(attrs_.begin(), attrs_.end(),
                         [&](const Ptr<OrvAttr>& a) { return a->name() == name; });
  if (it == attrs_.end()) return nullptr;
  // Taking the reference out before erase() keeps the attribute alive for the caller. The
  // remaining attributes keep their order.
  Ptr<OrvAttr> taken = std::move(*it);
  attrs_.erase(it);
  return taken;
}

// Every check runs before push_back, so a refused attribute leaves the directory as it was. Names
// are unique within one directory, and so are ids other than 0.
void OrvAttrDir::attrEnq(const Ptr<OrvAttr>& a) {
  if (!a) throwRangeException("null attribute entered in " + owner_->qualifiedName());
  if (a->type() != owner_)
    throwInternalException("attribute " + quoted(a->name()) + " of " + a->type()->qualifiedName() +
                           " entered in " + owner_->qualifiedName());
  if (OrvAttr* same = attrIfAny(a->name())) {
    // Entering the same object again does nothing. This return must precede the id check, which
    // would otherwise find the attribute itself and report its id as taken.
    if (same == a.get()) return;
    throwNameInUseException("attribute " + quoted(a->name()) + " already in " +
                            owner_->qualifiedName());
  }
  // Id 0 means no id, and any number of attributes may have it.
  if (a->id() != 0)
    if (OrvAttr* other = attrByIdIfAny(a->id()))
      throwNameInUseException(format("attribute id %u of \"%s\" already belongs to \"%s\" in %s",
                                     a->id(), a->name().c_str(), other->name().c_str(),
                                     owner_->qualifiedName().c_str()));
  attrs_.push_back(a);
}

OrvAttr* OrvAttrDir::attrIfAny(const String8& name) const noexcept {
  for (const Ptr<OrvAttr>& a : attrs_)
    if (a->name() == name) return a.get();
  return nullptr;
}

OrvAttr* OrvAttrDir::attr(const String8& name) const {
  if (OrvAttr* a = attrIfAny(name)) return a;
  throwRangeException("no attribute " + quoted(name) + " in " + owner_->qualifiedName());
}

OrvAttr* OrvAttrDir::attrByIdIfAny(AttributeId id) const noexcept {
  // Without this test, 0 would match the first attribute that has no id.
  if (id == 0) return nullptr;
  for (const Ptr<OrvAttr>& a : attrs_)
    if (a->id() == id) return a.get();
  return nullptr;
}

OrvAttr* OrvAttrDir::attrById(AttributeId id) const {
  if (OrvAttr* a = attrByIdIfAny(id)) return a;
  throwRangeException(format("no attribute with id %u in %s", id, owner_->qualifiedName().c_str()));
}

// --- OrvType ----------------------------------------------------------------

OrvType::OrvType(String8 name, OrvType* scope, OrvType* base, OrvTypeFlags flags)
    : name_(std::move(name)), scope_(scope), base_(base), flags_(flags) {}

OrvType::~OrvType() = default;

// The first registered name wins. Without one, the name is built outwards through the scopes: "X"
// inside a scope registered as "Orv::Dir" gives "Orv::Dir::X".
String8 OrvType::qualifiedName() const {
  if (!typeNodes_.empty()) return typeNodes_.front();
  return scope_ ? scope_->qualifiedName() + "::" + name_ : name_;
}

// Starts at this record, so a type is a kind of itself. Orv::Dir matches Orv::Entity and then
// Orv::PtrInterface; a null argument matches nothing.
bool OrvType::isKindOf(const OrvType* t) const noexcept {
  for (const OrvType* p = this; p; p = p->base_)
    if (p == t) return true;
  return false;
}

void OrvType::typeNodeIs(const String8& qualifiedName) {
  detail::record("typeNodeIs", this, qualifiedName);
  if (qualifiedName.empty()) throwRangeException("empty type name for " + this->qualifiedName());
  // One emplace both looks up and inserts. If the name exists, node is the existing entry: the
  // same record makes the call a no-op, another record makes it throw, and typeNodes_ stays
  // unchanged either way.
  const auto [node, added] = nameTable().emplace(qualifiedName, Ptr<OrvType>(this));
  if (!added) {
    if (node->value.get() == this) return;
    throwNameInUseException("type name " + quoted(qualifiedName) + " is already registered");
  }
  typeNodes_.push_back(qualifiedName);
}

// The base is checked, not set, so the derived record must have been constructed with this one as
// its base. A repeated call adds no second entry.
void OrvType::derivedTypeQEnq(OrvType* derived) {
  detail::record("derivedTypeQEnq", this, derived);
  if (!derived || derived->base_ != this)
    throwInternalException(String8("derived type ") +
                           (derived ? derived->qualifiedName() : String8("null")) + " of " +
                           qualifiedName() + " has another base");
  if (std::find(derived_.begin(), derived_.end(), derived) == derived_.end())
    derived_.push_back(derived);
}

// Follows the same name-then-type pairing as OrvAttr::parameterNameEnq().
void OrvType::constructorArgNameQEnq(const String8& name) {
  if (ctorArgNamePending_)
    throwInternalException("constructor argument " + quoted(ctorArgs_.back().name) + " of " +
                           qualifiedName() + " has no type name");
  ctorArgs_.push_back({name, String8()});
  ctorArgNamePending_ = true;
}

void OrvType::constructorArgTypeQEnq(const String8& typeName) {
  if (!ctorArgNamePending_)
    throwInternalException("constructor argument type " + quoted(typeName) + " of " +
                           qualifiedName() + " has no argument name before it");
  ctorArgs_.back().typeName = typeName;
  ctorArgNamePending_ = false;
}

// Takes one extra reference that is not released here, so dropping the other references does not
// destroy the record. The flag stops repeated calls from adding more.
void OrvType::leakedIs() noexcept {
  if (leaked_) return;
  leaked_ = true;
  orvRef();
}

// Ends in a throw, which is why callers with a return type need no return statement after it.
void OrvType::refuse(const char* hook) const {
  throwTypeException(qualifiedName() + " does not support " + hook);
}

// The directory argument is ignored; the factory receives only the name. A record without a
// factory, such as Orv::Entity's, throws.
Ptr<Entity> OrvType::newEntity(const Name& name, Dir*) {
  if (!factory_) refuse("newEntity(const Orv::Name&, Orv::Dir*)");
  return factory_(name);
}

Ptr<Entity> OrvType::newEntity(const Ptr<NboAttrLog::In>&, Orv_BitSet, unsigned, PtrInterface*) {
  refuse(
      "newEntity(const Orv::Ptr<Orv::NboAttrLog::In>&, Orv_BitSet, unsigned, Orv::PtrInterface*)");
}

void OrvType::childAttrLogIs(OrvAttr* attr, PtrInterface*, NboAttrLog::Out*) {
  throwTypeException(qualifiedName() + " does not support childAttrLogIs(" +
                     (attr ? attr->name() : String8("null")) + ")");
}

Ptr<GenericIf> OrvType::genericIf(const GenericIf*, bool) {
  refuse("genericIf(const Orv::GenericIf*, bool)");
}

Ptr<GenericIf> OrvType::genericIf(const String8&, bool) {
  refuse("genericIf(const Orv::String8&, bool)");
}

Ptr<GenericIf> OrvType::genericIf_(PtrInterface*, bool) {
  refuse("genericIf_(Orv::PtrInterface*, bool)");
}

OrvType* OrvType::typeIfAny(std::string_view qualifiedName) noexcept {
  // Called for its effect: it registers the runtime's records, so even the first lookup in a
  // process finds "bool" or "Orv::Dir".
  runtimeTypes();
  return findType(qualifiedName);
}

OrvType* OrvType::type(const String8& qualifiedName) {
  if (OrvType* t = typeIfAny(qualifiedName)) return t;
  throwRangeException("no type named " + quoted(qualifiedName));
}

std::string OrvType::orvStrep() const { return qualifiedName().stringValue(); }

// --- Definitions ------------------------------------------------------------

Ptr<OrvAttr> defNoninstantiatingAttr(OrvType* type, const String8& name, OrvType* valueType,
                                     const void* descriptor, AttrFlags flags,
                                     std::uint32_t introspectionFlags, AttributeId id) {
  detail::record("defNoninstantiatingAttr", type, name, valueType, detail::Hex{flags.first},
                 detail::Hex{flags.second}, introspectionFlags, id);
  Ptr<OrvAttr> a = new OrvAttr(type, name, valueType, id, flags, OrvAttr::Path::plain, descriptor);
  // Set before the reactor calls below, so the reactor receives the attribute with its flags in
  // place. This function does not itself enter the attribute in the type's directory.
  a->introspectionFlagsIs(introspectionFlags);
  const Ptr<IntrospectionReactor> ir = IntrospectionReactor::global();
  ir->attributeQEnq(a);
  ir->handleAttr(a);
  ir->handleAttrContextExit();
  return a;
}

// These specialisations return the same records that a lookup by name finds, and the first call to
// one of them creates the whole runtime set.
template <>
OrvType* Builtin<bool>::_fwkType() {
  return runtimeTypes().boolType;
}
template <>
OrvType* Builtin<void*>::_fwkType() {
  return runtimeTypes().voidPtrType;
}
template <>
OrvType* Builtin<unsigned int>::_fwkType() {
  return runtimeTypes().unsignedType;
}
template <>
OrvType* Builtin<String8>::_fwkType() {
  return runtimeTypes().stringType;
}

OrvType* defPlatformType(const String8& qualifiedName, OrvType* base, std::size_t size,
                         bool isEntity, EntityFactory factory,
                         const std::vector<OrvAttrDef>& attrs) {
  runtimeTypes();  // rows may name the runtime's records
  return defType(qualifiedName, base, size, isEntity, factory, attrs);
}

// Returns what follows the last "::" outside angle brackets. In "Orv::Builtin<Orv::String8>" the
// first "::" sets start to 5, and the inner one is skipped at depth 1, giving
// "Builtin<Orv::String8>". "Orv::Entity::NotifieeConst" ends with start at 13.
String8 shortTypeName(const String8& qualifiedName) {
  const std::string& q = qualifiedName.stringValue();
  std::size_t start = 0;
  int depth = 0;
  // Written as i + 1 < size because size() - 1 would wrap round for an empty name. It also keeps
  // q[i + 1] in range.
  for (std::size_t i = 0; i + 1 < q.size(); ++i) {
    if (q[i] == '<') ++depth;
    if (q[i] == '>') --depth;
    if (depth == 0 && q[i] == ':' && q[i + 1] == ':') start = i + 2;
  }
  // A match sets start to at least 2, so 0 can only mean that no scope was found.
  return start ? String8(q.substr(start)) : qualifiedName;
}

namespace {
OrvType* defType(const String8& qualifiedName, OrvType* base, std::size_t size, bool isEntity,
                 EntityFactory factory, const std::vector<OrvAttrDef>& attrs) {
  Ptr<OrvType> t = new OrvType(shortTypeName(qualifiedName), nullptr, base, OrvTypeFlags());
  // Registered before the rows are read, so a type can be the value type of its own attribute, as
  // Orv::Entity is for parent. A name that belongs to another record throws here, before the base
  // is touched.
  t->typeNodeIs(qualifiedName);
  t->leakedIs();
  t->sizeIs(size);
  t->isEntityIs(isEntity);
  t->entityFactoryIs(factory);
  if (base) {
    base->derivedTypeQEnq(t.get());
    // Inherited attributes are copied now and come first. Attributes added to the base later do
    // not reach this type, and a row below that reuses an inherited name or nonzero id throws.
    for (const Ptr<OrvAttr>& a : base->attrDir()) t->attrDir().attrEnq(a->rebound(t.get()));
  }
  for (const OrvAttrDef& d : attrs) {
    // Not OrvType::typeIfAny: the runtime's own rows are defined from inside its first lookup.
    OrvType* valueType = findType(d.valueType);
    if (!valueType)
      throwRangeException(String8("no type named \"") + d.valueType + "\" for attribute " + d.name +
                          " of " + qualifiedName);
    Ptr<OrvAttr> a = new OrvAttr(t.get(), d.name, valueType, d.id, d.flags,
                                 d.kind ? OrvAttr::Path::descriptor : OrvAttr::Path::plain);
    for (const OrvParameter& p : d.parameters) {
      a->parameterNameEnq(p.name);
      a->parameterTypeEnq(p.typeName);
    }
    if (d.kind) a->kindIs(d.kind);
    // Entered last, once its parameters and kind are complete.
    t->attrDir().attrEnq(a);
  }
  // The local reference ends here, but the table's reference and the one from leakedIs() keep the
  // returned pointer valid.
  return t.get();
}
}  // namespace

// --- The type-name table ----------------------------------------------------

void entityTypeIs(const String8& typeName, EntityFactory f) {
  if (OrvType* t = OrvType::typeIfAny(typeName)) {
    // A known type keeps its size, base and attributes; only the factory changes. Passing null
    // leaves the type unable to create entities by name.
    t->entityFactoryIs(f);
    return;
  }
  // An unknown name gets a new record directly under Orv::Entity, with that type's attributes. Its
  // size is recorded as 0, because only a name and a factory are given here.
  defPlatformType(typeName, OrvType::type("Orv::Entity"), 0, true, f);
}

// Null means either an unknown name or a type without a factory; the caller cannot tell which.
EntityFactory entityType(const String8& typeName) noexcept {
  OrvType* t = OrvType::typeIfAny(typeName);
  return t ? t->entityFactory() : nullptr;
}

}  // namespace Orv
