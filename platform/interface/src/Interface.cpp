// The interface data model's directories and entries.
#include "Interface/Interface.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <typeinfo>

#include "EthIntf/EthPhyIntfStatusDirOperStatusReactor.h"

namespace Interface {

// --- EthPhyIntfConfig ---------------------------------------------------------

struct EthPhyIntfConfigAttrs {
  using C = EthPhyIntfConfig;
  // Requestors have no row because they are a collection; orvCopyFrom handles them separately. An
  // attribute added here must also be added to the CopyOf constructor, which does not read this
  // table.
  static constexpr Orv::ValueAttr table[] = {
      Orv::valueAttr<C, &C::adminEnabled, &C::adminEnabledIs>("adminEnabled", 1),
      Orv::valueAttr<C, &C::description_>("description", 2),
      Orv::valueAttr<C, &C::speed_>("speed", 3),
      Orv::valueAttr<C, &C::mtu_>("mtu", 4),
      Orv::valueAttr<C, &C::loopbackMode_>("loopbackMode", 5),
  };
};

std::span<const Orv::ValueAttr> EthPhyIntfConfig::orvValueAttrs() const {
  return EthPhyIntfConfigAttrs::table;
}

// Matches the exact name and returns null for an unknown one. The result points into a constexpr
// table, so it stays valid for as long as the library is loaded.
const Orv::ValueAttr* EthPhyIntfConfig::valueAttrNamed(std::string_view name) noexcept {
  for (const Orv::ValueAttr& a : EthPhyIntfConfigAttrs::table)
    if (name == a.name) return &a;
  return nullptr;
}

// Builds a complete config in one step from the source's id and values. Neither the source's
// parent nor its watchers are taken over. adminEnabled is set through its setter in the body, once
// the members exist.
EthPhyIntfConfig::EthPhyIntfConfig(CopyOf c)
    : IntfConfig(c.src.intfId()),
      speed_(c.src.speed_),
      mtu_(c.src.mtu_),
      requestors_(c.src.requestors_),
      description_(c.src.description_),
      loopbackMode_(c.src.loopbackMode_) {
  adminEnabledIs(c.src.adminEnabled());
}

// Returns false both for an absent requestor and for one held as false; a caller that must tell
// them apart has to look through requestors().
bool EthPhyIntfConfig::requestor(const Orv::String8& name) const noexcept {
  for (const auto& [n, v] : requestors_)
    if (n == name) return v;
  return false;
}

// Updates a known name in place, so it keeps its position, and appends an unknown one. This keeps
// each name in the list once, which the searches that stop at the first match rely on.
void EthPhyIntfConfig::requestorIs(const Orv::String8& name, bool v) {
  for (auto& [n, val] : requestors_) {
    if (n == name) {
      val = v;
      return;
    }
  }
  requestors_.emplaceBack(name, v);
}

void EthPhyIntfConfig::requestorDel(const Orv::String8& name) noexcept {
  requestors_.eraseIf([&](const auto& e) { return e.first == name; });
}

// The static_cast does not check anything, so src must be an EthPhyIntfConfig. The result is true
// if either the base copy or the requestors changed something.
bool EthPhyIntfConfig::orvCopyFrom(const Orv::Entity& src) {
  bool changed = Entity::orvCopyFrom(src);
  const auto& s = static_cast<const EthPhyIntfConfig&>(src);
  if (requestors_ != s.requestors_) {
    requestors_ = s.requestors_;
    changed = true;
  }
  return changed;
}

// --- Owning per-slice directories ---------------------------------------------

Orv::Ptr<EthPhyIntfConfig> EthPhyIntfConfigDir::intfConfigIs(const IntfId& id) {
  return entryMade(id);
}

bool EthPhyIntfConfigDir::intfConfigRequestIs(const IntfConfigRequest& r, bool v) {
  // A store that changes nothing ends here without an announcement. Otherwise the map is updated
  // before the notifiees run, and as they are given only the request, they can read its new value
  // from the directory.
  if (!requests_.store(r, v)) return false;
  orvNotifiees().announce<NotifieeConst>(intfConfigRequestAttrId,
                                         [&](NotifieeConst& n) { n.onIntfConfigRequest(r); });
  return true;
}

bool EthPhyIntfConfigDir::intfConfigRequestDel(const IntfConfigRequest& r) {
  // Deletion is announced through the same callback as a store; a notifiee recognises it by no
  // longer finding the request.
  if (!requests_.erase(r)) return false;
  orvNotifiees().announce<NotifieeConst>(intfConfigRequestAttrId,
                                         [&](NotifieeConst& n) { n.onIntfConfigRequest(r); });
  return true;
}

bool EthPhyIntfConfigDir::orvCopyFrom(const Orv::Entity& src) {
  // Compares the exact dynamic types, so even a class derived from this one is refused, and does
  // so before anything is changed. The static_cast below depends on it.
  if (typeid(src) != typeid(*this))
    Orv::throwTypeException("cannot copy a " + src.fullName() + " onto an EthPhyIntfConfigDir");
  const auto& s = static_cast<const EthPhyIntfConfigDir&>(src);
  bool changed = Entity::orvCopyFrom(src);
  const auto copyOf = [](const EthPhyIntfConfig& c) {
    return Orv::Ptr<EthPhyIntfConfig>(new EthPhyIntfConfig(EthPhyIntfConfig::CopyOf{c}));
  };
  // A new slice that nobody watches (a session's copy) takes src's configs
  // and requests whole: no entry to compare, none to delete, nobody to tell.
  if (orvNotifiees().count() == 0 && intfConfigs().empty() && requests_.empty()) {
    changed |= entriesTakenFrom(s.intfConfigs(), copyOf);
    // The callback returns a filled optional for each value, so no request is left out. The
    // insertion stands left of the || on purpose: with changed first, a copy that had already
    // changed something would skip the requests.
    return requests_.insertAbsent(s.requests_, [](bool v) { return std::optional(v); }) != 0 ||
           changed;
  }
  // Otherwise each new config is made in one step, an existing one copied
  // attribute by attribute, and every change announced.
  changed |= entriesCopiedFrom(
      s.intfConfigs(), copyOf,
      [](EthPhyIntfConfig& mine, const EthPhyIntfConfig& c) { return mine.orvCopyFrom(c); });
  // Removes what src does not have. If this slice holds 1 and 2 and src holds 2 and 3, the step
  // above updates 2 and makes 3, and this loop deletes 1. The key is copied into a new IntfId
  // because the deletion removes the entry it belongs to.
  for (auto it = intfConfigs().begin(); it; ++it) {
    if (!s.intfConfigs().contains(it.key())) {
      intfConfigDel(IntfId(it.key()));
      changed = true;
    }
  }
  for (auto it = s.requests_.begin(); it; ++it) {
    const bool* mine = requests_.find(it.key());
    // Equal values are skipped so that changed reports real differences only; a null mine means
    // the request is new here.
    if (mine && *mine == it.value()) continue;
    intfConfigRequestIs(it.key(), it.value());
    changed = true;
  }
  // The same clean-up for requests: the key is copied before its entry goes, and each removal is
  // announced by intfConfigRequestDel.
  for (auto it = requests_.begin(); it; ++it) {
    if (!s.requests_.contains(it.key())) {
      intfConfigRequestDel(IntfConfigRequest(it.key()));
      changed = true;
    }
  }
  return changed;
}

namespace {

// The rates a status's speed takes, by the index it keeps (0: not known).
constexpr std::uint32_t kEthSpeeds[] = {0,     10,    100,   1000,   2500,   5000,   10000,
                                        25000, 40000, 50000, 100000, 200000, 400000, 800000};
// The table has 14 rates, so the indexes run from 0 to 13. An index is a position in the table: a
// rate added at the end leaves the others alone, while one inserted in the middle shifts all that
// follow.
static_assert(std::size(kEthSpeeds) <= 16, "a speed index fits four bits");

// A speed's text: decimal Mbit/s, a known rate only.
bool speedText(std::string_view t, std::uint32_t& v) {
  // v may already be written when the rate turns out to be unknown, so callers use it only after a
  // true result. The text "0" is accepted because 0 is in the table, while "1234" parses but is
  // refused.
  return Orv::ValueText<std::uint32_t>::parse(t, v) && EthPhyIntfStatus::ethSpeedKnown(v);
}

constexpr Orv::ValueAttr kStatusAttrs[] = {
    Orv::valueAttr<EthPhyIntfStatus, &EthPhyIntfStatus::linkUp, &EthPhyIntfStatus::linkUpIs>(
        "linkUp", EthPhyIntfStatus::linkUpAttrId),
    // Checked against the known rates while staging, so that applying it refuses nothing.
    {"speed", EthPhyIntfStatus::speedAttrId,
     [](Orv::Entity& d, const Orv::Entity& s) {
       auto& to = static_cast<EthPhyIntfStatus&>(d);
       const std::uint32_t v = static_cast<const EthPhyIntfStatus&>(s).speed();
       // An equal speed is reported as no change, and the setter is not called.
       if (to.speed() == v) return false;
       to.speedIs(v);
       return true;
     },
     [](const Orv::Entity& e) {
       return std::to_string(static_cast<const EthPhyIntfStatus&>(e).speed());
     },
     [](Orv::Entity& e, std::string_view t) {
       std::uint32_t v = 0;
       if (!speedText(t, v)) return false;
       static_cast<EthPhyIntfStatus&>(e).speedIs(v);
       return true;
     },
     [](std::string_view t) {
       // Checks the text without needing an entity. It uses the same speedText as the setter
       // above, so the two cannot disagree about what is valid.
       std::uint32_t v = 0;
       return speedText(t, v);
     }}};

}  // namespace

bool EthPhyIntfStatus::ethSpeedKnown(std::uint32_t mbits) noexcept {
  return std::find(std::begin(kEthSpeeds), std::end(kEthSpeeds), mbits) != std::end(kEthSpeeds);
}

std::uint32_t EthPhyIntfStatus::speed() const noexcept {
  unsigned i = 0;
  // Puts the index together from single bits, lowest first. For 1000 Mbit/s bits 0 and 1 are set,
  // giving 1 + 2 = 3, and entry 3 of the table is 1000.
  for (unsigned b = 0; b < kSpeedBits; ++b) i |= unsigned{spareBit(kSpeedBit + b)} << b;
  // The bits can hold patterns beyond the table, such as 14; these read as 0, not known.
  return i < std::size(kEthSpeeds) ? kEthSpeeds[i] : 0;
}

void EthPhyIntfStatus::speedIs(std::uint32_t mbits) {
  const auto* at = std::find(std::begin(kEthSpeeds), std::end(kEthSpeeds), mbits);
  // Thrown before any bit is written, so a refused rate leaves the old speed in place. 0 is in the
  // table and therefore allowed: it sets the speed back to not known.
  if (at == std::end(kEthSpeeds))
    Orv::throwRangeException("Interface::EthPhyIntfStatus: " + std::to_string(mbits) +
                             " Mbit/s is no Ethernet rate");
  const auto i = static_cast<unsigned>(at - std::begin(kEthSpeeds));
  // Writes the zero bits as well as the ones, or bits of the previous index would remain. 25000
  // has index 7, so bits 0 to 2 are set and the rest cleared.
  for (unsigned b = 0; b < kSpeedBits; ++b) spareBitIs(kSpeedBit + b, (i >> b) & 1u);
}

std::span<const Orv::ValueAttr> EthPhyIntfStatus::orvValueAttrs() const { return kStatusAttrs; }

Orv::Ptr<EthPhyIntfStatus> EthPhyIntfStatusDir::intfStatusIs(const IntfId& id) {
  return entryMade(id);
}

Orv::Ptr<EthPhyIntfStatusLocal> EthPhyIntfStatusLocalDir::intfStatusLocalIs(const IntfId& id) {
  return entryMade(id);
}

// --- Counters -------------------------------------------------------------------

Orv::Ptr<IntfCounter> EthIntfCounterDir::intfCounterIs(const Orv::String8& n) {
  // Only a counter made by this call is announced; asking again for the same name returns the
  // existing one silently.
  auto [c, made] = counters_.getOrMakeHere<IntfCounter>(n, this, 0, n);
  if (made)
    orvNotifiees().announce<NotifieeConst>(intfCounterAttrId,
                                           [&](NotifieeConst& nf) { nf.onIntfCounter(n); });
  return c;
}

namespace {
constexpr Orv::ValueAttr kCounterAttrs[] = {
    Orv::valueAttr<IntfCounter, &IntfCounter::value, &IntfCounter::valueIs>(
        "value", IntfCounter::valueAttrId)};
}  // namespace

std::span<const Orv::ValueAttr> IntfCounter::orvValueAttrs() const { return kCounterAttrs; }

void EthIntfCounterDir::intfCounterIs(const Orv::String8& n, const Orv::Ptr<IntfCounter>& c) {
  // Fetched before set replaces it, so that the old counter can still be detached afterwards.
  Orv::Ptr<IntfCounter> old = counters_.get(n);
  if (!counters_.set(n, c)) return;
  // Parents are changed only where this directory is concerned: the old counter is detached if it
  // belonged here, and the new one adopted if it has no parent. A counter owned elsewhere is
  // stored but keeps its parent.
  if (old && old->parent() == this) old->parentIs(nullptr);
  if (c && !c->parent()) c->parentIs(this);
  orvNotifiees().announce<NotifieeConst>(intfCounterAttrId,
                                         [&](NotifieeConst& nf) { nf.onIntfCounter(n); });
}

void EthIntfCounterDir::intfCounterDel(const Orv::String8& n) {
  // had tells a missing name from one stored with a null counter. Removing the latter still counts
  // as a change and is announced.
  auto [old, had] = counters_.del(n);
  if (!had) return;
  if (old && old->parent() == this) old->parentIs(nullptr);
  orvNotifiees().announce<NotifieeConst>(intfCounterAttrId,
                                         [&](NotifieeConst& nf) { nf.onIntfCounter(n); });
}

AllEthIntfCounterDir::AllEthIntfCounterDir(Orv::Name name)
    : Dir(std::move(name)), shmemMan_(new Sablo::ShmemMan("shmem")) {
  // The directory starts out with a ShmemMan of its own as its child; shmemManIs can replace it
  // later.
  shmemMan_->parentIs(this);
}

void AllEthIntfCounterDir::announce(const IntfId& id) {
  orvNotifiees().announce<NotifieeConst>(intfCounterDirAttrId,
                                         [&](NotifieeConst& n) { n.onIntfCounterDir(id); });
}

Orv::Ptr<EthIntfCounterDir> AllEthIntfCounterDir::intfCounterDirIs(const IntfId& id) {
  // The new directory takes the id's text as its name, so the one for Ethernet3/1 is called
  // "Ethernet3/1".
  auto [d, made] = dirs_.getOrMakeHere<EthIntfCounterDir>(id, this, 0, id.stringValue());
  if (made) announce(id);
  return d;
}

void AllEthIntfCounterDir::intfCounterDirIs(const IntfId& id,
                                            const Orv::Ptr<EthIntfCounterDir>& d) {
  Orv::Ptr<EthIntfCounterDir> old = dirs_.get(id);
  // Follows the same order as intfCounterIs: fetch the old one, store, stop if nothing changed,
  // fix the parents, and announce last, so that notifiees see the finished state.
  if (!dirs_.set(id, d)) return;
  if (old && old->parent() == this) old->parentIs(nullptr);
  if (d && !d->parent()) d->parentIs(this);
  announce(id);
}

void AllEthIntfCounterDir::intfCounterDirDel(const IntfId& id) {
  auto [old, had] = dirs_.del(id);
  if (!had) return;
  if (old && old->parent() == this) old->parentIs(nullptr);
  announce(id);
}

AllEthIntfCounterDir::~AllEthIntfCounterDir() {
  dirs_.orphan(this);
  // Another Ptr may keep the ShmemMan alive after this directory is gone, so its link to the
  // parent is cleared here, though only if it really points to this directory.
  if (shmemMan_ && shmemMan_->parent() == this) shmemMan_->parentIs(nullptr);
}

void AllEthIntfCounterDir::shmemManIs(const Orv::Ptr<Sablo::ShmemMan>& m) {
  if (m == shmemMan_) return;
  // The old object has to be detached before the member is overwritten, as shmemMan_ is the only
  // handle this function has on it.
  if (shmemMan_ && shmemMan_->parent() == this) shmemMan_->parentIs(nullptr);
  shmemMan_ = m;
  if (m && !m->parent()) m->parentIs(this);
  orvNotifiees().announce<NotifieeConst>(shmemManAttrId, [](NotifieeConst& n) { n.onShmemMan(); });
}

void AllEthIntfCounterPtrDir::intfCounterDirIs(const IntfId& id,
                                               const Orv::Ptr<EthIntfCounterDir>& d) {
  // Parents are left alone here, in contrast to AllEthIntfCounterDir: this directory only refers
  // to counter directories and adopts none.
  if (!dirs_.set(id, d)) return;
  orvNotifiees().announce<NotifieeConst>(intfCounterDirAttrId,
                                         [&](NotifieeConst& n) { n.onIntfCounterDir(id); });
}

void AllEthIntfCounterPtrDir::intfCounterDirDel(const IntfId& id) {
  if (!dirs_.del(id).second) return;
  orvNotifiees().announce<NotifieeConst>(intfCounterDirAttrId,
                                         [&](NotifieeConst& n) { n.onIntfCounterDir(id); });
}

}  // namespace Interface

namespace EthIntf {

class EthPhyIntfStatusDirOperStatusReactor::Watcher
    : public Interface::AllEthPhyIntfStatusDir::Notifiee {
 public:
  explicit Watcher(EthPhyIntfStatusDirOperStatusReactor* owner) : owner_(owner) {}
  void onIntfStatus(const Pomix::IntfId& id) override {
    // owner_ is null once the reactor has been destroyed, and a notification arriving after that
    // is dropped.
    if (owner_ && !orvMarkedForDeletion()) owner_->handleIntfStatus(id);
  }
  // A plain back pointer, since the reactor holds the watcher and not the other way round. The
  // reactor's destructor clears it.
  EthPhyIntfStatusDirOperStatusReactor* owner_;
};

Orv::Ptr<EthPhyIntfStatusDirOperStatusReactor>
EthPhyIntfStatusDirOperStatusReactor::EthPhyIntfStatusDirOperStatusReactorIs(
    const Orv::Ptr<Interface::AllEthPhyIntfStatusDir>& notifier, bool inKorvo) {
  Orv::Ptr<EthPhyIntfStatusDirOperStatusReactor> r =
      new EthPhyIntfStatusDirOperStatusReactor(inKorvo);
  // Done after construction, so the first recount runs on a fully built reactor already held by r.
  r->notifierIs(notifier);
  return r;
}

EthPhyIntfStatusDirOperStatusReactor::EthPhyIntfStatusDirOperStatusReactor(bool inKorvo)
    : watcher_(new Watcher(this)), inKorvo_(inKorvo) {}

EthPhyIntfStatusDirOperStatusReactor::~EthPhyIntfStatusDirOperStatusReactor() {
  watcher_->orvDoZombieReactors(true);
  // The watcher may be held elsewhere and live longer than the reactor; clearing the pointer keeps
  // it from calling into a destroyed object.
  watcher_->owner_ = nullptr;
}

const Interface::AllEthPhyIntfStatusDir* EthPhyIntfStatusDirOperStatusReactor::notifier() const {
  // The downcast holds because notifierIs, which sets the watcher's notifier, accepts only this
  // directory type.
  return static_cast<const Interface::AllEthPhyIntfStatusDir*>(watcher_->notifier());
}

void EthPhyIntfStatusDirOperStatusReactor::notifierIs(
    const Orv::Ptr<Interface::AllEthPhyIntfStatusDir>& dir) {
  // Setting the same directory again does nothing, not even a recount.
  if (dir.get() == notifier()) return;
  watcher_->notifierIs(dir);
  watcher_->isRegisteredNotifieeIs(true);
  // Statuses that were in the directory before the watcher registered are not announced to it, so
  // they are gathered here once.
  recount();
}

bool EthPhyIntfStatusDirOperStatusReactor::isActive() const noexcept {
  return watcher_->isActive();
}

void EthPhyIntfStatusDirOperStatusReactor::hasNotificationActiveIs(bool on) {
  watcher_->hasNotificationActiveIs(on);
}

// Looks up the current status instead of trusting the event to say what changed, so a repeated
// notification does no harm. A deleted status, a link that is down and a missing directory all end
// in erase; up_ therefore holds exactly the ids last seen with their link up.
void EthPhyIntfStatusDirOperStatusReactor::handleIntfStatus(const Pomix::IntfId& id) {
  const Interface::AllEthPhyIntfStatusDir* d = notifier();
  Orv::Ptr<Interface::EthPhyIntfStatus> s = d ? d->intfStatus(id) : nullptr;
  if (s && s->linkUp()) {
    up_.set(id, true);
  } else {
    up_.erase(id);
  }
}

void EthPhyIntfStatusDirOperStatusReactor::recount() {
  // Cleared first, because ids from the previous directory may not exist in the new one. Without a
  // directory the set stays empty.
  up_.clear();
  if (const Interface::AllEthPhyIntfStatusDir* d = notifier())
    for (auto it = d->intfStatuses().begin(); it; ++it) handleIntfStatus(it.key());
}

}  // namespace EthIntf
