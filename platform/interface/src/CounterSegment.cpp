// Counter segments in POSIX shared memory; see Sablo/CounterSegment.h.
#include "Sablo/CounterSegment.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace Sablo {
namespace {

// The atomics must be lock-free: a lock kept in one process's memory would not exclude another
// process that maps the same segment, and a reader's mapping cannot be written.
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free);

constexpr std::size_t headerSize = sizeof(CounterSegmentHeader);
constexpr std::size_t recordSize = sizeof(CounterRecord);
constexpr std::string_view namePrefix = "korvo-";
// How long a writer or reader waits for a record that another process is writing.
constexpr auto stuckAfter = std::chrono::milliseconds(200);

// Both helpers are noreturn, so functions that end in a failure need no return value after it.
[[noreturn]] void fail(const std::string& text) { throw CounterSegmentException(text); }
[[noreturn]] void failErrno(const std::string& what, const std::string& name) {
  fail(what + " " + name + ": " + std::strerror(errno));
}

[[noreturn]] void failStuck(const std::string& seg, std::uint32_t index) {
  fail("counter segment " + seg + " record " + std::to_string(index) +
       " stays in a write (a writer died in it?)");
}

template <class T>
std::atomic_ref<T> at(T& x) noexcept {
  // The segment holds plain integers, so every shared access wraps the field in an atomic_ref for
  // the length of one operation.
  return std::atomic_ref<T>(x);
}
template <class T>
T load(const T& x, std::memory_order o = std::memory_order_relaxed) noexcept {
  // atomic_ref takes a non-const object here, hence the cast. Nothing is stored, so this also
  // works on a read-only mapping. The default order is relaxed; callers add acquire or a fence
  // where order matters.
  return std::atomic_ref<T>(const_cast<T&>(x)).load(o);
}

// Waits a little longer at each call; false once the wait is too long.
class Backoff {
 public:
  // The first 63 calls return at once, which covers a writer that is just finishing its few
  // stores. The 64th starts the clock, and from then on each call yields the processor and returns
  // true until 200 ms have passed.
  bool wait() {
    if (++spins_ < 64) return true;
    if (spins_ == 64) start_ = std::chrono::steady_clock::now();
    sched_yield();
    return std::chrono::steady_clock::now() - start_ < stuckAfter;
  }

 private:
  unsigned spins_ = 0;
  std::chrono::steady_clock::time_point start_;
};

// FNV-1a: xor the byte in, then multiply, modulo 2^64. The loop variable is unsigned char so that
// bytes above 127 hash alike whether or not char is signed. Processes find each other's segments
// by this value, so changing it breaks that.
std::uint64_t fnv1a64(std::string_view s) noexcept {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// The result has no leading slash, because sweep() compares it with bare directory entries;
// segmentName() adds the slash. It is 23 characters long: 6 for "korvo-", 16 hex digits and a
// dash.
std::string prefixOf(std::string_view prefix) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a64(prefix)));
  return std::string(namePrefix) + hex + "-";
}

// The start time of a process in clock ticks since boot, field 22 of its stat.
std::optional<std::uint64_t> startTimeOf(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The process name sits in parentheses and may itself contain spaces or ')', so fields are
  // counted from the last ')'. A file that cannot be read gives an empty line and ends here with
  // no result.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  const char* p = line.c_str() + close + 1;
  // p starts on the space before field 3, and each step moves to the next space. After 19 steps it
  // is on the space before field 22.
  for (int field = 3; field < 22; ++field) {  // fields after the name start at 3
    p = std::strchr(p + 1, ' ');
    if (!p) return std::nullopt;
  }
  char* end = nullptr;
  const unsigned long long v = std::strtoull(p + 1, &end, 10);
  if (end == p + 1) return std::nullopt;
  return v;
}

bool ownerAlive(pid_t pid, std::uint64_t start) {
  // For kill(), 0 and negative numbers mean process groups, so they must not reach the call below.
  if (pid <= 0) return false;
  // Signal 0 sends nothing and just tests for existence. EPERM means that the process exists under
  // another user, so it counts as running.
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  const std::optional<std::uint64_t> now = startTimeOf(pid);
  // When the start time cannot be read the owner counts as alive, so that sweep() keeps a segment
  // in doubt.
  return !now || *now == start;  // another process under a reused pid is not the owner
}

// Opening checks shared by every opener: the file is this user's and nobody
// else's to write or read.
void checkOwnerAndMode(int fd, const std::string& name, struct stat& st) {
  // Also fills st, from which CounterMapping::open() takes the file size.
  if (fstat(fd, &st) != 0) failErrno("cannot stat counter segment", name);
  if (st.st_uid != geteuid())
    fail("counter segment " + name + " belongs to uid " + std::to_string(st.st_uid) +
         ", not to this process's uid " + std::to_string(geteuid()));
  // For example, mode 0640 leaves 0040 after the mask and is refused.
  if ((st.st_mode & 0077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    fail("counter segment " + name + " has mode " + mode + ", expected 0600");
  }
}

// The name must fit nameMax bytes, as the copy has no bound of its own: recordNew() checks it
// first, and recordDel() passes an empty one. It is built in a zeroed local array and stored word
// by word, so no bytes of a longer earlier name remain. The record must be locked.
void writeName(CounterRecord& r, std::string_view name) noexcept {
  std::uint64_t words[CounterRecord::nameMax / 8] = {};
  if (!name.empty()) std::memcpy(words, name.data(), name.size());
  for (std::size_t i = 0; i < std::size(words); ++i)
    at(r.name[i]).store(words[i], std::memory_order_relaxed);
  at(r.nameLength).store(std::uint32_t(name.size()), std::memory_order_relaxed);
}

// The record's writer lock: seq from even to odd. Returns the even value.
std::optional<std::uint64_t> tryLock(CounterRecord& r) noexcept {
  Backoff b;
  std::atomic_ref<std::uint64_t> seq = at(r.seq);
  do {
    std::uint64_t s = seq.load(std::memory_order_relaxed);
    // The weak exchange may fail without cause, and another writer may win between load and
    // exchange; both cases go round again with a fresh load. Acquire makes the previous writer's
    // fields visible.
    if (!(s & 1) &&
        seq.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
      std::atomic_thread_fence(std::memory_order_release);  // odd seq before the fields
      return s;
    }
  } while (b.wait());
  // Nothing was changed in this case: the lock is still with whoever made seq odd.
  return std::nullopt;
}

// The throwing form of tryLock(). recordDel() is noexcept and uses tryLock() directly.
std::uint64_t lock(CounterRecord& r, const std::string& seg, std::uint32_t index) {
  if (std::optional<std::uint64_t> s = tryLock(r)) return *s;
  failStuck(seg, index);
}

void unlock(CounterRecord& r, std::uint64_t s) noexcept {
  // s is the even value from before the lock, so 4 goes to 5 while writing and to 6 here. Release
  // makes the fields visible to anyone who reads the new seq.
  at(r.seq).store(s + 2, std::memory_order_release);
}

// One whole read of a record, or nothing when it stays in a write.
struct RecordCopy {
  std::uint64_t value, generation;
  std::uint32_t used, nameLength;
  std::uint64_t name[CounterRecord::nameMax / 8];
};
std::optional<RecordCopy> readRecord(const CounterRecord& r) noexcept {
  Backoff b;
  do {
    const std::uint64_t s1 = load(r.seq, std::memory_order_acquire);
    // In a do-while loop, continue jumps to the condition, so an odd seq still goes through wait()
    // and its time limit.
    if (s1 & 1) continue;
    RecordCopy c{};
    c.value = load(r.value);
    c.generation = load(r.generation);
    c.used = load(r.used);
    c.nameLength = load(r.nameLength);
    // Only the words of the name; a length past the field is refused by the caller.
    const std::size_t words =
        c.used ? std::min<std::size_t>((c.nameLength + 7) / 8, std::size(c.name)) : 0;
    // A name of 17 bytes takes (17 + 7) / 8 = 3 words. The rest of c.name stays zero.
    for (std::size_t i = 0; i < words; ++i) c.name[i] = load(r.name[i]);
    // Keeps the field loads ahead of the second load of seq. Without it an equal seq would not
    // prove that the fields belong together.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (load(r.seq) == s1) return c;
  } while (b.wait());
  return std::nullopt;
}

// The same protocol as readRecord() for the value alone, which spares the owner's reads the
// copying of the name.
std::optional<std::uint64_t> readValue(const CounterRecord& r) noexcept {
  Backoff b;
  do {
    const std::uint64_t s1 = load(r.seq, std::memory_order_acquire);
    if (s1 & 1) continue;
    const std::uint64_t v = load(r.value);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (load(r.seq) == s1) return v;
  } while (b.wait());
  return std::nullopt;
}

// Turns a copy into one the callers can use: slot() and blocks() call nameOf() on it, which relies
// on the length limit checked here. Checking the copy rather than the record means that a later
// change in the segment cannot undo the checks.
RecordCopy readChecked(const CounterMapping& m, std::uint32_t i) {
  std::optional<RecordCopy> c = readRecord(m.record(i));
  if (!c) failStuck(m.shmName(), i);
  if (c->used > 1)
    fail("counter segment " + m.shmName() + " record " + std::to_string(i) + ": used flag " +
         std::to_string(c->used) + " is neither 0 nor 1");
  if (c->nameLength > CounterRecord::nameMax)
    fail("counter segment " + m.shmName() + " record " + std::to_string(i) + ": name length " +
         std::to_string(c->nameLength) + " exceeds the field of " +
         std::to_string(CounterRecord::nameMax) + " bytes");
  return *c;
}

// The view points into c and must not outlive it. The words were filled by copying bytes, so
// reading them back as characters gives the original order.
std::string_view nameOf(const RecordCopy& c) noexcept {
  return std::string_view(reinterpret_cast<const char*>(c.name), c.nameLength);
}

// The header's generation: odd while the owner changes the set of blocks.
void generationStep(const CounterMapping& m) noexcept {
  // Called in pairs around a change, so 6 becomes 7 and then 8. The fence keeps the step to odd
  // ahead of the record stores that follow it.
  at(m.header().generation).fetch_add(1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
}

}  // namespace

// --- CounterMapping ----------------------------------------------------------

CounterMapping::CounterMapping(CounterMapping&& o) noexcept
    : name_(std::move(o.name_)),
      base_(std::exchange(o.base_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      capacity_(std::exchange(o.capacity_, 0)) {}

CounterMapping::~CounterMapping() {
  // A default-constructed or moved-from mapping has a null base and unmaps nothing.
  if (base_) munmap(base_, size_);
}

CounterMapping CounterMapping::open(const std::string& shmName, bool writable) {
  // With neither O_CREAT nor O_EXCL, a segment that does not exist is an error. O_CLOEXEC keeps
  // the descriptor out of programs started later.
  const int fd = shm_open(shmName.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
  if (fd < 0) failErrno("cannot open counter segment", shmName);
  struct Close {
    int fd;
    // The descriptor can be closed on every path, because a mapping stays valid without it.
    ~Close() { ::close(fd); }
  } closeFd{fd};
  struct stat st;
  checkOwnerAndMode(fd, shmName, st);
  const auto fileSize = static_cast<std::uint64_t>(st.st_size);
  // Touching a mapped page beyond the end of the file raises SIGBUS, so the size is checked before
  // the header is read. A segment caught between its creation and its sizing is also refused here.
  if (fileSize < headerSize)
    fail("counter segment " + shmName + " is " + std::to_string(fileSize) +
         " bytes, shorter than its header");
  CounterMapping m;
  m.name_ = shmName;
  // The header first: the size to map comes from the file, checked against it.
  void* h = mmap(nullptr, headerSize, PROT_READ, MAP_SHARED, fd, 0);
  if (h == MAP_FAILED) failErrno("cannot map counter segment", shmName);
  // The magic is written last by its creator: the fields behind it are whole.
  const auto* live = static_cast<const CounterSegmentHeader*>(h);
  CounterSegmentHeader head{};
  // Acquire pairs with the release store in create(), so the fields loaded next are the ones
  // written before the magic.
  head.magic = load(live->magic, std::memory_order_acquire);
  head.version = load(live->version);
  head.recordSize = load(live->recordSize);
  head.capacity = load(live->capacity);
  munmap(h, headerSize);
  if (head.magic != CounterSegment::kMagic) fail("counter segment " + shmName + ": bad magic");
  if (head.version != CounterSegment::kVersion)
    fail("counter segment " + shmName + ": version " + std::to_string(head.version) +
         ", this reader knows " + std::to_string(CounterSegment::kVersion));
  if (head.recordSize != recordSize)
    fail("counter segment " + shmName + ": record size " + std::to_string(head.recordSize) +
         ", expected " + std::to_string(recordSize));
  if (head.capacity > CounterSegment::maxCapacity)
    fail("counter segment " + shmName + ": capacity " + std::to_string(head.capacity) +
         " exceeds the limit of " + std::to_string(CounterSegment::maxCapacity));
  // The product is taken in 64 bits. The default capacity of 8192 gives 64 + 8192 * 128 = 1048640
  // bytes.
  const std::uint64_t want = headerSize + std::uint64_t(head.capacity) * recordSize;
  if (want != fileSize)
    fail("counter segment " + shmName + ": capacity " + std::to_string(head.capacity) + " needs " +
         std::to_string(want) + " bytes, the file has " + std::to_string(fileSize));
  void* base =
      mmap(nullptr, want, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) failErrno("cannot map counter segment", shmName);
  // From here m owns the mapping. On the failures above its base is null, so its destructor does
  // nothing.
  m.base_ = base;
  m.size_ = want;
  m.capacity_ = head.capacity;  // the bound from now on, whatever the file says later
  return m;
}

// --- CounterSegment ----------------------------------------------------------

std::string CounterSegment::segmentName(std::string_view prefix, std::string_view slice) {
  // An escaped name is never empty, so this is the one case where nothing would follow the prefix.
  if (slice.empty()) fail("counter segment: empty slice name");
  std::string out = "/" + prefixOf(prefix);
  const std::size_t start = out.size();
  for (unsigned char c : slice) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '_' || c == '-') {
      out += char(c);
    } else {
      char esc[4];
      // '/' becomes %2F, so a slice name cannot add a path component. '%' itself becomes %25,
      // which keeps different slice names from giving the same segment name. The buffer holds
      // three characters and the terminator.
      std::snprintf(esc, sizeof esc, "%%%02X", c);
      out += esc;
    }
    // Testing inside the loop stops a very long name early. Exactly 200 escaped bytes still pass,
    // and the prefix is not counted.
    if (out.size() - start > sliceNameMax)
      fail("counter segment: slice name \"" + Orv::printable(slice).stringValue() + "\" exceeds " +
           std::to_string(sliceNameMax) + " bytes escaped");
  }
  return out;
}

CounterSegment::CounterSegment(CounterMapping map, bool owner)
    : map_(std::move(map)), owner_(owner), linked_(owner), creator_(getpid()) {
  // The free list is filled downwards and used from the back, so record 0 is given out first.
  // Reserving the whole capacity means that the push_back in the noexcept recordDel() does not
  // need to allocate.
  if (owner_) {
    free_.reserve(map_.capacity());
    for (std::uint32_t i = map_.capacity(); i-- > 0;) free_.push_back(i);
  }
}

// Removes the name first; the mapping itself is released afterwards, when map_ is destroyed.
CounterSegment::~CounterSegment() { unlink(); }

void CounterSegment::unlink() noexcept {
  // A forked child holds a copy of the owner's objects; only the creator removes the name.
  if (!owner_ || !linked_ || getpid() != creator_) return;
  shm_unlink(map_.shmName().c_str());
  // Makes a second call do nothing. Otherwise it could remove a new segment that was created under
  // the same name in the meantime.
  linked_ = false;
}

Orv::Ptr<CounterSegment> CounterSegment::create(std::string_view prefix, std::string_view slice,
                                                std::uint32_t capacity) {
  // The name is computed and the capacity checked before anything is created, so these failures
  // leave nothing behind.
  const std::string name = segmentName(prefix, slice);
  if (capacity == 0 || capacity > maxCapacity)
    fail("counter segment " + name + ": capacity " + std::to_string(capacity) + " outside 1.." +
         std::to_string(maxCapacity));
  const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST)
      fail("counter segment " + name +
           " exists already (owned by another process, or left by a dead one: sweep first)");
    failErrno("cannot create counter segment", name);
  }
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } closeFd{fd};
  auto removeAndFail = [&](const char* what) {
    // shm_unlink may overwrite errno, so the original error is saved for the message.
    const int e = errno;
    shm_unlink(name.c_str());
    errno = e;
    failErrno(what, name);
  };
  // The mode given to shm_open is reduced by the umask; this sets exactly 0600.
  if (fchmod(fd, 0600) != 0) removeAndFail("cannot set the mode of counter segment");
  struct stat st;
  try {
    checkOwnerAndMode(fd, name, st);
  } catch (...) {
    // The check throws by itself and does not pass through removeAndFail, so the new name has to
    // be removed here.
    shm_unlink(name.c_str());
    throw;
  }
  const std::size_t size = headerSize + std::size_t(capacity) * recordSize;
  // Extending the file fills it with zeros. That is a valid start for every record: seq 0 is even,
  // used is 0 and the generation is 0, so no record needs initializing.
  if (ftruncate(fd, off_t(size)) != 0) removeAndFail("cannot size counter segment");
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) removeAndFail("cannot map counter segment");
  CounterMapping m;
  m.name_ = name;
  m.base_ = base;
  m.size_ = size;
  m.capacity_ = capacity;
  CounterSegmentHeader& h = m.header();
  // Plain stores are enough for these fields, since openers do not rely on them until they have
  // seen the magic.
  h.version = kVersion;
  h.recordSize = recordSize;
  h.capacity = capacity;
  h.ownerPid = getpid();
  h.ownerStart = startTimeOf(getpid()).value_or(0);
  // The magic last: a reader takes the header only once it is whole.
  at(h.magic).store(kMagic, std::memory_order_release);
  return new CounterSegment(std::move(m), true);
}

Orv::Ptr<CounterSegment> CounterSegment::openForValues(std::string_view prefix,
                                                       std::string_view slice) {
  // With owner false the object has no free list, recordNew() refuses to add blocks and unlink()
  // leaves the name in place.
  return new CounterSegment(CounterMapping::open(segmentName(prefix, slice), true), false);
}

void CounterSegment::checkBlockName(std::string_view name) {
  if (name.size() > CounterRecord::nameMax)
    fail("counter block name \"" + Orv::printable(name).stringValue() + "\" exceeds " +
         std::to_string(CounterRecord::nameMax) + " bytes");
}

std::uint32_t CounterSegment::recordNew(std::string_view name, std::uint64_t value) {
  // The checks and the lock come before the first change, so an exception from this function
  // leaves the records, the free list and the header's generation as they were.
  if (!owner_) fail("counter segment " + shmName() + ": only its owner adds blocks");
  checkBlockName(name);
  if (free_.empty())
    fail("counter segment " + shmName() + " is full: its capacity is " +
         std::to_string(capacity()) + " blocks; block \"" + Orv::printable(name).stringValue() +
         "\" refused");
  const std::uint32_t i = free_.back();
  CounterRecord& r = map_.record(i);
  // Even a free record needs the lock: a value writer with an old slot may be holding it to check
  // its generation. Taking it before the generation step also means that a stuck record cannot
  // leave the generation odd.
  const std::uint64_t s = lock(r, shmName(), i);
  generationStep(map_);
  // Makes slots of an earlier block invalid. A slot taken at generation 1 no longer matches once
  // the record is reused at generation 2.
  at(r.generation).fetch_add(1, std::memory_order_relaxed);
  writeName(r, name);
  at(r.value).store(value, std::memory_order_relaxed);
  at(r.used).store(1u, std::memory_order_relaxed);
  unlock(r, s);
  generationStep(map_);
  // The record leaves the free list last, after it is in use, so a failure before this point does
  // not lose it.
  free_.pop_back();
  return i;
}

std::uint64_t CounterSegment::recordDel(std::uint32_t index) noexcept {
  // Being noexcept, this answers a bad call with 0 instead of throwing.
  if (!owner_ || index >= capacity()) return 0;
  CounterRecord& r = map_.record(index);
  // A record left in a write by a dead process is taken over after the wait.
  const std::uint64_t s = tryLock(r).value_or(load(r.seq) | 1) & ~std::uint64_t(1);
  generationStep(map_);
  // Read under the lock, so a value that another process wrote just before the removal is kept in
  // the result.
  const std::uint64_t last = load(r.value);
  // Clearing the flag is enough to invalidate existing slots; the record's generation moves on
  // when recordNew() reuses it.
  at(r.used).store(0u, std::memory_order_relaxed);
  writeName(r, {});
  at(r.value).store(0, std::memory_order_relaxed);
  unlock(r, s);
  generationStep(map_);
  // The record freed last is the next one given out.
  free_.push_back(index);
  return last;
}

// The index is not checked: the caller must hold the record, and its index must be below
// capacity().
std::uint64_t CounterSegment::value(std::uint32_t index) const {
  if (std::optional<std::uint64_t> v = readValue(map_.record(index))) return *v;
  failStuck(shmName(), index);
}

void CounterSegment::valueIs(std::uint32_t index, std::uint64_t v) {
  CounterRecord& r = map_.record(index);
  // The lock is needed even for this one field, because value writers in other processes use the
  // same record.
  const std::uint64_t s = lock(r, shmName(), index);
  at(r.value).store(v, std::memory_order_relaxed);
  unlock(r, s);
}

std::optional<CounterSegment::Slot> CounterSegment::slot(std::string_view name) const {
  // A linear scan that copies and checks every record up to the match, so callers should keep the
  // slot rather than look it up for each write. A malformed record on the way throws, even when
  // the name sits in a later one.
  for (std::uint32_t i = 0; i < capacity(); ++i) {
    const RecordCopy c = readChecked(map_, i);
    // Name and generation come from one whole copy, so the slot belongs to the block that had this
    // name.
    if (c.used && nameOf(c) == name) return Slot{i, c.generation};
  }
  return std::nullopt;
}

bool CounterSegment::valueIs(const Slot& slot, std::uint64_t v) {
  // A Slot is a plain struct that the caller could fill with anything, so its index is checked
  // before it is used as an offset.
  if (slot.index >= capacity())
    fail("counter segment " + shmName() + ": slot " + std::to_string(slot.index) +
         " beyond its capacity of " + std::to_string(capacity()));
  CounterRecord& r = map_.record(slot.index);
  const std::uint64_t s = lock(r, shmName(), slot.index);
  // Compared under the lock, so the owner cannot free or reuse the record between this test and
  // the store.
  const bool same = load(r.used) == 1 && load(r.generation) == slot.generation;
  if (same) at(r.value).store(v, std::memory_order_relaxed);
  // The lock is released in both cases. Without a store seq still moves on, which at most makes a
  // reader read again.
  unlock(r, s);
  return same;
}

std::vector<std::string> CounterSegment::sweep(std::string_view prefix, Sweep which) {
  const std::string head = prefixOf(prefix);
  std::vector<std::string> names;
  // POSIX has no call to list shared memory objects; on Linux they appear as files in this
  // directory.
  DIR* d = opendir("/dev/shm");
  if (!d) failErrno("cannot list", "/dev/shm");
  while (const dirent* e = readdir(d))
    if (std::string_view(e->d_name).starts_with(head))
      names.push_back(std::string("/") + e->d_name);
  // The names are gathered first and the directory is closed before any removal, so the listing
  // does not run over a directory that is changing.
  closedir(d);

  std::vector<std::string> removed;
  for (const std::string& name : names) {
    const int fd = shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) continue;  // gone meanwhile, or not ours to read
    struct stat st;
    bool remove = false;
    if (fstat(fd, &st) == 0 && st.st_uid == geteuid()) {
      remove = which == Sweep::all;
      // The size is tested before mapping, as reading a header beyond the end of the file would
      // raise SIGBUS.
      if (!remove && static_cast<std::uint64_t>(st.st_size) >= headerSize) {
        // A malformed one may be one that its owner is creating this moment: kept.
        void* h = mmap(nullptr, headerSize, PROT_READ, MAP_SHARED, fd, 0);
        if (h != MAP_FAILED) {
          const auto& hd = *static_cast<const CounterSegmentHeader*>(h);
          // Seeing the magic means that the owner's pid and start time were written before it.
          // Without the magic the segment is kept in deadOwners mode.
          if (load(hd.magic, std::memory_order_acquire) == kMagic)
            remove = !ownerAlive(hd.ownerPid, hd.ownerStart);
          munmap(h, headerSize);
        }
      }
    }
    close(fd);
    // A name is reported only when this call removed it, so one that disappeared in the meantime
    // is left out.
    if (remove && shm_unlink(name.c_str()) == 0) removed.push_back(name);
  }
  return removed;
}

// --- CounterSegmentReader ----------------------------------------------------

CounterSegmentReader CounterSegmentReader::open(std::string_view prefix, std::string_view slice) {
  // The name is derived exactly as in create(), so the prefix and slice must be the same text that
  // the owner used.
  return openName(CounterSegment::segmentName(prefix, slice));
}

CounterSegmentReader CounterSegmentReader::openName(const std::string& shmName) {
  // Maps without write permission, so the reader takes no record locks and writers never wait for
  // it.
  return CounterSegmentReader(CounterMapping::open(shmName, false));
}

// The pid was written before the magic that open() checked, so a relaxed load is enough.
pid_t CounterSegmentReader::ownerPid() const { return load(map_.header().ownerPid); }

std::uint64_t CounterSegmentReader::generation() const {
  return load(map_.header().generation, std::memory_order_acquire);
}

std::vector<CounterReading> CounterSegmentReader::blocks() const {
  std::vector<CounterReading> out;
  for (int attempt = 0; attempt < 4; ++attempt) {
    // Drops what an earlier, disturbed scan collected.
    out.clear();
    const std::uint64_t g1 = generation();
    for (std::uint32_t i = 0; i < capacity(); ++i) {
      const RecordCopy c = readChecked(map_, i);
      if (c.used) out.push_back({std::string(nameOf(c)), c.value});
    }
    // Keeps the record loads ahead of the second load of the generation, as in readRecord().
    std::atomic_thread_fence(std::memory_order_acquire);
    // If g1 was 6 and the owner added a block during the scan, the generation is now 8 and the
    // scan is repeated. Value writes do not touch it, so busy counters cause no repeats. After the
    // fourth scan the last result is returned anyway: each entry is whole, but the set may mix two
    // states.
    if (!(g1 & 1) && load(map_.header().generation) == g1) break;
  }
  return out;
}

}  // namespace Sablo
