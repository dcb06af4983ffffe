// The notifiee base of an entity type that announces its own attributes: the
// notifier is always of that type, so a notifiee pointed at another entity
// (the handler instead of its container, say) has no notifier at all rather
// than registering in the wrong list and taking that entity's name.
//
//   class AllEthDir : public Orv::Entity {
//    public:
//     class NotifieeConst : public Glue::TypedNotifiee<AllEthDir, Orv::Entity::NotifieeConst> {
//       ...callbacks...
//     };
//   };
//
// Invariant: notifier() is null or an N.
#pragma once

#include <typeinfo>

#include "Orv/Entity.h"

namespace Glue {

template <class N, class Base>
class TypedNotifiee : public Base {
 public:
  const N* notifier() const noexcept { return dynamic_cast<const N*>(Base::notifier()); }
  // A foreign object counts as none.
  void notifierIs(const Orv::Ptr<const Orv::Entity>& n) override { Base::notifierIs(as(n.get())); }

 private:
  // An N itself (the usual notifier) is recognised by its type alone, without
  // walking the class hierarchy.
  static Orv::Ptr<const N> as(const Orv::Entity* e) {
    if (!e) return nullptr;
    if (typeid(*e) == typeid(N)) return static_cast<const N*>(e);
    return dynamic_cast<const N*>(e);
  }
};

}  // namespace Glue
