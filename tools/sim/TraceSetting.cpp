/*
 * Checks a trace setting entry by entry against the facilities of the library and the hosted
 * modules, then hands the whole text to the library. An entry that fails the check raises
 * ScenarioError before anything is applied, so earlier entries do not take effect either.
 */
#include "tools/sim/TraceSetting.h"

#include <algorithm>

#include "Orv/Exception.h"
#include "Orv/Trace.h"
#include "tools/chassis/Modules.h"
#include "tools/sim/Scenario.h"

namespace KorvoSim {

namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  // The size test must come first: this form of std::equal would read past the end of a shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

void traceIs(const std::string& setting) {
  // The hosted modules' handles may not exist before their first trace; a
  // setting made now reaches them when they do.
  std::vector<std::string> known = Orv::traceFacilities();
  for (const std::string& m : moduleTraceFacilities())
    if (std::find(known.begin(), known.end(), m) == known.end()) known.push_back(m);
  std::sort(known.begin(), known.end());
  for (std::size_t pos = 0; pos < setting.size();) {
    // In "KorvoEthIntf=0,8;Orv=none" the first entry has eq 12 and end 16, and the next starts at
    // 17; the last entry ends at the text's size.
    const std::size_t end = std::min(setting.find(';', pos), setting.size());
    const std::size_t eq = setting.find('=', pos);
    if (eq < end && eq > pos) {
      const std::string facility = setting.substr(pos, eq - pos);
      if (std::find(known.begin(), known.end(), facility) == known.end()) {
        std::string hint;
        for (const auto& k : known)
          if (sameIgnoringCase(k, facility))
            hint = "names are case-sensitive: did you mean " + k + "? ";
        throw ScenarioError("unknown trace facility '" + facility + "' (" + hint +
                            "the facilities: " + joined(known) + ")");
      }
      const std::string levels = setting.substr(eq + 1, end - eq - 1);
      try {
        // Called only for its exception; the mask is dropped.
        Orv::traceLevelMask(levels);
      } catch (const Orv::Exception&) {
        throw ScenarioError("bad trace levels '" + levels + "' for " + facility +
                            " (expected all, none, a level from 0 to 31, a range such as 0-9, "
                            "or a comma list of levels and ranges such as 0,8 or 0-3,8)");
      }
    }
    pos = end + 1;
  }
  // Also receives entries the loop passed over, those without '=' or a name, and its exceptions
  // leave here unconverted.
  Orv::traceConfigure(setting);
}

}  // namespace KorvoSim
