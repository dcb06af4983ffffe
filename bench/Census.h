// Counts the library's announcements: one counting notifiee on every directory
// a scenario touches. Each announcement stands for one keyed write or erase
// that changed its directory, which is what the floor's tally counts too.
//
//   Bench::Census census;
//   census.watchChassis(chassis);                    // existing directories
//   bringUp(chassis, l, [&](const Orv::Name& s) { census.watchSlice(chassis, s); });
//   census.count();                                  // compare with the floor's tally
//
// The watchers hold their directories, so a watched directory outlives its
// removal until the census goes; census runs are never timed.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "Orv/Notifiee.h"
#include "tools/chassis/Chassis.h"

namespace Bench {

class Census {
 public:
  Census();
  ~Census();
  Census(const Census&) = delete;
  Census& operator=(const Census&) = delete;

  // The slice directories, the system-wide and host directories, the agent's
  // "eth" directories and every slice present now.
  void watchChassis(const KorvoSim::Chassis& c);
  // A slice's status, config and counter directories (those that exist).
  // A directory already watched is not watched twice.
  void watchSlice(const KorvoSim::Chassis& c, const Orv::Name& slice);
  // Any directory's entries, counted by name.
  void watchDir(const Orv::Ptr<Orv::Dir>& d);
  std::uint64_t count() const noexcept { return count_; }

 private:
  template <class W, class D>
  void watch(const Orv::Ptr<D>& d);

  std::uint64_t count_ = 0;  // the watchers count here (a census neither copies nor moves)
  std::vector<Orv::Ptr<Orv::NotifieeBase>> watchers_;
  std::unordered_set<const Orv::Entity*> watched_;
};

}  // namespace Bench
