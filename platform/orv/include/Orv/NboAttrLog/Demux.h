// The attribute log's demultiplexer: one connection's table of entity ids
// and the adapters bound to them, its budget, the queue of pending
// flow-outs, and the dispatch of each received frame to its adapter; with
// the functions that bind an adapter to a connection or make one by type name.
//
//   Ptr<Demux> d = new Demux(out.get(), in.get(), /*oddIds*/ true);
//   d->budgetIs(Budget{});
//   auto sa = adapterIs<Box::OrvNboAttrLogSa>(box.get(), kNotificationMask, 0, out.get(), nullptr);
//   while (in->nextFrame()) d->handleFrame();
//   d->runFlowOuts();
//
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Orv/NboAttrLog/Adapter.h"
#include "Orv/NboAttrLog/IdMap.h"
#include "Orv/NboAttrLog/Streams.h"
#include "Orv/NboAttrLog/Wire.h"

namespace Orv::NboAttrLog {

// One connection's table of entity ids, the adapters bound to them, the
// flow-in state and the queue of pending flow-outs; and the dispatch of each
// received frame to its adapter.
class Demux : public PtrInterface {
 public:
  // Finds an existing entity for a reference announcement by full name
  // (null: none; the runtime then makes a stand-in by type name).
  using Resolver = std::function<Ptr<Entity>(const String8& fullName, const String8& typeName)>;
  // Told of every entity the peer announced as an orphan and that was made here.
  using OrphanHandler = std::function<void(const Ptr<Entity>&, const Ptr<Sa>&)>;

  Demux(Out* out, In* in, bool oddIds);

  Out* out() const noexcept { return out_; }
  In* in() const noexcept { return in_; }
  // The runtime's state value: 0 before the first frame was handled, 1 while
  // handling one, 2 after.
  std::uint32_t stateValue() const noexcept { return stateValue_; }

  // Entity ids: the id of an entity on this connection (0 when it has none).
  std::uint64_t entityId(const Entity* e) const noexcept;
  // The id of e, made when it has none; a made id needs a reference announcement.
  std::uint64_t entityIdIs(const Entity* e, bool* made = nullptr);
  // Unbinds an id that no adapter holds (its announcement never went out).
  void entityIdForget(std::uint64_t id);
  Ptr<Entity> entity(std::uint64_t id) const;
  // The id the next entity made here gets; those made here step by 2.
  std::uint64_t nextId() const noexcept { return nextId_; }
  bool knows(std::uint64_t id) const noexcept { return byId_.contains(id); }
  Ptr<Sa> adapter(std::uint64_t id) const;
  Ptr<Sa> adapterOf(const Entity* e) const;
  // Every entity bound to an id, made here for the peer or streamed from here.
  std::vector<Ptr<Entity>> entities() const;
  // Binds an adapter under its entity's id (made when missing); returns the id.
  std::uint64_t adapterIs(Sa* sa, std::uint64_t id = 0);
  // Unbinds the adapter under that id and returns it.
  Ptr<Sa> adapterDel(std::uint64_t id);
  std::size_t adapterCount() const noexcept;

  // The attribute of an entity being applied from the peer (0: none); kept
  // on the id's adapter, so an id without one has none.
  AttributeId flowInAttr(std::uint64_t id) const noexcept;
  void flowInIs(std::uint64_t id, AttributeId attr, bool transaction = false);
  bool flowInTransaction(std::uint64_t id) const noexcept;

  void resolverIs(Resolver r) { resolver_ = std::move(r); }
  void orphanHandlerIs(OrphanHandler h) { orphanHandler_ = std::move(h); }
  // Told of each value an adapter here wrote for the peer, once its message
  // is out: a value attribute (text: what was written) or a whole collection
  // of values (text null: the entity holds it as written). An entry written
  // alone is not told: only a hook of its collection writes one, and telling
  // it would cost a reading of the whole collection.
  using ValueWritten = std::function<void(Sa& sa, AttributeId id, const std::string* text)>;
  void valueWrittenIs(ValueWritten f) { valueWritten_ = std::move(f); }
  const ValueWritten& valueWritten() const noexcept { return valueWritten_; }
  // What the connection holds for its peer at most (Budget's defaults
  // unless the host sets it); a lower budget applies to what comes next.
  const Budget& budget() const noexcept { return budget_; }
  void budgetIs(const Budget& b) noexcept { budget_ = b; }
  // The bound on bound ids alone.
  void maxEntityIdsIs(std::size_t n) noexcept { budget_.ids = n; }
  std::size_t boundIds() const noexcept { return byId_.size(); }
  // What the budget counts now: the bytes of the names the peer announced
  // with the ids still bound, and the entries of the collections of the
  // entities the peer wrote into, as of the last message applied to each.
  std::size_t peerNameBytes() const noexcept { return peerNameBytes_; }
  Held held() const noexcept { return held_; }
  // Refuses a message that would take sa's entity's collections from what
  // the budget counts of them to after (BudgetException).
  void checkHeld(const Sa& sa, const Held& after) const;
  // Counts sa's entity's collections as holding now (sa bound here).
  void heldIs(Sa& sa, const Held& now) noexcept;
  // Is the existing child an entity made here only as a stand-in, that an
  // entity of that id must replace?
  bool ephemeral(const Entity* e) const noexcept;

  // Flow-outs wait here, oldest first, until the output has room.
  void flowOutQEnq(Sa* sa);
  // Runs pending flow-outs while the output has room; true when none is left.
  bool runFlowOuts();
  std::size_t flowOutQueued() const noexcept { return flowOutQ_.size(); }

  // Handles the current frame of in(); raises what the frame's content
  // deserves (FormatException, AttrLogEntityException, the adapters' own).
  void handleFrame();
  // Drops every adapter (the connection died or closed).
  void clear();

  // Every live demultiplexer (sync modes go to each that knows an entity).
  static std::vector<Demux*> all();

 protected:
  ~Demux() override;

 private:
  void handleOrphan();
  void handleReference();
  // Refuses a new id of the peer's once maxEntityIds_ are bound.
  void checkIdRoom(std::uint64_t id) const;
  friend class In;  // reads a reference's binding
  // Refuses names of n more bytes once the peer's would exceed the budget.
  void checkNameRoom(std::size_t n) const;
  struct Binding {
    Ptr<Entity> entity;
    Ptr<Sa> adapter;
    bool standIn = false;
    std::uint32_t nameBytes = 0;  // counted in peerNameBytes_ while bound
  };
  // Erases the binding of id, with what the budget counts of it.
  void unbind(std::uint64_t id);
  Out* out_;
  In* in_;
  std::uint64_t nextId_;
  std::uint32_t stateValue_ = 0;
  static std::uint64_t key(const Entity* e) noexcept { return reinterpret_cast<std::uintptr_t>(e); }
  detail::IdMap<Binding> byId_;
  detail::IdMap<std::uint64_t> byEntity_;  // by key(entity)
  std::vector<Ptr<Sa>> flowOutQ_;
  bool runningFlowOuts_ = false;
  Resolver resolver_;
  OrphanHandler orphanHandler_;
  ValueWritten valueWritten_;
  Budget budget_;
  std::size_t peerNameBytes_ = 0;
  Held held_;
};

// The entity side of streaming, once for every streamable type: the adapter
// of e for out, made (as an Sa, then activated) when there is none or when the
// one there is of another type; existing ones take the given bits.
template <class SaT>
Ptr<SaT> adapterIs(Entity* e, Orv_BitSet bits, unsigned count, Out* out, Sa* parent) {
  if (!out || !e) throwRangeException("null ValidPtr");
  Demux* d = out->demux();
  Ptr<Sa> old = d ? d->adapterOf(e) : Ptr<Sa>();
  if (SaT* same = dynamic_cast<SaT*>(old.get())) {
    if ((same->notificationBits() & kNotificationMask) != (bits & kNotificationMask))
      same->notificationBitsIs(bits);
    return Ptr<SaT>(same);
  }
  if (old) d->adapterDel(old->entityId());
  Ptr<SaT> sa = new SaT(bits, e, count, out, parent);
  sa->hasNotificationActiveIs(true);
  return sa;
}

// How an activated adapter is made by type name: one factory per type name
// (makeAdapter<E, SaT> for entity type E). fromPeer: for an entity the peer
// announced (nothing is streamed back); else e is streamed to the peer from here.
using AdapterFactory = Ptr<Sa> (*)(Entity* e, Out* out, bool fromPeer);
void adapterTypeIs(const String8& typeName, AdapterFactory f);
AdapterFactory adapterType(std::string_view typeName) noexcept;
template <class E, class SaT>
Ptr<Sa> makeAdapter(Entity* e, Out* out, bool fromPeer) {
  if (!objectAs<E>(e)) throw AttrLogEntityException("Entity is the wrong type");
  Ptr<SaT> sa = new SaT(kNotificationMask, e, 0, out, nullptr);
  if (fromPeer) sa->stateBitIs(Sa::stateFromPeer, true);
  sa->hasNotificationActiveIs(true);
  return sa;
}

// The adapter of e for out, or null.
Ptr<Sa> adapterOf(const Entity* e, const Out* out);
// Removes e's adapter for out from its connection and returns it (null: none).
Ptr<Sa> adapterDel(const Entity* e, const Out* out);

}  // namespace Orv::NboAttrLog
