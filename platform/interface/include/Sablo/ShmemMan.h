// Shared-memory manager of a slice: named counter blocks.
//
//   Ptr<Sablo::ShmemMan> m = new Sablo::ShmemMan("shmem");
//   m->newCounterBlock("Ethernet3/1-inOctets");
//   m->counterBlock("Ethernet3/1-inOctets");   // null when absent
#pragma once

#include <cstdint>

#include "Orv/Entity.h"
#include "Orv/HashMap.h"

namespace Sablo {

class CounterBlock : public Orv::PtrInterface {
 public:
  explicit CounterBlock(Orv::String8 name) : name_(std::move(name)) {}
  const Orv::String8& name() const noexcept { return name_; }
  std::uint64_t value() const noexcept { return value_; }
  void valueIs(std::uint64_t v) noexcept { value_ = v; }

 private:
  Orv::String8 name_;
  std::uint64_t value_ = 0;
};

class ShmemMan : public Orv::Entity {
 public:
  using BlockMap = Orv::HashMap<Orv::String8, Orv::Ptr<CounterBlock>>;
  explicit ShmemMan(Orv::Name name) : Entity(std::move(name)) {}
  const char* orvTypeName() const override { return "Sablo::ShmemMan"; }

  // The block of that name; null when absent or when the entry is empty.
  Orv::Ptr<CounterBlock> counterBlock(const Orv::String8& name) const;
  bool hasCounterBlockEntry(const Orv::String8& name) const { return blocks_.contains(name); }
  // Creates (or recreates) the named block and returns it.
  Orv::Ptr<CounterBlock> newCounterBlock(const Orv::String8& name);
  // Sets an entry directly; a null block leaves an empty entry.
  void counterBlockIs(const Orv::String8& name, const Orv::Ptr<CounterBlock>& b) {
    blocks_.set(name, b);
  }
  void counterBlockDel(const Orv::String8& name) { blocks_.erase(name); }
  const BlockMap& counterBlocks() const noexcept { return blocks_; }
  std::size_t counterBlockCount() const noexcept { return blocks_.size(); }
  std::uint64_t blocksCreated() const noexcept { return created_; }

 private:
  BlockMap blocks_;
  std::uint64_t created_ = 0;
};

}  // namespace Sablo
