// The record-driven stream adapter.
#include "Orv/NboAttrLog/Record.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <typeindex>
#include <typeinfo>

#include "Orv/Dir.h"
#include "Orv/GenericIf.h"

namespace Orv::NboAttrLog {

namespace {

using Op = GenericIf::AttributeOp;

// Keeps a directory's entry changes flowing into its adapter.
using DirWatch = DirRecordWatch<Dir::NotifieeConst>;

// Iterates a collection through the reflective adapter, freeing the state.
template <class F>
void forEachEntry(const GenericIf& g, AttributeId id, F&& f) {
  GenericIf::IterState* s = g.attributeIteratorConst(id);
  // The guard frees the iteration state even when f throws, as the callback in writeCollection()
  // does when the buffer fills. A missing key reaches f as empty text, and a member that is no
  // Entity as null.
  struct Free {
    const GenericIf& g;
    GenericIf::IterState* s;
    ~Free() { g.attributeIterator_iterDel(s); }
  } free{g, s};
  for (; g.attributeIterator_nonNull(s); g.attributeIterator_iterInc(s)) {
    const Ptr<GenericIf> key = g.attributeIterator_iterKey(s);
    const Ptr<GenericIf> obj = g.attributeIterator_iterObj(s, true);
    f(key ? key->strRep() : String8(),
      obj ? dynamic_cast<Entity*>(obj->genericObject()) : static_cast<Entity*>(nullptr));
  }
}

OrvType* recordOfEntity(const Entity& e) { return OrvType::typeIfAny(e.orvTypeName()); }

struct Watches {
  std::mutex mu;
  std::map<const OrvType*, RecordWatchFactory> of;
};
// Built on first use, so a registration during static initialization finds it ready, and never
// deleted, so a late lookup at exit still can use it.
Watches& watches() {
  static Watches* w = new Watches;
  return *w;
}
// Returns a copy of the factory, so the caller runs it after the lock is released; null means no
// watch was entered for exactly this type.
RecordWatchFactory watchOf(const OrvType* t) {
  Watches& w = watches();
  std::lock_guard lock(w.mu);
  const auto it = w.of.find(t);
  return it == w.of.end() ? nullptr : it->second;
}

String8 quotedText(std::string_view s) {
  constexpr std::size_t shown = 64;
  // The cut is made on the raw text, before printable(): 70 bytes show the first 64 followed by
  // three dots, while 64 or fewer are quoted whole.
  return "\"" + String8(printable(std::string(s.substr(0, shown)))) +
         (s.size() > shown ? "...\"" : "\"");
}

// Whether g iterates attribute id. The reflective adapter says no only by
// raising, and an exception for each adapter made cost more than the rest of
// its making; whether it can iterate follows from the adapter's class and the
// class of what it wraps, so it is asked once for each of them.
bool iterable(const GenericIf& g, AttributeId id) {
  struct Key {
    std::type_index adapter, object;
    AttributeId id;
    bool operator<(const Key& o) const noexcept {
      return std::tie(adapter, object, id) < std::tie(o.adapter, o.object, o.id);
    }
  };
  const PtrInterface* o = g.genericObject();
  // typeid(void) stands in when the adapter wraps no object, so that case has its own cache entry.
  const Key k{typeid(g), o ? std::type_index(typeid(*o)) : std::type_index(typeid(void)), id};
  static std::mutex m;
  static std::map<Key, bool> known;
  {
    const std::lock_guard<std::mutex> lock(m);
    if (const auto it = known.find(k); it != known.end()) return it->second;
  }
  // The probe runs without the lock. Two threads may both probe the same key; emplace then keeps
  // the first answer.
  bool can = true;
  try {
    g.attributeIterator_iterDel(g.attributeIteratorConst(id));
  } catch (const GenericIfException&) {
    can = false;
  }
  const std::lock_guard<std::mutex> lock(m);
  known.emplace(k, can);
  return can;
}

}  // namespace

// A keyed collection attribute a the reflective adapter iterates, with keys
// and members this adapter can write as text and read back.
std::optional<RecordSa::Collection> RecordSa::collectionOf(const GenericIf& g, const OrvAttr& a) {
  if (a.kind() == OrvAttr::kindFunction || a.kind() == OrvAttr::kindInstantiating)
    return std::nullopt;
  const bool entities = (a.flags().first & AttrFlag::objectReference) && a.valueType()->isEntity();
  GenericIfTextParser parseKey = nullptr, parseValue = nullptr;
  // A null parseKey is not a failure but the mark of keys taken as plain text, which keyOf()
  // relies on. A key type that is neither String8 nor parseable rules the attribute out.
  if (a.keyType() && a.keyType() != Builtin<String8>::_fwkType()) {
    parseKey = genericIfTextParserOf(a.keyType());
    if (!parseKey) return std::nullopt;
  }
  // Members that are not entities travel as text, so they need a key and a parser for the value. A
  // set parseValue is what the other methods test to tell such a collection from one of entities.
  if (!entities) {
    if (!a.keyType() || !(a.flags().first & AttrFlag::keyedMembers)) return std::nullopt;
    parseValue = genericIfTextParserOf(a.valueType());
    if (!parseValue) return std::nullopt;
  }
  if (!iterable(g, a.id())) return std::nullopt;
  return RecordSa::Collection{a.id(),   a.name(),   a.valueType(),
                              parseKey, parseValue, entities && !a.keyName().empty(),
                              {},       0,          false};
}

RecordSa::RecordSa(Orv_BitSet bits, Entity* notifier, unsigned count, Out* out, Sa* parent)
    : Sa(bits, notifier, count, out, parent) {
  if (!notifier) throwRangeException("null ValidPtr");
  const OrvType* t = recordOfEntity(*notifier);
  if (!t || !t->isEntity())
    throwTypeException(String8("no entity type record named ") + notifier->orvTypeName());
  // The loop below walks t up to the root, so the exact type is kept for the watch lookup at the
  // end; a watch entered for a base type is not found for a derived one.
  const OrvType* const exact = t;
  // A type without a reflective adapter streams its values only.
  if (genericIfRecordOf(typeid(*notifier)) || genericIfFactoryOf(t)) {
    const Ptr<GenericIf> g = generic();
    // Goes from the derived type to its bases, and collection() skips an id already taken, so the
    // most derived declaration of an attribute wins.
    for (; t; t = t->base())
      for (const Ptr<OrvAttr>& a : t->attrDir())
        if (a->id() != 0 && !collection(a->id()))
          if (std::optional<Collection> c = collectionOf(*g, *a)) collections_.push_back(*c);
  }
  for (const Collection& c : collections_) attrs_.push_back({c.id, removalId(c.id), false});
  for (const ValueAttr& v : notifier->orvValueAttrs()) attrs_.push_back({v.id, 0, false});
  std::sort(attrs_.begin(), attrs_.end(),
            [](const StreamedAttr& a, const StreamedAttr& b) { return a.id < b.id; });
  // After the sort equal ids are neighbours, so comparing each with the one before finds a
  // collection and a value attribute that share an id.
  for (std::size_t i = 1; i < attrs_.size(); ++i)
    if (attrs_[i - 1].id == attrs_[i].id)
      throwInternalException(String8(notifier->orvTypeName()) + ": two streamed attributes of id " +
                             String8(std::to_string(attrs_[i].id)));
  if (const RecordWatchFactory w = watchOf(exact))
    w(*this);
  else if (dynamic_cast<Dir*>(notifier))
    notifieeIs<DirWatch>();
}

RecordSa::~RecordSa() = default;

Ptr<GenericIf> RecordSa::generic() const {
  return OrvType::genericIf(Ptr<const PtrInterface>(notifier()), false);
}

// Matches a collection by its own id or by its removal id, so a caller that must tell a write from
// a removal compares the id again.
const RecordSa::Collection* RecordSa::collection(AttributeId id) const noexcept {
  for (const Collection& c : collections_)
    if (c.id == id || removalId(c.id) == id) return &c;
  return nullptr;
}

const ValueAttr* RecordSa::valueAttr(AttributeId id) const noexcept {
  for (const ValueAttr& v : notifier()->orvValueAttrs())
    if (v.id == id) return &v;
  return nullptr;
}

Ptr<GenericIf> RecordSa::keyOf(const Collection& c, std::string_view key) {
  if (!c.parseKey) return genericIfOfValue(String8(key), true);
  return c.parseKey(key);
}

// For keys read from the stream: text that does not parse raises FormatException during staging,
// before anything is applied.
Ptr<GenericIf> RecordSa::stagedKeyOf(const Collection& c, std::string_view key) {
  Ptr<GenericIf> k = keyOf(c, key);
  if (!k)
    throw FormatException(quotedText(key).stringValue() + " is no key of " + c.name.stringValue());
  return k;
}

void RecordSa::orvWriteAttr(AttributeId id) {
  if (const Collection* c = collection(id)) {
    writeCollection(*c);
    if (c->parseValue) valueWritten(c->id, nullptr);
    return;
  }
  const ValueAttr* v = valueAttr(id);
  if (!v) return;
  const std::string text = v->text(*notifier());
  out()->msgBegin(header(id));
  out()->string(text);
  out()->msgEnd();
  // Reported after msgEnd(), so a write that throws for lack of room is not reported as written.
  valueWritten(id, &text);
}

void RecordSa::valueWritten(AttributeId id, const std::string* text) {
  const Demux* d = out()->demux();
  if (d && d->valueWritten()) d->valueWritten()(*this, id, text);
}

void RecordSa::entryChanged(AttributeId id, const String8& key) {
  const Collection* c = collection(id);
  if (!c) return;
  // A whole write cut short resumes by position, which this change may shift: it starts over.
  if (FlowOut* f = flowOut(); f && f->progress(c->id)) {
    f->progressDel(c->id);
    return attrChanged(c->id);
  }
  attrChanged(c->id, [this, c, &key] { writeEntry(*c, key); });
}

bool RecordSa::childReady(Entity* child) {
  Demux* d = out()->demux();
  if (!d) return true;
  Ptr<Sa> csa = d->adapterOf(child);
  if (!csa) {
    const AdapterFactory make = adapterType(child->orvTypeName());
    if (!make) return true;  // goes out as a reference
    csa = make(child, out(), false);
  }
  // The Ptr keeps the flow-out alive while handleAttrFlowOut() runs, which may replace or drop it;
  // the adapter is asked again afterwards, and the resume state is updated only if it still holds
  // this same one.
  const Ptr<FlowOut> f = csa->flowOut();
  if (!f || !f->orphanPending()) return true;
  // The child's announcement must precede the entry that names it.
  const AttributeId r = csa->handleAttrFlowOut(f->resumeAttrId());
  if (csa->flowOut() == f.get()) {
    f->resumeAttrIdIs(r ? r : f->firstDirty());
    if (!r && !f->hasDirtyAttributes()) csa->freeResyncState(f.get());
  }
  return !f->orphanPending();
}

// Sends the entry as it stands now rather than what happened to it: a key that no longer exists
// becomes a removal message, and one that exists its present value. One call therefore serves
// additions, changes and deletions.
void RecordSa::writeEntry(const Collection& c, const String8& key) {
  const Ptr<GenericIf> g = generic();
  const Ptr<GenericIf> k = keyOf(c, key);
  if (!k) throwInternalException(quotedText(key) + " is no key of " + c.name);
  if (!valueOf<bool>(*g->attributeOp(Op(c.id, GenericIf::opExists), k, nullptr))) {
    out()->msgBegin(header(removalId(c.id), flagRemoval));
    out()->string(key);
    out()->msgEnd();
    return;
  }
  const Ptr<GenericIf> obj = g->attributeOp(Op(c.id, GenericIf::opRead), k, nullptr);
  if (c.parseValue) {
    if (!obj) throwInternalException("no value under " + quotedText(key) + " of " + c.name);
    out()->msgBegin(header(c.id));
    out()->string(key);
    out()->string(obj->strRep());
    out()->msgEnd();
    return;
  }
  Entity* e = obj ? dynamic_cast<Entity*>(obj->genericObject()) : nullptr;
  // Thrown before msgBegin(), so the entry is not begun until its child has been announced. In a
  // whole write, writeCollection() catches this and notes the position to resume from.
  if (e && !childReady(e)) throw BufferFullException("entry announcement waits for room");
  Demux* d = out()->demux();
  out()->msgBegin(header(c.id));
  out()->string(key);
  out()->entityRef(e, e && d ? d->entityId(e) : 0);
  out()->msgEnd();
}

// A whole write starts with a keyless removal, which empties the peer's collection, and then sends
// each entry. If entry 3 finds no room, 3 is stored as progress; the next call skips entries 0 to
// 2 and sends no second removal, which would wipe what already went out. Progress 0 also counts as
// started, hence the optional.
void RecordSa::writeCollection(const Collection& c) {
  FlowOut* f = flowOut();
  const std::optional<std::uint64_t> from = f ? f->progress(c.id) : std::nullopt;
  if (!from) out()->emptyMsg(header(removalId(c.id), flagRemoval));
  std::uint64_t i = 0;
  forEachEntry(*generic(), c.id, [&](const String8& key, Entity*) {
    if (from && i < *from) return void(++i);
    try {
      writeEntry(c, key);
    } catch (const BufferFullException&) {
      if (f) f->progressIs(c.id, i);
      throw;
    }
    ++i;
  });
  if (f && from) f->progressDel(c.id);
}

// Checks one incoming message and fills s without changing the notifier. names[0] is the key,
// names[1] the text of a value member and ref[0] an entity member; a removal without a key leaves
// names empty, which orvApplyStaged() reads as clearing everything. For a value attribute,
// names[0] is its text. False means the id is unknown here.
bool RecordSa::orvStageAttr(AttributeId id, In& in, Staged& s) {
  if (const Collection* c = collection(id)) {
    if (id == removalId(c->id)) {
      // No key: the whole collection goes.
      if (in.peekToken() != tokenEnd) {
        const std::string_view key = in.nextStringView();
        stagedKeyOf(*c, key);
        s.names.emplaceBack(key);
      }
      return true;
    }
    const std::string_view key = in.nextStringView();
    const Ptr<GenericIf> k = stagedKeyOf(*c, key);
    s.names.emplaceBack(key);
    if (c->parseValue) {
      const std::string_view text = in.nextStringView();
      if (!c->parseValue(text))
        throw FormatException(quotedText(text).stringValue() + " is no value of " +
                              c->name.stringValue());
      s.names.emplaceBack(text);
    } else {
      const Ptr<Entity> e = in.entity<Entity>();
      if (e) {
        const OrvType* t = recordOfEntity(*e);
        if (!t || !t->isKindOf(c->valueType))
          throw AttrLogEntityException("Entity is the wrong type");
        // The entity must take the reflective write that enters it.
        const Ptr<GenericIf> ge = genericIfOf(e.get(), true);
        // The entity's own key must equal the entry's key as text, so an entry "a" holding an
        // entity keyed "b" is refused. The comparison uses strRep(), so the key has to be spelt
        // the way that prints it.
        if (c->ownKeys) {
          const Ptr<GenericIf> own = ge->attributeOp(
              GenericIf::AttributeOp("fwkKey", GenericIf::opRead), nullptr, nullptr);
          if (!own || own->strRep() != String8(key))
            throw AttrLogEntityException("the entry " + quotedText(key).stringValue() + " of " +
                                         c->name.stringValue() + " holds the entity of key " +
                                         (own ? quotedText(own->strRep()).stringValue() : "none"));
        }
      } else if (c->ownKeys) {
        throw AttrLogEntityException("the entry " + quotedText(key).stringValue() + " of " +
                                     c->name.stringValue() + " names no entity");
      }
      s.ref[0] = e;
    }
    const Ptr<GenericIf> g = generic();
    // Only a new key adds to what is held: key "eth0" grows it by one entry and 4 bytes.
    // Overwriting an existing key adds nothing, and member sizes are not counted.
    if (!valueOf<bool>(*g->attributeOp(Op(c->id, GenericIf::opExists), k, nullptr)))
      s.grow = {1, static_cast<std::int64_t>(key.size())};
    return true;
  }
  const ValueAttr* v = valueAttr(id);
  if (!v) return false;
  const std::string_view text = in.nextStringView();
  if (!v->textValid(text))
    throw FormatException(quotedText(text).stringValue() + " is no value of " + v->name);
  s.names.emplaceBack(text);
  return true;
}

void RecordSa::orvApplyStaged(const Staged& s) {
  const Ptr<GenericIf> g = generic();
  if (const Collection* c = collection(s.id)) {
    // A copy of the count from before the change. It is adjusted step by step below and stored
    // with the new version, so the next tally() need not walk the collection again.
    Held t = tally(*g, *c);
    const auto has = [&](const Ptr<GenericIf>& k) {
      return valueOf<bool>(*g->attributeOp(Op(c->id, GenericIf::opExists), k, nullptr));
    };
    if (s.id == removalId(c->id)) {
      std::vector<String8> keys;
      if (!s.names.empty()) {
        // Removing a key that is not there does nothing, which also keeps the count from dropping
        // for an entry it never included.
        if (has(keyOf(*c, s.names[0]))) keys.emplace_back(s.names[0]);
      } else {
        // The keys are gathered first and deleted afterwards, so the collection is not changed
        // while it is being iterated.
        forEachEntry(*g, c->id, [&](const String8& key, Entity*) { keys.push_back(key); });
      }
      for (const String8& k : keys) {
        g->attributeOp(Op(c->id, GenericIf::opDelete), keyOf(*c, k), nullptr);
        --t.entries;
        t.bytes -= static_cast<std::int64_t>(k.size());
      }
    } else {
      const Ptr<GenericIf> k = keyOf(*c, s.names[0]);
      if (!has(k)) {
        ++t.entries;
        t.bytes += static_cast<std::int64_t>(s.names[0].size());
      }
      // The write takes its arguments as a list, key first and member second. An entry that names
      // no entity passes a null member.
      Ptr<GenericIf::List_> args = new GenericIf::List_;
      args->elementEnq(c->parseKey ? k : genericIfOfValue(String8(s.names[0]), false));
      if (c->parseValue)
        args->elementEnq(c->parseValue(s.names[1]));
      else
        args->elementEnq(s.ref[0] ? genericIfOf(s.ref[0].get(), false) : nullptr);
      g->attributeOp(Op(c->id, GenericIf::opWrite), nullptr, args);
    }
    c->tally = t;
    // Read after the write, since the write itself may advance the version; storing the earlier
    // one would make the cached count look stale.
    c->version = version(*g, *c);
    return;
  }
  if (const ValueAttr* v = valueAttr(s.id)) v->textIs(*notifier(), s.names[0]);
}

std::uint32_t RecordSa::version(const GenericIf& g, const Collection& c) const {
  return valueOf<unsigned>(
      *const_cast<GenericIf&>(g).attributeOp(Op(c.id, GenericIf::opVersion), nullptr, nullptr));
}

// Counts entries and key bytes, walking the collection only on the first call or when its version
// has moved: keys "a" and "eth0" give 2 entries and 5 bytes. The reference is to the cache in c,
// so a later recount changes what it shows.
const Held& RecordSa::tally(const GenericIf& g, const Collection& c) const {
  const std::uint32_t v = version(g, c);
  if (c.counted && v == c.version) return c.tally;
  c.tally = {};
  forEachEntry(g, c.id, [&](const String8& key, Entity*) {
    ++c.tally.entries;
    c.tally.bytes += static_cast<std::int64_t>(key.size());
  });
  c.version = v;
  c.counted = true;
  return c.tally;
}

// Sums the collections only; value attributes add nothing.
Held RecordSa::orvHeld() const {
  Held h;
  if (collections_.empty()) return h;
  const Ptr<GenericIf> g = generic();
  for (const Collection& c : collections_) h += tally(*g, c);
  return h;
}

Ptr<Sa> RecordSa::orvChildAdapterIs(AttributeId id, Entity* child) {
  const Collection* c = collection(id);
  // Value collections have no child entities, so they and unknown ids are left to the base class.
  if (!c || c->parseValue) return Sa::orvChildAdapterIs(id, child);
  return child ? adapterOf(child, out()) : nullptr;
}

namespace {
// Directories stream by their records from the start.
[[maybe_unused]] const bool dirRegistered = (recordAdapterTypeIs("Orv::Dir"), true);
}  // namespace

// The type name must already be known to OrvType, and it must name an entity type by the time an
// adapter is made, or the RecordSa constructor throws.
void recordAdapterTypeIs(const String8& typeName) {
  OrvType::type(typeName);  // refuses an unknown name
  adapterTypeIs(typeName, [](Entity* e, Out* out, bool fromPeer) -> Ptr<Sa> {
    Ptr<RecordSa> sa = new RecordSa(kNotificationMask, e, 0, out, nullptr);
    // The peer bit is set before notifications are switched on, so that whatever they start
    // already sees where the adapter came from.
    if (fromPeer) sa->stateBitIs(Sa::stateFromPeer, true);
    sa->hasNotificationActiveIs(true);
    return sa;
  });
}

void recordWatchIs(const String8& typeName, RecordWatchFactory f) {
  const OrvType* t = OrvType::type(typeName);  // refuses an unknown name
  if (!f) throwRangeException("null record watch entered for " + typeName);
  Watches& w = watches();
  std::lock_guard lock(w.mu);
  // A second watch for the same type replaces the first. Adapters look theirs up while being
  // constructed, so those already made keep what they have.
  w.of[t] = f;
}

}  // namespace Orv::NboAttrLog
