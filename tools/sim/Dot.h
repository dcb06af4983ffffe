// A Graphviz picture of the running agent: its six reactors, the child
// reactors each keeps (per slice, per interface), and the directories each one
// reads and writes, taken from the reactors themselves.
//
//   std::ofstream f("agent.dot");
//   writeDot(chassis, f);        // dot -Tsvg agent.dot > agent.svg
//
// A slice with more than `intfLimit` interface counter reactors shows them as
// one node that counts them.
#pragma once

#include <iosfwd>

#include "tools/chassis/Chassis.h"

namespace KorvoSim {

void writeDot(const Chassis& c, std::ostream& out, std::size_t intfLimit = 4);

}  // namespace KorvoSim
