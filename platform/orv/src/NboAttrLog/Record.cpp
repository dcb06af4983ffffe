// The record-driven stream adapter.
#include "Orv/NboAttrLog/Record.h"

#include <algorithm>

#include "Orv/Dir.h"
#include "Orv/GenericIf.h"

namespace Orv::NboAttrLog {

namespace {

using Op = GenericIf::AttributeOp;

// Keeps a directory's entry changes flowing into its adapter.
class DirWatch : public Sa::NotifieeAdapter<Dir::NotifieeConst> {
 public:
  using NotifieeAdapter::NotifieeAdapter;
  void onEntityPtr(const Name& name) override {
    forward<RecordSa>([&name](RecordSa& sa) { sa.entryChanged(Dir::entityPtrAttrId, name); });
  }
  void onEntityPtr() override { changed(Dir::entityPtrAttrId); }
};

// Iterates a collection through the reflective adapter, freeing the state.
template <class F>
void forEachEntry(const GenericIf& g, AttributeId id, F&& f) {
  GenericIf::IterState* s = g.attributeIteratorConst(id);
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

Ptr<GenericIf> keyOf(std::string_view key) { return genericIfOfValue(String8(key), true); }

OrvType* recordOfEntity(const Entity& e) { return OrvType::typeIfAny(e.orvTypeName()); }

// Whether the reflective adapter iterates attribute a with a text key.
bool isTextKeyedCollection(const GenericIf& g, const OrvAttr& a) {
  if (!(a.flags().first & AttrFlag::objectReference) || !a.valueType()->isEntity()) return false;
  if (a.kind() == OrvAttr::kindFunction || a.kind() == OrvAttr::kindInstantiating) return false;
  if (a.keyType() && a.keyType() != Builtin<String8>::_fwkType()) return false;
  try {
    g.attributeIterator_iterDel(g.attributeIteratorConst(a.id()));
    return true;
  } catch (const GenericIfException&) {
    return false;
  }
}

}  // namespace

RecordSa::RecordSa(Orv_BitSet bits, Entity* notifier, unsigned count, Out* out, Sa* parent)
    : Sa(bits, notifier, count, out, parent) {
  if (!notifier) throwRangeException("null ValidPtr");
  const OrvType* t = recordOfEntity(*notifier);
  if (!t || !t->isEntity())
    throwTypeException(String8("no entity type record named ") + notifier->orvTypeName());
  // A type without a reflective adapter streams its values only.
  if (genericIfRecordOf(typeid(*notifier)) || genericIfFactoryOf(t)) {
    const Ptr<GenericIf> g = generic();
    for (; t; t = t->base())
      for (const Ptr<OrvAttr>& a : t->attrDir())
        if (a->id() != 0 && !collection(a->id()) && isTextKeyedCollection(*g, *a))
          collections_.push_back(Collection{a->id(), a->valueType(), {}, 0, false});
  }
  for (const Collection& c : collections_) attrs_.push_back({c.id, removalId(c.id), false});
  for (const ValueAttr& v : notifier->orvValueAttrs()) attrs_.push_back({v.id, 0, false});
  std::sort(attrs_.begin(), attrs_.end(),
            [](const StreamedAttr& a, const StreamedAttr& b) { return a.id < b.id; });
  for (std::size_t i = 1; i < attrs_.size(); ++i)
    if (attrs_[i - 1].id == attrs_[i].id)
      throwInternalException(String8(notifier->orvTypeName()) + ": two streamed attributes of id " +
                             String8(std::to_string(attrs_[i].id)));
  if (dynamic_cast<Dir*>(notifier)) notifieeIs<DirWatch>();
}

RecordSa::~RecordSa() = default;

Ptr<GenericIf> RecordSa::generic() const {
  return OrvType::genericIf(Ptr<const PtrInterface>(notifier()), false);
}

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

void RecordSa::orvWriteAttr(AttributeId id) {
  if (const Collection* c = collection(id)) return writeCollection(*c);
  const ValueAttr* v = valueAttr(id);
  if (!v) return;
  out()->msgBegin(header(id));
  out()->string(v->text(*notifier()));
  out()->msgEnd();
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

void RecordSa::writeEntry(const Collection& c, const String8& key) {
  const Ptr<GenericIf> g = generic();
  const Ptr<GenericIf> k = keyOf(key);
  if (!valueOf<bool>(*g->attributeOp(Op(c.id, GenericIf::opExists), k, nullptr))) {
    out()->msgBegin(header(removalId(c.id), flagRemoval));
    out()->string(key);
    out()->msgEnd();
    return;
  }
  const Ptr<GenericIf> obj = g->attributeOp(Op(c.id, GenericIf::opRead), k, nullptr);
  Entity* e = obj ? dynamic_cast<Entity*>(obj->genericObject()) : nullptr;
  if (e && !childReady(e)) throw BufferFullException("entry announcement waits for room");
  Demux* d = out()->demux();
  out()->msgBegin(header(c.id));
  out()->string(key);
  out()->entityRef(e, e && d ? d->entityId(e) : 0);
  out()->msgEnd();
}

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

bool RecordSa::orvStageAttr(AttributeId id, In& in, Staged& s) {
  if (const Collection* c = collection(id)) {
    if (id == removalId(c->id)) {
      // No key: the whole collection goes.
      if (in.peekToken() != tokenEnd) s.names.emplaceBack(in.nextStringView());
      return true;
    }
    const std::string_view key = in.nextStringView();
    const Ptr<Entity> e = in.entity<Entity>();
    if (e) {
      const OrvType* t = recordOfEntity(*e);
      if (!t || !t->isKindOf(c->valueType))
        throw AttrLogEntityException("Entity is the wrong type");
      // The entity must take the reflective write that enters it.
      genericIfOf(e.get(), true);
    }
    s.names.emplaceBack(key);
    s.ref[0] = e;
    const Ptr<GenericIf> g = generic();
    if (!valueOf<bool>(*g->attributeOp(Op(c->id, GenericIf::opExists), keyOf(key), nullptr)))
      s.grow = {1, static_cast<std::int64_t>(key.size())};
    return true;
  }
  const ValueAttr* v = valueAttr(id);
  if (!v) return false;
  const std::string_view text = in.nextStringView();
  if (!v->textValid(text))
    throw FormatException("\"" + std::string(text) + "\" is no value of " + v->name);
  s.names.emplaceBack(text);
  return true;
}

void RecordSa::orvApplyStaged(const Staged& s) {
  const Ptr<GenericIf> g = generic();
  if (const Collection* c = collection(s.id)) {
    Held t = tally(*g, *c);
    const auto has = [&](std::string_view key) {
      return valueOf<bool>(*g->attributeOp(Op(c->id, GenericIf::opExists), keyOf(key), nullptr));
    };
    if (s.id == removalId(c->id)) {
      std::vector<String8> keys;
      if (!s.names.empty()) {
        if (has(s.names[0])) keys.emplace_back(s.names[0]);
      } else {
        forEachEntry(*g, c->id, [&](const String8& key, Entity*) { keys.push_back(key); });
      }
      for (const String8& k : keys) {
        g->attributeOp(Op(c->id, GenericIf::opDelete), keyOf(k), nullptr);
        --t.entries;
        t.bytes -= static_cast<std::int64_t>(k.size());
      }
    } else {
      if (!has(s.names[0])) {
        ++t.entries;
        t.bytes += static_cast<std::int64_t>(s.names[0].size());
      }
      Ptr<GenericIf::List_> args = new GenericIf::List_;
      args->elementEnq(genericIfOfValue(String8(s.names[0]), false));
      args->elementEnq(s.ref[0] ? genericIfOf(s.ref[0].get(), false) : nullptr);
      g->attributeOp(Op(c->id, GenericIf::opWrite), nullptr, args);
    }
    c->tally = t;
    c->version = version(*g, *c);
    return;
  }
  if (const ValueAttr* v = valueAttr(s.id)) v->textIs(*notifier(), s.names[0]);
}

std::uint32_t RecordSa::version(const GenericIf& g, const Collection& c) const {
  return valueOf<unsigned>(
      *const_cast<GenericIf&>(g).attributeOp(Op(c.id, GenericIf::opVersion), nullptr, nullptr));
}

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

Held RecordSa::orvHeld() const {
  Held h;
  if (collections_.empty()) return h;
  const Ptr<GenericIf> g = generic();
  for (const Collection& c : collections_) h += tally(*g, c);
  return h;
}

Ptr<Sa> RecordSa::orvChildAdapterIs(AttributeId id, Entity* child) {
  if (!collection(id)) return Sa::orvChildAdapterIs(id, child);
  return child ? adapterOf(child, out()) : nullptr;
}

namespace {
// Directories stream by their records from the start.
[[maybe_unused]] const bool dirRegistered = (recordAdapterTypeIs("Orv::Dir"), true);
}  // namespace

void recordAdapterTypeIs(const String8& typeName) {
  OrvType::type(typeName);  // refuses an unknown name
  adapterTypeIs(typeName, [](Entity* e, Out* out, bool fromPeer) -> Ptr<Sa> {
    Ptr<RecordSa> sa = new RecordSa(kNotificationMask, e, 0, out, nullptr);
    if (fromPeer) sa->stateBitIs(Sa::stateFromPeer, true);
    sa->hasNotificationActiveIs(true);
    return sa;
  });
}

}  // namespace Orv::NboAttrLog
