// Counter blocks in shared memory: the block manager bound to a segment,
// readers and writers in other processes, refusals, hostile contents and the
// removal of segments.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "Sablo/CounterSegment.h"
#include "Sablo/ShmemMan.h"

namespace {

using Sablo::CounterRecord;
using Sablo::CounterSegment;
using Sablo::CounterSegmentException;
using Sablo::CounterSegmentHeader;
using Sablo::CounterSegmentReader;
using Sablo::ShmemMan;
using ::testing::HasSubstr;

// Takes a name as segmentName() gives it, with its leading slash, so "/korvo-x" is looked up as
// "/dev/shm/korvo-x", the file under which Linux shows a POSIX shared memory object.
bool exists(const std::string& shmName) {
  struct stat st;
  return stat(("/dev/shm" + shmName).c_str(), &st) == 0;
}

// A prefix of its own per test and process; every segment under it goes at the end.
class CounterSegmentTest : public ::testing::Test {
 protected:
  // Sweep::all is needed here, since the owner of what is left is often this very process, which
  // is still alive. It also runs after a failed ASSERT, so a test that stops halfway leaves
  // nothing for the next run.
  void TearDown() override { CounterSegment::sweep(prefix, CounterSegment::Sweep::all); }
  std::string name(const char* slice) const { return CounterSegment::segmentName(prefix, slice); }

  // The pid keeps two runs of this binary apart and the test's name keeps tests of one run apart,
  // so no test meets a segment of another by name.
  const std::string prefix = "/tmp/korvo-test-" + std::to_string(getpid()) + "-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                             ".sock";
};

// Runs body in a child process; its exit code is 0 when body returned without throwing.
pid_t spawn(const std::function<void()>& body) {
  // The child is a copy of the test process and must not return into the test runner, or the
  // remaining tests would run twice. It therefore ends in _exit(), which skips exit handlers and
  // static destructors. Objects local to body are destroyed before that, unless body itself calls
  // _exit() or is killed.
  const pid_t pid = fork();
  if (pid == 0) {
    int code = 0;
    try {
      body();
    } catch (...) {
      code = 1;
    }
    _exit(code);
  }
  return pid;
}
// Folds both ways to end into one number, as a shell does: the exit code, or 128 plus the signal,
// so SIGKILL (9) gives 137. It also reaps the child, after which its pid no longer exists.
int waitFor(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Patches a segment's bytes as a hostile or broken process would.
class RawSegment {
 public:
  // Maps the whole object as it is now, without the checks of the real reader. The mapping stays
  // valid after close(), and size_ is kept because munmap() needs the same length.
  explicit RawSegment(const std::string& shmName) {
    const int fd = shm_open(shmName.c_str(), O_RDWR, 0);
    struct stat st;
    fstat(fd, &st);
    size_ = std::size_t(st.st_size);
    base_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
  }
  ~RawSegment() { munmap(base_, size_); }
  CounterSegmentHeader& header() { return *static_cast<CounterSegmentHeader*>(base_); }
  // The records follow the header directly. With a header of 64 bytes and records of 128, record 3
  // starts at byte 64 + 3 * 128 = 448. The index is not checked against the capacity.
  CounterRecord& record(std::size_t i) {
    return reinterpret_cast<CounterRecord*>(static_cast<char*>(base_) +
                                            sizeof(CounterSegmentHeader))[i];
  }

 private:
  void* base_;
  std::size_t size_;
};

// Opens the segment anew for each call, so it sees what another process would see, and throws when
// the reader refuses the segment. Two records of one name would show as one entry, the later one.
std::map<std::string, std::uint64_t> readAll(const std::string& prefix, const char* slice) {
  std::map<std::string, std::uint64_t> out;
  for (const auto& b : CounterSegmentReader::open(prefix, slice).blocks()) out[b.name] = b.value;
  return out;
}

TEST_F(CounterSegmentTest, NamesEscapeTheSliceAndHashThePrefix) {
  const std::string lc3 = name("Linecard3");
  EXPECT_THAT(lc3, ::testing::MatchesRegex("/korvo-[0-9a-f]{16}-Linecard3"));
  // One slice name under two prefixes must give two segments, or two instances on a machine would
  // share counters.
  EXPECT_NE(CounterSegment::segmentName(prefix + "x", "Linecard3"), lc3);
  const std::string odd = name("a/b%c d\n");
  // A slash, a percent sign, a space and a newline each become a percent sign and two hex digits.
  // Escaping the percent sign itself keeps a slice called "a%2Fb" from meeting one called "a/b".
  EXPECT_TRUE(odd.ends_with("-a%2Fb%25c%20d%0A")) << odd;
  // The search starts at 1 to pass over the leading slash; a second one would not be a portable
  // shared memory name.
  EXPECT_EQ(odd.find('/', 1), std::string::npos);
  EXPECT_THROW(name(""), CounterSegmentException);
  // The limit of 200 applies to the escaped slice name: 67 slashes are short as given but escape
  // to 67 * 3 = 201 characters and are refused.
  EXPECT_NO_THROW(CounterSegment::segmentName(prefix, std::string(200, 'x')));
  EXPECT_THROW(CounterSegment::segmentName(prefix, std::string(201, 'x')), CounterSegmentException);
  EXPECT_THROW(CounterSegment::segmentName(prefix, std::string(67, '/')), CounterSegmentException);
}

// Follows blocks through the whole life of a binding: made before it, moved in, written, replaced,
// removed and moved back out. The reader's view is compared along the way, since a block's own
// value() would look right even if nothing reached shared memory.
TEST_F(CounterSegmentTest, BlocksOfABoundManagerLiveInTheSegment) {
  Orv::Ptr<ShmemMan> m = new ShmemMan("shmem");
  auto early = m->newCounterBlock("Ethernet3/1-inOctets");
  early->valueIs(5);
  // A name may be entered with no block. Such an entry takes no record, so the reader does not
  // list it, and blocksCreated() leaves it out.
  m->counterBlockIs("empty", nullptr);
  m->segmentIs(CounterSegment::create(prefix, "Linecard3", 4));
  EXPECT_EQ(early->segment(), m->segment()) << "a block present before moves in";
  EXPECT_EQ(early->value(), 5u);
  m->newCounterBlock("Ethernet3/1-outOctets")->valueIs(7);
  // The pointer taken before the binding still works and now writes to shared memory, so callers
  // need not fetch their blocks again.
  early->valueIs(6);
  EXPECT_EQ(readAll(prefix, "Linecard3"),
            (std::map<std::string, std::uint64_t>{{"Ethernet3/1-inOctets", 6},
                                                  {"Ethernet3/1-outOctets", 7}}));
  EXPECT_TRUE(m->hasCounterBlockEntry("empty"));
  EXPECT_EQ(m->blocksCreated(), 2u);

  // Removed and replaced blocks give their records back.
  m->counterBlockDel("Ethernet3/1-outOctets");
  // Making a block under a name in use replaces the old one. The test still holds the old block
  // through early, so it must go on working in process memory, while the new one starts from 0 and
  // does not inherit the 6.
  m->newCounterBlock("Ethernet3/1-inOctets");
  EXPECT_EQ(early->segment(), nullptr) << "a replaced block leaves the segment";
  EXPECT_EQ(early->value(), 6u) << "keeping its value";
  EXPECT_EQ(m->segment()->blockCount(), 1u);
  EXPECT_EQ(readAll(prefix, "Linecard3"),
            (std::map<std::string, std::uint64_t>{{"Ethernet3/1-inOctets", 0}}));

  // Back into process memory, values kept.
  m->counterBlock("Ethernet3/1-inOctets")->valueIs(9);
  // Holds the segment beyond the unbinding, so that its block count can still be asked for once
  // the manager has let go.
  Orv::Ptr<CounterSegment> seg = m->segment();
  m->segmentIs(nullptr);
  EXPECT_EQ(m->counterBlock("Ethernet3/1-inOctets")->value(), 9u);
  EXPECT_EQ(seg->blockCount(), 0u);
}

// Each refusal is followed by a look at the manager, because a half-done insertion would leave a
// name with no usable record behind it.
TEST_F(CounterSegmentTest, CapacityAndNameLimitsRefuseAndChangeNothing) {
  Orv::Ptr<ShmemMan> m = new ShmemMan("shmem", CounterSegment::create(prefix, "Linecard3", 2));
  m->newCounterBlock("a");
  m->newCounterBlock("b");
  try {
    m->newCounterBlock("c");
    FAIL() << "a third block fits a segment of two";
  } catch (const CounterSegmentException& e) {
    EXPECT_THAT(e.what(), HasSubstr("is full: its capacity is 2 blocks; block \"c\" refused"));
  }
  EXPECT_FALSE(m->hasCounterBlockEntry("c"));
  EXPECT_NO_THROW(m->newCounterBlock("b"))
      << "recreating a block of a full segment reuses its record";
  m->counterBlockDel("a");
  EXPECT_NO_THROW(m->newCounterBlock("c")) << "a removed block's record is free again";
  // Leaves one record free, so that the refusal of the long name below is due to its length and
  // not to a full segment.
  m->counterBlockDel("c");

  // One character over the limit is refused and, further down, exactly nameMax characters are
  // accepted.
  const std::string longName(CounterRecord::nameMax + 1, 'n');
  EXPECT_THROW(m->newCounterBlock(longName), CounterSegmentException);
  EXPECT_FALSE(m->hasCounterBlockEntry(longName));
  EXPECT_NO_THROW(m->newCounterBlock(std::string(CounterRecord::nameMax, 'n')));

  // A manager with more blocks than the segment holds stays in process memory.
  Orv::Ptr<ShmemMan> big = new ShmemMan("big");
  for (const char* n : {"x", "y", "z"}) big->newCounterBlock(n);
  // Three blocks cannot move into two records, and the binding is all or nothing: block x must be
  // in process memory afterwards too, even though there was room for it.
  EXPECT_THROW(big->segmentIs(CounterSegment::create(prefix, "Linecard4", 2)),
               CounterSegmentException);
  EXPECT_EQ(big->segment(), nullptr);
  EXPECT_EQ(big->counterBlock("x")->segment(), nullptr);
  EXPECT_THROW(CounterSegment::create(prefix, "Linecard5", CounterSegment::maxCapacity + 1),
               CounterSegmentException);
}

// Two blocks on one record, or one block on two, would leave it unclear whose value a reader sees.
// These misuses raise RangeException, unlike a full segment or a bad name, which raise
// CounterSegmentException.
TEST_F(CounterSegmentTest, ABlockHasOneRecordOfOneSegment) {
  Orv::Ptr<ShmemMan> a = new ShmemMan("a", CounterSegment::create(prefix, "Linecard3", 4));
  Orv::Ptr<ShmemMan> b = new ShmemMan("b", CounterSegment::create(prefix, "Linecard4", 4));
  auto blk = a->newCounterBlock("x");
  EXPECT_THROW(a->counterBlockIs("y", blk), Orv::RangeException) << "under a second name";
  EXPECT_THROW(b->counterBlockIs("x", blk), Orv::RangeException) << "in a second segment";
  EXPECT_THROW(b->segmentIs(a->segment()), Orv::RangeException) << "a second manager";
  // Opening for values gives access to existing records but no ownership. A manager hands out and
  // takes back records, so it needs a segment that this process created.
  EXPECT_THROW(b->segmentIs(CounterSegment::openForValues(prefix, "Linecard3")),
               Orv::RangeException)
      << "a segment that this process does not own";
  Orv::Ptr<Sablo::CounterBlock> loose = new Sablo::CounterBlock("loose");
  loose->valueIs(3);
  // The record carries the name of the manager's entry, so the reader sees "z" and not the name
  // the block was built with.
  b->counterBlockIs("z", loose);
  EXPECT_EQ(loose->segment(), b->segment());
  EXPECT_EQ(readAll(prefix, "Linecard4"), (std::map<std::string, std::uint64_t>{{"z", 3}}));
  // Setting the entry to null takes the block out of the segment and frees its record, while loose
  // lives on through the test's own pointer.
  b->counterBlockIs("z", nullptr);
  EXPECT_EQ(loose->segment(), nullptr);
  EXPECT_TRUE(readAll(prefix, "Linecard4").empty());
}

TEST_F(CounterSegmentTest, ModeIs0600AndOthersSegmentsAreRefused) {
  // The umask takes bits away from the mode asked for at creation. With 0 it takes none and with
  // 0777 it takes all, so 0600 in both cases shows that the mode does not depend on it. The umask
  // belongs to the whole process and is put back at once.
  const mode_t old = umask(0);
  auto seg = CounterSegment::create(prefix, "Linecard3", 4);
  umask(0777);
  auto seg2 = CounterSegment::create(prefix, "Linecard4", 4);
  umask(old);
  for (const auto& s : {seg, seg2}) {
    struct stat st;
    ASSERT_EQ(stat(("/dev/shm" + s->shmName()).c_str(), &st), 0);
    // The mask 07777 drops the file type bits and keeps the permissions along with the set-id and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << s->shmName();
  }
  try {
    CounterSegment::create(prefix, "Linecard3", 4);
    FAIL() << "a second owner";
  } catch (const CounterSegmentException& e) {
    EXPECT_THAT(e.what(), HasSubstr("exists already"));
  }

  // The owner's rights stay as they were and just reading by others is added, so the refusal rests
  // on the exact mode and not on failed access.
  ASSERT_EQ(chmod(("/dev/shm" + seg->shmName()).c_str(), 0644), 0);
  try {
    CounterSegmentReader::open(prefix, "Linecard3");
    FAIL() << "a segment that others can read";
  } catch (const CounterSegmentException& e) {
    EXPECT_THAT(e.what(), HasSubstr("has mode 0644, expected 0600"));
  }
}

// Someone else's segment under the expected name: never read, never swept.
TEST_F(CounterSegmentTest, AnotherUsersSegmentIsNeitherReadNorSwept) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's segment needs root to make";
  const pid_t child = spawn([&] {
    // Sets the real, effective and saved ids together, so the segment made next belongs to the
    // other user.
    if (setresuid(65534, 65534, 65534) != 0) throw 1;
    auto seg = CounterSegment::create(prefix, "Linecard5", 4);
    _exit(0);  // leaves it
  });
  ASSERT_EQ(waitFor(child), 0);
  try {
    CounterSegmentReader::open(prefix, "Linecard5");
    FAIL() << "another user's segment";
  } catch (const CounterSegmentException& e) {
    EXPECT_THAT(e.what(), HasSubstr("belongs to uid 65534"));
  }
  CounterSegment::sweep(prefix, CounterSegment::Sweep::all);
  EXPECT_TRUE(exists(name("Linecard5")));
  // The sweep in TearDown() passes over this segment as well, so the test has to remove it by
  // hand.
  shm_unlink(name("Linecard5").c_str());
}

// One way to damage a valid segment and the text the reader must give for it. The patch gets the
// mapping and also the segment's name, for damage that has to be done to the file itself.
struct Hostile {
  const char* what;
  std::function<void(RawSegment&, const std::string&)> patch;
  const char* refusal;
};
// The test framework finds this by argument lookup and shows the case's label where it would
// otherwise dump the bytes of the struct.
void PrintTo(const Hostile& h, std::ostream* os) { *os << h.what; }

class HostileSegment : public CounterSegmentTest, public ::testing::WithParamInterface<Hostile> {};

// Starts from a segment that a real manager filled, so the patched field is the one thing wrong
// with it and the refusal can be tied to that field.
TEST_P(HostileSegment, IsRefusedWithItsReason) {
  Orv::Ptr<ShmemMan> m = new ShmemMan("shmem", CounterSegment::create(prefix, "Linecard3", 4));
  m->newCounterBlock("Ethernet3/1-inOctets");
  {
    RawSegment raw(m->segment()->shmName());
    GetParam().patch(raw, m->segment()->shmName());
  }
  try {
    // Opening and reading stand in one try block because the refusal may come from either step,
    // the header's checks or those of a record.
    CounterSegmentReader::open(prefix, "Linecard3").blocks();
    FAIL() << "accepted";
  } catch (const CounterSegmentException& e) {
    EXPECT_THAT(e.what(), HasSubstr(GetParam().refusal));
  }
}

// The sizes follow from a header of 64 bytes and records of 128: four records make 64 + 4 * 128 =
// 576, and a claimed 5000 would need 64 + 5000 * 128 = 640064. A name length of 97 is one past its
// field. The sequence number 41 is never moved on by a writer, and the reader must give up on that
// record instead of waiting forever.
INSTANTIATE_TEST_SUITE_P(
    Contents, HostileSegment,
    ::testing::Values(
        Hostile{"bad magic", [](RawSegment& r, auto&) { r.header().magic = 0x4141414141414141; },
                "bad magic"},
        Hostile{"future version", [](RawSegment& r, auto&) { r.header().version = 2; },
                "version 2, this reader knows 1"},
        Hostile{"other record size", [](RawSegment& r, auto&) { r.header().recordSize = 64; },
                "record size 64, expected 128"},
        Hostile{"capacity past the file", [](RawSegment& r, auto&) { r.header().capacity = 5000; },
                "capacity 5000 needs 640064 bytes, the file has 576"},
        Hostile{"capacity past the limit",
                [](RawSegment& r, auto&) { r.header().capacity = 0xffffffffu; },
                "capacity 4294967295 exceeds the limit"},
        Hostile{"file shorter than its header",
                [](RawSegment&, const std::string& n) {
                  // Shrinks the object below the size of its header while the owner still has it
                  // mapped. It is opened by name, since RawSegment has closed its own descriptor.
                  const int fd = shm_open(n.c_str(), O_RDWR, 0);
                  if (ftruncate(fd, 10) != 0) std::abort();
                  close(fd);
                },
                "is 10 bytes, shorter than its header"},
        Hostile{"name length past its field",
                [](RawSegment& r, auto&) { r.record(3).nameLength = 97; },
                "record 3: name length 97 exceeds the field of 96 bytes"},
        Hostile{"used flag neither 0 nor 1", [](RawSegment& r, auto&) { r.record(2).used = 7; },
                "record 2: used flag 7 is neither 0 nor 1"},
        Hostile{"a record left in a write", [](RawSegment& r, auto&) { r.record(1).seq = 41; },
                "record 1 stays in a write"}));

// A value is whole in another process while its writers change it: the owner
// gives records to blocks and takes them back as fast as it can, each block's
// value naming the block, while a second process writes a rising value into
// a block the owner named.
TEST_F(CounterSegmentTest, AReaderInAnotherProcessSeesOnlyWholeValues) {
  // The owner sends one byte through this pipe once the segment and its steady block exist.
  // Without it the writer and the reader could try to open a segment that is not there yet.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // A plain variable would be copied by fork() and the children would never see it change. A
  // shared anonymous mapping stays one piece of memory for all three processes.
  auto* stop =
      static_cast<std::atomic<int>*>(mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                                          MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  new (stop) std::atomic<int>(0);
  const pid_t owner = spawn([&] {
    // Eight records hold the steady block and the seven churning ones exactly, so the records are
    // reused constantly, which is when a reader is most likely to catch one changing hands.
    Orv::Ptr<ShmemMan> m = new ShmemMan("shmem", CounterSegment::create(prefix, "Linecard3", 8));
    m->newCounterBlock("steady");
    if (write(ready[1], "x", 1) != 1) throw 1;
    // The upper half of a value is the number in the block's name and the lower half is the round.
    // In round 48 with k = 3 the number is 51 % 50 = 1, so "churn-1" gets (1 << 32) + 48 =
    // 4294967344.
    for (std::uint64_t round = 0; !stop->load(); ++round) {
      for (std::uint64_t k = 0; k < 7; ++k) {
        const std::string n = "churn-" + std::to_string((round + k) % 50);
        m->newCounterBlock(n)->valueIs(((round + k) % 50) << 32 | round);
      }
      // The seven must go before the next round, whose names are shifted by one: with all of them
      // kept the segment would be full and the new name refused.
      for (std::uint64_t k = 0; k < 7; ++k)
        m->counterBlockDel("churn-" + std::to_string((round + k) % 50));
    }
  });
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  const pid_t writer = spawn([&] {
    auto w = CounterSegment::openForValues(prefix, "Linecard3");
    const auto slot = w->slot("steady");
    if (!slot) throw 1;
    // The values start at 1 and only rise, so a reader can recognise a stale or mixed value by its
    // being smaller than the one before. A write refused for the steady block ends the child with
    // a failure code.
    for (std::uint64_t v = 1; !stop->load(); ++v)
      if (!w->valueIs(*slot, v)) throw 2;
  });

  const auto reader = CounterSegmentReader::open(prefix, "Linecard3");
  std::uint64_t lastSteady = 0, scans = 0, churnSeen = 0, torn = 0, backwards = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  while (std::chrono::steady_clock::now() < until) {
    for (const auto& b : reader.blocks()) {
      if (b.name == "steady") {
        // The comparison adds 1 when this scan shows less than the previous one.
        backwards += b.value < lastSteady;
        lastSteady = b.value;
      } else if (b.value != 0) {  // a block just created, its value not yet written
        ++churnSeen;
        // Name and value must come from the same use of the record. If the reader paired one
        // block's name with another's value, the upper half would give a different number from the
        // name.
        torn += b.name != "churn-" + std::to_string(b.value >> 32);
      }
    }
    ++scans;
  }
  // Both children must have ended before the flag is unmapped below, because they read it in every
  // turn of their loops.
  stop->store(1);
  EXPECT_EQ(waitFor(owner), 0);
  EXPECT_EQ(waitFor(writer), 0);
  close(ready[0]);
  close(ready[1]);
  munmap(stop, sizeof(std::atomic<int>));
  EXPECT_EQ(torn, 0u) << "of " << churnSeen << " churning values in " << scans << " scans";
  EXPECT_EQ(backwards, 0u);
  EXPECT_GT(lastSteady, 0u);
  // No torn values would mean little if churning blocks were hardly ever seen, so a minimum number
  // of sightings is required too.
  EXPECT_GT(churnSeen, 100u) << "the reader raced the owner too rarely to show anything";
}

// A capacity of 1 forces the second block onto the record of the first, which is the case where an
// old slot could do harm.
TEST_F(CounterSegmentTest, AValueWriterLosesABlockThatWasRemoved) {
  Orv::Ptr<ShmemMan> m = new ShmemMan("shmem", CounterSegment::create(prefix, "Linecard3", 1));
  m->newCounterBlock("Ethernet3/1-inOctets");
  auto w = CounterSegment::openForValues(prefix, "Linecard3");
  const auto slot = w->slot("Ethernet3/1-inOctets");
  ASSERT_TRUE(slot);
  // Looking up a name that no block has gives an empty result, not an exception.
  EXPECT_FALSE(w->slot("Ethernet3/2-inOctets"));
  EXPECT_TRUE(w->valueIs(*slot, 11));
  EXPECT_EQ(m->counterBlock("Ethernet3/1-inOctets")->value(), 11u);
  m->counterBlockDel("Ethernet3/1-inOctets");
  auto next = m->newCounterBlock("Ethernet3/2-inOctets");  // the same record
  // The record is the same as before, so its index alone could not reveal the change. The slot has
  // to tell an earlier use of the record from the present one, and the write returns false.
  EXPECT_FALSE(w->valueIs(*slot, 12));
  EXPECT_EQ(next->value(), 0u) << "the old slot wrote into another block";
  // With a capacity of 1 the one valid index is 0. A slot for record 1 is an error and throws,
  // whereas a slot that has merely gone stale returns false.
  EXPECT_THROW(w->valueIs(CounterSegment::Slot{1, 0}, 1), CounterSegmentException);
}

// Removing a segment means removing its name. The memory stays mapped for those who still use it,
// so blocks held elsewhere remain usable after the slice or the manager is gone.
TEST_F(CounterSegmentTest, SegmentsGoWithTheirSliceAndTheirOwner) {
  Orv::Ptr<ShmemMan> m = new ShmemMan("shmem", CounterSegment::create(prefix, "Linecard3", 4));
  auto blk = m->newCounterBlock("x");
  ASSERT_TRUE(exists(name("Linecard3")));
  m->segmentUnlink();
  EXPECT_FALSE(exists(name("Linecard3"))) << "the slice departed";
  blk->valueIs(4);
  EXPECT_EQ(blk->value(), 4u) << "its blocks keep working";
  EXPECT_NO_THROW(CounterSegment::create(prefix, "Linecard3", 4)) << "the name is free again";

  Orv::Ptr<ShmemMan> n = new ShmemMan("shmem", CounterSegment::create(prefix, "Linecard4", 4));
  auto held = n->newCounterBlock("y");
  // Drops the last reference to the manager while held still refers to one of its blocks.
  n = nullptr;
  EXPECT_FALSE(exists(name("Linecard4"))) << "its manager ended";
  held->valueIs(1);
  EXPECT_EQ(held->value(), 1u);
}

// An owner killed with SIGKILL leaves its segments; the next start removes
// them, and only them.
TEST_F(CounterSegmentTest, SweepRemovesWhatADeadOwnerLeft) {
  // Tells the test when both segments exist; a kill before that would leave fewer of them to
  // sweep.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t dead = spawn([&] {
    Orv::Ptr<ShmemMan> a = new ShmemMan("a", CounterSegment::create(prefix, "Linecard3", 4));
    Orv::Ptr<ShmemMan> b = new ShmemMan("b", CounterSegment::create(prefix, "Linecard4", 4));
    a->newCounterBlock("x");
    if (write(ready[1], "x", 1) != 1) throw 1;
    // Keeps the owner and its two managers alive until the signal. SIGKILL runs no destructors, so
    // nobody unlinks the names.
    pause();
  });
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  close(ready[1]);
  kill(dead, SIGKILL);
  // Besides checking the signal, this reaps the child. Until then its pid would still exist as a
  // zombie and the owner would not be entirely gone.
  ASSERT_EQ(waitFor(dead), 128 + SIGKILL);
  ASSERT_TRUE(exists(name("Linecard3")));
  ASSERT_TRUE(exists(name("Linecard4")));

  auto live = CounterSegment::create(prefix, "Linecard5", 4);  // this process's, alive
  const std::string other = prefix + ".other";
  auto elsewhere = CounterSegment::create(other, "Linecard3", 4);
  // One whose pid was reused by a process that is not its owner.
  auto reused = CounterSegment::create(prefix, "Linecard6", 4);
  // The temporary maps the segment, changes the field and unmaps it at the end of the statement.
  // The pid in the header still names this living process, so the start value has to reveal that
  // the owner is another one.
  RawSegment(reused->shmName()).header().ownerStart += 1;

  auto removed = CounterSegment::sweep(prefix, CounterSegment::Sweep::deadOwners);
  // The order in which the sweep reports names is not relied on. Sorting gives the order below, as
  // the names differ only in their last digit.
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed,
            (std::vector<std::string>{name("Linecard3"), name("Linecard4"), name("Linecard6")}));
  EXPECT_TRUE(exists(name("Linecard5")));
  EXPECT_TRUE(exists(elsewhere->shmName())) << "another prefix";
  // Declared outside the check so that the new segment lives on and is counted by the next sweep.
  Orv::Ptr<CounterSegment> again;
  EXPECT_NO_THROW(again = CounterSegment::create(prefix, "Linecard3", 4)) << "the name is free";

  // The two are Linecard5 and the Linecard3 just made again. Linecard6 went in the first sweep and
  // the segment under the other prefix does not count.
  EXPECT_EQ(CounterSegment::sweep(prefix, CounterSegment::Sweep::all).size(), 2u);
  EXPECT_FALSE(exists(name("Linecard5")));
  // TearDown() sweeps the fixture's own prefix, so the second one is cleaned up here.
  CounterSegment::sweep(other, CounterSegment::Sweep::all);
}

}  // namespace
