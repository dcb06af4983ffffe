// The attribute log's bottom floor: the wire format, its limits and ids,
// the message header, and the exceptions every floor above raises. Nothing
// here reads or writes bytes (Orv/NboAttrLog/Streams.h does).
//
//   MsgHeader h{id, NboAttrLog::removalId(0x103), NboAttrLog::flagData};
//   if (NboAttrLog::isRemovalId(h.attrId)) ...
//   Budget b;  b.ids = 256;   // what a connection may hold for its peer (Demux::budgetIs)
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

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "Orv/Exception.h"
#include "Orv/Notifiee.h"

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

}  // namespace NboAttrLog

}  // namespace Orv
