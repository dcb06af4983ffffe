// Shared-memory manager of a slice: named counter blocks. Without a segment
// the blocks live in process memory; bound to a Sablo::CounterSegment they
// live in its records, where other processes write and read their values.
//
//   Ptr<Sablo::ShmemMan> m = new Sablo::ShmemMan("shmem");
//   m->newCounterBlock("Ethernet3/1-inOctets");
//   m->counterBlock("Ethernet3/1-inOctets");   // null when absent
//   m->segmentIs(Sablo::CounterSegment::create(socketPath, "Linecard3"));
//   m->counterBlock("Ethernet3/1-inOctets")->valueIs(7);  // now in the segment
//   m->segmentUnlink();                        // the slice departed
#pragma once

#include <cstdint>

#include "Orv/Entity.h"
#include "Orv/HashMap.h"
#include "Sablo/CounterSegment.h"

namespace Sablo {

class CounterBlock : public Orv::PtrInterface {
 public:
  explicit CounterBlock(Orv::String8 name) : name_(std::move(name)) {}
  const Orv::String8& name() const noexcept { return name_; }
  // In a segment both go through its record's sequence word.
  std::uint64_t value() const { return segment_ ? segment_->value(index_) : value_; }
  void valueIs(std::uint64_t v) {
    if (segment_)
      segment_->valueIs(index_, v);
    else
      value_ = v;
  }
  // The segment that holds the block; null for a block in process memory.
  const Orv::Ptr<CounterSegment>& segment() const noexcept { return segment_; }

 protected:
  ~CounterBlock() override { detach(); }

 private:
  friend class ShmemMan;
  // Moves the value into a new record of the segment, named recordName.
  void attach(const Orv::Ptr<CounterSegment>& s, std::string_view recordName);
  // Moves the value back into process memory and frees the record.
  void detach() noexcept;

  Orv::String8 name_;
  std::uint64_t value_ = 0;
  Orv::Ptr<CounterSegment> segment_;
  std::uint32_t index_ = 0;
};

class ShmemMan : public Orv::Entity {
 public:
  using BlockMap = Orv::HashMap<Orv::String8, Orv::Ptr<CounterBlock>>;
  explicit ShmemMan(Orv::Name name) : Entity(std::move(name)) {}
  ShmemMan(Orv::Name name, const Orv::Ptr<CounterSegment>& segment);
  // Removes the name of the segment it owns.
  ~ShmemMan() override;
  const char* orvTypeName() const override { return "Sablo::ShmemMan"; }

  // The block of that name; null when absent or when the entry is empty.
  Orv::Ptr<CounterBlock> counterBlock(const Orv::String8& name) const;
  bool hasCounterBlockEntry(const Orv::String8& name) const { return blocks_.contains(name); }
  // Creates (or recreates) the named block and returns it. In a segment it
  // throws, changing nothing, when the name is too long or the segment full.
  Orv::Ptr<CounterBlock> newCounterBlock(const Orv::String8& name);
  // Sets an entry directly; a null block leaves an empty entry. In a segment
  // a block held under another name or by another segment is refused.
  void counterBlockIs(const Orv::String8& name, const Orv::Ptr<CounterBlock>& b);
  void counterBlockDel(const Orv::String8& name);
  const BlockMap& counterBlocks() const noexcept { return blocks_; }
  std::size_t counterBlockCount() const noexcept { return blocks_.size(); }
  std::uint64_t blocksCreated() const noexcept { return created_; }

  // Moves every block into the segment (that this process owns and no other
  // manager holds), or back into process memory for null; all or nothing.
  void segmentIs(const Orv::Ptr<CounterSegment>& s);
  const Orv::Ptr<CounterSegment>& segment() const noexcept { return segment_; }
  // The slice departed: its segment's name goes; the blocks keep working.
  void segmentUnlink() noexcept {
    if (segment_) segment_->unlink();
  }

 private:
  // A block leaves its entry: one of this segment's gives its record back.
  void released(const Orv::Ptr<CounterBlock>& old, const Orv::Ptr<CounterBlock>& keep) noexcept;
  BlockMap blocks_;
  std::uint64_t created_ = 0;
  Orv::Ptr<CounterSegment> segment_;
};

}  // namespace Sablo
