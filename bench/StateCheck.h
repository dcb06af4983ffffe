// The check that the library and its floor reached the same state: every
// directory of the chassis compared with the floor's map of it, key by key,
// and every entry by value (a config's attributes and requestors, a status's
// link and config, a pointer directory's entry being its owner's object).
//
//   const std::vector<std::string> d = Bench::differences(chassis, floor);
//   if (!d.empty()) ...   // "allIntfConfigDir Ethernet3/1: only in the library", ...
//
// Run after each scenario's untimed checking run; a difference is a fault of
// the library or of the floor, and the benchmark fails on it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Floor.h"
#include "tools/chassis/Chassis.h"

namespace Bench {

// At most this many differences are listed; more are summed up in one last line.
inline constexpr std::size_t kDifferencesListed = 20;

// Every directory of the chassis against the floor's maps.
std::vector<std::string> differences(const KorvoSim::Chassis& c, const Floor::Maps& f);

// A directory of config slices (the database's, or a session's copy of it)
// against the floor's; `where` names it in the differences.
std::vector<std::string> differences(const Orv::Dir& configSlices,
                                     const Floor::ByName<Floor::ConfigSlice>& f,
                                     const std::string& where);

}  // namespace Bench
