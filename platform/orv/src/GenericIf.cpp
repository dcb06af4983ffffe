// The generic interface: exceptions, argument lists, the two bases and the
// adapter tables.
#include "Orv/GenericIf.h"

#include <map>
#include <mutex>
#include <unordered_map>

namespace Orv {

// --- Exceptions -------------------------------------------------------------

void throwConstException(const String8& text) { throw ConstException(text, text); }

void throwBadIndexAttrException(const String8& attributeName) {
  throw BadIndexAttrException("index given to attribute " + attributeName + ", which takes none",
                              attributeName);
}

// With iteration set, op is left out of the text, since the refusal concerns walking the attribute
// and not one operation.
void throwOpNotSupportedException(const String8& attributeName, std::int64_t op, bool iteration) {
  const String8 what =
      iteration ? String8("iteration") : format("operation %lld", static_cast<long long>(op));
  throw OpNotSupportedException(what + " not supported by attribute " + attributeName,
                                attributeName);
}

void throwUnknownArgException(const String8& name) {
  throw UnknownArgException("too many arguments for " + name, name);
}

// Quotes the text from it onwards, cut to 64 characters: 64 are shown whole, 65 as the first 64
// and "...". The excerpt goes through printable, so control bytes and broken UTF-8 reach the
// message as escapes. A null type is named "null".
void cannotConvert(std::string::const_iterator it, std::string::const_iterator end,
                   const OrvType* type) {
  constexpr std::ptrdiff_t shown = 64;
  const std::string text(it, end - it > shown ? it + shown : end);
  throwTypeException("cannot convert \"" + printable(text) +
                     (end - it > shown ? "...\" to " : "\" to ") +
                     (type ? type->qualifiedName() : String8("null")));
}

// --- Tables -----------------------------------------------------------------

namespace {

// recordOf goes from a C++ type to its record; the other three maps go from a record to its
// functions. An absent key reads as null through lookup.
struct Tables {
  std::mutex mu;
  std::unordered_map<std::type_index, OrvType*> recordOf;
  std::map<const OrvType*, GenericIfFactory> factoryOf;
  std::map<const OrvType*, GenericIfValueFactory> valueFactoryOf;
  std::map<const OrvType*, GenericIfTextParser> textParserOf;
};

Tables& tables() {
  // Made on first use and never destroyed, so entries and lookups work during static
  // initialisation and at exit, whatever the order of the other statics.
  static Tables* t = new Tables;
  return *t;
}

// Entity::NotifieeConst's attributes that a notifiee type inherits: its
// notifier (258) and the notifier's name (259), read only.
class NotifieeConstGenericIf : public GenericIfOf<Entity::NotifieeConst> {
 public:
  using GenericIfOf::GenericIfOf;
  // The cast gives null for a null object or one of another type; attributeOp then leaves
  // everything to GenericIfOf.
  static Ptr<GenericIf> make(PtrInterface* o, bool readOnly) {
    Ptr<GenericIf> g(new NotifieeConstGenericIf(dynamic_cast<Entity::NotifieeConst*>(o), readOnly));
    g->hasNotificationActiveIs(true);
    return g;
  }
  // A second adapter on the same object; the object itself is not copied.
  Ptr<GenericIf> clone() const override { return make(obj(), isReadOnly()); }
  Ptr<GenericIf> attributeOp(const AttributeOp& op, const Ptr<const GenericIf>& index,
                             const Ptr<GenericIf>& value) override {
    constexpr AttributeId notifierId = 258, nameId = 259;
    if (!obj() || (op.id != notifierId && op.id != nameId))
      return GenericIfOf::attributeOp(op, index, value);
    // Runs before the test of the operation, so a write through a read-only adapter raises
    // ConstException and one through a writable adapter raises OpNotSupportedException.
    checkWritable(op);
    checkNoIndex(op, index);
    if (op.op != opRead) throwOpNotSupportedException(opName(op), op.op, false);
    if (op.id == nameId) return genericIfOfValue(obj()->name(), isReadOnly());
    // The notifier is held as a constant entity.
    return OrvType::genericIf(Ptr<const PtrInterface>(obj()->notifier()), true);
  }
};

// The runtime's own types, entered on first use of the tables.
bool enterRuntimeTypes() {
  // A null factory enters the record alone: OrvType::genericIf then uses the record's genericIf_
  // hook, and baseGenericIf walks past the type.
  genericIfTypeIs(typeid(PtrInterface), OrvType::type("Orv::PtrInterface"), nullptr);
  genericIfTypeIs(typeid(NotifieeBase), OrvType::type("Orv::PtrInterface::NotifieeConst"), nullptr);
  genericIfTypeIs(typeid(Entity::NotifieeConst), OrvType::type("Orv::Entity::NotifieeConst"),
                  &NotifieeConstGenericIf::make);
  genericIfTypeIs<Entity>(OrvType::type("Orv::Entity"));
  genericIfTypeIs<Dir>(OrvType::type("Orv::Dir"));
  genericIfTypeIs<ActivityConfig>(OrvType::type("Orv::ActivityConfig"));
  genericIfValueTypeIs<bool>();
  genericIfValueTypeIs<unsigned int>();
  genericIfValueTypeIs<String8>();
  Tables& t = tables();
  // Written without the lock: the two functions that otherwise touch textParserOf call
  // runtimeTypesEntered first, and so wait until this function has returned.
  t.textParserOf[Builtin<bool>::_fwkType()] = [](std::string_view s) -> Ptr<GenericIf> {
    // Only the two exact words are taken; "True" or "1" gives null, which tells the caller that
    // the text was refused.
    if (s != "true" && s != "false") return nullptr;
    return genericIfOfValue(s == "true", true);
  };
  // The leading-zero test needs two characters, so "0" passes while "07" gives null.
  t.textParserOf[Builtin<unsigned int>::_fwkType()] = [](std::string_view s) -> Ptr<GenericIf> {
    std::uint32_t v = 0;
    // Decimal, as the value adapter writes it: no sign, no leading zero.
    if (!ValueText<std::uint32_t>::parse(s, v) || (s.size() > 1 && s[0] == '0')) return nullptr;
    return genericIfOfValue(static_cast<unsigned>(v), true);
  };
  t.textParserOf[Builtin<String8>::_fwkType()] = [](std::string_view s) -> Ptr<GenericIf> {
    // Takes the text as it stands, empty included.
    return genericIfOfValue(String8(s), true);
  };
  return true;
}

// The static's initialiser runs once, and concurrent callers wait for it. Nothing called from
// enterRuntimeTypes may come back here, because re-entering the initialisation of a static is
// undefined; this is why genericIfTypeIs does not call it.
void runtimeTypesEntered() { [[maybe_unused]] static const bool once = enterRuntimeTypes(); }

template <class Map, class Key>
auto lookup(Map& m, const Key& k) noexcept -> typename Map::mapped_type {
  // m must be a map inside tables(), since that is the lock taken. The pointer is copied out and
  // the lock released before the caller uses it, so a factory may do lookups of its own; the mutex
  // is not recursive.
  Tables& t = tables();
  std::lock_guard lock(t.mu);
  auto it = m.find(k);
  return it == m.end() ? nullptr : it->second;
}

}  // namespace

// A later entry for the same type replaces the earlier one. The runtime's own types are entered at
// the first lookup, so an entry made for one of them before that is overwritten.
void genericIfTypeIs(const std::type_info& ti, OrvType* record, GenericIfFactory f) {
  if (!record) throwRangeException(String8("null type record entered for ") + ti.name());
  Tables& t = tables();
  std::lock_guard lock(t.mu);
  t.recordOf[std::type_index(ti)] = record;
  // A null factory leaves one entered earlier in place; it does not remove it.
  if (f) t.factoryOf[record] = f;
}

// Matches the exact type only: a class derived from an entered one gives null until it is entered
// itself.
OrvType* genericIfRecordOf(const std::type_info& ti) noexcept {
  runtimeTypesEntered();
  return lookup(tables().recordOf, std::type_index(ti));
}

GenericIfFactory genericIfFactoryOf(const OrvType* record) noexcept {
  runtimeTypesEntered();
  return lookup(tables().factoryOf, record);
}

void genericIfValueTypeIs(OrvType* record, GenericIfValueFactory f) {
  if (!record || !f) throwRangeException("value adapter entered without a record or a factory");
  Tables& t = tables();
  std::lock_guard lock(t.mu);
  t.valueFactoryOf[record] = f;
}

void genericIfTextParserIs(const OrvType* record, GenericIfTextParser f) {
  if (!record || !f) throwRangeException("text parser entered without a record or a parser");
  // Puts the built-in parsers in first, so that a parser given here for bool, unsigned int or
  // String8 replaces the built-in one. Otherwise the first lookup would put the built-in one back.
  runtimeTypesEntered();
  Tables& t = tables();
  std::lock_guard lock(t.mu);
  t.textParserOf[record] = f;
}

GenericIfTextParser genericIfTextParserOf(const OrvType* record) noexcept {
  runtimeTypesEntered();
  return lookup(tables().textParserOf, record);
}

// The value is untyped here, so it must point to what the record's factory expects; nothing checks
// the two against each other.
Ptr<GenericIf> genericIf(const OrvType* record, const void* value, bool readOnly) {
  runtimeTypesEntered();
  if (!record) throwTypeException("null value type record");
  GenericIfValueFactory f = lookup(tables().valueFactoryOf, record);
  if (!f) throwTypeException(record->qualifiedName() + " has no value adapter");
  return f(value, readOnly);
}

// Finds the record by the object's dynamic type or, for an entity whose class was never entered,
// by the type name it reports. A factory entered for the record takes precedence over the record's
// genericIf_ hook.
Ptr<GenericIf> OrvType::genericIf(const Ptr<const PtrInterface>& object, bool readOnly) {
  if (!object) return nullptr;
  // Constness ends here, and from now on only readOnly guards the object. A caller holding a
  // constant object must pass true, as the notifier attribute does.
  auto* obj = const_cast<PtrInterface*>(object.get());
  OrvType* record = genericIfRecordOf(typeid(*obj));
  if (!record)
    if (auto* e = dynamic_cast<const Entity*>(obj)) record = typeIfAny(e->orvTypeName());
  if (!record) throwTypeException("no type record for " + String8(obj->orvStrep()));
  if (GenericIfFactory f = genericIfFactoryOf(record)) return f(obj, readOnly);
  return record->genericIf_(obj, readOnly);
}

// --- GenericIf ----------------------------------------------------------------

void* GenericIf::voidPtrIs(const OrvType*) const { throwTypeException(type()->name()); }

// Asks the type record first, then the object if it is an entity. GenericIfEntity turns this order
// round.
String8 GenericIf::attributeString(AttributeId id) const {
  if (const OrvAttr* a = type()->attrByIdIfAny(id)) return a->name();
  if (const auto* e = dynamic_cast<const Entity*>(genericObject())) return e->attributeString(id);
  return "unknown";
}

// 0 stands both for an unknown name and for a framework attribute, which has no id of its own.
// Such attributes are addressed by an AttributeOp with id 0 and the name.
AttributeId GenericIf::attributeId(const String8& name) const {
  const OrvAttr* a = type()->attrIfAny(name);
  return a ? a->id() : 0;
}

// The end of the chain for operations no subclass handled: it always raises, with ConstException
// first for a write through a read-only adapter.
Ptr<GenericIf> GenericIf::attributeOp(const AttributeOp& op, const Ptr<const GenericIf>&,
                                      const Ptr<GenericIf>&) {
  checkWritable(op);
  throwOpNotSupportedException(opName(op), op.op, false);
}

String8 GenericIf::strRep() const {
  const PtrInterface* o = genericObject();
  return o ? String8(o->orvStrep()) : String8("null");
}

void GenericIf::orvDoZombieReactors(bool on) {
  // Acts on a change only, so repeating the current state does not call the setter again.
  if (on != orvMarkedForDeletion()) orvMarkedForDeletionIs(on);
}

GenericIf::IterState* GenericIf::attributeIteratorConst(AttributeId id) const {
  throwOpNotSupportedException(opName(AttributeOp(id, opRead)), opRead, true);
}
GenericIf::IterState* GenericIf::attributeIteratorKeyConst(AttributeId id,
                                                           const Ptr<const GenericIf>&) const {
  throwOpNotSupportedException(opName(AttributeOp(id, opRead)), opRead, true);
}
namespace {
// Guards each step on an iterator against a null state. attributeIterator_iterDel goes without it,
// as deleting null does nothing.
GenericIf::IterState& stateOf(GenericIf::IterState* s) {
  if (!s) throwRangeException("null iterator state");
  return *s;
}
}  // namespace
// Elements take the adapter's own read-only state; the overload below lets the caller choose it.
Ptr<GenericIf> GenericIf::attributeIterator_iterObj(IterState* s) const {
  return attributeIterator_iterObj(s, readOnly_);
}
Ptr<GenericIf> GenericIf::attributeIterator_iterObj(IterState* s, bool readOnly) const {
  return stateOf(s).obj(readOnly);
}
void GenericIf::attributeIterator_iterInc(IterState* s) const { stateOf(s).inc(); }
Ptr<GenericIf> GenericIf::attributeIterator_iterKey(IterState* s) const { return stateOf(s).key(); }
// The clone is a state of its own, to be given back separately through attributeIterator_iterDel.
GenericIf::IterState* GenericIf::attributeIterator_iterClone(IterState* s) const {
  return stateOf(s).clone();
}
bool GenericIf::attributeIterator_nonNull(IterState* s) const { return stateOf(s).nonNull(); }
void GenericIf::attributeIterator_iterDel(IterState* s) const { delete s; }

// The attributeOp implementations here call this before they change anything, so a read-only
// adapter refuses a write with the object untouched.
void GenericIf::checkWritable(const AttributeOp& op) const {
  if (op.isWrite() && readOnly_) throwConstException("attempting to modify a const instance");
}

void GenericIf::checkNoIndex(const AttributeOp& op, const Ptr<const GenericIf>& index) const {
  if (index) throwBadIndexAttrException(opName(op));
}

// Names the attribute for messages: the given name for id 0, else the record's name, else the
// number. Id 300 without a record becomes "id 300".
String8 GenericIf::opName(const AttributeOp& op) const {
  if (op.id == 0) return op.name.empty() ? String8("id 0") : op.name;
  if (const OrvAttr* a = type()->attrByIdIfAny(op.id)) return a->name();
  return format("id %u", op.id);
}

Ptr<GenericIf> GenericIf::activated(GenericIf* g) {
  // The Ptr takes the adapter first, so it is released if activation throws.
  Ptr<GenericIf> p(g);
  p->hasNotificationActiveIs(true);
  return p;
}

// --- List_ --------------------------------------------------------------------

void GenericIf::List_::elementEnq(const Ptr<GenericIf>& e) {
  // Tested before the append, so a list holds at most maxLength elements and a refused one leaves
  // it unchanged.
  if (elements_.size() >= maxLength)
    throwRangeException(format("argument list longer than %zu elements", maxLength));
  elements_.push_back(e);
}

const Ptr<GenericIf>& GenericIf::List_::element(std::size_t i) const {
  if (i >= elements_.size())
    throwRangeException(format("argument %zu of a list of %zu", i, elements_.size()));
  return elements_[i];
}

// A null value fails the cast too and raises the same exception. The reference points into value's
// object and is good only while that object lives.
const GenericIf::List_& GenericIf::List_::argsOf(const Ptr<GenericIf>& value) {
  const auto* l = dynamic_cast<const List_*>(value.get());
  if (!l) throwTypeException("Orv::GenericIf::List_");
  return *l;
}

// A missing argument raises TypeException with the parameter's name, while one that is there but
// null comes back as null for the caller to judge.
const GenericIf* GenericIf::List_::present(std::size_t i, const String8& parameterName) const {
  if (i >= elements_.size()) throwTypeException(parameterName);
  return elements_[i].get();
}

// Checks for excess only: with count 2, three elements raise and one passes. Missing arguments are
// caught by present.
void GenericIf::List_::noMoreArgs(std::size_t count, const String8& name) const {
  if (elements_.size() > count) throwUnknownArgException(name);
}

// The record is made on the first call and never freed, so voidPtrIs can compare it by pointer.
OrvType* GenericIf::List_::type() const {
  static OrvType* t =
      defPlatformType("Orv::GenericIf::List_", nullptr, sizeof(List_), false, nullptr);
  return t;
}

void* GenericIf::List_::voidPtrIs(const OrvType* t) const {
  if (t == type()) return const_cast<List_*>(this);
  return GenericIf::voidPtrIs(t);
}

Ptr<GenericIf> GenericIf::List_::clone() const {
  // A new list over the same element adapters; the elements are shared, not cloned.
  auto* l = new List_(isReadOnly());
  l->elements_ = elements_;
  return activated(l);
}

// Elements write themselves, so nested lists nest their brackets. An empty list gives "()", and an
// element writing a followed by a null one gives "(a, null)".
String8 GenericIf::List_::strRep() const {
  String8 s = "(";
  for (std::size_t i = 0; i < elements_.size(); ++i) {
    if (i) s += ", ";
    s += elements_[i] ? elements_[i]->strRep() : String8("null");
  }
  return s + ")";
}

// --- GenericIfPtrInterface ------------------------------------------------------

namespace {

// The object at the address of the runtime base whose record is t, when obj is one.
template <class B>
bool castTo(PtrInterface* obj, const OrvType* t, void*& out) {
  if (t != recordOf<B>()) return false;
  // The cast moves the address to the B part of the object. The caller gets it as void* and casts
  // it back to B*, which is right only from that exact address.
  B* b = dynamic_cast<B*>(obj);
  // An object of another type fails, leaving the refusal to the base. A null object succeeds with
  // a null address.
  if (!b && obj) return false;
  out = b;
  return true;
}

// Takes exactly one argument: none raises TypeException with the parameter's name, two raise
// UnknownArgException with the function's.
bool onlyBool(const Ptr<GenericIf>& value, const String8& parameter, const String8& fn) {
  const GenericIf::List_& args = GenericIf::List_::argsOf(value);
  const bool b = args.valueArg<bool>(0, parameter);
  args.noMoreArgs(1, fn);
  return b;
}

}  // namespace

void* GenericIfPtrInterface::voidPtrIs(const OrvType* t) const {
  void* out = nullptr;
  PtrInterface* obj = genericObject();
  if (castTo<NotifieeBase>(obj, t, out) || castTo<PtrInterface>(obj, t, out)) return out;
  return GenericIf::voidPtrIs(t);
}

Ptr<GenericIf> GenericIfPtrInterface::baseGenericIf() const {
  // Starts above the object's own type, so handing an operation on cannot come straight back here.
  // The nearest base with a factory wins; its adapter shares the object and the read-only state,
  // and null means no base has one.
  for (const OrvType* t = type()->base(); t; t = t->base())
    if (GenericIfFactory f = genericIfFactoryOf(t)) return f(genericObject(), isReadOnly());
  return nullptr;
}

Ptr<GenericIf> GenericIfPtrInterface::fwkKeyGenericIf() const {
  throwOpNotSupportedException("fwkKey", opRead, false);
}

// A non-zero id goes to the nearest base's adapter if the attribute is inherited, and is refused
// otherwise. Id 0 means a framework attribute, chosen by name below.
Ptr<GenericIf> GenericIfPtrInterface::attributeOp(const AttributeOp& op,
                                                  const Ptr<const GenericIf>& index,
                                                  const Ptr<GenericIf>& value) {
  checkWritable(op);
  if (op.id != 0) {
    // Only records copied from a base are passed up. An attribute the type defines itself is for
    // its own adapter to handle, so reaching this point with one is a refusal.
    if (const OrvAttr* a = type()->attrByIdIfAny(op.id); a && a->path() == OrvAttr::Path::inherited)
      if (const Ptr<GenericIf> base = baseGenericIf()) return base->attributeOp(op, index, value);
    return GenericIf::attributeOp(op, index, value);
  }
  checkNoIndex(op, index);
  auto* n = dynamic_cast<NotifieeBase*>(genericObject());
  // Answered before the notifiee test, because fwkKey does not need a NotifieeBase; the names
  // below do.
  if (op.name == "fwkKey" && op.op == opRead) return fwkKeyGenericIf();
  if (!n) throwOpNotSupportedException(opName(op), op.op, false);
  if (op.name == "orvFwkActivity") {
    if (op.op == opRead) return genericIfOf(n->orvFwkActivity(), isReadOnly());
    if (op.op == opWrite) {
      const OrvType* t = recordOf<ActivityConfig>();
      // The static_cast is correct because voidPtrIs is asked for ActivityConfig's own record and
      // must answer with that type's address. A null value sets a null activity.
      auto* a = value ? static_cast<ActivityConfig*>(value->voidPtrIs(t)) : nullptr;
      n->orvFwkActivityIs(a);
      return nullptr;
    }
  } else if (op.name == "hasNotificationActiveIs" && op.op == opRead) {
    // A function call arrives as opRead with its arguments in value, so this sets the state
    // although the operation is a read. Any other operation under this name falls through to the
    // refusal below.
    n->hasNotificationActiveIs(onlyBool(value, "hasNotificationActiveIs", op.name));
    return nullptr;
  } else if (op.name == "orvDoZombieReactors" && op.op == opRead) {
    n->orvDoZombieReactors(onlyBool(value, "on", op.name));
    return nullptr;
  }
  throwOpNotSupportedException(opName(op), op.op, false);
}

// --- GenericIfEntity ----------------------------------------------------------

namespace {
constexpr AttributeId entityNameId = 1;
constexpr AttributeId entityParentId = 2;
}  // namespace

void* GenericIfEntity::voidPtrIs(const OrvType* t) const {
  void* out = nullptr;
  PtrInterface* obj = genericObject();
  // Each test matches one record exactly, so a Dir asked for as Orv::Entity yields its Entity
  // part. A record of none of these types goes on to the base.
  if (castTo<Dir>(obj, t, out) || castTo<Entity>(obj, t, out) ||
      castTo<Entity::NotifieeConst>(obj, t, out))
    return out;
  return GenericIfPtrInterface::voidPtrIs(t);
}

// The entity answers first. "unknown" is what Entity::attributeString returns by default, so it
// counts as no answer and the type record is tried.
String8 GenericIfEntity::attributeString(AttributeId id) const {
  if (const Entity* e = entity()) {
    String8 s = e->attributeString(id);
    if (s != "unknown") return s;
  }
  return GenericIfPtrInterface::attributeString(id);
}

// Only a directory's entries can be walked here; any other attribute goes to the base, which
// refuses.
GenericIf::IterState* GenericIfEntity::attributeIteratorConst(AttributeId id) const {
  if (const auto* d = dynamic_cast<const Dir*>(entity()); d && id == Dir::entityPtrAttrId)
    return keyedIterState(d, d->entityPtrs());
  return GenericIfPtrInterface::attributeIteratorConst(id);
}

GenericIf::IterState* GenericIfEntity::attributeIteratorKeyConst(
    AttributeId id, const Ptr<const GenericIf>& key) const {
  if (const auto* d = dynamic_cast<const Dir*>(entity()); d && id == Dir::entityPtrAttrId)
    return keyedIterState(d, d->entityPtrs(), key, "name");
  return GenericIfPtrInterface::attributeIteratorKeyConst(id, key);
}

Ptr<GenericIf> GenericIfEntity::attributeOp(const AttributeOp& op,
                                            const Ptr<const GenericIf>& index,
                                            const Ptr<GenericIf>& value) {
  checkWritable(op);
  Entity* e = entity();
  // A null entity gives a null d, so an adapter without an object skips both blocks below and ends
  // in the base.
  Dir* d = dynamic_cast<Dir*>(e);
  if (e && (op.id == entityNameId || op.id == entityParentId)) {
    checkNoIndex(op, index);
    // Name and parent can be read but not set through the adapter; the parent follows from
    // Dir::entityPtrIs and entityPtrDel.
    if (op.op != opRead) throwOpNotSupportedException(opName(op), op.op, false);
    if (op.id == entityNameId) return genericIfOfValue(e->name(), isReadOnly());
    return genericIfOf(e->parent(), isReadOnly());
  }
  if (d && op.id == Dir::entityPtrAttrId) {
    const String8 name = opName(op);
    // Both concern the whole directory, so they are answered before a key is required.
    if (op.op == opCount || op.op == opVersion) {
      const unsigned n =
          op.op == opCount ? static_cast<unsigned>(d->entityPtrCount()) : d->version();
      return genericIfOfValue(n, isReadOnly());
    }
    // A write brings its key inside the argument list, as (name, entity), and not as an index.
    if (op.op == opWrite) {
      checkNoIndex(op, index);
      const List_& args = List_::argsOf(value);
      const Name key = args.valueArg<String8>(0, "name");
      Ptr<Entity> child = args.objectArg<Entity>(1, "entity", recordOf<Entity>());
      // All arguments are read and counted before entityPtrIs runs, so a bad call raises with the
      // directory unchanged.
      args.noMoreArgs(2, name);
      d->entityPtrIs(key, child);
      return genericIfOf(child.get(), isReadOnly());
    }
    if (op.op != opRead && op.op != opExists && op.op != opDelete)
      throwOpNotSupportedException(name, op.op, false);
    // Reading, testing and deleting each need the key; without one the exception names the missing
    // parameter.
    if (!index) throwTypeException("name");
    // Converted once for the three operations. opExists looks for the slot and not for its
    // content, so a slot holding a null entity would count as present while reading it gives null.
    const Name key = valueOf<String8>(*index);
    if (op.op == opExists)
      return genericIfOfValue(d->entityPtrs().find(key) != nullptr, isReadOnly());
    // The Ptr returned by entityPtrDel lives to the end of this statement, so the removed entity
    // still exists while its adapter is made, even if the directory held the last reference.
    if (op.op == opDelete) return genericIfOf(d->entityPtrDel(key).get(), isReadOnly());
    return genericIfOf(d->entityPtr(key).get(), isReadOnly());
  }
  return GenericIfPtrInterface::attributeOp(op, index, value);
}

}  // namespace Orv
