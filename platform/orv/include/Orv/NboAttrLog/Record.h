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
//   - each keyed collection the record lists and the reflective adapter
//     iterates: a directory's entityPtr (id 3, keyed by name), and any
//     collection the record gives a key type that has a text parser
//     (Orv::genericIfTextParserOf: Orv::Builtin<Orv::String8>, or a value
//     type a library enters, such as an interface id). Its members are
//     entities (the attribute is an object reference to an entity type) or
//     values (a keyed collection whose value type has a text parser: a
//     request's bool). Every entry goes out as its own message, its key in
//     the key's text form (the key adapter's strRep);
//   - each value attribute the entity lists (Entity::orvValueAttrs), in its
//     text form.
// An entry whose entity's type has an adapter (adapterTypeIs) is streamed by
// that adapter, which announces it first; any other entry goes out as a
// reference (the runtime's reference announcement). A collection whose
// record names a key (OrvAttr::keyName) holds each entity under its own key:
// the receiver takes an entry only with an entity whose reflective key
// (fwkKey) reads as the entry's key.
//
// Messages (header flags as in Orv/NboAttrLog.h; a removal id is the two's
// complement of the attribute's id):
//
// | Message          | Header                | Payload                                   |
// |------------------|-----------------------|-------------------------------------------|
// | entry            | entity, id, 1         | string key, entity reference (0: empty)   |
// | value entry      | entity, id, 1         | string key, string: the value's text form |
// | entry removed    | entity, removal id, 0 | string key                                |
// | collection reset | entity, removal id, 0 | nothing: every entry goes                 |
// | value            | entity, id, 1         | string: the value's text form             |
//
// A whole collection goes out as the reset, then every entry; a write cut
// short by a full output resumes at the entry it stopped at. The receiver
// stages each message (the key's length and text against the key type, the
// entity's id and type against the attribute's value type, its own key
// against the entry's, a value's text against its type) and applies it only
// once the whole frame was checked; a new entry counts against the
// connection's budget (Budget::entries, and the key's bytes in entryBytes).
//
// What streams this way (ids in brackets):
//   - Orv::Dir: entityPtr (3), entries keyed by name;
//   - the data model (Interface/AttrLog.h): the slice and system-wide status
//     directories' intfStatus (11), the config directories' intfConfig (10)
//     and the status-local directories' intfStatusLocal (12), the broad Eth*
//     and All* directories included, entries keyed by interface id
//     ("Ethernet3/1"), each entity under its own id; a slice config
//     directory's intfConfigRequest (13), value entries keyed "(Ethernet3/1,
//     Korvo)" with "true" or "false"; a status's linkUp (1) and speed (2) and
//     a config's adminEnabled, description, speed, mtu, loopbackMode (1 to 5)
//     as values, and its requestor (6), value entries keyed by the requestor's
//     name; a slice's counter directories and the system-wide pointers to
//     them, intfCounterDir (15) keyed by interface id, each an interface's
//     intfCounter (14) keyed by name, a counter's value (1) as a value. A
//     status, status-local or config announced by a peer is made from its
//     name, which must be an interface id as written.
//
// Changes reach the adapter through its entity's notifiee: a directory's
// entry hooks, or the watch entered for the entity's type (recordWatchIs),
// which forwards each collection hook with the key's text. Value attributes
// announce no change: whoever changes one calls doNotification(id) on the
// entity's adapter (korvo-server compares the values it streams after each
// drain and does so for what differs, tools/server/Mounts.h). Each value and
// whole collection of values written is told to the connection's
// Demux::valueWritten hook, if one is set, right after its message.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "Orv/Dir.h"
#include "Orv/GenericIf.h"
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
  // key is the key's text form.
  void entryChanged(AttributeId id, const String8& key);
  // Registers W (a RecordWatch) as the adapter's notifiee, in its own room.
  template <class W>
  void watchIs() {
    notifieeIs<W>();
  }

 protected:
  ~RecordSa() override;

 private:
  struct Collection {
    AttributeId id;
    String8 name;
    const OrvType* valueType;  // what an entry's entity or value must be
    // Null for text keys (names), taken as they are.
    GenericIfTextParser parseKey;
    // A value-valued collection's; null when the members are entities.
    GenericIfTextParser parseValue;
    // Each entity sits under its own key (fwkKey).
    bool ownKeys;
    // What it holds (entries, key bytes), valid while the collection's
    // version is still `version`: kept up by the changes applied here, counted
    // afresh after any other change.
    mutable Held tally;
    mutable std::uint32_t version = 0;
    mutable bool counted = false;
  };
  // The collection of attribute a, when the reflective adapter iterates it
  // with keys and members that go out as text and come back.
  static std::optional<Collection> collectionOf(const GenericIf& g, const OrvAttr& a);
  const Collection* collection(AttributeId id) const noexcept;
  const ValueAttr* valueAttr(AttributeId id) const noexcept;
  // The key adapter of a key text: null when it is no key of c.
  static Ptr<GenericIf> keyOf(const Collection& c, std::string_view key);
  // The same for a peer's text, refused with a FormatException naming c.
  static Ptr<GenericIf> stagedKeyOf(const Collection& c, std::string_view key);
  // Writes one entry (its removal when the collection no longer holds key).
  void writeEntry(const Collection& c, const String8& key);
  void writeCollection(const Collection& c);
  // Tells the demultiplexer's valueWritten hook that id's value went out.
  void valueWritten(AttributeId id, const std::string* text);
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

// The notifiee of a type's watch: derive it from the type's notifiee class N,
// forward each keyed hook with entryChanged(id, key text) and each whole
// change with changed(id).
//
//   struct StatusWatch : Orv::NboAttrLog::DirRecordWatch<StatusDir::NotifieeConst> {
//     using DirRecordWatch::DirRecordWatch;
//     void onIntfStatus(const IntfId& k) override { entryChanged(11, k.stringValue()); }
//     void onIntfStatus() override { changed(11); }
//   };
//   Orv::NboAttrLog::recordWatchIs("My::StatusDir",
//                                  [](RecordSa& sa) { sa.watchIs<StatusWatch>(); });
template <class N>
class RecordWatch : public Sa::NotifieeAdapter<N> {
  using Base = Sa::NotifieeAdapter<N>;

 public:
  using Base::Base;

 protected:
  void entryChanged(AttributeId id, const String8& key) {
    this->template forward<RecordSa>([id, &key](RecordSa& sa) { sa.entryChanged(id, key); });
  }
};
// The same over a directory's notifiee class, with its entries (entityPtr) forwarded.
template <class N>
class DirRecordWatch : public RecordWatch<N> {
 public:
  using RecordWatch<N>::RecordWatch;
  void onEntityPtr(const Name& name) override { this->entryChanged(Dir::entityPtrAttrId, name); }
  void onEntityPtr() override { this->changed(Dir::entityPtrAttrId); }
};

// Enters the watch an adapter of an entity of that exact type registers
// (instead of a directory's entry watch); the type's record must be known.
using RecordWatchFactory = void (*)(RecordSa& sa);
void recordWatchIs(const String8& typeName, RecordWatchFactory f);

}  // namespace Orv::NboAttrLog
