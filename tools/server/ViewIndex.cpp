/*
 * Joins two hashed directories into ordered pages of rows by way of one sorted id list that is
 * kept between calls. Each call first checks that the list still matches the maps it was built
 * from and rebuilds it if not, then walks it from the requested position and looks each id up in
 * both maps. Order and membership come from the kept list, while row contents come from the
 * directories at call time.
 */
#include "tools/server/ViewIndex.h"

#include <algorithm>

#include "Interface/Interface.h"
#include "tools/chassis/Modules.h"

namespace KorvoServer {

std::vector<ViewRow> ViewIndex::rows(const Interface::AllEthPhyIntfStatusDir& statusDir,
                                     const Interface::AllEthPhyIntfConfigDir& configDir,
                                     const std::string& after, std::size_t limit) {
  const auto& statuses = statusDir.intfStatuses();
  const auto& configs = configDir.intfConfigs();
  // Every insert and removal advances a map's count; a replaced value does not
  // move a key, and values are read below.
  if (ids_.empty() || statuses_ != &statuses || configs_ != &configs ||
      statusMod_ != statuses.modCount() || configMod_ != configs.modCount()) {
    ids_.clear();
    ids_.reserve(statuses.size() + configs.size());
    for (auto it = statuses.begin(); it; ++it) ids_.push_back(it.key());
    for (auto it = configs.begin(); it; ++it) ids_.push_back(it.key());
    std::sort(ids_.begin(), ids_.end());
    // An interface with both a status and a config was pushed twice; sorting has put the equal ids
    // side by side, as unique needs.
    ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
    statuses_ = &statuses;
    configs_ = &configs;
    statusMod_ = statuses.modCount();
    configMod_ = configs.modCount();
    ++builds_;
  }
  auto at = ids_.begin();
  // The search lands past `after` and needs no entry for it, so paging goes on correctly even when
  // that interface has since been removed.
  if (!after.empty()) at = std::upper_bound(ids_.begin(), ids_.end(), Pomix::IntfId(after));
  std::vector<ViewRow> out;
  for (; at != ids_.end() && out.size() < limit; ++at) {
    const auto* status = statuses.find(*at);
    const auto* config = configs.find(*at);
    // An entry may be null: such an interface has no row of its own.
    const bool hasStatus = status && *status, hasConfig = config && *config;
    // A skipped id does not count towards limit, so a page shorter than limit means the ids ran
    // out.
    if (!hasStatus && !hasConfig) continue;
    ViewRow& r = out.emplace_back();
    r.intf = at->stringValue().stringValue();
    r.slice = KorvoSim::sliceNameOf(*at).stringValue();
    if (hasStatus) r.link = (*status)->linkUp() ? Link::up : Link::down;
    if (hasConfig) {
      r.admin = (*config)->adminEnabled() ? Admin::enabled : Admin::disabled;
      r.speed = (*config)->speed();
      for (const auto& [name, v] : (*config)->requestors())
        if (v) r.requestors.push_back(name.stringValue());
      std::sort(r.requestors.begin(), r.requestors.end());
      r.requestorCount = static_cast<std::uint32_t>(r.requestors.size());
    }
  }
  return out;
}

}  // namespace KorvoServer
