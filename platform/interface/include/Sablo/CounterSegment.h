// Counter blocks in POSIX shared memory: one segment per slice, written by the
// processes that own or feed the slice's counters and read by any process of
// the same user without a socket.
//
//   // the owner (the process that holds the slice's Sablo::ShmemMan)
//   Sablo::CounterSegment::sweep(socketPath, Sablo::CounterSegment::Sweep::deadOwners);
//   auto seg = Sablo::CounterSegment::create(socketPath, "Linecard3");
//   shmemMan->segmentIs(seg);                 // its blocks now live in the segment
//   shmemMan->segmentUnlink();                // the slice departed
//
//   // a process that writes the values of blocks the owner named
//   auto w = Sablo::CounterSegment::openForValues(socketPath, "Linecard3");
//   if (auto slot = w->slot("Ethernet3/1-inOctets")) w->valueIs(*slot, 42);
//
//   // a reader
//   auto r = Sablo::CounterSegmentReader::open(socketPath, "Linecard3");
//   for (const auto& b : r.blocks()) std::cout << b.name << ' ' << b.value << '\n';
//
// Name. "/korvo-" + 16 hex digits of the 64-bit FNV-1a hash of the prefix (the
// server's socket path, the same text in every process) + "-" + the slice name,
// in which every byte but [A-Za-z0-9._-] is written %XX. A slice name that is
// empty or longer than 200 bytes escaped is refused.
//
// Layout (host byte order, every field naturally aligned):
//   header, 64 bytes:   u64 magic "KORVOCN1" (kMagic), u32 version (1),
//                       u32 recordSize (128), u32 capacity, i32 ownerPid,
//                       u64 ownerStart (the owner's start time in clock ticks
//                       since boot, which tells a reused pid), u64 generation,
//                       24 bytes reserved;
//   capacity records, 128 bytes each: u64 seq, u64 value, u64 generation
//                       (bumped each time the record is given a block),
//                       u32 used (0 or 1), u32 nameLength (<= 96), 96 bytes name.
// The file is exactly 64 + capacity * 128 bytes; capacity is at most
// maxCapacity, by default 8192 (1024 interfaces x 8 counters, 1 MiB).
//
// A whole value. Every field is read and written with atomic operations.
// A writer makes a record's seq odd (compare-and-swap from an even value, so
// two writing processes exclude each other), writes, and makes it even again,
// one higher than before. A reader reads seq, then the fields, then seq again:
// the fields are whole when both reads gave the same even number; otherwise
// it reads again. The header's generation works the same way for the set of
// blocks: odd while the owner gives or takes a record. A process that dies in
// the middle of a write leaves seq odd; writers and readers then give up after
// a bounded wait with an exception, and the segment goes with its slice.
//
// Trust. A segment is created with O_EXCL and mode 0600. Every opener checks
// that the file belongs to its own user and that no group or other bit is set,
// and checks the header (magic, version, record size, capacity against the
// file size) and every record it reads (used flag, name length) before using
// it; its bounds come from what it checked at open, never again from the file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Orv/Exception.h"
#include "Orv/Ptr.h"

namespace Sablo {

// Every failure of a counter segment: a limit, a system call, hostile contents.
class CounterSegmentException : public Orv::Exception {
 public:
  using Orv::Exception::Exception;
};

struct CounterSegmentHeader {
  std::uint64_t magic;
  std::uint32_t version;
  std::uint32_t recordSize;
  std::uint32_t capacity;
  std::int32_t ownerPid;
  std::uint64_t ownerStart;
  std::uint64_t generation;
  std::uint64_t reserved[3];
};

struct CounterRecord {
  static constexpr std::size_t nameMax = 96;
  std::uint64_t seq;
  std::uint64_t value;
  std::uint64_t generation;
  std::uint32_t used;
  std::uint32_t nameLength;
  std::uint64_t name[nameMax / 8];
};

static_assert(sizeof(CounterSegmentHeader) == 64);
static_assert(sizeof(CounterRecord) == 128);

// A mapped segment file; shared by the owner, the value writers and readers.
class CounterMapping {
 public:
  CounterMapping() = default;
  CounterMapping(const CounterMapping&) = delete;
  CounterMapping& operator=(const CounterMapping&) = delete;
  CounterMapping(CounterMapping&& o) noexcept;
  CounterMapping& operator=(CounterMapping&&) = delete;
  ~CounterMapping();

  // Opens an existing segment and checks its owner, mode and header.
  static CounterMapping open(const std::string& shmName, bool writable);

  const std::string& shmName() const noexcept { return name_; }
  std::uint32_t capacity() const noexcept { return capacity_; }
  CounterSegmentHeader& header() const noexcept {
    return *static_cast<CounterSegmentHeader*>(base_);
  }
  // index < capacity(); callers check.
  CounterRecord& record(std::uint32_t index) const noexcept {
    return reinterpret_cast<CounterRecord*>(static_cast<char*>(base_) +
                                            sizeof(CounterSegmentHeader))[index];
  }

 private:
  friend class CounterSegment;
  std::string name_;
  void* base_ = nullptr;
  std::size_t size_ = 0;
  std::uint32_t capacity_ = 0;
};

// One block as a reader saw it: both fields from the same write.
struct CounterReading {
  std::string name;
  std::uint64_t value;
  friend bool operator==(const CounterReading&, const CounterReading&) = default;
};

class CounterSegment : public Orv::PtrInterface {
 public:
  static constexpr std::uint64_t kMagic = 0x314e434f56524f4bull;  // "KORVOCN1"
  static constexpr std::uint32_t kVersion = 1;
  static constexpr std::uint32_t defaultCapacity = 8192;  // 1024 interfaces x 8 counters
  static constexpr std::uint32_t maxCapacity = 1u << 20;  // 128 MiB
  static constexpr std::size_t sliceNameMax = 200;        // escaped bytes

  // The segment name of a slice under a prefix; throws on an unusable slice name.
  static std::string segmentName(std::string_view prefix, std::string_view slice);
  // Creates a slice's segment, owned by this process. Throws when it exists.
  static Orv::Ptr<CounterSegment> create(std::string_view prefix, std::string_view slice,
                                         std::uint32_t capacity = defaultCapacity);
  // Opens a slice's segment to write the values of blocks its owner named.
  static Orv::Ptr<CounterSegment> openForValues(std::string_view prefix, std::string_view slice);

  enum class Sweep {
    deadOwners,  // this user's segments whose owner process is gone
    all,         // every segment of this user under the prefix (its one server is starting)
  };
  // Removes left-over segments under the prefix; returns their names. Never
  // touches a segment of another user.
  static std::vector<std::string> sweep(std::string_view prefix, Sweep which);

  const std::string& shmName() const noexcept { return map_.shmName(); }
  std::uint32_t capacity() const noexcept { return map_.capacity(); }
  bool isOwner() const noexcept { return owner_; }
  bool isLinked() const noexcept { return linked_; }
  // Removes the segment's name (owner only); mappings stay valid until closed.
  void unlink() noexcept;

  // A block as a value writer finds it: valid while its record holds it.
  struct Slot {
    std::uint32_t index;
    std::uint64_t generation;
  };
  std::optional<Slot> slot(std::string_view name) const;
  // False when the block was removed since (its record freed or reused).
  bool valueIs(const Slot& s, std::uint64_t v);

  // Whether a block manager holds it (a segment serves one).
  bool isBound() const noexcept { return bound_; }
  // Blocks given a record.
  std::uint32_t blockCount() const noexcept { return capacity() - std::uint32_t(free_.size()); }
  // Throws when the name does not fit a record.
  static void checkBlockName(std::string_view name);

 protected:
  ~CounterSegment() override;

 private:
  friend class CounterBlock;
  friend class ShmemMan;
  CounterSegment(CounterMapping map, bool owner);
  void isBoundIs(bool b) noexcept { bound_ = b; }
  // The owner's record keeping: gives a free record the block (throws when
  // the name does not fit or no record is free), frees one returning its last
  // value. Indices are below capacity().
  std::uint32_t recordNew(std::string_view name, std::uint64_t value);
  std::uint64_t recordDel(std::uint32_t index) noexcept;
  std::uint64_t value(std::uint32_t index) const;
  void valueIs(std::uint32_t index, std::uint64_t v);

  CounterMapping map_;
  bool owner_;
  bool linked_;
  bool bound_ = false;
  pid_t creator_ = 0;
  std::vector<std::uint32_t> free_;  // the owner's, in process memory
};

// Reads a slice's segment written by another process; maps it read-only.
class CounterSegmentReader {
 public:
  static CounterSegmentReader open(std::string_view prefix, std::string_view slice);
  static CounterSegmentReader openName(const std::string& shmName);

  const std::string& shmName() const noexcept { return map_.shmName(); }
  std::uint32_t capacity() const noexcept { return map_.capacity(); }
  pid_t ownerPid() const;
  // Odd while the owner adds or removes a block.
  std::uint64_t generation() const;
  // Every block, each name with its value from one write, in record order.
  // The set is one generation's when the owner is quiet for a scan's time
  // (a few scans are tried); throws on a malformed record.
  std::vector<CounterReading> blocks() const;

 private:
  explicit CounterSegmentReader(CounterMapping m) : map_(std::move(m)) {}
  CounterMapping map_;
};

}  // namespace Sablo
