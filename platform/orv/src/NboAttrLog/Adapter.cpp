// The attribute log's base stream adapter: flow-out, the write hooks,
// applying a peer's messages, orphan announcements and child adapters.
// The adapter binds its id and queues its flow-outs in its connection's
// demultiplexer, so this source (and only this one) includes the floor above.
#include "Orv/NboAttrLog/Adapter.h"

#include <algorithm>
#include <functional>

#include "Orv/NboAttrLog/Demux.h"
#include "Refuse.h"

// ---- The base adapter

namespace Orv {

using namespace NboAttrLog;

namespace {
// The connection description of the flow-outs an adapter starts itself: made
// once, not from a literal per flow-out.
const String8 kNoConnectDesc;
}  // namespace

Entity::OrvNboAttrLogSa::OrvNboAttrLogSa(Orv_BitSet bits, Entity* notifier, unsigned count,
                                         Out* out, OrvNboAttrLogSa* parent)
    : notifier_(notifier), out_(out), parent_(parent), bits_(bits), count_(count) {
  if (!notifier || !out) throwRangeException("null ValidPtr");
  // The id only: the connection holds the adapter once it is activated.
  if (Demux* d = out->demux()) entityId_ = d->entityIdIs(notifier);
}

Entity::OrvNboAttrLogSa::~OrvNboAttrLogSa() { unlinkNotifiee(); }

void Entity::OrvNboAttrLogSa::unlinkNotifiee() noexcept {
  if (link_) *link_ = nullptr;
  link_ = nullptr;
  if (notifiee_) {
    notifiee_->isRegisteredNotifieeIs(false);
    notifiee_ = nullptr;
  }
}

void Entity::OrvNboAttrLogSa::notifierIs(Entity* e) {
  notifier_ = e;
  if (notifiee_) notifiee_->notifierIs(e);
}

bool Entity::OrvNboAttrLogSa::convertToWritable() noexcept {
  if (!readOnly_) return true;
  if (!convertible_) return false;
  readOnly_ = false;
  return true;
}

std::size_t Entity::OrvNboAttrLogSa::rowOf(std::span<const StreamedAttr> rows,
                                           AttributeId id) noexcept {
  std::size_t i = 0;
  for (; i < rows.size(); ++i)
    if (rows[i].id == id || (rows[i].removal && rows[i].removal == id)) break;
  return i;
}

const Entity::OrvNboAttrLogSa::StreamedAttr* Entity::OrvNboAttrLogSa::streamedAttr(
    AttributeId id) const noexcept {
  const std::span<const StreamedAttr> rows = orvAttrs();
  const std::size_t i = rowOf(rows, id);
  return i < rows.size() ? &rows[i] : nullptr;
}

void Entity::OrvNboAttrLogSa::hasNotificationActiveIs(bool on) {
  if (on == active_) return;
  active_ = on;
  if (notifiee_) {
    notifiee_->hasNotificationActiveIs(on);
    notifiee_->isRegisteredNotifieeIs(on);
  }
  if (!on) {
    flowOut_ = nullptr;
    return;
  }
  const bool fromPeer = state_ & stateFromPeer;
  stateBitIs(stateInitialising, false);
  Demux* d = out_->demux();
  if (!d || out_->closed()) return;
  d->adapterIs(this, entityId_);
  if (fromPeer) return;
  // A new stream: the announcement, then every attribute.
  const std::span<const StreamedAttr> attrs = orvAttrs();
  flowOutIs(out_.get(), kNoConnectDesc, false, attrs.empty() ? 1 : attrs.front().id)
      ->orphanPendingIs(true);
  d->runFlowOuts();
}

void Entity::OrvNboAttrLogSa::syncModeIs(std::uint32_t mode) { syncMode_ = mode; }

Ptr<FlowOut> Entity::OrvNboAttrLogSa::flowOutIs(Out* out, const String8& connectDesc, bool flag,
                                                AttributeId startAttrId) {
  // In this adapter's room unless the flow-out it replaces is still held
  // there; a flow-out is compared by address only while held, so the room's
  // next one is never taken for it.
  Ptr<FlowOut> f = companionNew<FlowOut, 1>(out, connectDesc, flag, startAttrId);
  f->rowsIs(orvAttrs(), startAttrId);
  flowOut_ = f;
  if (Demux* d = out_->demux()) d->flowOutQEnq(this);
  return f;
}

void Entity::OrvNboAttrLogSa::freeResyncState(FlowOut* f) {
  if (flowOut_.get() == f) flowOut_ = nullptr;
}

void Entity::OrvNboAttrLogSa::markDirty(AttributeId id) {
  const StreamedAttr* s = streamedAttr(id);
  const AttributeId own = s ? s->id : id;
  if (!flowOut_) {
    flowOutIs(out_.get(), kNoConnectDesc, false, own);
    return;
  }
  flowOut_->dirtyIs(own, true);
  if (own < flowOut_->resumeAttrId()) flowOut_->resumeAttrIdIs(own);
  if (Demux* d = out_->demux()) d->flowOutQEnq(this);
}

AttributeId Entity::OrvNboAttrLogSa::handleAttrFlowOut(AttributeId startAttrId) {
  struct Scheduled {
    OrvNboAttrLogSa& sa;
    bool was;
    ~Scheduled() { sa.stateBitIs(stateScheduledFlowOut, was); }
  } scheduled{*this, (state_ & stateScheduledFlowOut) != 0};
  stateBitIs(stateScheduledFlowOut, true);
  const Ptr<FlowOut> f = flowOut_;
  if (!f || out_->closed()) return 0;
  f->dataBitsIs(f->dataBits() & ~0x10u);
  while (!f->pendingAborts().empty() && out_->hasBufferSpace()) {
    out_->emptyMsg({entityId_, f->pendingAborts().back(), flagTransaction, 1, 0, 0});
    f->pendingAborts().pop_back();
  }
  const std::span<const StreamedAttr> attrs = orvAttrs();
  const AttributeId first = attrs.empty() ? 1 : attrs.front().id;
  if (f->orphanPending()) {
    if (!out_->hasBufferSpace()) return std::max(startAttrId, first);
    doSerializeOrphan();
    f->orphanPendingIs(false);
  }
  for (std::size_t i = 0; i < attrs.size(); ++i) {
    const AttributeId id = attrs[i].id;
    if (id < startAttrId) continue;
    f->currentAttrIdIs(id);
    if (f->dirtyAt(i, id)) attrChanged(attrs[i], i);
    if (flowOut_ != f) return 0;  // the hook replaced the flow-out
    if (f->dirtyAt(i, id)) return id;
    if (!out_->flowOutMayContinue()) return i + 1 < attrs.size() ? attrs[i + 1].id : 0;
  }
  return 0;
}

inline bool Entity::OrvNboAttrLogSa::mayWriteNow(AttributeId id) {
  // A change that the peer itself sent is not sent back.
  const Out* o = out_.get();
  if (!active_ || flowInAttr_ == id || o->closed() || !o->demux()) return false;
  // Not before the announcement, unless it is the flow-out that writes it.
  if (!o->hasBufferSpace() ||
      (!(state_ & stateScheduledFlowOut) && flowOut_ && flowOut_->orphanPending())) [[unlikely]]
    return writeBlocked(id);
  if (readOnly_ && !convertToWritable()) [[unlikely]]
    readOnlyWriteRefused(id);
  return true;
}

bool Entity::OrvNboAttrLogSa::writeBlocked(AttributeId id) {
  markDirty(id);
  return false;
}

void Entity::OrvNboAttrLogSa::readOnlyWriteRefused(AttributeId id) const {
  refuse<InternalException>("attempting to write attribute ", notifier_->attributeString(id),
                            " of ", notifier_->fullName(), " through a read-only proxy");
}

template <class F>
void Entity::OrvNboAttrLogSa::writeGuarded(AttributeId id, std::size_t row, const F& write) {
  for (int attempt = 0;; ++attempt) {
    try {
      if (flowOut_) flowOut_->dirtyAtIs(row, id, false);
      write();
      return;
    } catch (const RetryException&) {
      if (attempt < 2) continue;
      markDirty(id);
      return;
    } catch (const Exception&) {
      markDirty(id);
      if (flowOut_) flowOut_->dataBitsIs(flowOut_->dataBits() | 0x10u);
      return;
    }
  }
}

void Entity::OrvNboAttrLogSa::attrChanged(AttributeId id) {
  // A change applied from the peer (the usual notification on its side)
  // is not sent back: no need to find the row.
  if (id == flowInAttr_) return;
  const std::span<const StreamedAttr> rows = orvAttrs();
  if (const std::size_t i = rowOf(rows, id); i < rows.size()) attrChanged(rows[i], i);
}

void Entity::OrvNboAttrLogSa::attrChanged(const StreamedAttr& s, std::size_t i) {
  if (!mayWriteNow(s.id)) return;
  writeGuarded(s.id, i, [this, own = s.id] { orvWriteAttr(own); });
}

void Entity::OrvNboAttrLogSa::attrChanged(AttributeId id, const std::function<void()>& write) {
  const StreamedAttr* s = streamedAttr(id);
  if (!s || !mayWriteNow(s->id)) return;
  // Written even while a full write of the attribute is pending: that one may
  // have passed the key already.
  for (int attempt = 0;; ++attempt) {
    try {
      write();
      return;
    } catch (const RetryException&) {
      if (attempt < 2) continue;
      markDirty(s->id);
      return;
    } catch (const Exception&) {
      markDirty(s->id);
      return;
    }
  }
}

void Entity::OrvNboAttrLogSa::doNotification(AttributeId attrId) {
  // Hooks are named by the attributes' own ids: a removal id runs none.
  const std::span<const StreamedAttr> rows = orvAttrs();
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].id == attrId) return attrChanged(rows[i], i);
}

void Entity::OrvNboAttrLogSa::orvInstantiateSerialize() {
  for (const StreamedAttr& s : orvAttrs())
    if (s.instantiating) attrChanged(s.id);
}

TypeNames Entity::OrvNboAttrLogSa::orvTypeNames() const { return {notifier_->orvTypeName()}; }

void Entity::OrvNboAttrLogSa::orvWriteCreationData() { out_->string(notifier_->name()); }

void Entity::OrvNboAttrLogSa::doSerializeOrphan() {
  out_->msgBegin({kRuntimeEntityId, kOrphanAttrId});
  out_->section(tokenTypeSection);
  for (const std::string_view n : orvTypeNames()) out_->string(n);
  out_->section(tokenSection3);
  orvWriteCreationData();
  out_->section(tokenSection4);
  // The id this adapter was bound under (none without a connection, which refuses the reference).
  out_->entityRef(notifier_.get(), entityId_);
  out_->msgEnd();
}

void Entity::OrvNboAttrLogSa::doRemountSelf(Out* out) {
  for (const StreamedAttr& s : orvAttrs()) {
    if (!s.instantiating) continue;
    if (Ptr<OrvNboAttrLogSa> child = orvChildAdapterIs(s.id, nullptr))
      NboAttrLog::adapterDel(child->notifier(), out);
  }
}

void Entity::OrvNboAttrLogSa::orvDoZombieReactors(bool on) {
  if (on) hasNotificationActiveIs(false);
}

void Entity::OrvNboAttrLogSa::handleAttrTransaction(AttributeId attrId, std::uint32_t type,
                                                    unsigned) {
  Demux* d = out_->demux();
  if (!d) return;
  switch (type) {
    case 0:
      if (flowInAttr_ != attrId) flowInIs(attrId);
      break;
    case 2:
      if (flowInAttr_ == attrId) flowInIs(attrId, true);
      break;
    default:  // 1 abort, 3 close
      if (flowInAttr_ == attrId) flowInIs(0);
      break;
  }
  const StreamedAttr* s = streamedAttr(attrId);
  if (type == 0 && s && s->instantiating)
    if (Ptr<OrvNboAttrLogSa> child = orvChildAdapterIs(attrId, nullptr))
      child->stateBitIs(stateChildExpected, true);
}

void Entity::OrvNboAttrLogSa::handleAttrDeserialization(AttributeId attrId, std::uint32_t options,
                                                        unsigned count, In* in) {
  Demux* d = out_->demux();
  if (in) {
    // Relaying: the local entity stays as it is; this output gets the change.
    in->skipToEnd();
    if (!d || flowInAttr_ != attrId) attrChanged(attrId);
    return;
  }
  In* rin = d ? d->in() : nullptr;
  if (!rin) return;
  if (state_ & stateApplying) [[unlikely]]
    refuse<InternalException>("entity reactor is already active");
  struct Applying {
    OrvNboAttrLogSa& sa;
    ~Applying() { sa.stateBitIs(stateApplying, false); }
  } applying{*this};
  stateBitIs(stateApplying, true);
  if (readOnly_ && !attrRemotelyWritable(attrId) && !convertToWritable()) [[unlikely]]
    refuse<InternalException>("write-update from readonly proxy: ", notifier_->fullName(),
                              " peerName: ", out_->peerName());
  if (attrId == kSyncModeAttrId) {
    const std::uint32_t mode = rin->word32();
    rin->token(tokenEnd);
    for (Demux* other : Demux::all())
      if (Ptr<OrvNboAttrLogSa> sa = other->adapterOf(notifier_.get())) sa->syncModeIs(mode);
    msgChannelModeIs(3);
    return;
  }
  // Read and check every change of the message, the end of the message and
  // of the frame and the budget first: a refused message changes nothing.
  // The first change in place; a group's others (a peer's rarity) after it.
  Staged first;
  std::vector<Staged> more;
  std::size_t staged = 0;
  const auto stage = [&](AttributeId id) {
    Staged& s = staged++ == 0 ? first : more.emplace_back();
    s.id = id;
    if (!orvStageAttr(id, *rin, s)) [[unlikely]]
      refuse("attribute ", Hex{id}, " is not streamed by ", notifier_->orvTypeName());
  };
  if (attrId == kGroupAttrId || attrId == kRemovalGroupAttrId) {
    while (rin->peekToken() != tokenEnd) {
      if (staged == kMaxGroupEntries) [[unlikely]]
        refuse("more than ", kMaxGroupEntries, " entries in a group");
      const AttributeId id = rin->word32();
      if (attrId == kRemovalGroupAttrId && !isRemovalId(id)) [[unlikely]]
        refuse("attribute ", Hex{id}, " in a removal group is no removal id");
      stage(id);
    }
  } else {
    stage(attrId);
  }
  rin->token(tokenEnd);
  if (!rin->atEnd()) [[unlikely]]
    refuse("bytes after the end of the message");
  Held grow = first.grow;
  for (const Staged& s : more) grow += s.grow;
  if (grow.entries > 0 || grow.bytes > 0) {
    Held after = orvHeld();
    after += grow;
    d->checkHeld(*this, after);
  }
  struct FlowIn {
    OrvNboAttrLogSa& sa;
    AttributeId previous;
    ~FlowIn() { sa.flowInIs(previous); }
  } restore{*this, flowInAttr_};
  const auto apply = [this](const Staged& s) {
    // The flow-in is the attribute's own id; only a removal id (top bit set,
    // as a removal group requires) needs its row to find it.
    const StreamedAttr* row = isRemovalId(s.id) ? streamedAttr(s.id) : nullptr;
    flowInIs(row ? row->id : s.id);
    orvApplyStaged(s);
  };
  if (staged) apply(first);
  for (const Staged& s : more) apply(s);
  if (const Held now = orvHeld(); !(now == accounted_)) d->heldIs(*this, now);
  (void)options;
  (void)count;
}

void Entity::OrvNboAttrLogSa::writeRef(AttributeId id, const Entity* e) {
  out_->msgBegin(header(id));
  out_->entityRef(e);
  out_->msgEnd();
}

void Entity::OrvNboAttrLogSa::writeString(AttributeId id, const String8& s) {
  out_->msgBegin(header(id));
  out_->string(s);
  out_->msgEnd();
}

void Entity::OrvNboAttrLogSa::writeRemoval(AttributeId id) {
  const StreamedAttr* s = streamedAttr(id);
  out_->emptyMsg(header(s && s->removal ? s->removal : removalId(id), flagRemoval));
}

void Entity::OrvNboAttrLogSa::writeNames(AttributeId id, const std::vector<String8>& names,
                                         bool add) {
  // Room for the header and tokens of each frame.
  constexpr std::size_t kBudget = kMaxFrame - 64;
  FlowOut* f = add ? nullptr : flowOut_.get();
  const std::optional<std::uint64_t> from = f ? f->progress(id) : std::nullopt;
  std::size_t i = from && *from < names.size() ? static_cast<std::size_t>(*from) : 0;
  bool first = !from;
  do {
    // Where a frame that does not go out resumes; a first one that does not
    // is sent again as the replacement it is.
    if (f && !first) f->progressIs(id, i);
    out_->msgBegin(header(id, flagData, add || !first ? 1 : 0));
    for (std::size_t used = 0; i < names.size() && used + 5 + names[i].size() <= kBudget; ++i) {
      used += 5 + names[i].size();
      out_->string(names[i]);
    }
    out_->msgEnd();
    first = false;
  } while (i < names.size());
  if (f) f->progressDel(id);
}

Entity::OrvNboAttrLogSa::NameViews Entity::OrvNboAttrLogSa::readNames(In& in) {
  NameViews names;
  readNames(in, names);
  return names;
}

void Entity::OrvNboAttrLogSa::readNames(In& in, NameViews& names) {
  while (in.peekToken() == tokenString) names.emplaceBack(in.nextStringView());
}

Ptr<Entity::OrvNboAttrLogSa> Entity::OrvNboAttrLogSa::orvChildAdapterIs(AttributeId id,
                                                                        Entity* child) {
  if (!child) return nullptr;
  if (Ptr<OrvNboAttrLogSa> existing = NboAttrLog::adapterOf(child, out_.get())) return existing;
  OrvType* t = OrvType::typeIfAny(notifier_->orvTypeName());
  OrvAttr* a = t ? t->attrByIdIfAny(id) : nullptr;
  if (!a) return nullptr;
  t->childAttrLogIs(a, child, out_.get());
  return NboAttrLog::adapterOf(child, out_.get());
}

void Entity::OrvNboAttrLogSa::writeChild(AttributeId id, Entity* child) {
  if (!child) return writeRemoval(id);
  Ptr<OrvNboAttrLogSa> csa = orvChildAdapterIs(id, child);
  if (!csa) throwRangeException("null ValidPtr");
  if (const Ptr<FlowOut> cf = csa->flowOut(); cf && cf->orphanPending()) {
    // The child goes first; its announcement must precede the message naming it.
    const AttributeId r = csa->handleAttrFlowOut(cf->resumeAttrId());
    if (csa->flowOut() == cf.get()) {
      cf->resumeAttrIdIs(r ? r : cf->firstDirty());
      if (!r && !cf->hasDirtyAttributes()) csa->freeResyncState(cf.get());
    }
    if (cf->orphanPending()) {
      markDirty(id);
      return;
    }
  }
  if (csa->notificationBits() & kBitNoChildPresent) return;
  out_->msgBegin(header(id, flagData, 0x97));
  out_->entityRef(child, csa->out() == out_.get() ? csa->entityId() : 0);
  out_->msgEnd();
}

}  // namespace Orv
