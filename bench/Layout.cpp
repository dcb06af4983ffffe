/*
 * Builds the layout for a pair of counts on its first request and hands back the same object
 * afterwards.
 */
#include "Layout.h"

#include <map>
#include <memory>

namespace Bench {

std::string label(const Size& s) {
  return std::to_string(s.slices) + "x" + std::to_string(s.perSlice);
}

const Layout& layout(int slices, int perSlice) {
  static std::map<std::pair<int, int>, std::unique_ptr<Layout>> built;
  // A new key yields a null pointer, filled below; the Layout stays put on the heap, so returned
  // references outlast later insertions.
  std::unique_ptr<Layout>& l = built[{slices, perSlice}];
  if (l) return *l;
  l = std::make_unique<Layout>();
  l->label = label({slices, perSlice});
  for (int k = 1; k <= slices; ++k) {
    l->slices.push_back(Orv::format("Linecard%d", k));
    std::vector<Pomix::IntfId>& ids = l->intfs.emplace_back();
    for (int p = 1; p <= perSlice; ++p)
      ids.emplace_back(Orv::format("Ethernet%d/%d", k, p).stringValue());
  }
  return *l;
}

}  // namespace Bench
