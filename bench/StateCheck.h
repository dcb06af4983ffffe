// The check that the library and its floor reached the same state: every
// directory of the chassis compared with the floor's map of it, key by key,
// and every entry by value (a config's attributes and requestors, a status's
// link and config, a pointer directory's entry being its owner's object).
//
//   const std::vector<std::string> d = Bench::differences(chassis, floor);
//   if (!d.empty()) ...   // "allIntfConfigDir Ethernet3/1: only in the library", ...
//
// The replay floor's maps are also checked against the state a layout
// expects, so that the library is compared with a floor known to be right:
//
//   Bench::expectedDifferences(floor, Bench::layout(4, 48), Bench::Phase::up);
//
// Run after every timed run, outside its timing; a difference is a fault of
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

// The replay floor's maps against the state the phase expects of the layout:
// up, every interface's status, "Korvo" request, config and their system-wide
// entries, each the owner's; down, the config slices left, empty, and nothing else.
std::vector<std::string> expectedDifferences(const Floor::Maps& f, const Layout& l, Phase phase);

// A directory of config slices (the database's, or a session's copy of it)
// against the floor's; `where` names it in the differences.
std::vector<std::string> differences(const Orv::Dir& configSlices,
                                     const Floor::ByName<Floor::ConfigSlice>& f,
                                     const std::string& where);

}  // namespace Bench
