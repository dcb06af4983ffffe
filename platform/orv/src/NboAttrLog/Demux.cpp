// The attribute log's demultiplexer: a connection's entity ids and
// adapters, its budget, the dispatch of received frames, the adapter
// factories by type name, and the streams' use of the id table.
#include "Orv/NboAttrLog/Demux.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string_view>

#include "Orv/NameIndex.h"
#include "Refuse.h"

namespace Orv::NboAttrLog {

namespace {
using detail::Bytes;
using detail::putItem;
using detail::putString;
using detail::storeBe;
using detail::storeHeader;
}  // namespace

// ---- Demux

namespace {
std::mutex& demuxMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::vector<Demux*>& demuxes() {
  static std::vector<Demux*>* v = new std::vector<Demux*>;
  return *v;
}

// The adapter factory and the entity record of each streamable type name, by
// name: looked up by views of the names an announcement carries, without a
// copy or a lock. The record is found once, on the first lookup that needs it
// (records live for good); a factory may be replaced.
struct StreamableType {
  std::atomic<AdapterFactory> make{nullptr};
  std::atomic<OrvType*> record{nullptr};
};
using AdapterTable = NameIndex<StreamableType>;
AdapterTable& adapterTable() {
  static AdapterTable* t = new AdapterTable;
  return *t;
}
struct FactoryAndRecord {
  AdapterFactory make = nullptr;
  OrvType* record = nullptr;
};
}  // namespace

void adapterTypeIs(const String8& typeName, AdapterFactory f) {
  adapterTable().emplace(typeName).first->value.make.store(f, std::memory_order_release);
}

AdapterFactory adapterType(std::string_view typeName) noexcept {
  const AdapterTable::Node* n = adapterTable().find(typeName);
  return n ? n->value.make.load(std::memory_order_acquire) : nullptr;
}

namespace {
// The adapter factory and the entity record of a type name an orphan
// announcement lists, in one lookup; null make when the name is not streamable here.
FactoryAndRecord streamableType(std::string_view typeName) noexcept {
  AdapterTable::Node* n = adapterTable().find(typeName);
  if (!n) return {};
  StreamableType& t = n->value;
  const AdapterFactory make = t.make.load(std::memory_order_acquire);
  if (!make) return {};
  OrvType* record = t.record.load(std::memory_order_acquire);
  if (!record) {
    record = OrvType::typeIfAny(typeName);
    if (record) t.record.store(record, std::memory_order_release);
  }
  return {make, record};
}
}  // namespace

Demux::Demux(Out* out, In* in, bool oddIds) : out_(out), in_(in), nextId_(oddIds ? 3 : 2) {
  // Room for a few streamed trees, so that the first ones bind without growing the tables.
  byId_.reserve(kInitialIds);
  byEntity_.reserve(kInitialIds);
  flowOutQ_.reserve(kInitialIds);
  if (out_) out_->demux_ = this;
  if (in_) in_->demux_ = this;
  std::lock_guard lock(demuxMutex());
  demuxes().push_back(this);
}

Demux::~Demux() {
  clear();
  if (out_ && out_->demux_ == this) out_->demux_ = nullptr;
  if (in_ && in_->demux_ == this) in_->demux_ = nullptr;
  std::lock_guard lock(demuxMutex());
  std::erase(demuxes(), this);
}

std::vector<Demux*> Demux::all() {
  std::lock_guard lock(demuxMutex());
  return demuxes();
}

std::uint64_t Demux::entityId(const Entity* e) const noexcept {
  const std::uint64_t* id = byEntity_.find(key(e));
  return id ? *id : 0;
}

std::uint64_t Demux::entityIdIs(const Entity* e, bool* made) {
  if (made) *made = false;
  if (!e) return 0;
  // One probe finds the entity's id or makes the entry a new one goes in
  // (0 until then: no id); it stays put while the other table grows.
  std::uint64_t& slot = byEntity_[key(e)];
  if (slot) return slot;
  const std::uint64_t id = nextId_;
  try {
    byId_[id].entity = const_cast<Entity*>(e);  // a fresh id: nothing is replaced
  } catch (...) {
    byEntity_.erase(key(e));
    throw;
  }
  slot = id;
  nextId_ += 2;
  if (made) *made = true;
  return id;
}

void Demux::entityIdForget(std::uint64_t id) {
  const Binding* b = byId_.find(id);
  if (!b || b->adapter) return;
  if (b->entity) byEntity_.erase(key(b->entity.get()));
  unbind(id);
}

void Demux::unbind(std::uint64_t id) {
  if (const Binding* b = byId_.find(id)) peerNameBytes_ -= b->nameBytes;
  byId_.erase(id);
}

Ptr<Entity> Demux::entity(std::uint64_t id) const {
  const Binding* b = byId_.find(id);
  return b ? b->entity : nullptr;
}

Ptr<Sa> Demux::adapter(std::uint64_t id) const {
  const Binding* b = byId_.find(id);
  return b ? b->adapter : nullptr;
}

Ptr<Sa> Demux::adapterOf(const Entity* e) const { return adapter(entityId(e)); }

std::vector<Ptr<Entity>> Demux::entities() const {
  std::vector<Ptr<Entity>> out;
  byId_.forEach([&](std::uint64_t, const Binding& b) {
    if (b.entity) out.push_back(b.entity);
  });
  return out;
}

std::size_t Demux::adapterCount() const noexcept {
  std::size_t n = 0;
  byId_.forEach([&](std::uint64_t, const Binding& b) { n += b.adapter ? 1 : 0; });
  return n;
}

std::uint64_t Demux::adapterIs(Sa* sa, std::uint64_t id) {
  Entity* e = sa->notifier();
  if (!id) id = entityIdIs(e);
  Binding& b = byId_[id];
  // An id is bound to one entity for its life: the receiver rebinds a stand-in
  // before its adapter exists, so the adapter only ever finds its own entity.
  ORV_ASSERT(!b.entity || b.entity.get() == e, "Orv::NboAttrLog::Demux::adapterIs: id " +
                                                   std::to_string(id) +
                                                   " is bound to another entity");
  // What the binding held goes only once the maps are consistent.
  const Ptr<Entity> oldEntity = std::exchange(b.entity, Ptr<Entity>(e));
  const Ptr<Sa> oldAdapter = std::exchange(b.adapter, Ptr<Sa>(sa));
  if (oldAdapter && oldAdapter.get() != sa) {
    // What the budget counted of the adapter replaced goes with it.
    held_.entries -= oldAdapter->accounted_.entries;
    held_.bytes -= oldAdapter->accounted_.bytes;
    oldAdapter->accounted_ = {};
  }
  byEntity_[key(e)] = id;
  sa->entityId_ = id;
  return id;
}

Ptr<Sa> Demux::adapterDel(std::uint64_t id) {
  Binding* b = byId_.find(id);
  if (!b || !b->adapter) return nullptr;
  Ptr<Sa> sa = std::move(b->adapter);
  byEntity_.erase(key(b->entity.get()));
  unbind(id);
  held_.entries -= sa->accounted_.entries;
  held_.bytes -= sa->accounted_.bytes;
  sa->accounted_ = {};
  std::erase(flowOutQ_, sa);
  sa->hasNotificationActiveIs(false);
  return sa;
}

AttributeId Demux::flowInAttr(std::uint64_t id) const noexcept {
  const Binding* b = byId_.find(id);
  return b && b->adapter ? b->adapter->flowInAttr_ : 0;
}

bool Demux::flowInTransaction(std::uint64_t id) const noexcept {
  const Binding* b = byId_.find(id);
  return b && b->adapter && b->adapter->flowInTransaction_;
}

void Demux::flowInIs(std::uint64_t id, AttributeId attr, bool transaction) {
  // Kept on the id's adapter: an id without one (or no longer) has none.
  if (Binding* b = byId_.find(id); b && b->adapter) b->adapter->flowInIs(attr, transaction);
}

bool Demux::ephemeral(const Entity* e) const noexcept {
  const Binding* b = byId_.find(entityId(e));
  return b && b->standIn;
}

void Demux::flowOutQEnq(Sa* sa) {
  for (const Ptr<Sa>& q : flowOutQ_)
    if (q.get() == sa) return;
  flowOutQ_.emplace_back(sa);
}

bool Demux::runFlowOuts() {
  if (runningFlowOuts_) return flowOutQ_.empty();
  runningFlowOuts_ = true;
  // Each pass gives every queued adapter one turn; an adapter waiting for a
  // child that is still queued behind it goes to the back.
  std::size_t turns = flowOutQ_.size() * 4 + 4;
  while (!flowOutQ_.empty() && out_ && out_->flowOutMayContinue() && turns-- > 0) {
    Ptr<Sa> sa = std::move(flowOutQ_.front());
    flowOutQ_.erase(flowOutQ_.begin());
    const Ptr<FlowOut> f = sa->flowOut();
    if (!f) continue;
    AttributeId resume = 0;
    try {
      resume = sa->handleAttrFlowOut(f->resumeAttrId());
    } catch (...) {
      runningFlowOuts_ = false;
      flowOutQ_.insert(flowOutQ_.begin(), sa);
      throw;
    }
    if (sa->flowOut() != f.get()) continue;  // replaced or dropped meanwhile
    if (resume == 0 && !f->hasDirtyAttributes() && !f->orphanPending()) {
      sa->freeResyncState(f.get());
      continue;
    }
    if (resume == 0) resume = f->firstDirty();
    f->resumeAttrIdIs(resume);
    flowOutQ_.push_back(sa);
  }
  runningFlowOuts_ = false;
  return flowOutQ_.empty();
}

void Demux::clear() {
  flowOutQ_.clear();
  detail::IdMap<Binding> old;
  old.swap(byId_);
  byEntity_.clear();
  peerNameBytes_ = 0;
  held_ = {};
  old.forEach([](std::uint64_t, const Binding& b) {
    if (b.adapter) {
      b.adapter->accounted_ = {};
      b.adapter->hasNotificationActiveIs(false);
    }
  });
}

void Demux::handleFrame() {
  stateValue_ = 1;
  struct Done {
    std::uint32_t& s;
    ~Done() { s = 2; }
  } done{stateValue_};
  // The frame's, which stays current while its message is handled.
  const MsgHeader& h = in_->header();
  if (h.entityId == kRuntimeEntityId) {
    if (h.attrId == kOrphanAttrId)
      handleOrphan();
    else if (h.attrId == kReferenceAttrId)
      handleReference();
    else
      refuse("unknown runtime message ", Hex{h.attrId});
  } else {
    const Binding* b = byId_.find(h.entityId);
    if (!b || !b->adapter) [[unlikely]]
      refuse<AttrLogEntityException>("unknown entity id ", h.entityId);
    // Held while the message is applied: applying it may unbind the id.
    const Ptr<Sa> sa = b->adapter;
    in_->token(tokenBegin);
    // The message is read to its end before any of it is applied, so that a
    // frame with bytes after its message changes nothing.
    if (!in_->messageEndsFrame()) [[unlikely]]
      refuse("bytes after the end of the message");
    if (h.flag == flagTransaction) {
      in_->token(tokenEnd);
      sa->handleAttrTransaction(h.attrId, h.word1, h.word2);
    } else {
      sa->handleAttrDeserialization(h.attrId, h.word2, h.flag, nullptr);
    }
    return;
  }
  if (!in_->atEnd()) [[unlikely]]
    refuse("bytes after the end of the message");
}

void Demux::handleOrphan() {
  in_->token(tokenBegin);
  in_->token(tokenTypeSection);
  // Views into the frame, which stays current until this announcement is
  // handled; never more than fit inline.
  InlineVector<std::string_view, kMaxTypeNames> names;
  while (in_->peekToken() == tokenString) {
    if (names.size() == kMaxTypeNames) [[unlikely]]
      refuse("more than ", kMaxTypeNames, " type names in an orphan announcement");
    names.emplaceBack(in_->nextStringView());
  }
  in_->token(tokenSection3);
  // Read the id first: nothing is made for an announcement that cannot be bound.
  const std::size_t creation = in_->pos_;
  in_->skipToSection(tokenSection4);
  // What the budget counts of the names: the creation data.
  const auto nameBytes = static_cast<std::uint32_t>(in_->pos_ - 1 - creation);
  const std::uint64_t id = in_->entityId();
  in_->token(tokenEnd);
  if (!in_->atEnd()) [[unlikely]]
    refuse("bytes after the end of the message");
  if (id <= kRuntimeEntityId || (id & 1) == (nextId_ & 1)) [[unlikely]]
    refuse("orphan announcement under the id ", id, ", not one of the peer's");
  checkIdRoom(id);
  // An id known only from a reference (a stand-in, or nothing) gives way to
  // the entity itself; one bound to a streamed entity is a peer's error.
  Binding previous;
  if (const Binding* b = byId_.find(id)) {
    if (b->adapter || (b->entity && !b->standIn))
      refuse("orphan announcement of the bound id ", id);
    previous = *b;
  }
  if (nameBytes > previous.nameBytes) checkNameRoom(nameBytes - previous.nameBytes);
  auto restore = [&] {
    unbind(id);
    if (previous.entity) {
      byId_[id] = previous;
      byEntity_[key(previous.entity.get())] = id;
      peerNameBytes_ += previous.nameBytes;
    }
  };
  for (const std::string_view n : names) {
    const auto [make, t] = streamableType(n);
    if (!t || !t->isEntity() || !make) continue;
    in_->pos_ = creation;
    Ptr<Entity> e;
    if (t->hasStreamNewEntity()) {
      e = t->newEntity(Ptr<In>(in_), 0, 0, nullptr);
    } else {
      // A type without a stream hook is made from the name the announcement
      // carries (the type's name when it carries none).
      const String8 name = in_->peekToken() == tokenString ? in_->nextString() : String8(n);
      e = t->newEntity(name, nullptr);
    }
    if (!e) throwRangeException("null ValidPtr");
    in_->pos_ = in_->frame_.size();
    if (previous.entity) byEntity_.erase(key(previous.entity.get()));
    unbind(id);
    byId_[id] = Binding{e, nullptr, false, nameBytes};  // previous still holds what this replaces
    peerNameBytes_ += nameBytes;
    byEntity_[key(e.get())] = id;
    // A handler that refuses the entity refuses the announcement: nothing stays bound.
    Ptr<Sa> sa;
    try {
      sa = make(e.get(), out_, true);
      if (orphanHandler_) orphanHandler_(e, sa);
    } catch (...) {
      if (sa) adapterDel(id);
      byEntity_.erase(key(e.get()));
      restore();
      throw;
    }
    return;
  }
  if (names.empty())
    refuse<AttrLogEntityException>(
        "no streamable type among the 0 names of an orphan announcement");
  refuse<AttrLogEntityException>("no streamable type among the ", names.size(),
                                 " names of an orphan announcement (first: ", names[0], ")");
}

void Demux::checkIdRoom(std::uint64_t id) const {
  if (byId_.size() >= budget_.ids && !knows(id)) [[unlikely]]
    refuse<BudgetException>("entity id ", id, " beyond the ", budget_.ids,
                            " ids a connection binds (its budget of ids)");
}

void Demux::checkNameRoom(std::size_t n) const {
  if (n > budget_.nameBytes || peerNameBytes_ > budget_.nameBytes - n) [[unlikely]]
    refuse<BudgetException>("names of ", n, " more bytes beyond the connection's budget of ",
                            budget_.nameBytes, " name bytes (", peerNameBytes_, " held)");
}

void Demux::checkHeld(const Sa& sa, const Held& after) const {
  // The totals once sa's entity holds after instead of what was counted of it.
  const std::int64_t entries = held_.entries - sa.accounted_.entries + after.entries;
  const std::int64_t bytes = held_.bytes - sa.accounted_.bytes + after.bytes;
  if (entries > static_cast<std::int64_t>(budget_.entries)) [[unlikely]]
    refuse<BudgetException>("a message of the peer would make ", sa.notifier()->fullName(),
                            " hold ", after.entries, " entries, ", entries,
                            " on the connection, beyond its budget of ", budget_.entries,
                            " entries");
  if (bytes > static_cast<std::int64_t>(budget_.entryBytes)) [[unlikely]]
    refuse<BudgetException>("a message of the peer would make ", sa.notifier()->fullName(),
                            " hold ", after.bytes, " bytes of entries, ", bytes,
                            " on the connection, beyond its budget of ", budget_.entryBytes,
                            " entry bytes");
}

void Demux::heldIs(Sa& sa, const Held& now) noexcept {
  const Binding* b = byId_.find(sa.entityId_);
  if (!b || b->adapter.get() != &sa) return;  // unbound while it applied
  held_.entries += now.entries - sa.accounted_.entries;
  held_.bytes += now.bytes - sa.accounted_.bytes;
  sa.accounted_ = now;
}

void Demux::handleReference() {
  in_->token(tokenBegin);
  const std::uint64_t id = in_->entityId();
  // Views into the frame, which stays current until this announcement is handled.
  const std::string_view typeName = in_->nextStringView();
  const std::string_view fullName = in_->nextStringView();
  in_->token(tokenEnd);
  if (!in_->atEnd()) [[unlikely]]
    refuse("bytes after the end of the message");
  if (id <= kRuntimeEntityId || (id & 1) == (nextId_ & 1)) [[unlikely]]
    refuse("reference announcement under the id ", id, ", not one of the peer's");
  if (knows(id)) [[unlikely]]
    refuse("reference announcement of the bound id ", id);
  checkIdRoom(id);
  const auto nameBytes = static_cast<std::uint32_t>(typeName.size() + fullName.size());
  checkNameRoom(nameBytes);
  Ptr<Entity> e = resolver_ ? resolver_(String8(fullName), String8(typeName)) : nullptr;
  bool standIn = false;
  if (!e) {
    // A stand-in of the announced type, named as the peer's entity.
    OrvType* t = OrvType::typeIfAny(typeName);
    if (t && t->isEntity() && t->entityFactory()) {
      // The last path step.
      const std::size_t slash = fullName.rfind('/');
      e = t->newEntity(
          String8(slash == std::string_view::npos ? fullName : fullName.substr(slash + 1)),
          nullptr);
      standIn = true;
    }
  }
  // A type this side cannot make binds the id to no entity: a message that
  // names it is refused (only id 0 is none).
  byId_[id] = Binding{e, nullptr, standIn, nameBytes};  // an unknown id: nothing is replaced
  peerNameBytes_ += nameBytes;
  if (e) byEntity_[key(e.get())] = id;
}

Entity* In::referencedEntity() {
  const std::uint64_t id = entityId();
  if (id == 0) return nullptr;
  const Demux::Binding* b = demux_ ? demux_->byId_.find(id) : nullptr;
  if (!b) [[unlikely]]
    refuse<AttrLogEntityException>("unknown entity id ", id);
  if (!b->entity) [[unlikely]]
    refuse<AttrLogEntityException>("entity id ", id,
                                   " names no entity here: its type could not be made");
  return b->entity.get();
}

Ptr<Sa> adapterOf(const Entity* e, const Out* out) {
  return out && out->demux() ? out->demux()->adapterOf(e) : nullptr;
}

Ptr<Sa> adapterDel(const Entity* e, const Out* out) {
  if (!out || !out->demux()) return nullptr;
  Demux* d = out->demux();
  const std::uint64_t id = d->entityId(e);
  return id ? d->adapterDel(id) : nullptr;
}

// ---- The streams' side of the id table: Out binds and forgets ids here

namespace {
void putHeader(Bytes& v, const MsgHeader& h) { storeHeader(v.grow(kHeaderSize + 1), h); }

}  // namespace

void Out::abandon() {
  // Ids made for a message that never went out were never announced: forget them.
  if (demux_)
    for (std::uint64_t id : madeIds_) demux_->entityIdForget(id);
  madeIds_.clear();
  if (inMsg_) buffer_.truncate(msgAt_);
  preamble_.clear();
  inMsg_ = false;
}

void Out::entityRefBound(const Entity* e) {
  if (!demux_) refuse("entity reference on an output without a connection");
  bool made = false;
  const std::uint64_t id = demux_->entityIdIs(e, &made);
  if (made) {
    // The peer learns the id, type and name before the message that uses it.
    madeIds_.push_back(id);
    // Framed in place: the length prefix is filled in once the body is written.
    const std::size_t at = preamble_.size();
    preamble_.grow(4);
    putHeader(preamble_, {kRuntimeEntityId, kReferenceAttrId});
    putItem<8>(preamble_, tokenEntityRef, id);
    putString(preamble_, std::string_view(e->orvTypeName()).substr(0, kMaxString));
    putString(preamble_, std::string_view(e->fullName().stringValue()).substr(0, kMaxString));
    preamble_.push(tokenEnd);
    storeBe<4>(preamble_.data() + at, preamble_.size() - at - 4);
  }
  putItem<8>(buffer_, tokenEntityRef, id);
}

bool Out::boundUnder(const Entity* e, std::uint64_t id) const noexcept {
  return demux_ && demux_->entityId(e) == id;
}

}  // namespace Orv::NboAttrLog
