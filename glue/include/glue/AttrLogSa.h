// The stream adapter of a model type, written once over its catalogue rows
// (glue/Catalogue.h): every row marked stream() goes into the log, a
// reference row through its accessor and setter, an instantiating row as a
// child with its own adapter (made on the same output) through its held
// accessor and remover and its adopter. The notifiee that feeds the adapter
// expands the type's callbacks (Glue::Notifies<X>); a peer's announcement
// makes an X through the catalogue's create (from the name it carries) or its
// factory.
//
//   // in the catalogue: rows and callbacks
//   plain(&Box::dir, 0x102, "dir", "Orv::Dir", ...).setter(&Box::dirIs).stream(),
//   instantiating(&Box::filterIs, 0x103, "filter", "My::Filter", ...)
//       .held(&Box::filter, &Box::filterDel).adopter(&Box::filterAdopt).stream(),
//   // the adapter: the template, nothing of its own
//   class Box::OrvNboAttrLogSa : public Glue::AttrLogSa<Box> {
//    public:
//     using AttrLogSa::AttrLogSa;
//   };
//   namespace Log = Orv::NboAttrLog;
//   Log::adapterTypeIs("My::Box", &Log::makeAdapter<Box, Box::OrvNboAttrLogSa>);
//
// What each streamed row carries (a removal id is the two's complement of the id):
//
// | Row                          | Message                                            |
// |------------------------------|----------------------------------------------------|
// | reference (accessor, setter) | entity reference to the target (0: none)           |
// | instantiating (child)        | child id, word2 0x97, once the child's own adapter |
// |                              | announced it; removal id without payload           |
//
// Invariants: own streamed ids ascend and follow the base adapter's; a child
// row's removal id is the two's complement of its id; a reference to an
// entity that is not the row's target type is refused whole.
#pragma once

#include <array>
#include <cstddef>
#include <tuple>
#include <type_traits>

#include "Orv/NboAttrLog.h"
#include "glue/AttrLogEntity.h"
#include "glue/Catalogue.h"

namespace Glue {

namespace stream {

// The object type T of a member's result Ptr<T> (const dropped).
template <class R>
struct PtrTarget;
template <class T>
struct PtrTarget<Orv::Ptr<T>> {
  using type = std::remove_const_t<T>;
};
template <class M>
using TargetOf =
    typename PtrTarget<std::remove_cvref_t<typename Glue::detail::Member<M>::Result>>::type;

// How a row's type streams: a child row has its accessor, remover and
// adopter; a reference row its setter.
template <class Row>
struct RowShape;
template <class M, class G, class D, class S, class A>
struct RowShape<Attr<M, G, D, S, A>> {
  static constexpr bool child =
      !std::is_null_pointer_v<G> && !std::is_null_pointer_v<D> && !std::is_null_pointer_v<A>;
  static constexpr bool reference = !child && !std::is_null_pointer_v<S>;
};
template <class Row>
inline constexpr bool isChild = RowShape<std::remove_cvref_t<Row>>::child;

template <class X>
inline constexpr std::size_t rowCount =
    std::tuple_size_v<std::remove_cvref_t<decltype(Catalogue<X>::attrs)>>;

template <class X, std::size_t I>
inline constexpr const auto& rowAt = std::get<I>(Catalogue<X>::attrs);

template <class X>
consteval std::size_t streamedCount() {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (std::size_t(rowAt<X, I>.streamed) + ... + 0);
  }
  (std::make_index_sequence<rowCount<X>>{});
}

// The streamed rows of a base adapter: the session handler's inherited ones, or none.
template <class BaseSa>
constexpr auto baseStreamedAttrs() {
  if constexpr (requires { BaseSa::kSessionAttrs; })
    return BaseSa::kSessionAttrs;
  else
    return std::array<Orv::Entity::OrvNboAttrLogSa::StreamedAttr, 0>{};
}

// The notifiee the base adapter's callbacks come from: the session handler's
// (with the inherited callbacks), else the runtime's plain one.
template <class BaseSa, class N>
struct NotifieeBaseOf {
  using type = typename Orv::Entity::OrvNboAttrLogSa::template NotifieeAdapter<N>;
};
template <class BaseSa, class N>
requires requires { typename BaseSa::template SessionNotifiee<N>; }
struct NotifieeBaseOf<BaseSa, N> {
  using type = typename BaseSa::template SessionNotifiee<N>;
};

// What the expanded callbacks call: the attribute's hook on the adapter.
template <class N>
class Sink : public N {
 public:
  using N::N;

 protected:
  void attrNotified(Orv::AttributeId id) {
    this->forward([id](Orv::Entity::OrvNboAttrLogSa& sa) { sa.attrChanged(id); });
  }
};

}  // namespace stream

// The adapter of one entity of X for one output, over BaseSa (the runtime's
// base, or the adapter of the framework type X derives from).
template <class X_, class BaseSa = Orv::Entity::OrvNboAttrLogSa>
class AttrLogSa : public BaseSa {
 public:
  using X = X_;
  using Sa = Orv::Entity::OrvNboAttrLogSa;
  using StreamedAttr = Sa::StreamedAttr;
  using Out = Orv::NboAttrLog::Out;
  using In = Orv::NboAttrLog::In;
  using Notifiee = typename Notifies<X>::template Of<
      stream::Sink<typename stream::NotifieeBaseOf<BaseSa, typename X::NotifieeConst>::type>>;

  static constexpr std::size_t kOwnCount = stream::streamedCount<X>();
  static constexpr auto kBaseAttrs = stream::baseStreamedAttrs<BaseSa>();
  static constexpr auto kAttrs = [] {
    std::array<StreamedAttr, kBaseAttrs.size() + kOwnCount> all{};
    std::size_t n = 0;
    for (const StreamedAttr& s : kBaseAttrs) all[n++] = s;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            constexpr const auto& r = stream::rowAt<X, I>;
            if constexpr (r.streamed) {
              constexpr bool child = stream::isChild<decltype(r)>;
              all[n++] = {r.id, child ? Orv::NboAttrLog::removalId(r.id) : 0, child};
            }
          }(),
          ...);
    }
    (std::make_index_sequence<stream::rowCount<X>>{});
    return all;
  }();
  static_assert(
      [] {
        for (std::size_t i = 1; i < kAttrs.size(); ++i)
          if (kAttrs[i - 1].id >= kAttrs[i].id) return false;
        return true;
      }(),
      "streamed attribute ids must ascend, own ids after the base's");
  static_assert(
      [] {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
          return (
              (!stream::rowAt<X, I>.streamed ||
               stream::RowShape<std::remove_cvref_t<decltype(stream::rowAt<X, I>)>>::child ||
               stream::RowShape<std::remove_cvref_t<decltype(stream::rowAt<X, I>)>>::reference) &&
              ...);
        }
        (std::make_index_sequence<stream::rowCount<X>>{});
      }(),
      "a streamed row is a reference with its setter, or a child with held and adopter");

  // The entity's exact type is checked here once; the base adapter checks
  // nothing more, and the notifiee is registered here.
  AttrLogSa(Orv_BitSet bits, Orv::Entity* notifier, unsigned count, Out* out, Sa* parent)
      : BaseSa(typename Sa::DerivedChecks{}, bits, checked(notifier, out), count, out, parent) {
    openChildTransaction();
    this->template notifieeIs<Notifiee>();
  }

  X* entity() const noexcept { return static_cast<X*>(this->notifier()); }
  std::span<const StreamedAttr> orvAttrs() const override { return kAttrs; }

  void syncModeIs(std::uint32_t mode) override {
    BaseSa::syncModeIs(mode);
    openChildTransaction();
  }

  void orvWriteAttr(Orv::AttributeId id) override {
    if (!forRow(id, [&](const auto& r) {
          if constexpr (stream::isChild<decltype(r)>)
            this->writeChild(r.id, (entity()->*r.get)().get());
          else
            this->writeRef(r.id, (entity()->*r.member)().get());
        }))
      BaseSa::orvWriteAttr(id);
  }

  bool orvStageAttr(Orv::AttributeId id, In& in, typename Sa::Staged& s) override {
    const bool own = forRow(id, [&](const auto& r) {
      if constexpr (stream::isChild<decltype(r)>) {
        if (id != r.id) return;  // the removal
        using Child = stream::TargetOf<decltype(r.get)>;
        const Orv::Ptr<Child> peer = in.template entity<Child>();
        // One parent per child: an entity another one holds is not taken over.
        X& x = *entity();
        if (peer && peer->parent() && peer->parent() != &x)
          throw Orv::AttrLogEntityException("entity " + peer->fullName().stringValue() +
                                            " is held by " +
                                            peer->parent()->fullName().stringValue());
        s.ref[0] = peer;
      } else {
        s.ref[0] = in.template entity<stream::TargetOf<decltype(r.member)>>();
      }
    });
    return own || BaseSa::orvStageAttr(id, in, s);
  }

  void orvApplyStaged(const typename Sa::Staged& s) override {
    const Orv::AttributeId id = s.id;
    if (!forRow(id, [&](const auto& r) {
          X& x = *entity();
          if constexpr (stream::isChild<decltype(r)>) {
            using Child = stream::TargetOf<decltype(r.get)>;
            const auto peer = Sa::template stagedAs<Child>(s.ref[0]);
            if (id != r.id || !peer) return void((x.*r.del)());
            const auto current = (x.*r.get)();
            if (current == peer) return this->attrChanged(r.id);
            // A stand-in made from a mere reference gives way to the entity itself.
            Orv::NboAttrLog::Demux* d = this->out()->demux();
            if (current && d && d->ephemeral(current.get())) (x.*r.del)();
            (x.*r.adopt)(peer);
          } else {
            (x.*r.set)(Sa::template stagedAs<stream::TargetOf<decltype(r.member)>>(s.ref[0]));
          }
        }))
      BaseSa::orvApplyStaged(s);
  }

  Orv::Ptr<Sa> orvChildAdapterIs(Orv::AttributeId id, Orv::Entity* child) override {
    Orv::Ptr<Sa> found;
    if (!forRow(id, [&](const auto& r) {
          if constexpr (stream::isChild<decltype(r)>) found = childAdapterIs(r, child);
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
      if constexpr (stream::isChild<decltype(r)>) {
        using Child = stream::TargetOf<decltype(r.get)>;
        auto* c = Orv::NboAttrLog::objectAs<Child>(child);
        if (!c) throw Orv::AttrLogEntityException("Entity is the wrong type");
        const Orv::Ptr<Sa> parent = Orv::NboAttrLog::adapterOf(c->parent(), out);
        const Orv_BitSet bits = parent ? parent->notificationBits() & ~Orv_BitSet(0x400)
                                       : Orv::NboAttrLog::kNotificationMask;
        Orv::NboAttrLog::adapterIs<typename Child::OrvNboAttrLogSa>(c, bits, 1, out, parent.get());
        made = true;
      }
    });
    if (!made)
      Orv::throwTypeException(X::_fwkType()->qualifiedName() + " does not support childAttrLogIs(" +
                              (attr ? attr->name() : Orv::String8("null")) + ")");
  }

  // An X a peer announced: made by the catalogue's create from the name the
  // announcement carries, or fresh by its factory (the announcement carries
  // nothing for it).
  static Orv::Ptr<Orv::Entity> newEntity(In& in) {
    if constexpr (requires { Catalogue<X>::create; })
      return Orv::Ptr<Orv::Entity>(Catalogue<X>::create(in.nextString()));
    else
      return Orv::Ptr<Orv::Entity>(Catalogue<X>::factory());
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

  // The first streamed child row's id (0: none).
  static constexpr Orv::AttributeId instantiatingId() {
    for (const StreamedAttr& s : kAttrs)
      if (s.instantiating) return s.id;
    return 0;
  }

  // Calls f with the own streamed row that id (or its removal id) names;
  // false when none does.
  template <class F>
  static bool forRow(Orv::AttributeId id, F&& f) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) { return (visit<I>(id, f) || ...); }
    (std::make_index_sequence<stream::rowCount<X>>{});
  }
  template <std::size_t I, class F>
  static bool visit(Orv::AttributeId id, F& f) {
    constexpr const auto& r = stream::rowAt<X, I>;
    if constexpr (!r.streamed) {
      return false;
    } else {
      constexpr bool child = stream::isChild<decltype(r)>;
      if (id != r.id && !(child && id == Orv::NboAttrLog::removalId(r.id))) return false;
      f(r);
      return true;
    }
  }

  // The child's adapter on this output; a child without one gets it, with
  // this adapter's notification bits but 0x400.
  template <class Row>
  Orv::Ptr<Sa> childAdapterIs(const Row& r, Orv::Entity* child) {
    if (!child) return childAdapter((entity()->*r.get)().get());
    using Child = stream::TargetOf<decltype(r.get)>;
    return Orv::NboAttrLog::adapterIs<typename Child::OrvNboAttrLogSa>(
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
