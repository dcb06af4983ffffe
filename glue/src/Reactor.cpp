/*
 * Fans a reactor's state changes out to its parts in index order, and words the error for
 * reinstantiating with a different constructor argument.
 */
#include "glue/Reactor.h"

namespace Glue {

void Reactor::hasNotificationActiveIs(bool on) {
  // No early return: an inner reactor made since the last call must get the state too.
  active_ = on;
  for (std::uint8_t i = 0; i < nparts_; ++i) parts_[i]->partActiveIs(on);
}

void Reactor::orvDoZombieReactors(bool on) {
  if (on == zombie_) return;
  for (std::uint8_t i = 0; i < nparts_; ++i) parts_[i]->partZombieIs(on);
  // Stored after the loop, so if a part throws, the same call can be repeated instead of returning
  // early.
  zombie_ = on;
}

void Reactor::orvFwkActivityIs(const Orv::Ptr<Orv::ActivityConfig>& a) {
  if (a == activity_) return;
  activity_ = a;
  for (std::uint8_t i = 0; i < nparts_; ++i) parts_[i]->partActivityIs(a);
}

void Reactor::orvRetire() {
  orvDoZombieReactors(true);
  for (std::uint8_t i = 0; i < nparts_; ++i) parts_[i]->partRetire();
  // With no parts left, a later state change reaches none of them.
  nparts_ = 0;
}

void throwReinstantiation(const ArgCheck& c) {
  Orv::throwNameInUseException(
      Orv::String8(
          "Reinstantiating the pointer interface where constructor parameter attribute _") +
      c.name + " has a different value of " + Orv::valueToStrepOfRawPtr(c.proposed) +
      " than the current value of " + Orv::valueToStrepOfRawPtr(c.current) + " not allowed");
}

}  // namespace Glue
