// The network-byte-order attribute log: how an entity living in one process is
// mirrored into another over a Unix-domain stream socket.
//
//   Ptr<Connection> a, b;
//   Connection::socketPair(a, b);                      // or connectUnix / Listener
//   auto sa = adapterIs<MySa>(entity.get(), kNotificationMask, 0, a->out(), nullptr);
//   b->demux()->budgetIs(Budget{});                    // what a's messages may make b hold
//   // host loop: poll(a->fd(), a->pollEvents()) ... then a->step(); likewise for b
//
// The library starts no thread: everything happens inside step(), called by
// the host's activity loop when the descriptor is ready (or at any time; the
// socket is non-blocking).
//
// Wire format. Every integer is big-endian (network byte order).
//
// | Unit              | Layout                                                                  |
// |-------------------|-------------------------------------------------------------------------|
// | frame             | u32 body length (at most kMaxFrame), then the body: one message          |
// | message           | header, then payload items up to and including the end token             |
// | header            | u64 entity id, u32 attribute id, u8 flag, u32 word1, u32 word2, u8 flag2 |
// | header flag       | 1 data (set), 0 removal, 2 transaction marker (word1 type, word2 count)  |
// | token begin / end | u8 1 / u8 3: every payload starts with begin and ends with end           |
// | word32 / word64   | u8 0x10 then u32 / u8 0x11 then u64                                      |
// | string            | u8 0x12, u32 length (at most kMaxString), the bytes                      |
// | entity reference  | u8 0x13, u64 entity id (0: no entity)                                    |
// | section           | u8 0x20 (type section), 0x23 (section 3), 0x24 (section 4)               |
//
// Messages of the runtime itself (every other attribute id is the adapter's):
//
// clang-format off
// | Message                | Header                             | Payload                                        |
// |------------------------|------------------------------------|------------------------------------------------|
// | orphan announcement    | 1, 0x88, 1, 0, 0, 0                | begin; 0x20, type names most derived first;    |
// |                        |                                    | 0x23, creation data (the entity's name);       |
// |                        |                                    | 0x24, the entity's id as a reference; end      |
// | reference announcement | 1, 0x89, 1, 0, 0, 0                | begin; reference; type name; full name; end    |
// | sync mode              | id, 0x87, 1, 0, 0, 0               | begin; word32 mode; end                        |
// | group / removal group  | id, 0x90 or 0xffffff70, 1, 0, 0, 0 | begin; entries (word32 attribute id, then that |
// |                        |                                    | attribute's items without begin/end); end      |
// | transaction marker     | id, attribute, 2, type, n, 0       | begin; end                                     |
// clang-format on
//
// Entity ids belong to a connection and serve both directions: the side that
// streams an entity first picks its id (one side odd, the other even, so they
// never collide), and the peer writes updates back under the same id. Id 0 is
// no entity, id 1 the runtime's own messages.
//
// Invariants kept here: no frame body over kMaxFrame is accepted or written;
// no string over kMaxString; the output's whole frames never grow past its capacity
// plus one frame; nothing is allocated from a peer-given length before the
// length was checked against those limits. A message from the peer is read
// and checked whole (its items, the entities they name, its end, the frame's
// end, the connection's Budget) before any of it is applied, so a refused
// frame changes nothing; only id 0 is none, an id bound to no entity is refused.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "Orv/Assert.h"
#include "Orv/Entity.h"
#include "Orv/Exception.h"
#include "Orv/InlineVector.h"
#include "Orv/SharedAlloc.h"
#include "Orv/Type.h"

namespace Orv {

// An entity reference in the log that names an entity of another type than
// the attribute holds, or an id that the connection does not know.
class AttrLogEntityException : public Exception {
 public:
  using Exception::Exception;
};

namespace NboAttrLog {

inline constexpr std::uint32_t kMaxFrame = 64 * 1024;
inline constexpr std::uint32_t kMaxString = 4 * 1024;
// The most entity ids one connection binds unless its host sets a budget
// (Budget::ids): an orphan or reference the peer announces beyond it is
// refused, so its traffic cannot grow the table without end.
inline constexpr std::size_t kMaxEntityIds = 16 * 1024;
inline constexpr std::size_t kDefaultOutCapacity = 256 * 1024;
// The most type names an orphan announcement lists.
inline constexpr std::size_t kMaxTypeNames = 16;
// The most changes one group message carries (an adapter streams a few attributes).
inline constexpr std::size_t kMaxGroupEntries = 64;
inline constexpr std::size_t kHeaderSize = 8 + 4 + 1 + 4 + 4 + 1;
// What an output and an input reserve up front, well below the limits above.
inline constexpr std::size_t kInitialReserve = 4 * 1024;
// The entity ids a connection has room for before its tables first grow.
inline constexpr std::size_t kInitialIds = 16;
// The most bytes a connection reads from its socket at once.
inline constexpr std::size_t kReceiveChunk = 16 * 1024;

// The notification bits an adapter's flags are replaced with (child
// adapters inherit them all but 0x400). 0x2000000, outside the mask, is kept
// across replacements: an adapter that holds it sends no child-present message.
inline constexpr Orv_BitSet kNotificationMask = 0x1ffffff;
inline constexpr Orv_BitSet kBitNoChildPresent = 0x2000000;

// The room an adapter keeps for its notifiee: enough for a notifiee adapter
// over an entity type's notifiee class that adds no members of its own.
inline constexpr std::size_t kNotifieeRoom = sizeof(Entity::NotifieeConst) + sizeof(void*);

enum Token : std::uint8_t {
  tokenBegin = 1,
  tokenEnd = 3,
  tokenWord32 = 0x10,
  tokenWord64 = 0x11,
  tokenString = 0x12,
  tokenEntityRef = 0x13,
  tokenTypeSection = 0x20,
  tokenSection3 = 0x23,
  tokenSection4 = 0x24,
};

enum HeaderFlag : std::uint8_t { flagRemoval = 0, flagData = 1, flagTransaction = 2 };

inline constexpr std::uint64_t kRuntimeEntityId = 1;
inline constexpr AttributeId kSyncModeAttrId = 0x87;
inline constexpr AttributeId kOrphanAttrId = 0x88;
inline constexpr AttributeId kReferenceAttrId = 0x89;
inline constexpr AttributeId kGroupAttrId = 0x90;
inline constexpr AttributeId kRemovalGroupAttrId = 0xffffff70;

// The removal id of an attribute: the two's complement of its id.
constexpr AttributeId removalId(AttributeId id) noexcept { return 0u - id; }
// Whether id is a removal id (its top bit set, as every streamed id's removal id has).
constexpr bool isRemovalId(AttributeId id) noexcept { return id & 0x80000000u; }

struct MsgHeader {
  std::uint64_t entityId = 0;
  AttributeId attrId = 0;
  std::uint8_t flag = flagData;
  std::uint32_t word1 = 0;
  std::uint32_t word2 = 0;
  std::uint8_t flag2 = 0;
  friend bool operator==(const MsgHeader&, const MsgHeader&) = default;
};

// Malformed input: a bad token, a length over its limit, a truncated frame.
class FormatException : public Exception {
 public:
  using Exception::Exception;
};
// A message the peer sent that would take the connection past its budget
// (Budget): refused whole, the text names the limit.
class BudgetException : public Exception {
 public:
  using Exception::Exception;
};
// A write the output could not take now; the hook that caught it leaves the
// attribute dirty for the next flow-out.
class BufferFullException : public Exception {
 public:
  using Exception::Exception;
};
// A write that can be tried again at once (the entity changed under it).
class RetryException : public Exception {
 public:
  using Exception::Exception;
};

class Demux;
class Connection;
class FlowOut;

// What one connection holds for its peer, at most: set by the host
// (Demux::budgetIs), checked before a message from the peer is applied. The
// defaults hold a session's copy-handler tree many times over (a handful of
// ids, tens of names) while keeping one connection's memory to tens of MB.
struct Budget {
  // Entity ids bound on the connection, the peer's and this side's.
  std::size_t ids = kMaxEntityIds;
  // Bytes of the names the peer announced with its ids (the type and full
  // name of a reference, the creation data of an orphan).
  std::size_t nameBytes = 4 * 1024 * 1024;
  // Entries of the collections that the peer writes into (the names of a
  // filter or of a copied set, queued copies, ...), over every entity of the connection.
  std::size_t entries = 16 * 1024;
  // Bytes of those entries' strings.
  std::size_t entryBytes = 4 * 1024 * 1024;
};

// What an entity's collections hold, as a budget counts it; for a change
// read from the peer, the most it may add.
struct Held {
  std::int64_t entries = 0;
  std::int64_t bytes = 0;
  Held& operator+=(const Held& o) noexcept {
    entries += o.entries;
    bytes += o.bytes;
    return *this;
  }
  friend bool operator==(const Held&, const Held&) = default;
};

// The type names of an orphan announcement, most derived first, held in place
// (at most kMaxTypeNames; the names are static strings). Held as views, so a
// literal's length is known when it is compiled, not measured per announcement.
//   TypeNames n{"My::Box", "My::Base"};
class TypeNames {
 public:
  TypeNames(std::initializer_list<std::string_view> names) {
    if (names.size() > kMaxTypeNames)
      throwRangeException("more than " + std::to_string(kMaxTypeNames) + " type names");
    // Only the names given are written (views are trivially copyable).
    std::memcpy(static_cast<void*>(names_), names.begin(), names.size() * sizeof(std::string_view));
    count_ = names.size();
  }
  const std::string_view* begin() const noexcept { return names_; }
  const std::string_view* end() const noexcept { return names_ + count_; }
  std::size_t size() const noexcept { return count_; }

 private:
  // In a union, so that the slots past count_ are not initialised per announcement.
  union {
    std::string_view names_[kMaxTypeNames];
  };
  std::size_t count_;
};

namespace detail {

// A big-endian store of 4 or 8 bytes at p, one byte swap; returns p + N.
template <int N>
std::uint8_t* storeBe(std::uint8_t* p, std::uint64_t x) noexcept {
  static_assert(N == 4 || N == 8);
  static_assert(std::endian::native == std::endian::little ||
                std::endian::native == std::endian::big);
  constexpr bool swap = std::endian::native == std::endian::little;
  if constexpr (N == 4) {
    const auto v = static_cast<std::uint32_t>(x);
    const std::uint32_t be = swap ? __builtin_bswap32(v) : v;
    std::memcpy(p, &be, 4);
  } else {
    const std::uint64_t be = swap ? __builtin_bswap64(x) : x;
    std::memcpy(p, &be, 8);
  }
  return p + N;
}

// The big-endian integer of 4 or 8 bytes at p, one byte swap.
template <int N>
std::uint64_t getBe(const std::uint8_t* p) noexcept {
  static_assert(N == 4 || N == 8);
  constexpr bool swap = std::endian::native == std::endian::little;
  if constexpr (N == 4) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return swap ? __builtin_bswap32(v) : v;
  } else {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return swap ? __builtin_bswap64(v) : v;
  }
}

// The header and the begin token at p (kHeaderSize + 1 bytes).
inline void storeHeader(std::uint8_t* p, const MsgHeader& h) noexcept {
  p = storeBe<8>(p, h.entityId);
  p = storeBe<4>(p, h.attrId);
  *p++ = h.flag;
  p = storeBe<4>(p, h.word1);
  p = storeBe<4>(p, h.word2);
  *p++ = h.flag2;
  *p = tokenBegin;
}

// A growable byte array whose appended bytes are written in place, not
// value-initialised first: the output's frames are built item by item.
class Bytes {
 public:
  // n more bytes at the end, to be written by the caller.
  std::uint8_t* grow(std::size_t n) {
    if (n > cap_ - size_) [[unlikely]]
      makeRoom(n);
    std::uint8_t* p = data_.get() + size_;
    size_ += n;
    return p;
  }
  void push(std::uint8_t b) { *grow(1) = b; }
  void append(std::span<const std::uint8_t> b) {
    if (!b.empty()) std::memcpy(grow(b.size()), b.data(), b.size());
  }
  void reserve(std::size_t n) {
    if (n <= cap_) return;
    std::unique_ptr<std::uint8_t[]> d(new std::uint8_t[n]);
    if (size_) std::memcpy(d.get(), data_.get(), size_);
    data_ = std::move(d);
    cap_ = n;
  }
  // Drops the first n bytes (all when n is larger).
  void eraseFront(std::size_t n) noexcept {
    n = std::min(n, size_);
    if (n < size_) std::memmove(data_.get(), data_.get() + n, size_ - n);
    size_ -= n;
  }
  void clear() noexcept { size_ = 0; }
  // Keeps the first n bytes (n at most size()).
  void truncate(std::size_t n) noexcept { size_ = std::min(n, size_); }
  // Empty, with its memory given back.
  void release() noexcept {
    data_.reset();
    size_ = cap_ = 0;
  }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::span<const std::uint8_t> view() const noexcept { return {data_.get(), size_}; }
  std::uint8_t* data() noexcept { return data_.get(); }

 private:
  // Out of line: the buffers reserve room up front, so grow rarely needs more.
  [[gnu::noinline]] void makeRoom(std::size_t n) { reserve(std::max(cap_ * 2, size_ + n)); }
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};

// A token and its big-endian integer at the end of v, with one bound check.
template <int N>
void putItem(Bytes& v, Token t, std::uint64_t x) {
  std::uint8_t* p = v.grow(1 + N);
  *p = t;
  storeBe<N>(p + 1, x);
}

// A string item at the end of v, with one bound check (its length is the
// caller's to bound).
inline void putString(Bytes& v, std::string_view s) {
  std::uint8_t* p = v.grow(5 + s.size());
  *p = tokenString;
  storeBe<4>(p + 1, s.size());
  if (!s.empty()) std::memcpy(p + 5, s.data(), s.size());
}

// A map from a non-zero 64-bit key to V in one array: linear probing, at most
// half full, erase by backward shift. A connection binds a handful of ids, so
// this spares an allocation and a division per entry and lookup. Pointers into
// it last until the next insertion or erase; a value is destroyed only once the
// table is consistent again, so its destructor may use the map.
// The keys are ids a peer picks, so they are salted with a value drawn at
// random once per process and fully mixed: a peer can choose no set of ids
// that lands on one slot.
std::uint64_t idHashSalt() noexcept;

template <class V>
class IdMap {
 public:
  V* find(std::uint64_t k) noexcept {
    const std::size_t i = index(k);
    return i == kNone ? nullptr : &slots_[i].value;
  }
  const V* find(std::uint64_t k) const noexcept { return const_cast<IdMap*>(this)->find(k); }
  bool contains(std::uint64_t k) const noexcept { return find(k) != nullptr; }
  // The value of k, made (V{}) when missing; k 0 is no key.
  V& operator[](std::uint64_t k) {
    if (!k || (size_ + 1) * 2 > slots_.size()) [[unlikely]]
      return atFull(k);
    // One probe: the key's slot, or the empty one that ends its run.
    std::size_t i = home(k);
    for (; slots_[i].key; i = next(i))
      if (slots_[i].key == k) return slots_[i].value;
    slots_[i].key = k;
    ++size_;
    return slots_[i].value;
  }
  bool erase(std::uint64_t k) {
    std::size_t hole = index(k);
    if (hole == kNone) return false;
    [[maybe_unused]] V dead = std::move(slots_[hole].value);
    // Backward shift: an entry after the hole moves into it unless its home
    // lies cyclically in (hole, its slot].
    for (std::size_t i = next(hole); slots_[i].key; i = next(i)) {
      const std::size_t h = home(slots_[i].key);
      if (hole <= i ? (h <= hole || h > i) : (h <= hole && h > i)) {
        slots_[hole] = std::move(slots_[i]);
        hole = i;
      }
    }
    slots_[hole] = Slot{};
    --size_;
    return true;
  }
  std::size_t size() const noexcept { return size_; }
  // Room for n entries before the first growth.
  void reserve(std::size_t n) {
    std::size_t slots = 16;
    while (slots < n * 2) slots *= 2;
    if (slots > slots_.size()) rehash(slots);
  }
  void swap(IdMap& o) noexcept {
    slots_.swap(o.slots_);
    std::swap(size_, o.size_);
    std::swap(salt_, o.salt_);
  }
  void clear() {
    IdMap old;
    swap(old);
  }
  // Calls f(key, value) for every entry.
  template <class F>
  void forEach(F&& f) const {
    for (const Slot& s : slots_)
      if (s.key) f(s.key, s.value);
  }

 private:
  struct Slot {
    std::uint64_t key = 0;  // 0: empty; value is then V{}
    V value{};
  };
  static constexpr std::size_t kNone = ~std::size_t(0);
  // operator[] on a table without room for one more key (or for key 0), out
  // of line so that the usual insert and lookup stay small.
  [[gnu::noinline]] V& atFull(std::uint64_t k) {
    if (!k) throwInternalException("NboAttrLog: key 0 entered in an id map");
    if (V* v = find(k)) return *v;
    rehash(slots_.empty() ? 16 : slots_.size() * 2);
    return (*this)[k];
  }
  std::size_t index(std::uint64_t k) const noexcept {
    if (!k || slots_.empty()) return kNone;
    for (std::size_t i = home(k);; i = next(i)) {
      if (slots_[i].key == k) return i;
      if (!slots_[i].key) return kNone;
    }
  }
  std::size_t home(std::uint64_t k) const noexcept {
    std::uint64_t x = (k ^ salt_) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 31)) * 0x94d049bb133111ebull;
    return static_cast<std::size_t>(x ^ (x >> 32)) & (slots_.size() - 1);
  }
  std::size_t next(std::size_t i) const noexcept { return (i + 1) & (slots_.size() - 1); }
  void rehash(std::size_t n) {
    std::vector<Slot> old(n);
    old.swap(slots_);
    for (Slot& s : old) {
      if (!s.key) continue;
      std::size_t i = home(s.key);
      while (slots_[i].key) i = next(i);
      slots_[i] = std::move(s);
    }
  }
  std::vector<Slot> slots_;  // size 0 or a power of two
  std::size_t size_ = 0;
  std::uint64_t salt_ = idHashSalt();
};

}  // namespace detail

// The writing side: builds one message at a time and appends it, framed, to a
// bounded buffer that the connection drains into the socket.
//
//   out->msgBegin({id, 0x202});  out->entityRef(dir);  out->msgEnd();
class Out : public PtrInterface {
 public:
  explicit Out(std::size_t capacity = kDefaultOutCapacity, String8 peerName = "peer");

  // Room for one more whole frame.
  bool hasBufferSpace() const noexcept { return !closed_ && framed() + kMaxFrame <= capacity_; }
  // A flow-out may write its next attribute.
  bool flowOutMayContinue() const noexcept { return hasBufferSpace(); }
  bool closed() const noexcept { return closed_; }
  // Closes for good: later writes are dropped and nothing is buffered.
  void closedIs();
  const String8& peerName() const noexcept { return peerName_; }
  std::size_t capacity() const noexcept { return capacity_; }

  // Starts a message: its header and the begin token. Inline, so that a
  // header's constant fields are stored as constants.
  void msgBegin(const MsgHeader& h) {
    if (inMsg_) [[unlikely]]
      abandon();
    msgAt_ = buffer_.size();
    // Room for the length prefix, filled in by msgEnd, then the header.
    detail::storeHeader(buffer_.grow(4 + kHeaderSize + 1) + 4, h);
    inMsg_ = true;
  }
  void word32(std::uint32_t v);
  void word64(std::uint64_t v);
  // Inline, with one bound check for the token, the length and the bytes.
  void string(std::string_view s) {
    if (s.size() > kMaxString) [[unlikely]]
      stringRefused(s.size());
    detail::putString(buffer_, s);
  }
  // The entity's id on this connection (0 for none); an entity the peer does
  // not know yet is announced by a reference announcement first.
  void entityRef(const Entity* e) {
    if (e) return entityRefBound(e);
    detail::putItem<8>(buffer_, tokenEntityRef, 0);
  }
  // The same when e's id on this connection is already known (its adapter's,
  // 0 for none): written without looking the entity up.
  void entityRef(const Entity* e, std::uint64_t knownId) {
    if (!knownId) return entityRef(e);
    ORV_ASSERT(boundUnder(e, knownId), "an entity referenced by an id it is not bound under");
    detail::putItem<8>(buffer_, tokenEntityRef, knownId);
  }
  // A section token; any other token is refused.
  void section(Token t) {
    if (t != tokenTypeSection && t != tokenSection3 && t != tokenSection4) [[unlikely]]
      sectionRefused(t);
    buffer_.push(t);
  }
  // Ends the message (end token) and appends the frame; raises
  // BufferFullException when it does not fit and FormatException over kMaxFrame.
  // Inline for the usual message, which names no new entity and fits.
  void msgEnd() {
    const std::size_t size = buffer_.size() + 1 - msgAt_ - 4;
    if (inMsg_ && !closed_ && preamble_.empty() && size <= kMaxFrame &&
        msgAt_ + size + 4 <= capacity_ + kMaxFrame) [[likely]] {
      buffer_.push(tokenEnd);
      detail::storeBe<4>(buffer_.data() + msgAt_, size);
      inMsg_ = false;  // madeIds_ is empty with the preamble
      return;
    }
    msgEndChecked();
  }
  // A whole message with an empty payload.
  void emptyMsg(const MsgHeader& h) {
    msgBegin(h);
    msgEnd();
  }

  // The framed bytes not yet sent, and their removal once sent.
  std::span<const std::uint8_t> pending() const noexcept { return buffer_.view().first(framed()); }
  void consumed(std::size_t n);

  Demux* demux() const noexcept { return demux_; }
  Connection* connection() const noexcept { return connection_; }

 private:
  friend class Demux;
  friend class Connection;
  ~Out() override;
  // Drops the message being built and the ids made for it.
  void abandon();
  // entityRef of an entity: its id, made (and announced) when it has none.
  void entityRefBound(const Entity* e);
  // Whether e is bound under id on this output's connection (for assertions).
  bool boundUnder(const Entity* e, std::uint64_t id) const noexcept;
  // msgEnd for every case: a message naming new entities, one over a limit
  // or on a closed output, and msgEnd outside a message.
  void msgEndChecked();
  [[noreturn, gnu::cold]] static void stringRefused(std::size_t size);
  [[noreturn, gnu::cold]] static void sectionRefused(Token t);
  // The bytes of whole frames in buffer_.
  std::size_t framed() const noexcept { return inMsg_ ? msgAt_ : buffer_.size(); }
  // Whole frames, then (while inMsg_) the message being built, in place from
  // msgAt_ behind room for its length prefix, so that it is not copied again.
  detail::Bytes buffer_;
  std::size_t msgAt_ = 0;
  // Outside a message both are empty (msgEnd and abandon empty them).
  detail::Bytes preamble_;              // reference announcements it needs
  std::vector<std::uint64_t> madeIds_;  // the ids those announce
  std::size_t capacity_;
  String8 peerName_;
  Demux* demux_ = nullptr;
  Connection* connection_ = nullptr;
  bool closed_ = false;
  bool inMsg_ = false;
};

// The reading side: assembles frames from bytes and reads one frame at a time.
// Every read checks the token and the remaining length first.
//
//   in->feed(bytes);
//   while (in->nextFrame()) { MsgHeader h = in->header(); in->token(tokenBegin); ... }
class In : public PtrInterface {
 public:
  In();
  // Appends received bytes; a length prefix over kMaxFrame raises FormatException.
  // Ends the current frame.
  void feed(std::span<const std::uint8_t> bytes);
  // The same without a copy: room for up to n bytes, which the caller
  // receives into and commits with received(k), k at most n.
  std::uint8_t* receiveSpace(std::size_t n);
  void received(std::size_t k);
  // Makes the next complete frame current; false when none is complete.
  bool nextFrame();
  // Reads a single frame from bytes (no length prefix): for tests and relays.
  void frameIs(std::span<const std::uint8_t> body);
  // Bytes buffered towards the next frame.
  std::size_t buffered() const noexcept { return buf_.size() - start_; }

  // Reads the current frame's header (at its start only); the result is
  // currentHeader(), valid while the frame is current. A bad flag leaves the
  // cursor at the start.
  const MsgHeader& header();
  // The header of the current frame, once read.
  const MsgHeader& currentHeader() const noexcept { return header_; }
  void token(Token expected) {
    if (pos_ < frame_.size() && frame_[pos_] == expected) [[likely]]
      ++pos_;
    else
      tokenRefused(expected);
  }
  // The next token without consuming it; raises at the end of the frame.
  Token peekToken() const {
    if (pos_ < frame_.size()) [[likely]]
      return static_cast<Token>(frame_[pos_]);
    truncated(1);
  }
  // Each item reader checks its token and fixed-size part with one bound
  // check inline; anything else (a wrong token, a short frame, a length over
  // its limit) takes the out-of-line reader, which checks step by step and
  // raises what the first failing step deserves.
  std::uint32_t word32() {
    if (fits(tokenWord32, 4)) [[likely]]
      return static_cast<std::uint32_t>(takeBe<4>());
    return word32Checked();
  }
  std::uint64_t word64() {
    if (fits(tokenWord64, 8)) [[likely]]
      return takeBe<8>();
    return word64Checked();
  }
  String8 nextString();
  // The same without a copy: valid while this frame is current. The frame
  // changes only in feed, receiveSpace and nextFrame, which the connection's
  // step calls between messages, so a view lasts while its message is handled,
  // notifiees run by applying it included.
  std::string_view nextStringView() {
    if (fits(tokenString, 4)) [[likely]] {
      const std::size_t len = detail::getBe<4>(frame_.data() + pos_ + 1);
      if (len <= kMaxString && frame_.size() - pos_ - 5 >= len) [[likely]] {
        const std::string_view s(reinterpret_cast<const char*>(frame_.data() + pos_ + 5), len);
        pos_ += 5 + len;
        return s;
      }
    }
    return stringChecked();
  }
  std::uint64_t entityId() {
    if (fits(tokenEntityRef, 8)) [[likely]]
      return takeBe<8>();
    return entityIdChecked();
  }
  bool atEnd() const noexcept { return pos_ == frame_.size(); }
  // Whether the items from the cursor and their end token end the frame; the
  // cursor stays. The usual items are stepped over inline; anything else takes
  // the out-of-line walk, which raises what a malformed item deserves.
  bool messageEndsFrame() {
    const std::size_t n = frame_.size();
    for (std::size_t p = pos_; p < n;) {
      const std::uint8_t t = frame_[p];
      std::size_t step;
      if (t == tokenEnd)
        return p + 1 == n;
      else if (t == tokenWord32)
        step = 5;
      else if (t == tokenWord64 || t == tokenEntityRef)
        step = 9;
      else if (t == tokenString && n - p > 4)
        step = 5 + detail::getBe<4>(frame_.data() + p + 1);
      else
        break;
      if (n - p < step) break;
      p += step;
    }
    return messageEndsFrameChecked();
  }
  // Skips items up to and including the end token (an attribute not handled).
  void skipToEnd();
  // Skips items up to the given section token and consumes it.
  void skipToSection(Token section);

  Demux* demux() const noexcept { return demux_; }
  // The entity a reference names: null for 0; an id the connection does not
  // know or an entity that is not a T raise AttrLogEntityException.
  template <class T>
  Ptr<T> entity();

 private:
  friend class Demux;
  bool messageEndsFrameChecked();
  void need(std::size_t n) const {
    if (frame_.size() - pos_ < n) [[unlikely]]
      truncated(n);
  }
  // The token t at the cursor with n bytes after it.
  bool fits(Token t, std::size_t n) const noexcept {
    return frame_.size() - pos_ > n && frame_[pos_] == t;
  }
  // The N-byte integer after the token at the cursor, both consumed (fits checked).
  template <int N>
  std::uint64_t takeBe() noexcept {
    const std::uint64_t v = detail::getBe<N>(frame_.data() + pos_ + 1);
    pos_ += 1 + N;
    return v;
  }
  [[gnu::cold]] std::uint32_t word32Checked();
  [[gnu::cold]] std::uint64_t word64Checked();
  [[gnu::cold]] std::string_view stringChecked();
  [[gnu::cold]] std::uint64_t entityIdChecked();
  [[noreturn, gnu::cold]] void truncated(std::size_t n) const;
  [[noreturn, gnu::cold]] void tokenRefused(Token expected);
  // The entity a reference names (null for 0 or an id bound to none), the
  // common part of entity<T>; an unknown id raises AttrLogEntityException.
  Entity* referencedEntity();
  [[noreturn, gnu::cold]] static void wrongType();
  // Skips the item at the cursor, the end token excepted.
  void skipItem();
  std::uint8_t byte();
  std::uint32_t raw32();
  std::uint64_t raw64();
  // Starts a buffered span of received bytes at start_, ending the current frame.
  void compact() noexcept;
  // Checks the length prefix of the next frame as soon as it is buffered.
  void checkPrefix() const;
  detail::Bytes buf_;
  std::size_t start_ = 0;
  // The current frame: a view into buf_ (or into own_ for frameIs), valid
  // until the next feed.
  std::span<const std::uint8_t> frame_;
  std::vector<std::uint8_t> own_;
  std::size_t room_ = 0;  // bytes receiveSpace made room for
  std::size_t pos_ = 0;
  MsgHeader header_;
  Demux* demux_ = nullptr;
};

// One streamed attribute of an adapter: its id, the id announcing its
// removal (0: none), and whether it holds an instantiating child streamed by
// its own adapter.
struct StreamedAttr {
  AttributeId id;
  AttributeId removal;
  bool instantiating;
};

// The pending state of one adapter's flow-out: the attributes still to send
// (dirty), where to resume, the transactions to abort. Made in its adapter's
// allocation when the room there is free (Orv/SharedAlloc.h).
class FlowOut : public PtrInterface, public SharedAlloc::Companion {
 public:
  FlowOut(Out* out, String8 connectDesc, bool flag, AttributeId startAttrId);
  Out* out() const noexcept { return out_; }
  const String8& connectDesc() const noexcept { return connectDesc_; }
  bool flag() const noexcept { return flag_; }

  bool dirty(AttributeId id) const noexcept {
    const std::size_t i = row(id);
    return i != kNoRow ? (rowBits_ >> i) & 1 : otherDirty(id);
  }
  void dirtyIs(AttributeId id, bool on) {
    const std::size_t i = row(id);
    if (i == kNoRow) return otherDirtyIs(id, on);
    rowBits_ = on ? rowBits_ | (1u << i) : rowBits_ & ~(1u << i);
  }
  // The flag of the attribute id in row i of the rows given to rowsIs.
  bool dirtyAt(std::size_t i, AttributeId id) const noexcept {
    return i < rowCount_ && rowIds_[i] == id ? (rowBits_ >> i) & 1 : dirty(id);
  }
  // Sets it: the row the caller holds spares the search.
  void dirtyAtIs(std::size_t i, AttributeId id, bool on) {
    if (i >= rowCount_ || rowIds_[i] != id) return dirtyIs(id, on);
    rowBits_ = on ? rowBits_ | (1u << i) : rowBits_ & ~(1u << i);
  }
  bool hasDirtyAttributes() const noexcept { return rowBits_ || !dirty_.empty(); }
  // The adapter's streamed attributes, those from the id dirtyFrom on dirty:
  // the flags of the first kRows are one bit each, by row; any other id's
  // flag is kept in a sorted list.
  void rowsIs(std::span<const StreamedAttr> rows, AttributeId dirtyFrom);
  static constexpr std::size_t kRows = 16;
  AttributeId resumeAttrId() const noexcept { return resume_; }
  void resumeAttrIdIs(AttributeId id) noexcept { resume_ = id; }
  AttributeId currentAttrId() const noexcept { return current_; }
  void currentAttrIdIs(AttributeId id) noexcept { current_ = id; }
  std::uint32_t dataBits() const noexcept { return dataBits_; }
  void dataBitsIs(std::uint32_t b) noexcept { dataBits_ = b; }
  std::vector<AttributeId>& pendingAborts() noexcept { return aborts_; }
  // Where the write of a collection attribute that did not fit resumes (the
  // key of the first entry not sent); none: the write starts over.
  std::optional<std::uint64_t> progress(AttributeId id) const;
  void progressIs(AttributeId id, std::uint64_t key);
  void progressDel(AttributeId id);
  AttributeId firstDirty() const noexcept;
  bool orphanPending() const noexcept { return orphanPending_; }
  void orphanPendingIs(bool p) noexcept { orphanPending_ = p; }

 protected:
  ~FlowOut() override = default;

 private:
  Out* out_;
  String8 connectDesc_;
  bool flag_;
  bool orphanPending_ = false;
  AttributeId resume_;
  AttributeId current_ = 0;
  std::uint32_t dataBits_ = 0;
  static constexpr std::size_t kNoRow = ~std::size_t(0);
  std::size_t row(AttributeId id) const noexcept {
    for (std::size_t i = 0; i < rowCount_; ++i)
      if (rowIds_[i] == id) return i;
    return kNoRow;
  }
  bool otherDirty(AttributeId id) const noexcept;
  void otherDirtyIs(AttributeId id, bool on);
  AttributeId rowIds_[kRows];
  std::uint32_t rowCount_ = 0;
  std::uint32_t rowBits_ = 0;  // bit i: the attribute rowIds_[i] is dirty
  // Ids that are no row's, sorted: inline, so that a flow-out's flags and
  // its one cut-short write cost no allocation of their own.
  InlineVector<AttributeId, 2> dirty_;
  std::vector<AttributeId> aborts_;
  InlineVector<std::pair<AttributeId, std::uint64_t>, 1> progress_;
};

}  // namespace NboAttrLog

// The base of every entity's stream adapter: one per entity and output.
//
// A derived adapter lists its attributes (orvAttrs, ascending ids, base rows
// first), writes one attribute (orvWriteAttr), reads and checks one attribute
// change from the peer (orvStageAttr) and applies it once the whole message
// was checked (orvApplyStaged); it registers a notifiee on its entity whose
// callbacks call attrChanged(id). Everything else (flow-out and its resume
// ids, dirty flags, read-only proxies, the flow-in state that keeps a change
// from going back to the peer that sent it, orphan announcements, children's
// adapters) is done here.
//
// A derived adapter streaming one reference (dir, 0x102) and one
// instantiating child (filter, 0x103), with the notifiee that feeds it:
//
//   class Box::OrvNboAttrLogSa : public Orv::Entity::OrvNboAttrLogSa {
//    public:
//     static constexpr StreamedAttr kAttrs[] = {{0x102, 0, false},
//                                           {0x103, NboAttrLog::removalId(0x103), true}};
//     OrvNboAttrLogSa(Orv_BitSet b, Orv::Entity* e, unsigned c, Out* o, Base* p)
//         : Base(b, e, c, o, p) {
//       notifieeIs<Watch>();   // made in the adapter's own allocation
//     }
//     Box* box() const { return static_cast<Box*>(notifier()); }
//     std::span<const StreamedAttr> orvAttrs() const override { return kAttrs; }
//     void orvWriteAttr(AttributeId id) override {
//       if (id == 0x102) return writeRef(id, box()->dir().get());
//       writeChild(id, box()->filter().get());   // child present, or removed
//     }
//     bool orvStageAttr(AttributeId id, In& in, Staged& s) override {
//       if (id == 0x102) return s.ref[0] = in.entity<Orv::Dir>(), true;
//       if (id == 0x103) return s.ref[0] = in.entity<AttributeFilter>(), true;
//       return id == NboAttrLog::removalId(0x103);   // else not one of ours: refused
//     }
//     void orvApplyStaged(const Staged& s) override {
//       if (s.id == 0x102) box()->dirIs(stagedAs<Orv::Dir>(s.ref[0]));
//       else if (s.id == 0x103) box()->filterIs(stagedAs<AttributeFilter>(s.ref[0]));
//       else box()->filterDel();
//     }
//     // The child's adapter on this output; with a null child, the existing one only.
//     Ptr<Base> orvChildAdapterIs(AttributeId, Orv::Entity* child) override {
//       if (!child) return NboAttrLog::adapterOf(box()->filter().get(), out());
//       return NboAttrLog::adapterIs<AttributeFilter::OrvNboAttrLogSa>(
//           child, notificationBits() & ~Orv_BitSet(0x400), 1, out(), this);
//     }
//    private:
//     struct Watch : NotifieeAdapter<Box::NotifieeConst> {
//       using NotifieeAdapter::NotifieeAdapter;
//       void onDir() override { changed(0x102); }
//       void onFilter() override { changed(0x103); }
//     };
//   };
//   // and once, for entities the peer announces:
//   NboAttrLog::adapterTypeIs("My::Box", &NboAttrLog::makeAdapter<Box, Box::OrvNboAttrLogSa>);
//
// The type names of the orphan announcement default to the entity's
// orvTypeName(); a type whose receiver may only know a base lists them all
// (orvTypeNames). The receiver makes the entity through the first name it
// knows: its type record's newEntity(in, bits, count, parent), reading the
// creation data (orvWriteCreationData: the name), or else its name factory.
//
// An adapter, its notifiee and its flow-out are one allocation: the adapter
// keeps a room for each (Orv/SharedAlloc.h), and the memory goes when the
// last of the three is gone. Each keeps its own count and lifetime: the
// notifier may still hold or call the notifiee when the adapter dies (the
// adapter clears the notifiee's back pointer first), and a flow-out made
// while the room's one is still held is made alone.
class Entity::OrvNboAttrLogSa
    : public PtrInterface,
      public SharedAlloc::Owner<NboAttrLog::kNotifieeRoom, sizeof(NboAttrLog::FlowOut)> {
 public:
  using Base = Entity::OrvNboAttrLogSa;
  using Out = NboAttrLog::Out;
  using In = NboAttrLog::In;
  using FlowOut = NboAttrLog::FlowOut;

  using StreamedAttr = NboAttrLog::StreamedAttr;

  // State bits as the hooks consult them.
  static constexpr std::uint32_t stateInitialising = 0x1;
  static constexpr std::uint32_t stateScheduledFlowOut = 0x2;
  static constexpr std::uint32_t stateApplying = 0x10;  // applying reverse-direction updates
  static constexpr std::uint32_t stateChildExpected = 0x20;
  static constexpr std::uint32_t stateFromPeer = 0x40;  // made for an entity the peer announced

  // The notifiee an adapter registers on its entity: derive it from the
  // entity type's notifiee class N and call changed(id) from each callback.
  // The adapter clears the back pointer before it dies.
  template <class N>
  class NotifieeAdapter : public N, public SharedAlloc::Companion {
   public:
    explicit NotifieeAdapter(OrvNboAttrLogSa* sa) : sa_(sa) { NotifierList::knownAs<N>(*this); }
    // Calls f with the adapter (as an SaT) unless it is gone. The adapter is
    // held for the call, so one dropped from inside it (by its own write, or
    // by whoever the write reaches) dies only once f has returned.
    template <class SaT = OrvNboAttrLogSa, class F>
    void forward(F&& f) {
      if (!sa_) return;
      const Ptr<OrvNboAttrLogSa> hold(sa_);
      f(static_cast<SaT&>(*sa_));
    }
    // The attribute changed as a whole: a write of it that was cut short starts over.
    void changed(AttributeId id) {
      forward([id](OrvNboAttrLogSa& sa) {
        if (FlowOut* f = sa.flowOut()) f->progressDel(id);
        sa.attrChanged(id);
      });
    }

   private:
    friend class OrvNboAttrLogSa;
    // Reached only through forward(), which holds it: never handed out raw.
    OrvNboAttrLogSa* sa_;
  };

  OrvNboAttrLogSa(Orv_BitSet bits, Entity* notifier, unsigned count, Out* out,
                  OrvNboAttrLogSa* parent);
  // Passed by a derived adapter that has checked its entity's exact type and
  // registers its own notifiee: a base adapter then does neither (this one
  // does neither anyway).
  struct DerivedChecks {};
  OrvNboAttrLogSa(DerivedChecks, Orv_BitSet bits, Entity* notifier, unsigned count, Out* out,
                  OrvNboAttrLogSa* parent)
      : OrvNboAttrLogSa(bits, notifier, count, out, parent) {}

  Entity* notifier() const noexcept { return notifier_.get(); }
  virtual Entity* orvNotifierEntity() const noexcept { return notifier_.get(); }
  virtual void notifierIs(Entity* e);
  Out* out() const noexcept { return out_.get(); }
  std::uint64_t entityId() const noexcept { return entityId_; }
  OrvNboAttrLogSa* parentAdapter() const noexcept { return parent_; }
  unsigned count() const noexcept { return count_; }

  Orv_BitSet notificationBits() const noexcept { return bits_; }
  void notificationBitsIs(Orv_BitSet b) noexcept {
    bits_ = (bits_ & ~NboAttrLog::kNotificationMask) | (b & NboAttrLog::kNotificationMask);
  }
  bool notificationActive() const noexcept { return active_; }
  // Activating starts streaming: the orphan announcement (for an adapter
  // without parent or with a parent on the same output) and every attribute.
  virtual void hasNotificationActiveIs(bool on);
  std::uint32_t state() const noexcept { return state_; }
  void stateBitIs(std::uint32_t bit, bool on) noexcept {
    state_ = on ? state_ | bit : state_ & ~bit;
  }

  std::uint32_t syncMode() const noexcept { return syncMode_; }
  virtual void syncModeIs(std::uint32_t mode);
  std::uint32_t msgChannelMode() const noexcept { return msgChannelMode_; }
  void msgChannelModeIs(std::uint32_t m) noexcept { msgChannelMode_ = m; }

  // Read-only proxies: a proxy refuses local writes and writes from the peer
  // unless it can be converted to writable, which convertToWritable does.
  bool readOnlyProxy() const noexcept { return readOnly_; }
  void readOnlyProxyIs(bool readOnly, bool convertible) noexcept {
    readOnly_ = readOnly;
    convertible_ = convertible;
  }
  bool convertToWritable() noexcept;
  // Attributes the peer may write into a read-only proxy.
  virtual bool attrRemotelyWritable(AttributeId) const { return false; }

  FlowOut* flowOut() const noexcept { return flowOut_.get(); }
  virtual Ptr<FlowOut> flowOutIs(Out* out, const String8& connectDesc, bool flag,
                                 AttributeId startAttrId);
  // Sends the dirty attributes from startAttrId on; returns where to resume,
  // or 0 when nothing is left.
  virtual AttributeId handleAttrFlowOut(AttributeId startAttrId);
  virtual void freeResyncState(FlowOut* f);

  // Applies (in null: read from this adapter's own connection) or relays (in
  // given: the update came from elsewhere) one attribute message.
  virtual void handleAttrDeserialization(AttributeId attrId, std::uint32_t options, unsigned count,
                                         In* in);
  virtual void handleAttrTransaction(AttributeId attrId, std::uint32_t type, unsigned count);
  // Runs the hook of the streamed attribute with that id; other ids, removal
  // ids among them, are ignored.
  virtual void doNotification(AttributeId attrId);
  virtual void orvInstantiateSerialize();
  virtual void doSerializeOrphan();
  virtual void doRemountSelf(Out* out);
  virtual void orvDoZombieReactors(bool on);

  // The hook every attribute change goes through (from the notifiee and from
  // flow-out): writes the attribute now, or leaves it dirty for a flow-out.
  void attrChanged(AttributeId id);
  // The same for one key of a collection attribute: write writes that key
  // alone; when it cannot run now, the whole attribute is left dirty.
  void attrChanged(AttributeId id, const std::function<void()>& write);

  // Extension points.
  // The streamed attributes, ascending ids (a derived adapter's rows after its base's).
  virtual std::span<const StreamedAttr> orvAttrs() const { return {}; }
  // The type names of the orphan announcement, most derived first.
  virtual NboAttrLog::TypeNames orvTypeNames() const;
  // Writes the message of one attribute (hook step 4).
  virtual void orvWriteAttr(AttributeId) {}
  // A message from the peer is read and checked whole before any of it is
  // applied: each attribute change it carries is staged (orvStageAttr reads
  // its items and checks them: the types of the entities they name, what it
  // may add to a budget), then, once the end token, the frame's end and the
  // connection's budget were checked, every staged change is applied
  // (orvApplyStaged, which refuses nothing).
  using NameViews = InlineVector<std::string_view, 8>;
  struct Staged {
    AttributeId id = 0;  // as it came: an attribute or a removal id
    std::uint32_t word[2] = {0, 0};
    Ptr<Entity> ref[2];
    // Views into the frame, which stays current while its message is applied.
    NameViews names;
    // The most this change adds to the entity's collections (orvHeld).
    NboAttrLog::Held grow;
  };
  // Reads and checks one change; false when the id is not the adapter's.
  virtual bool orvStageAttr(AttributeId, In&, Staged&) { return false; }
  // A staged entity as the type it was checked to be when it was read.
  template <class T>
  static Ptr<T> stagedAs(const Ptr<Entity>& e) noexcept {
    return Ptr<T>(static_cast<T*>(e.get()));
  }
  virtual void orvApplyStaged(const Staged&) {}
  // What the entity's collections that the peer writes into hold now.
  virtual NboAttrLog::Held orvHeld() const { return {}; }
  // Creation data of the orphan announcement (section 3); the default writes the name.
  virtual void orvWriteCreationData();
  // The adapter of the instantiating child of attribute id on this output,
  // made when there is none; with a null child, the current child's existing
  // adapter only (or null). The default asks the entity's type record
  // (OrvType::childAttrLogIs with the attribute's record) to make it.
  virtual Ptr<OrvNboAttrLogSa> orvChildAdapterIs(AttributeId id, Entity* child);

 protected:
  ~OrvNboAttrLogSa() override;
  // Registers the notifiee adapter that forwards the entity's notifications:
  // a T (a NotifieeAdapter), made with this adapter in its room, or one made
  // elsewhere.
  template <class T>
  void notifieeIs() {
    notifieeIs(Ptr<T>(companionNew<T, 0>(this)));
  }
  template <class T>
  void notifieeIs(const Ptr<T>& n) {
    unlinkNotifiee();
    link_ = &n->sa_;
    notifiee_ = n;
    notifiee_->notifierIs(notifier_);
    if (active_) notifiee_->isRegisteredNotifieeIs(true);
  }
  // Message helpers for orvWriteAttr.
  NboAttrLog::MsgHeader header(AttributeId id, std::uint8_t flag = NboAttrLog::flagData,
                               std::uint32_t w2 = 0) const {
    return {entityId_, id, flag, 0, w2, 0};
  }
  void writeRef(AttributeId id, const Entity* e);
  void writeString(AttributeId id, const String8& s);
  void writeRemoval(AttributeId id);
  // A set of names: messages of at most one frame each, the first with word2
  // 0 (replaces the peer's set), the others 1 (add). add: every message adds.
  // A set that does not fit the output goes out over several flow-outs.
  void writeNames(AttributeId id, const std::vector<String8>& names, bool add = false);
  // The strings up to the end token (bounded by the frame), as views into
  // the frame: valid while it is current, so every name is read before any
  // is applied, and a few names cost no allocation.
  static NameViews readNames(In& in);
  static void readNames(In& in, NameViews& names);
  // The child-present message when the child has an adapter, else the
  // child's adapter is made (which streams the child) and the message follows
  // once the child was announced; the removal message without a child.
  void writeChild(AttributeId id, Entity* child);

 private:
  friend class NboAttrLog::Demux;
  const StreamedAttr* streamedAttr(AttributeId id) const noexcept;
  // The row of rows whose id or removal id is id (rows.size() when none).
  static std::size_t rowOf(std::span<const StreamedAttr> rows, AttributeId id) noexcept;
  void markDirty(AttributeId id);
  // Defined and used in the source only: the common checks inline, the
  // blocked case (the attribute is left dirty) out of line.
  bool mayWriteNow(AttributeId id);
  bool writeBlocked(AttributeId id);
  [[noreturn, gnu::cold]] void readOnlyWriteRefused(AttributeId id) const;
  // Defined and used in the source only: write is called directly; row is
  // the attribute's row in orvAttrs() (any other value: it is searched for).
  template <class F>
  void writeGuarded(AttributeId id, std::size_t row, const F& write);
  // attrChanged for the row of a streamed attribute already at hand, row i of orvAttrs().
  void attrChanged(const StreamedAttr& s, std::size_t i);
  void unlinkNotifiee() noexcept;
  // The flow-in: the attribute being applied from the peer (0: none), which
  // is not sent back to it, and whether the peer's transaction on it is open.
  void flowInIs(AttributeId attr, bool transaction = false) noexcept {
    flowInAttr_ = attr;
    flowInTransaction_ = attr && transaction;
  }
  Ptr<Entity> notifier_;
  Ptr<Out> out_;
  Ptr<Entity::NotifieeConst> notifiee_;
  OrvNboAttrLogSa** link_ = nullptr;
  Ptr<FlowOut> flowOut_;
  OrvNboAttrLogSa* parent_;
  Orv_BitSet bits_;
  std::uint64_t entityId_ = 0;
  // What the connection's budget counts of this entity's collections, as of
  // the last message from the peer applied to it.
  NboAttrLog::Held accounted_;
  unsigned count_;
  std::uint32_t state_ = stateInitialising;
  std::uint32_t syncMode_ = 0;
  std::uint32_t msgChannelMode_ = 0;
  AttributeId flowInAttr_ = 0;
  bool flowInTransaction_ = false;
  bool active_ = false;
  bool readOnly_ = false;
  bool convertible_ = false;
};

namespace NboAttrLog {

using Sa = Entity::OrvNboAttrLogSa;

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
  Budget budget_;
  std::size_t peerNameBytes_ = 0;
  Held held_;
};

// One end of a Unix-domain stream socket carrying an attribute log each way.
// The socket is non-blocking and written with MSG_NOSIGNAL: a peer that died
// closes the connection (closed() true, reason in closeReason()) and step()
// still returns normally.
class Connection : public PtrInterface {
 public:
  // Takes ownership of a connected stream socket.
  Connection(int fd, String8 peerName, bool oddIds, std::size_t outCapacity = kDefaultOutCapacity);

  static void socketPair(Ptr<Connection>& a, Ptr<Connection>& b,
                         std::size_t outCapacity = kDefaultOutCapacity);
  // Connects to a listening socket at path; raises Orv::Exception on failure.
  static Ptr<Connection> connectUnix(const String8& path, bool oddIds);

  int fd() const noexcept { return fd_; }
  // POLLIN, and POLLOUT while output waits.
  short pollEvents() const noexcept;
  // Sends what the socket takes, reads and handles every whole frame, runs the
  // pending flow-outs. Returns whether anything moved. Never raises: a frame
  // (or a flow-out) that fails is counted (frameErrors, lastFrameError) and
  // the next one follows; a length prefix over the limit closes the connection.
  bool step();
  // Sends buffered output only.
  bool flush();

  Out* out() const noexcept { return out_.get(); }
  In* in() const noexcept { return in_.get(); }
  Demux* demux() const noexcept { return demux_.get(); }
  bool closed() const noexcept { return fd_ < 0; }
  const String8& closeReason() const noexcept { return closeReason_; }
  void close(const String8& reason = "closed");
  std::uint64_t frameErrors() const noexcept { return frameErrors_; }
  const String8& lastFrameError() const noexcept { return lastFrameError_; }

 protected:
  ~Connection() override;

 private:
  Ptr<Out> out_;
  Ptr<In> in_;
  Ptr<Demux> demux_;
  int fd_;
  String8 closeReason_;
  String8 lastFrameError_;
  std::uint64_t frameErrors_ = 0;
};

// A listening Unix-domain socket; accept() hands out connections (null when none waits).
// The path must be free or hold a stale socket (one nobody answers on), which
// is replaced; a path holding anything else, or a socket another listener
// answers on, is refused (Orv::Exception naming the path). Closing removes
// the path only while it is still this listener's socket.
class Listener : public PtrInterface {
 public:
  explicit Listener(const String8& path);
  int fd() const noexcept { return fd_; }
  Ptr<Connection> accept(bool oddIds);

 protected:
  ~Listener() override;

 private:
  int fd_;
  String8 path_;
  // The socket file bound at path_, which only this listener may remove.
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
};

// p as a T, or null: the checked cast of the adapters and the reader. An
// object of exactly T (the usual case) is recognised by its type alone,
// without walking the class hierarchy.
template <class T, class From>
T* objectAs(From* p) noexcept {
  if (!p) return nullptr;
  if (typeid(*p) == typeid(T)) return static_cast<T*>(p);
  return dynamic_cast<T*>(p);
}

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
// The record of an entity type the receiving side makes from an orphan
// announcement: its stream hook checks the input and hands it to fromStream,
// which reads the creation data it needs.
class StreamTypeRecord : public OrvType {
 public:
  using OrvType::newEntity;
  using OrvType::OrvType;
  Ptr<Entity> newEntity(const Ptr<In>& in, Orv_BitSet, unsigned, PtrInterface*) final {
    if (!in) throwRangeException("null ValidPtr");
    return fromStream(*in);
  }
  bool hasStreamNewEntity() const noexcept final { return true; }

 protected:
  ~StreamTypeRecord() override = default;
  virtual Ptr<Entity> fromStream(In& in) = 0;
};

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

template <class T>
Ptr<T> In::entity() {
  Entity* e = referencedEntity();
  if (!e) return nullptr;
  T* t = objectAs<T>(e);
  if (!t) wrongType();
  return Ptr<T>(t);
}

}  // namespace NboAttrLog
}  // namespace Orv
