// The stream adapter of a model type, written once over the rows of the
// attributes it streams. A type names each streamed attribute by its catalogue
// name (the id and removal id follow from the catalogue) and says how it goes
// into the log; the template writes, applies and relays them and makes the
// adapters of instantiating children on the same output.
//
//   struct Box::OrvNboAttrLogRows {          // nested: adopt may use Box's slot
//     using X = Box;
//     static void adoptFilter(Box& b, const Ptr<Filter>& f);
//     static constexpr auto rows = std::tuple{
//         Glue::streamedRef<Box, Orv::Dir>("dir", &Box::dir, &Box::dirIs),
//         Glue::streamedChild<Box, Filter, Filter::OrvNboAttrLogSa>("filter", &Box::filter,
//                                                                  &Box::filterDel, &adoptFilter)};
//   };
//   class Box::OrvNboAttrLogSa
//       : public Glue::AttrLogSa<OrvNboAttrLogRows, Orv::Entity::OrvNboAttrLogSa> {
//     // the constructor registers the notifiee (OrvNboAttrLogSaAdapter_), whose
//     // callbacks call attrChanged(id); static newEntity(In&) makes a Box a peer
//     // announced, for Box::_Type : Glue::AttrLogTypeRecord<Box>.
//   };
//
// Invariants: own ids ascend and follow the base adapter's; a child row's
// removal id is the two's complement of its id.
#pragma once

#include <array>
#include <cstddef>
#include <tuple>
#include <type_traits>

#include "Orv/NboAttrLog.h"
#include "glue/AttrLogEntity.h"
#include "glue/Catalogue.h"

namespace Glue {

// A reference attribute: the log carries the entity id of the referenced
// Target for the output (0 for none); Get reads it, Set applies it.
template <class X, class Target_, class Get, class Set>
struct StreamedRef {
  using Target = Target_;
  Orv::AttributeId id;
  Get get;
  Set set;
  static constexpr bool instantiating = false;
};

// An instantiating child of type C streamed by its own ChildSa adapter: the
// log carries the child's entity id, or the removal id once it is gone. Adopt
// installs the entity the peer streamed as the child (keeping one it already
// holds), with the attribute's own announcement.
template <class X, class C, class ChildSa, class Get, class Del>
struct StreamedChild {
  using Child = C;
  using Sa = ChildSa;
  Orv::AttributeId id;
  Get get;
  Del del;
  void (*adopt)(X&, const Orv::Ptr<C>&);
  static constexpr bool instantiating = true;
};

template <class X, class Target, class Get, class Set>
consteval auto streamedRef(const char* name, Get get, Set set) {
  return StreamedRef<X, Target, Get, Set>{attrId<X>(name), get, set};
}
template <class X, class C, class ChildSa, class Get, class Del>
consteval auto streamedChild(const char* name, Get get, Del del,
                             void (*adopt)(X&, const Orv::Ptr<C>&)) {
  return StreamedChild<X, C, ChildSa, Get, Del>{attrId<X>(name), get, del, adopt};
}

namespace detail {

template <class Row>
constexpr Orv::Entity::OrvNboAttrLogSa::StreamedAttr attrSpec(const Row& r) {
  return {r.id, Row::instantiating ? Orv::NboAttrLog::removalId(r.id) : 0, Row::instantiating};
}

// The streamed rows of a base adapter: the session handler's inherited ones, or none.
template <class BaseSa>
constexpr auto baseStreamedAttrs() {
  if constexpr (requires { BaseSa::kSessionAttrs; })
    return BaseSa::kSessionAttrs;
  else
    return std::array<Orv::Entity::OrvNboAttrLogSa::StreamedAttr, 0>{};
}

}  // namespace detail

// The adapter of one entity of Stream::X for one output. Stream::rows lists
// the own streamed attributes in ascending id order.
template <class Stream, class BaseSa>
class AttrLogSa : public BaseSa {
 public:
  using X = typename Stream::X;
  using Sa = Orv::Entity::OrvNboAttrLogSa;
  using StreamedAttr = Sa::StreamedAttr;
  using Out = Orv::NboAttrLog::Out;
  using In = Orv::NboAttrLog::In;
  static constexpr auto kRows = Stream::rows;
  static constexpr std::size_t kOwnCount = std::tuple_size_v<decltype(kRows)>;
  static constexpr auto kOwnIds = std::apply(
      [](const auto&... r) { return std::array<Orv::AttributeId, kOwnCount>{r.id...}; }, kRows);
  static constexpr auto kBaseAttrs = detail::baseStreamedAttrs<BaseSa>();
  static constexpr auto kAttrs = [] {
    std::array<StreamedAttr, kBaseAttrs.size() + kOwnCount> all{};
    std::size_t n = 0;
    for (const StreamedAttr& s : kBaseAttrs) all[n++] = s;
    std::apply([&](const auto&... r) { ((all[n++] = detail::attrSpec(r)), ...); }, kRows);
    return all;
  }();
  static_assert(
      [] {
        for (std::size_t i = 1; i < kAttrs.size(); ++i)
          if (kAttrs[i - 1].id >= kAttrs[i].id) return false;
        return true;
      }(),
      "streamed attribute ids must ascend, own ids after the base's");

  // The entity's exact type is checked here once; the base adapter checks
  // nothing more and leaves the notifiee to the derived adapter.
  AttrLogSa(Orv_BitSet bits, Orv::Entity* notifier, unsigned count, Out* out, Sa* parent)
      : BaseSa(typename Sa::DerivedChecks{}, bits, checked(notifier, out), count, out, parent) {
    openChildTransaction();
  }

  X* entity() const noexcept { return static_cast<X*>(this->notifier()); }
  std::span<const StreamedAttr> orvAttrs() const override { return kAttrs; }

  void syncModeIs(std::uint32_t mode) override {
    BaseSa::syncModeIs(mode);
    openChildTransaction();
  }

  void orvWriteAttr(Orv::AttributeId id) override {
    if (!forRow(id, [&](const auto& r) {
          using Row = std::remove_cvref_t<decltype(r)>;
          if constexpr (Row::instantiating)
            this->writeChild(r.id, (entity()->*r.get)().get());
          else
            this->writeRef(r.id, (entity()->*r.get)().get());
        }))
      BaseSa::orvWriteAttr(id);
  }

  bool orvStageAttr(Orv::AttributeId id, In& in, typename Sa::Staged& s) override {
    const bool own = forRow(id, [&](const auto& r) {
      using Row = std::remove_cvref_t<decltype(r)>;
      if constexpr (Row::instantiating) {
        if (id != r.id) return;  // the removal
        const Orv::Ptr<typename Row::Child> peer = in.template entity<typename Row::Child>();
        // One parent per child: an entity another one holds is not taken over.
        X& x = *entity();
        if (peer && peer->parent() && peer->parent() != &x)
          throw Orv::AttrLogEntityException("entity " + peer->fullName().stringValue() +
                                            " is held by " +
                                            peer->parent()->fullName().stringValue());
        s.ref[0] = peer;
      } else {
        s.ref[0] = in.template entity<typename Row::Target>();
      }
    });
    return own || BaseSa::orvStageAttr(id, in, s);
  }

  void orvApplyStaged(const typename Sa::Staged& s) override {
    const Orv::AttributeId id = s.id;
    if (!forRow(id, [&](const auto& r) {
          using Row = std::remove_cvref_t<decltype(r)>;
          X& x = *entity();
          if constexpr (Row::instantiating) {
            const auto peer = Sa::template stagedAs<typename Row::Child>(s.ref[0]);
            if (id != r.id || !peer) return void((x.*r.del)());
            const auto current = (x.*r.get)();
            if (current == peer) return this->attrChanged(r.id);
            // A stand-in made from a mere reference gives way to the entity itself.
            Orv::NboAttrLog::Demux* d = this->out()->demux();
            if (current && d && d->ephemeral(current.get())) (x.*r.del)();
            r.adopt(x, peer);
          } else {
            (x.*r.set)(Sa::template stagedAs<typename Row::Target>(s.ref[0]));
          }
        }))
      BaseSa::orvApplyStaged(s);
  }

  Orv::Ptr<Sa> orvChildAdapterIs(Orv::AttributeId id, Orv::Entity* child) override {
    Orv::Ptr<Sa> found;
    if (!forRow(id, [&](const auto& r) {
          using Row = std::remove_cvref_t<decltype(r)>;
          if constexpr (Row::instantiating) found = childAdapterIs(r, child);
        }))
      return BaseSa::orvChildAdapterIs(id, child);
    return found;
  }

  // The type record's stream hook: makes the adapter of child, held by an X
  // in the instantiating attribute attr, on out; under the parent's adapter
  // there when it has one. Other attributes and children of another type are refused.
  static void childAttrLogIs(const Orv::OrvAttr* attr, Orv::PtrInterface* child, Out* out) {
    if (!out || !child) Orv::throwRangeException("null ValidPtr");
    bool made = false;
    forRow(attr ? attr->id() : 0, [&](const auto& r) {
      using Row = std::remove_cvref_t<decltype(r)>;
      if constexpr (Row::instantiating) {
        auto* c = Orv::NboAttrLog::objectAs<typename Row::Child>(child);
        if (!c) throw Orv::AttrLogEntityException("Entity is the wrong type");
        const Orv::Ptr<Sa> parent = Orv::NboAttrLog::adapterOf(c->parent(), out);
        const Orv_BitSet bits = parent ? parent->notificationBits() & ~Orv_BitSet(0x400)
                                       : Orv::NboAttrLog::kNotificationMask;
        Orv::NboAttrLog::adapterIs<typename Row::Sa>(c, bits, 1, out, parent.get());
        made = true;
      }
    });
    if (!made)
      Orv::throwTypeException(X::_fwkType()->qualifiedName() + " does not support childAttrLogIs(" +
                              (attr ? attr->name() : Orv::String8("null")) + ")");
  }

  // The adapter of a child on this output (null: none).
  Orv::Ptr<Sa> childAdapter(const Orv::Entity* child) const {
    return child ? Orv::NboAttrLog::adapterOf(child, this->out()) : nullptr;
  }
  // Drops it; returns it (null: none).
  Orv::Ptr<Sa> childAdapterDel(const Orv::Entity* child) {
    return child ? Orv::NboAttrLog::adapterDel(child, this->out()) : nullptr;
  }

 protected:
  ~AttrLogSa() override = default;

 private:
  // The entity if it is an X (a null entity or output passes: the base refuses it).
  static Orv::Entity* checked(Orv::Entity* e, const Out* out) {
    if (e && out && !Orv::NboAttrLog::objectAs<X>(e))
      throw Orv::AttrLogEntityException("Entity is the wrong type");
    return e;
  }

  static constexpr Orv::AttributeId instantiatingId() {
    Orv::AttributeId id = 0;
    std::apply([&](const auto&... r) { ((id = (!id && r.instantiating) ? r.id : id), ...); },
               kRows);
    return id;
  }

  // Calls f with the own row that id (or its removal id) names; false when none does.
  template <class F>
  static bool forRow(Orv::AttributeId id, F&& f) {
    return std::apply(
        [&](const auto&... r) {
          return ((id == r.id || (r.instantiating && id == Orv::NboAttrLog::removalId(r.id))
                       ? (f(r), true)
                       : false) ||
                  ...);
        },
        kRows);
  }

  // The child's adapter on this output; a child without one gets it, with
  // this adapter's notification bits but 0x400.
  template <class Row>
  Orv::Ptr<Sa> childAdapterIs(const Row& r, Orv::Entity* child) {
    if (!child) return childAdapter((entity()->*r.get)().get());
    return Orv::NboAttrLog::adapterIs<typename Row::Sa>(
        child, this->notificationBits() & ~Orv_BitSet(0x400), 1, this->out(), this);
  }

  // While the connection is still setting up and reverse-direction updates
  // are being applied, the instantiating attribute's transaction is opened
  // (type 0 in sync mode 2, else 2).
  void openChildTransaction() {
    constexpr Orv::AttributeId child = instantiatingId();
    if constexpr (child != 0) {
      Orv::NboAttrLog::Demux* d = this->out()->demux();
      if (d && d->stateValue() < 2 && (this->state() & Sa::stateApplying))
        this->handleAttrTransaction(child, this->syncMode() == 2 ? 0 : 2, 0);
    }
  }
};

// The type record of a streamable X: the receiving side makes an X from an
// orphan announcement through X::OrvNboAttrLogSa::newEntity(in), and the
// adapters of X's instantiating children through the adapter's rows.
template <class X>
class AttrLogTypeRecord : public Orv::NboAttrLog::StreamTypeRecord {
 public:
  using StreamTypeRecord::StreamTypeRecord;
  void childAttrLogIs(Orv::OrvAttr* attr, Orv::PtrInterface* child,
                      Orv::NboAttrLog::Out* out) override {
    X::OrvNboAttrLogSa::childAttrLogIs(attr, child, out);
  }

 protected:
  ~AttrLogTypeRecord() override = default;
  Orv::Ptr<Orv::Entity> fromStream(Orv::NboAttrLog::In& in) override {
    return X::OrvNboAttrLogSa::newEntity(in);
  }
};

// Another adapter of e, on another output with a message channel in the same
// mode as sa's; with sa's channel unset, any other output's adapter whose
// channel is set. Null when there is none.
inline Orv::Ptr<Orv::Entity::OrvNboAttrLogSa> attrLogSaForMsgChannel(
    const Orv::Entity* e, const Orv::Entity::OrvNboAttrLogSa* sa) {
  if (!sa) return nullptr;
  for (Orv::NboAttrLog::Demux* d : Orv::NboAttrLog::Demux::all()) {
    Orv::Ptr<Orv::Entity::OrvNboAttrLogSa> other = d->adapterOf(e);
    if (!other || other.get() == sa || other->msgChannelMode() == 0) continue;
    if (sa->msgChannelMode() == 0 || other->msgChannelMode() == sa->msgChannelMode()) return other;
  }
  return nullptr;
}

}  // namespace Glue
