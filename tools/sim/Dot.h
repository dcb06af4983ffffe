// A Graphviz picture of the running agent, taken from the reactors themselves:
// its six reactors, the child reactors each keeps (per slice, per interface),
// and the directories each one reads (blue) and writes (red).
//
//   std::ofstream f("agent.dot");
//   writeDot(chassis, f);                     // the shape: one node per kind
//   writeDot(chassis, f, DotDetail::full);    // every slice's reactors and directories
//   renderSvg(dotText, "agent.svg", std::cerr);   // through Graphviz's dot, when installed
//
// The picture runs top to bottom, so that it fits a page's column: the slice
// directories (each under the one that holds it), the reactors, the
// system-wide directories; arrowheads show which way the data flows. The
// shape picture draws one node per kind of child reactor and of slice
// directory, with the count it stands for and its first member, so its size
// does not grow with the chassis. In the full picture a slice with more than
// `intfLimit` interface counter reactors shows them as one node that counts them.
#pragma once

#include <iosfwd>
#include <string>

#include "tools/chassis/Chassis.h"

namespace KorvoSim {

enum class DotDetail { shape, full };

void writeDot(const Chassis& c, std::ostream& out, DotDetail detail = DotDetail::shape,
              std::size_t intfLimit = 4);

// Renders a Graphviz text into the SVG file `file` with `program` (Graphviz's
// dot); returns false, with the reason on `err`, when the program is missing
// or fails.
// What --svg says when `program` is not installed (a whole line).
std::string svgRendererMissing(const std::string& program);

bool renderSvg(const std::string& dot, const std::string& file, std::ostream& err,
               const char* program = "dot");

}  // namespace KorvoSim
