// A slice's counter blocks, in process memory or in a counter segment.
#include "Sablo/ShmemMan.h"

#include <set>

namespace Sablo {

// segment_ is set last: if recordNew throws, the block still counts as living in process memory.
// index_ has a meaning only while segment_ is set.
void CounterBlock::attach(const Orv::Ptr<CounterSegment>& s, std::string_view recordName) {
  index_ = s->recordNew(recordName, value_);
  segment_ = s;
}

// Takes the final count back from the record, so a block that is still held elsewhere goes on from
// the same value.
void CounterBlock::detach() noexcept {
  if (!segment_) return;
  value_ = segment_->recordDel(index_);
  segment_ = nullptr;
}

ShmemMan::ShmemMan(Orv::Name name, const Orv::Ptr<CounterSegment>& segment)
    : Entity(std::move(name)) {
  segmentIs(segment);
}

// Blocks are not detached here; one that outlives the manager keeps its segment_.
ShmemMan::~ShmemMan() {
  if (segment_) {
    segment_->unlink();
    segment_->isBoundIs(false);
  }
}

Orv::Ptr<CounterBlock> ShmemMan::counterBlock(const Orv::String8& name) const {
  const Orv::Ptr<CounterBlock>* b = blocks_.find(name);
  return b ? *b : Orv::Ptr<CounterBlock>();
}

// Does nothing for a null block, for the block being kept, or for one outside this manager's
// segment.
void ShmemMan::released(const Orv::Ptr<CounterBlock>& old,
                        const Orv::Ptr<CounterBlock>& keep) noexcept {
  if (old && old != keep && segment_ && old->segment_ == segment_) old->detach();
}

Orv::Ptr<CounterBlock> ShmemMan::newCounterBlock(const Orv::String8& name) {
  Orv::Ptr<CounterBlock> b = new CounterBlock(name);
  if (segment_) {
    // Checked before the old block gives up its record, so a refused name changes nothing.
    CounterSegment::checkBlockName(name);
    released(counterBlock(name), nullptr);  // its record may be the last free one
    b->attach(segment_, name);
  }
  blocks_.set(name, b);
  ++created_;
  return b;
}

// A null b makes an empty entry, and setting the same block again keeps its record. Without a
// segment any block is accepted, even one from a foreign segment; segmentIs refuses that one
// later.
void ShmemMan::counterBlockIs(const Orv::String8& name, const Orv::Ptr<CounterBlock>& b) {
  const Orv::Ptr<CounterBlock> old = counterBlock(name);
  if (segment_ && b && b != old) {
    if (b->segment_ == segment_)
      Orv::throwRangeException("counter block \"" + Orv::printable(name) +
                               "\": the block is held under another name");
    if (b->segment_)
      Orv::throwRangeException("counter block \"" + Orv::printable(name) +
                               "\": the block belongs to counter segment " +
                               b->segment_->shmName());
    CounterSegment::checkBlockName(name);
    released(old, b);
    b->attach(segment_, name);
  } else {
    released(old, b);
  }
  blocks_.set(name, b);
}

void ShmemMan::counterBlockDel(const Orv::String8& name) {
  released(counterBlock(name), nullptr);
  blocks_.erase(name);
}

void ShmemMan::segmentIs(const Orv::Ptr<CounterSegment>& s) {
  // Without this, setting the current segment again would be refused below as already bound.
  if (s == segment_) return;
  if (s) {
    if (!s->isOwner())
      Orv::throwRangeException("counter segment " + s->shmName() +
                               ": a block manager needs the segment's owner");
    if (s->isBound())
      Orv::throwRangeException("counter segment " + s->shmName() + " serves another block manager");
    // All checks before any move, so that a refusal changes nothing.
    std::set<const CounterBlock*> seen;
    std::size_t moving = 0;
    for (auto it = blocks_.begin(); it; ++it) {
      const Orv::Ptr<CounterBlock>& b = it.value();
      if (!b) continue;
      if (b->segment_ && b->segment_ != segment_)
        Orv::throwRangeException("counter block \"" + Orv::printable(it.key()) +
                                 "\" belongs to counter segment " + b->segment_->shmName());
      // A block has a single index_, so it cannot own a record under each of two names.
      if (!seen.insert(b.get()).second)
        Orv::throwRangeException("counter block \"" + Orv::printable(it.key()) +
                                 "\" is held under two names");
      CounterSegment::checkBlockName(it.key());
      ++moving;
    }
    // Empty entries need no record and are not counted. With capacity 100 and 98 records in use,
    // moving 3 blocks is refused.
    if (moving > s->capacity() - s->blockCount())
      throw CounterSegmentException("counter segment " + s->shmName() +
                                    " is full: its capacity is " + std::to_string(s->capacity()) +
                                    " blocks, " + std::to_string(moving) + " to move in");
  }
  for (auto it = blocks_.begin(); it; ++it)
    if (const Orv::Ptr<CounterBlock>& b = it.value()) {
      // Detach must come first: it brings the count into value_, which attach hands to the new
      // segment. The other way round, attach would overwrite index_ and segment_, and the old
      // record could no longer be found. A null s stops after this step, leaving the blocks in
      // process memory.
      if (segment_ && b->segment_ == segment_) b->detach();
      if (s) b->attach(s, it.key());
    }
  if (segment_) segment_->isBoundIs(false);
  segment_ = s;
  if (s) s->isBoundIs(true);
}

}  // namespace Sablo
