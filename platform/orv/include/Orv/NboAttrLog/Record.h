// The stream adapter of any entity type the registry knows, written once:
// what it streams follows from the entity's type record (Orv/Type.h) and
// its reflective adapter (Orv/GenericIf.h), not from code of its own per
// type. Register it for a type name, then stream an entity as any other:
//
//   #include "Orv/NboAttrLog/Record.h"   // or the umbrella Orv/NboAttrLog.h
//   Orv::NboAttrLog::recordAdapterTypeIs("Orv::Dir");   // the runtime does this one
//   auto sa = Orv::NboAttrLog::adapterIs<Orv::NboAttrLog::RecordSa>(
//       dir.get(), Orv::NboAttrLog::kNotificationMask, 0, conn->out(), nullptr);
//   // the peer makes a Dir of that name, then each entry by its own adapter
//
// What it streams:
//   - each keyed collection of entities the record lists and the reflective
//     adapter iterates with a text key (a directory's entityPtr, id 3, keyed
//     by name; a collection the record gives a key type of
//     Orv::Builtin<Orv::String8> likewise): every entry as its own message;
//   - each value attribute the entity lists (Entity::orvValueAttrs), in its
//     text form.
// An entry whose entity's type has an adapter (adapterTypeIs) is streamed by
// that adapter, which announces it first; any other entry goes out as a
// reference (the runtime's reference announcement).
//
// Messages (header flags as in Orv/NboAttrLog.h; a removal id is the two's
// complement of the attribute's id):
//
// | Message          | Header                | Payload                                   |
// |------------------|-----------------------|-------------------------------------------|
// | entry            | entity, id, 1         | string key, entity reference (0: empty)   |
// | entry removed    | entity, removal id, 0 | string key                                |
// | collection reset | entity, removal id, 0 | nothing: every entry goes                 |
// | value            | entity, id, 1         | string: the value's text form             |
//
// A whole collection goes out as the reset, then every entry; a write cut
// short by a full output resumes at the entry it stopped at. The receiver
// stages each message (the key's length, the entity's id and type against
// the attribute's value type, a value's text against its type) and applies
// it only once the whole frame was checked; a new entry counts against the
// connection's budget (Budget::entries, and the key's bytes in entryBytes).
#pragma once

#include <vector>

#include "Orv/NboAttrLog/Demux.h"

namespace Orv::NboAttrLog {

class RecordSa : public Entity::OrvNboAttrLogSa {
 public:
  RecordSa(Orv_BitSet bits, Entity* notifier, unsigned count, Out* out, Sa* parent);

  std::span<const StreamedAttr> orvAttrs() const override { return attrs_; }
  void orvWriteAttr(AttributeId id) override;
  bool orvStageAttr(AttributeId id, In& in, Staged& s) override;
  void orvApplyStaged(const Staged& s) override;
  Held orvHeld() const override;
  Ptr<Sa> orvChildAdapterIs(AttributeId id, Entity* child) override;

  // One entry of a collection changed (or went): only that entry is written.
  void entryChanged(AttributeId id, const String8& key);

 protected:
  ~RecordSa() override;

 private:
  struct Collection {
    AttributeId id;
    const OrvType* valueType;  // what an entry's entity must be
    // What it holds (entries, key bytes), valid while the collection's
    // version is still `version`: kept up by the changes applied here, counted
    // afresh after any other change.
    mutable Held tally;
    mutable std::uint32_t version = 0;
    mutable bool counted = false;
  };
  const Collection* collection(AttributeId id) const noexcept;
  const ValueAttr* valueAttr(AttributeId id) const noexcept;
  // Writes one entry (its removal when the collection no longer holds key).
  void writeEntry(const Collection& c, const String8& key);
  void writeCollection(const Collection& c);
  // The entity's adapter on this output, or the reference it goes out as:
  // false when its announcement is still waiting for room.
  bool childReady(Entity* child);
  Ptr<GenericIf> generic() const;
  std::uint32_t version(const GenericIf& g, const Collection& c) const;
  // The tally of c, counted afresh when c changed since.
  const Held& tally(const GenericIf& g, const Collection& c) const;
  std::vector<StreamedAttr> attrs_;
  std::vector<Collection> collections_;
};

// Registers RecordSa as the adapter of entities of that type name, for
// entities a peer announces; the type's record must be known.
void recordAdapterTypeIs(const String8& typeName);

}  // namespace Orv::NboAttrLog
