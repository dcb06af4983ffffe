// The attribute log's flow control: a flow-out's dirty flags, resume ids
// and cut-short writes.
#include "Orv/NboAttrLog/FlowControl.h"

#include <algorithm>
#include <bit>

namespace Orv::NboAttrLog {

// ---- FlowOut

FlowOut::FlowOut(Out* out, String8 connectDesc, bool flag, AttributeId startAttrId)
    : out_(out), connectDesc_(std::move(connectDesc)), flag_(flag), resume_(startAttrId) {}

// Rows below kRows get one bit each in rowBits_, set when the id is at least dirtyFrom: ids 3, 5,
// 9 with dirtyFrom 5 give bits 1 and 2, so 6. Dirty rows past kRows are kept by id in dirty_
// instead.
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
    // The offset is taken before emplaceBack in case that moves the storage under the iterator.
    // The rotate then brings the new last element to its place, keeping dirty_ sorted as the
    // binary searches require.
    const std::size_t at = static_cast<std::size_t>(it - dirty_.begin());
    dirty_.emplaceBack(id);
    std::rotate(dirty_.begin() + at, dirty_.end() - 1, dirty_.end());
  }
  if (!on && has) dirty_.eraseIf([id](AttributeId d) { return d == id; });
}

AttributeId FlowOut::firstDirty() const noexcept {
  // The lowest dirty id: rows need not ascend.
  AttributeId first = dirty_.empty() ? 0 : dirty_[0];
  // Clearing the lowest set bit each round visits dirty rows alone: 6 gives rows 1 and 2. A first
  // of 0 means nothing found yet, and is the result when nothing is dirty.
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

// Holds at most one position per attribute: a second call for the same id overwrites the first.
void FlowOut::progressIs(AttributeId id, std::uint64_t key) {
  for (auto& [a, k] : progress_)
    if (a == id) return void(k = key);
  progress_.emplaceBack(id, key);
}

void FlowOut::progressDel(AttributeId id) {
  progress_.eraseIf([id](const auto& p) { return p.first == id; });
}

}  // namespace Orv::NboAttrLog
