// The child-entity attribute of a notifying entity: instantiating it detaches
// the old child, creates, parents and stores the new one, then tells the
// entity's notifiees; removing it detaches the child and tells them if there
// was one.
//
//   Glue::announcedChildIs(*this, config_, 258, &NotifieeConst::onConfig,
//                          [&] { return newConfig(name); });
//   Glue::announcedChildDel(*this, config_, 258, &NotifieeConst::onConfig);
//
// The caller decides when a held child is kept (same name, or any child).
#pragma once

#include "glue/Reactor.h"

namespace Glue {

// Calls the keyless callback of attribute id on every notifiee of `entity`
// that is an N, each one's exception going to its onNotificationException(id).
template <class N>
void announceAttr(const Orv::Entity& entity, Orv::AttributeId id, void (N::*callback)()) {
  entity.orvNotifiees().template announce<N>(id, [callback](N& n) { (n.*callback)(); });
}

// A null child from create() raises "null ValidPtr" and announces nothing.
template <class N, class T, class Create>
Orv::Ptr<T> announcedChildIs(Orv::Entity& parent, Orv::Ptr<T>& slot, Orv::AttributeId id,
                             void (N::*callback)(), Create&& create) {
  instantiateChild(slot, &parent, id, std::forward<Create>(create));
  announceAttr<N>(parent, id, callback);
  return slot;
}

// Returns the removed child, or null (and announces nothing) when there was none.
template <class N, class T>
Orv::Ptr<T> announcedChildDel(Orv::Entity& parent, Orv::Ptr<T>& slot, Orv::AttributeId id,
                              void (N::*callback)()) {
  Orv::Ptr<T> old = removeChild(slot);
  if (old) announceAttr<N>(parent, id, callback);
  return old;
}

}  // namespace Glue
