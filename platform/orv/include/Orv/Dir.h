// Directories: named entities holding named children.
//
//   Ptr<Dir> d = new Dir("slice");
//   d->entityPtrIs("Linecard3", cfg);                 // notifiees get onEntityPtr("Linecard3")
//   auto c = d->entityRef<Interface::EthPhyIntfConfigDir>("Linecard3");  // null if other type
//   d->newEntity("Linecard4", "Interface::EthPhyIntfConfigDir");
//
// A child without a parent is parented to the directory when entered, and
// detached again when removed. Every change of the entry table advances the
// version.
#pragma once

#include "Orv/Entity.h"
#include "Orv/HashMap.h"
#include "Orv/Type.h"

namespace Orv {

class Dir : public Entity {
 public:
  using EntityMap = HashMap<Name, Ptr<Entity>>;
  static constexpr AttributeId entityPtrAttrId = 3;

  explicit Dir(Name name) : Entity(std::move(name)) {}
  const char* orvTypeName() const override { return "Orv::Dir"; }

  Ptr<Entity> entityPtr(const Name& n) const;
  const EntityMap& entityPtrs() const noexcept { return entries_; }
  std::size_t entityPtrCount() const noexcept { return entries_.size(); }
  // Sets the entry (a null entity makes an empty entry) and notifies.
  void entityPtrIs(const Name& n, const Ptr<Entity>& e);
  // Removes the entry; returns what it held. Absent names do nothing.
  Ptr<Entity> entityPtrDel(const Name& n);
  // The child of that name if it is a T, else null.
  template <class T>
  Ptr<T> entityRef(const Name& n) const {
    const Ptr<Entity>* e = entries_.find(n);
    return e ? Ptr<T>(dynamic_cast<T*>(e->get())) : Ptr<T>();
  }
  Ptr<Entity> entityRef(const Name& n) const { return entityPtr(n); }
  // Child directories are the entries that are directories.
  Ptr<Dir> subdir(const Name& n) const { return entityRef<Dir>(n); }
  // Creates a child through the type record of that name (OrvType::newEntity)
  // and enters it; an unknown name raises Orv::RangeException.
  Ptr<Entity> newEntity(const Name& n, const String8& typeName);

  std::uint32_t version() const noexcept { return version_; }
  void versionIs(std::uint32_t v) noexcept { version_ = v; }

  class NotifieeConst : public Entity::NotifieeConst {
   public:
    virtual void onEntityPtr(const Name&) {}
    virtual void onEntityPtr() {}
    virtual void onEntityPtrorvImmediate() {}
  };
  class Notifiee : public NotifieeConst {};

 protected:
  ~Dir() override;

 private:
  EntityMap entries_;
  std::uint32_t version_ = 0;
};

// Type-name table, a view of the type registry: entityTypeIs gives the record
// of that name (made as an entity type derived from Orv::Entity when there is
// none) the factory its default newEntity(name, dir) uses; entityType answers
// that factory, null for unknown names and for records without one.
void entityTypeIs(const String8& typeName, EntityFactory f);
EntityFactory entityType(const String8& typeName) noexcept;

}  // namespace Orv
