// Entities and directories.
#include <typeinfo>

#include "Orv/Dir.h"
#include "Orv/Exception.h"

namespace Orv {

// The vtable pointer, one word of reference count, parent attribute id and
// spare bits, the name, the parent and the notifiee list: no padding.
static_assert(sizeof(Entity) == 4 * sizeof(void*) + sizeof(NotifierList));

String8 Entity::fullName() const {
  // Parents first; the root's name follows a leading "/". At most 64 levels:
  // a parent chain that loops (a tree made to hold itself) still gets a name.
  const Entity* chain[64];
  std::size_t n = 0;
  for (const Entity* e = this; e && n < 64; e = e->parent_) chain[n++] = e;
  std::string out;
  while (n) (out += '/') += chain[--n]->name().stringValue();
  return String8(std::move(out));
}

const Name& Entity::derivedName() const {
  static const Name empty;
  Name derived = orvDerivedName();
  if (derived.empty()) return empty;
  name_ = std::make_unique<Name>(std::move(derived));
  return *name_;
}

String8 Entity::attributeString(AttributeId) const { return "unknown"; }

bool Entity::orvCopyFrom(const Entity& src) {
  if (typeid(*this) != typeid(src))
    throwTypeException(String8("cannot copy a ") + src.orvTypeName() + " onto a " + orvTypeName());
  bool changed = false;
  for (const ValueAttr& a : orvValueAttrs()) changed |= a.copy(*this, src);
  return changed;
}

std::string Entity::orvStrep() const {
  return fullName().stringValue() + "(" + PtrInterface::orvStrep() + ")";
}

void Entity::zeroReferencesIs(bool) {
  notifiees_.announce<NotifieeConst>(5, [](NotifieeConst& n) { n.onZeroReferences(); });
}

Entity::NotifieeConst::~NotifieeConst() {
  // Leave the list first: the reference released below may be the notifier's last.
  orvUnlink();
}

void Entity::NotifieeConst::notifierIs(const Ptr<const Entity>& n) {
  if (n == notifier_) return;
  const bool wasRegistered = isRegistered();
  if (wasRegistered) isRegisteredNotifieeIs(false);
  notifier_ = n;
  if (wasRegistered) isRegisteredNotifieeIs(true);
}

Dir::~Dir() {
  // One pass: entries held elsewhere forget this directory as they leave it.
  entries_.clear([this](const Ptr<Entity>& e) {
    if (e && e->parent() == this) e->parentIs(nullptr);
  });
}

Ptr<Entity> Dir::entityPtr(const Name& n) const {
  const Ptr<Entity>* e = entries_.find(n);
  return e ? *e : Ptr<Entity>();
}

void Dir::entityPtrIs(const Name& n, const Ptr<Entity>& e) {
  const Ptr<Entity>* slot = entries_.find(n);
  if (slot && *slot == e) return;
  Ptr<Entity> old = slot ? *slot : Ptr<Entity>();
  if (old && old->parent() == this) old->parentIs(nullptr);
  if (e && !e->parent()) e->parentIs(this);
  entries_.set(n, e);
  ++version_;
  orvNotifiees().announce<NotifieeConst>(entityPtrAttrId,
                                         [&](NotifieeConst& nf) { nf.onEntityPtr(n); });
}

Ptr<Entity> Dir::entityPtrDel(const Name& n) {
  std::optional<Ptr<Entity>> taken = entries_.take(n);
  if (!taken) return Ptr<Entity>();
  Ptr<Entity> old = std::move(*taken);
  if (old && old->parent() == this) old->parentIs(nullptr);
  ++version_;
  orvNotifiees().announce<NotifieeConst>(entityPtrAttrId,
                                         [&](NotifieeConst& nf) { nf.onEntityPtr(n); });
  return old;
}

Ptr<Entity> Dir::newEntity(const Name& n, const String8& typeName) {
  OrvType* t = OrvType::typeIfAny(typeName);
  if (!t) throwRangeException("no entity type named \"" + printable(typeName) + "\"");
  Ptr<Entity> e = t->newEntity(n, this);
  if (!e) throwRangeException("null ValidPtr");
  entityPtrIs(n, e);
  return e;
}

}  // namespace Orv
