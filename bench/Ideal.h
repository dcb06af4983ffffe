// The ideal floor of the chassis scenarios: the same state as the library's
// directories, kept as a careful engineer would keep it without the library.
// One flat record per interface in an open-addressing table reserved for the
// layout's interfaces; the system-wide views (statuses with their local
// entries, configs) are arrays of record indexes; and no write is made that
// changes nothing. It bounds from below what the work itself costs, where the
// replay floor (Floor.h) repeats the library's own write sequence.
//
//   Bench::Ideal::Chassis f(Bench::layout(4, 48));
//   f.bringUp();                  // statuses in standby, then standby off
//   f.flap(id);                   // the interface leaves and comes back
//   Bench::Ideal::differences(f, Bench::Phase::up);   // empty: as expected
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Floor.h"
#include "Layout.h"

namespace Bench::Ideal {

inline constexpr std::uint32_t kNone = ~std::uint32_t{0};

struct Record {
  Pomix::IntfId id;  // empty: a free slot
  std::uint32_t slice = 0;
  bool status = false;  // its status, and with it its status-local entry
  bool linkUp = false;
  bool request = false;  // the "Korvo" request
  bool config = false;   // its config, linked from its status
  Floor::ConfigAttrs attrs;
  Orv::InlineVector<std::pair<Orv::String8, bool>, 1> requestors;
  std::uint32_t statusAt = kNone;  // its place in each view
  std::uint32_t configAt = kNone;
};

struct Slice {
  bool present = false;  // its status and counter directories (its config one stays)
  std::vector<std::uint32_t> records;
};

class Chassis {
 public:
  // Reserves the table and the views for the layout's interfaces.
  explicit Chassis(const Layout& l);

  void bringUp() {
    slicesIn();
    standbyOff();
  }
  // Every slice's directories and statuses, published in standby.
  void slicesIn();
  // Every interface requested, its config made and linked.
  void standbyOff();
  // The interface leaves (all of it but its config directory) and comes back.
  void flap(const Pomix::IntfId& id);
  // Slice s leaves and comes back with every status.
  void linecardOutIn(std::size_t s);
  // Every slice out; the rest of teardown is the floor's destruction.
  void slicesOut();

  const Layout& layout() const noexcept { return layout_; }
  const std::vector<Record>& table() const noexcept { return table_; }
  const std::vector<Slice>& slices() const noexcept { return slices_; }
  const std::vector<std::uint32_t>& statusView() const noexcept { return statuses_; }
  const std::vector<std::uint32_t>& configView() const noexcept { return configs_; }
  // The record of the id, or kNone.
  std::uint32_t find(const Pomix::IntfId& id) const noexcept;

 private:
  std::uint32_t findOrAdd(const Pomix::IntfId& id);
  void sliceIn(std::size_t s);
  void sliceOut(std::size_t s);
  void publish(std::uint32_t at);
  void link(std::uint32_t at);
  void withdraw(std::uint32_t at);
  static void viewAdd(std::vector<std::uint32_t>& view, std::uint32_t at, std::uint32_t& pos);
  void viewDrop(std::vector<std::uint32_t>& view, std::uint32_t Record::*pos, std::uint32_t at);

  const Layout& layout_;
  std::vector<Record> table_;
  std::uint32_t mask_ = 0;
  std::vector<Slice> slices_;
  std::vector<std::uint32_t> statuses_, configs_;
};

// The floor's state against the one the phase expects of its layout; empty
// when they agree.
std::vector<std::string> differences(const Chassis& f, Phase phase);

}  // namespace Bench::Ideal
