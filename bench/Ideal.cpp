/*
 * Moves interface records through three steps over one table: publish puts a record in the status
 * view, link adds its request and config, and withdraw undoes both. The scenario methods only
 * choose which records take which step, and a record must be withdrawn before either of the others
 * is repeated on it. The table is sized once and its entries never move, so slices and views hold
 * plain indexes that stay good across departures. The closing check reads the resulting state
 * against the layout.
 */
#include "Ideal.h"

#include <sstream>

#include "StateCheck.h"

namespace Bench::Ideal {

namespace {

const Orv::String8& korvo() {
  static const Orv::String8 k("Korvo");
  return k;
}

}  // namespace

// The layout is kept by reference, so it must outlive the chassis.
Chassis::Chassis(const Layout& l) : layout_(l) {
  // Doubling keeps the capacity a power of two, so capacity - 1 serves as the probe mask: 192
  // interfaces need 384 slots and get 512, mask 511.
  std::size_t capacity = 16;
  while (capacity < 2 * l.interfaces()) capacity *= 2;
  table_.resize(capacity);
  mask_ = static_cast<std::uint32_t>(capacity - 1);
  slices_.resize(l.slices.size());
  for (Slice& s : slices_) s.records.reserve(l.perSlice());
  statuses_.reserve(l.interfaces());
  configs_.reserve(l.interfaces());
}

std::uint32_t Chassis::find(const Pomix::IntfId& id) const noexcept {
  // A probe for an absent id ends only at a free slot, so the table must never be full.
  for (std::uint32_t at = id.hash() & mask_;; at = (at + 1) & mask_) {
    if (table_[at].id == id) return at;
    if (table_[at].id.empty()) return kNone;
  }
}

std::uint32_t Chassis::findOrAdd(const Pomix::IntfId& id) {
  // Records stay once made (an interface's slot is its home for the floor's
  // life), so the table needs no tombstones and never fills: it holds at most
  // the layout's interfaces in twice their number of slots.
  std::uint32_t at = id.hash() & mask_;
  for (; !table_[at].id.empty(); at = (at + 1) & mask_)
    if (table_[at].id == id) return at;
  table_[at].id = id;
  return at;
}

void Chassis::viewAdd(std::vector<std::uint32_t>& view, std::uint32_t at, std::uint32_t& pos) {
  pos = static_cast<std::uint32_t>(view.size());
  view.push_back(at);
}

// Removes in constant time by moving the last entry into the hole: dropping 5 from [5, 9, 7] gives
// [7, 9], and record 7's place becomes 0. The record must be in the view, since its place is used
// as an index.
void Chassis::viewDrop(std::vector<std::uint32_t>& view, std::uint32_t Record::*pos,
                       std::uint32_t at) {
  const std::uint32_t p = table_[at].*pos;
  const std::uint32_t last = view.back();
  view[p] = last;
  table_[last].*pos = p;
  view.pop_back();
  // Must come last: when the record is itself the last entry, the steps above have just written p
  // back into it.
  table_[at].*pos = kNone;
}

void Chassis::publish(std::uint32_t at) {
  Record& r = table_[at];
  r.status = true;
  r.linkUp = false;
  viewAdd(statuses_, at, r.statusAt);
}

void Chassis::link(std::uint32_t at) {
  Record& r = table_[at];
  r.request = true;
  r.config = true;
  r.attrs = Floor::ConfigAttrs();
  r.requestors.emplaceBack(korvo(), true);
  viewAdd(configs_, at, r.configAt);
}

// The flags guard each drop, so a record that is only published, or already withdrawn, is handled
// too. Its id and slice stay.
void Chassis::withdraw(std::uint32_t at) {
  Record& r = table_[at];
  if (r.config) {
    viewDrop(configs_, &Record::configAt, at);
    r.config = false;
    r.request = false;
    r.requestors.eraseIf([](const auto& q) { return q.first == korvo(); });
  }
  if (r.status) {
    viewDrop(statuses_, &Record::statusAt, at);
    r.status = false;
  }
}

void Chassis::sliceIn(std::size_t s) {
  Slice& slice = slices_[s];
  slice.present = true;
  // Read before the loop, because the first push_back would make the list look known and the
  // remaining records would be left out.
  const bool known = !slice.records.empty();
  for (const Pomix::IntfId& id : layout_.intfs[s]) {
    const std::uint32_t at = findOrAdd(id);
    table_[at].slice = static_cast<std::uint32_t>(s);
    if (!known) slice.records.push_back(at);
    publish(at);
  }
}

void Chassis::slicesIn() {
  for (std::size_t s = 0; s < slices_.size(); ++s) sliceIn(s);
}

// Walks the lists sliceIn fills, so the slices must have come in first.
void Chassis::standbyOff() {
  for (const Slice& slice : slices_)
    for (const std::uint32_t at : slice.records) link(at);
}

// The id must already have a record, as the index is used unchecked.
void Chassis::flap(const Pomix::IntfId& id) {
  const std::uint32_t at = find(id);
  withdraw(at);
  publish(at);
  link(at);
}

void Chassis::sliceOut(std::size_t s) {
  slices_[s].present = false;
  for (const std::uint32_t at : slices_[s].records) withdraw(at);
}

void Chassis::linecardOutIn(std::size_t s) {
  sliceOut(s);
  sliceIn(s);
  for (const std::uint32_t at : slices_[s].records) link(at);
}

void Chassis::slicesOut() {
  for (std::size_t s = 0; s < slices_.size(); ++s) sliceOut(s);
}

std::vector<std::string> differences(const Chassis& f, Phase phase) {
  std::vector<std::string> out;
  const auto note = [&out](const std::string& where, const std::string& what) {
    if (out.size() < kDifferencesListed) out.push_back(where + ": " + what);
  };
  const bool up = phase == Phase::up;
  const Layout& l = f.layout();
  std::size_t made = 0;
  for (const Record& r : f.table()) made += !r.id.empty();
  // When down, the count is compared with itself and so passes, because withdrawn records keep
  // their slots.
  if (made != (up ? l.interfaces() : made)) note("table", std::to_string(made) + " records");
  for (std::size_t s = 0; s < l.slices.size(); ++s) {
    const Orv::Name& slice = l.slices[s];
    if (f.slices()[s].present != up) note(slice.stringValue(), up ? "absent" : "still present");
    for (const Pomix::IntfId& id : l.intfs[s]) {
      const std::uint32_t at = f.find(id);
      const auto where = [&] {
        std::ostringstream w;
        w << slice << " " << id;
        return w.str();
      };
      if (at == kNone) {
        if (up) note(where(), "no record");
        continue;
      }
      const Record& r = f.table()[at];
      std::string d;
      const auto expect = [&d](bool held, const char* what) {
        if (!held) d += (d.empty() ? "" : ", ") + std::string(what);
      };
      expect(r.slice == s, "in another slice");
      expect(r.status == up && r.request == up && r.config == up, "status, request or config");
      expect(!r.linkUp, "link up");
      expect(r.requestors.size() == (up ? 1u : 0u) &&
                 (!up || (r.requestors.begin()->first == korvo() && r.requestors.begin()->second)),
             "requestors");
      const Floor::ConfigAttrs none;
      expect(!up || (r.attrs.adminEnabled == none.adminEnabled &&
                     r.attrs.description == none.description && r.attrs.speed == none.speed &&
                     r.attrs.mtu == none.mtu && r.attrs.loopbackMode == none.loopbackMode),
             "attributes");
      // The place must be in range and point back to this record. Together with the size checks
      // below, this rules out stale or duplicate view entries.
      expect(up ? r.statusAt < f.statusView().size() && f.statusView()[r.statusAt] == at
                : r.statusAt == kNone,
             "status view");
      expect(up ? r.configAt < f.configView().size() && f.configView()[r.configAt] == at
                : r.configAt == kNone,
             "config view");
      if (!d.empty()) note(where(), d);
    }
  }
  const std::size_t n = up ? l.interfaces() : 0;
  if (f.statusView().size() != n)
    note("status view", std::to_string(f.statusView().size()) + " entries");
  if (f.configView().size() != n)
    note("config view", std::to_string(f.configView().size()) + " entries");
  return out;
}

}  // namespace Bench::Ideal
