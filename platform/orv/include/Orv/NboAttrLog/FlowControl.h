// The attribute log's flow control: the rows an adapter streams and the
// state of its flow-out, the attributes still to send once its output has room.
//
//   static constexpr StreamedAttr kAttrs[] = {{0x102, 0, false}, {0x103, removalId(0x103), true}};
//   Ptr<FlowOut> f = new FlowOut(out, "", false, 0x102);
//   f->rowsIs(kAttrs, 0x102);              // both rows dirty
//   while (AttributeId id = f->firstDirty()) { /* write id */ f->dirtyIs(id, false); }
//
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "Orv/InlineVector.h"
#include "Orv/NboAttrLog/Streams.h"
#include "Orv/SharedAlloc.h"

namespace Orv::NboAttrLog {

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

}  // namespace Orv::NboAttrLog
