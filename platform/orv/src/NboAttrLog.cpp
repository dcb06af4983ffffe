// The attribute log: frame codec, entity-id table and dispatch, flow-out,
// the base stream adapter and the socket transport.
#include "Orv/NboAttrLog.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <string_view>
#include <type_traits>

#include "Orv/NameIndex.h"

namespace Orv::NboAttrLog {

std::uint64_t detail::idHashSalt() noexcept {
  static const std::uint64_t m = [] {
    std::uint64_t r;
    try {
      std::random_device dev;
      r = (std::uint64_t(dev()) << 32) ^ dev();
    } catch (...) {
      r = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) *
          0x9e3779b97f4a7c15ull;
    }
    return r;
  }();
  return m;
}

namespace {

using detail::Bytes;

using detail::getBe;
using detail::putItem;
using detail::putString;
using detail::storeBe;
using detail::storeHeader;

std::string hex(std::uint64_t v) {
  return format("0x%llx", static_cast<unsigned long long>(v)).stringValue();
}

// The refusals of both sides: the text is built out of line, from integers
// and views, so that a reader's or writer's fast path makes no strings and
// keeps no frame for them.
struct Hex {
  std::uint64_t v;
};
template <class T>
std::string textOf(const T& part) {
  if constexpr (std::is_same_v<T, Hex>)
    return hex(part.v);
  else if constexpr (std::is_integral_v<T>)
    return std::to_string(+part);
  else if constexpr (std::is_enum_v<T>)
    return std::to_string(+static_cast<std::underlying_type_t<T>>(part));
  else
    return std::string(std::string_view(part));
}
template <class E = FormatException, class... A>
[[noreturn, gnu::cold, gnu::noinline]] void refuse(const A&... parts) {
  std::string what;
  ((what += textOf(parts)), ...);
  throw E(what);
}

}  // namespace

// ---- Out

Out::Out(std::size_t capacity, String8 peerName)
    : capacity_(std::max<std::size_t>(capacity, kMaxFrame + 4)), peerName_(std::move(peerName)) {
  // Room for a typical burst (an entity's announcement and attributes) and
  // its largest message, so that the first ones do not grow the buffers step by step.
  buffer_.reserve(kInitialReserve);
  preamble_.reserve(kInitialReserve / 8);
  madeIds_.reserve(8);
}

Out::~Out() = default;

void Out::closedIs() {
  closed_ = true;
  buffer_.release();
  // A message being built goes on into fresh room; its end drops it.
  msgAt_ = 0;
  if (inMsg_) buffer_.grow(4);
}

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

void Out::word32(std::uint32_t v) { putItem<4>(buffer_, tokenWord32, v); }

void Out::word64(std::uint64_t v) { putItem<8>(buffer_, tokenWord64, v); }

void Out::stringRefused(std::size_t size) {
  refuse("string of ", size, " bytes over the limit of ", kMaxString);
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

void Out::sectionRefused(Token t) { refuse("not a section token: ", t); }

void Out::msgEndChecked() {
  if (!inMsg_) throwInternalException("NboAttrLog::Out::msgEnd without msgBegin");
  buffer_.push(tokenEnd);
  if (closed_) return abandon();
  const std::size_t size = buffer_.size() - msgAt_ - 4;
  if (size > kMaxFrame) {
    abandon();
    refuse("message of ", size, " bytes over the frame limit");
  }
  if (msgAt_ + preamble_.size() + size + 4 > capacity_ + kMaxFrame) {
    abandon();
    refuse<BufferFullException>("the output to ", peerName_.stringValue(), " lacks buffer space");
  }
  storeBe<4>(buffer_.data() + msgAt_, size);
  if (!preamble_.empty()) {
    // The reference announcements go before the message that names them.
    const std::size_t n = preamble_.size();
    buffer_.grow(n);
    std::uint8_t* at = buffer_.data() + msgAt_;
    std::memmove(at + n, at, size + 4);
    std::memcpy(at, preamble_.view().data(), n);
  }
  preamble_.clear();
  madeIds_.clear();
  inMsg_ = false;
}

void Out::consumed(std::size_t n) {
  n = std::min(n, framed());
  buffer_.eraseFront(n);
  if (inMsg_) msgAt_ -= n;
}

// ---- In

In::In() {
  // Room for one read of the connection and a frame left over from the last one.
  buf_.reserve(kReceiveChunk + kInitialReserve);
}

void In::compact() noexcept {
  frame_ = {};
  pos_ = 0;
  if (start_ == buf_.size()) {
    buf_.clear();
    start_ = 0;
  } else if (start_ > 0 && start_ >= buf_.size() / 2) {
    buf_.eraseFront(start_);
    start_ = 0;
  }
}

void In::checkPrefix() const {
  if (buffered() < 4) return;
  const std::uint64_t len = getBe<4>(buf_.view().data() + start_);
  if (len > kMaxFrame) [[unlikely]]
    refuse("frame of ", len, " bytes over the limit of ", kMaxFrame);
}

void In::feed(std::span<const std::uint8_t> bytes) {
  compact();
  room_ = 0;
  buf_.append(bytes);
  checkPrefix();
}

std::uint8_t* In::receiveSpace(std::size_t n) {
  compact();
  std::uint8_t* p = buf_.grow(n);
  buf_.truncate(buf_.size() - n);
  room_ = n;
  return p;
}

void In::received(std::size_t k) {
  if (k > room_)
    throwInternalException("NboAttrLog::In: more bytes received than there was room for");
  room_ = 0;
  buf_.grow(k);  // within the room receiveSpace made: written in place
  checkPrefix();
}

bool In::nextFrame() {
  const std::size_t buffered = this->buffered();
  if (buffered < 4) return false;
  const std::uint8_t* at = buf_.view().data() + start_;
  const std::uint64_t len = getBe<4>(at);
  if (len > kMaxFrame) [[unlikely]]
    refuse("frame of ", len, " bytes over the limit of ", kMaxFrame);
  if (buffered - 4 < len) return false;
  // The frame is read where it was received: buf_ is not touched until the next feed.
  frame_ = {at + 4, static_cast<std::size_t>(len)};
  pos_ = 0;
  start_ += 4 + len;
  return true;
}

void In::frameIs(std::span<const std::uint8_t> body) {
  if (body.size() > kMaxFrame) refuse("frame over the limit of ", kMaxFrame);
  own_.assign(body.begin(), body.end());
  frame_ = own_;
  pos_ = 0;
}

void In::truncated(std::size_t n) const {
  refuse("truncated frame: ", n, " more bytes needed at offset ", pos_, " of ", frame_.size());
}

std::uint8_t In::byte() {
  need(1);
  return frame_[pos_++];
}

std::uint32_t In::raw32() {
  need(4);
  const auto v = static_cast<std::uint32_t>(getBe<4>(frame_.data() + pos_));
  pos_ += 4;
  return v;
}

std::uint64_t In::raw64() {
  need(8);
  const std::uint64_t v = getBe<8>(frame_.data() + pos_);
  pos_ += 8;
  return v;
}

const MsgHeader& In::header() {
  if (pos_ != 0) [[unlikely]]
    refuse("header read in the middle of a frame");
  need(kHeaderSize);
  // One bound check for the whole fixed-size header, read in place.
  const std::uint8_t* p = frame_.data();
  if (p[12] > flagTransaction) [[unlikely]]
    refuse("unknown header flag ", p[12]);
  header_.entityId = getBe<8>(p);
  header_.attrId = static_cast<AttributeId>(getBe<4>(p + 8));
  header_.flag = p[12];
  header_.word1 = static_cast<std::uint32_t>(getBe<4>(p + 13));
  header_.word2 = static_cast<std::uint32_t>(getBe<4>(p + 17));
  header_.flag2 = p[21];
  pos_ = kHeaderSize;
  return header_;
}

void In::tokenRefused(Token expected) {
  const std::uint8_t t = byte();  // raises at the end of the frame
  refuse("token ", t, " where ", expected, " was expected at offset ", pos_ - 1);
}

std::uint32_t In::word32Checked() {
  token(tokenWord32);
  return raw32();
}

std::uint64_t In::word64Checked() {
  token(tokenWord64);
  return raw64();
}

std::string_view In::stringChecked() {
  token(tokenString);
  const std::uint32_t len = raw32();
  if (len > kMaxString) refuse("string of ", len, " bytes over the limit of ", kMaxString);
  need(len);
  const std::string_view s(reinterpret_cast<const char*>(frame_.data() + pos_), len);
  pos_ += len;
  return s;
}

String8 In::nextString() { return String8(nextStringView()); }

std::uint64_t In::entityIdChecked() {
  token(tokenEntityRef);
  return raw64();
}

void In::skipItem() {
  switch (byte()) {
    case tokenWord32:
      need(4), pos_ += 4;
      break;
    case tokenWord64:
    case tokenEntityRef:
      need(8), pos_ += 8;
      break;
    case tokenString:
      --pos_, nextStringView();
      break;
    case tokenBegin:
    case tokenTypeSection:
    case tokenSection3:
    case tokenSection4:
      break;
    default:
      refuse("unknown token ", frame_[pos_ - 1]);
  }
}

void In::skipToEnd() {
  while (peekToken() != tokenEnd) skipItem();
  ++pos_;
}

bool In::messageEndsFrameChecked() {
  const std::size_t items = pos_;
  skipToEnd();
  const bool ends = atEnd();
  pos_ = items;
  return ends;
}

void In::skipToSection(Token section) {
  for (Token t; (t = peekToken()) != section; skipItem())
    if (t == tokenEnd) [[unlikely]]
      refuse("section ", std::uint8_t(section), " missing");
  ++pos_;
}

// ---- FlowOut

FlowOut::FlowOut(Out* out, String8 connectDesc, bool flag, AttributeId startAttrId)
    : out_(out), connectDesc_(std::move(connectDesc)), flag_(flag), resume_(startAttrId) {}

void FlowOut::rowsIs(std::span<const StreamedAttr> rows, AttributeId dirtyFrom) {
  dirty_.clear();
  rowCount_ = static_cast<std::uint32_t>(std::min(rows.size(), kRows));
  std::uint32_t bits = 0;
  for (std::uint32_t i = 0; i < rowCount_; ++i) {
    rowIds_[i] = rows[i].id;
    bits |= std::uint32_t(rows[i].id >= dirtyFrom) << i;
  }
  rowBits_ = bits;
  for (std::size_t i = kRows; i < rows.size(); ++i)
    if (rows[i].id >= dirtyFrom) otherDirtyIs(rows[i].id, true);
}

bool FlowOut::otherDirty(AttributeId id) const noexcept {
  return std::binary_search(dirty_.begin(), dirty_.end(), id);
}

void FlowOut::otherDirtyIs(AttributeId id, bool on) {
  const AttributeId* it = std::lower_bound(dirty_.begin(), dirty_.end(), id);
  const bool has = it != dirty_.end() && *it == id;
  if (on && !has) {
    const std::size_t at = static_cast<std::size_t>(it - dirty_.begin());
    dirty_.emplaceBack(id);
    std::rotate(dirty_.begin() + at, dirty_.end() - 1, dirty_.end());
  }
  if (!on && has) dirty_.eraseIf([id](AttributeId d) { return d == id; });
}

AttributeId FlowOut::firstDirty() const noexcept {
  // The lowest dirty id: rows need not ascend.
  AttributeId first = dirty_.empty() ? 0 : dirty_[0];
  for (std::uint32_t bits = rowBits_; bits; bits &= bits - 1) {
    const AttributeId id = rowIds_[std::countr_zero(bits)];
    if (!first || id < first) first = id;
  }
  return first;
}

std::optional<std::uint64_t> FlowOut::progress(AttributeId id) const {
  for (const auto& [a, key] : progress_)
    if (a == id) return key;
  return std::nullopt;
}

void FlowOut::progressIs(AttributeId id, std::uint64_t key) {
  for (auto& [a, k] : progress_)
    if (a == id) return void(k = key);
  progress_.emplaceBack(id, key);
}

void FlowOut::progressDel(AttributeId id) {
  progress_.eraseIf([id](const auto& p) { return p.first == id; });
}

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
    Ptr<Sa> sa;
    try {
      sa = make(e.get(), out_, true);
    } catch (...) {
      byEntity_.erase(key(e.get()));
      restore();
      throw;
    }
    if (orphanHandler_) orphanHandler_(e, sa);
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

void In::wrongType() { throw AttrLogEntityException("Entity is the wrong type"); }

Ptr<Sa> adapterOf(const Entity* e, const Out* out) {
  return out && out->demux() ? out->demux()->adapterOf(e) : nullptr;
}

Ptr<Sa> adapterDel(const Entity* e, const Out* out) {
  if (!out || !out->demux()) return nullptr;
  Demux* d = out->demux();
  const std::uint64_t id = d->entityId(e);
  return id ? d->adapterDel(id) : nullptr;
}

// ---- Connection

namespace {
void nonBlocking(int fd) {
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0)
    throw Exception(std::string("cannot make the socket non-blocking: ") + std::strerror(errno));
}

sockaddr_un unixAddress(const String8& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path)
    throw Exception("socket path too long: " + path.stringValue());
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return a;
}
}  // namespace

Connection::Connection(int fd, String8 peerName, bool oddIds, std::size_t outCapacity)
    : out_(new Out(outCapacity, std::move(peerName))), in_(new In), fd_(fd) {
  if (fd_ < 0) throw Exception("NboAttrLog::Connection: no socket");
  nonBlocking(fd_);
  demux_ = new Demux(out_.get(), in_.get(), oddIds);
  out_->connection_ = this;
}

Connection::~Connection() {
  close("connection released");
  out_->connection_ = nullptr;
}

void Connection::socketPair(Ptr<Connection>& a, Ptr<Connection>& b, std::size_t outCapacity) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) < 0)
    throw Exception(std::string("socketpair: ") + std::strerror(errno));
  a = new Connection(fds[0], "peer b", false, outCapacity);
  b = new Connection(fds[1], "peer a", true, outCapacity);
}

Ptr<Connection> Connection::connectUnix(const String8& path, bool oddIds) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw Exception(std::string("socket: ") + std::strerror(errno));
  const sockaddr_un a = unixAddress(path);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) < 0) {
    const int err = errno;
    ::close(fd);
    throw Exception("connect " + path.stringValue() + ": " + std::strerror(err));
  }
  return new Connection(fd, path, oddIds);
}

short Connection::pollEvents() const noexcept {
  if (closed()) return 0;
  return static_cast<short>(POLLIN | (out_->pending().empty() ? 0 : POLLOUT));
}

void Connection::close(const String8& reason) {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  closeReason_ = reason;
  if (in_->buffered()) closeReason_ += " (a truncated frame was left unread)";
  out_->closedIs();
  demux_->clear();
}

bool Connection::flush() {
  bool moved = false;
  while (!closed() && !out_->pending().empty()) {
    const auto p = out_->pending();
    const ssize_t n = ::send(fd_, p.data(), p.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      out_->consumed(static_cast<std::size_t>(n));
      moved = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    close(String8("send: ") + std::strerror(errno));
  }
  return moved;
}

bool Connection::step() {
  if (closed()) return false;
  bool moved = flush();
  // A bounded number of reads per step keeps the host loop fair.
  for (int reads = 0; reads < 64 && !closed(); ++reads) {
    // Received straight into the input's buffer, where its frames are read.
    std::uint8_t* space = in_->receiveSpace(kReceiveChunk);
    const ssize_t n = ::recv(fd_, space, kReceiveChunk, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      close(n == 0 ? String8("peer closed") : String8("recv: ") + std::strerror(errno));
      break;
    }
    moved = true;
    try {
      in_->received(static_cast<std::size_t>(n));
      while (!closed() && in_->nextFrame()) {
        try {
          demux_->handleFrame();
        } catch (const std::exception& e) {
          ++frameErrors_;
          lastFrameError_ = e.what();
        }
      }
    } catch (const FormatException& e) {
      // A bad length prefix leaves no way to find the next frame.
      ++frameErrors_;
      lastFrameError_ = e.what();
      close(String8("refused input: ") + e.what());
    }
  }
  if (!closed()) {
    try {
      demux_->runFlowOuts();
    } catch (const std::exception& e) {
      ++frameErrors_;
      lastFrameError_ = e.what();
    }
    moved |= flush();
  }
  return moved;
}

// ---- Listener

namespace {
// Whether a process listens on the socket at a: a non-blocking connect is
// answered (or finds the backlog full) only while one does. A refusal of
// another kind is raised, naming the path.
bool answered(const String8& path, const sockaddr_un& a) {
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) throw Exception(std::string("socket: ") + std::strerror(errno));
  int rc;
  do rc = ::connect(probe, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  while (rc < 0 && errno == EINTR);
  const int err = rc < 0 ? errno : 0;
  ::close(probe);
  if (rc == 0 || err == EAGAIN || err == EINPROGRESS) return true;
  if (err == ECONNREFUSED) return false;
  throw Exception("listen " + path.stringValue() +
                  ": cannot tell whether the socket there is in use: " + std::strerror(err));
}

// Clears the way for a listener at path: nothing there, or a socket nobody
// answers on (left by a listener that died), which is removed. Anything else
// stays and is refused.
void removeStaleSocket(const String8& path, const sockaddr_un& a) {
  struct stat st;
  if (::lstat(path.c_str(), &st) < 0) {
    if (errno == ENOENT) return;
    throw Exception("listen " + path.stringValue() + ": " + std::strerror(errno));
  }
  if (!S_ISSOCK(st.st_mode))
    throw Exception("listen " + path.stringValue() +
                    ": the path holds something other than a socket; it is left as it is");
  if (answered(path, a))
    throw Exception("listen " + path.stringValue() + ": another listener answers on this socket");
  if (::unlink(path.c_str()) < 0 && errno != ENOENT)
    throw Exception("listen " + path.stringValue() +
                    ": cannot remove the stale socket: " + std::strerror(errno));
}
}  // namespace

Listener::Listener(const String8& path) : fd_(-1), path_(path) {
  const sockaddr_un a = unixAddress(path);
  removeStaleSocket(path, a);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw Exception(std::string("socket: ") + std::strerror(errno));
  // bind never replaces a path: one that appeared meanwhile is refused here.
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) < 0) {
    const int err = errno;
    ::close(fd_);
    throw Exception("listen " + path.stringValue() + ": " + std::strerror(err));
  }
  struct stat st;
  if (::stat(path.c_str(), &st) < 0 || ::listen(fd_, 4) < 0) {
    const int err = errno;
    ::close(fd_);
    ::unlink(path.c_str());
    throw Exception("listen " + path.stringValue() + ": " + std::strerror(err));
  }
  device_ = st.st_dev;
  inode_ = st.st_ino;
  nonBlocking(fd_);
}

Listener::~Listener() {
  ::close(fd_);
  // The path goes only while it is still the socket bound here: one that
  // someone put in its place stays.
  struct stat st;
  if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == device_ &&
      st.st_ino == inode_)
    ::unlink(path_.c_str());
}

Ptr<Connection> Listener::accept(bool oddIds) {
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return nullptr;
  return new Connection(fd, path_, oddIds);
}

}  // namespace Orv::NboAttrLog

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
