// The system-wide view's rows a page at a time (korvo-server's view
// replies), from the system-wide status and config directories. They are
// hashed, so the rows in interface order need their ids sorted; the index
// keeps the sorted ids and sorts again only when either directory gained or
// lost an entry, so that a reader paging through N interfaces costs N log N
// once, not a scan of every entry for each of its pages. Values (links,
// configs, requestors) are read when the page is made.
//
//   KorvoServer::ViewIndex index;
//   auto page = index.rows(statuses, configs, "", kMaxViewRows + 1);  // a page and one more
//   auto next = index.rows(statuses, configs, page.back().intf, kMaxViewRows + 1);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Pomix/IntfId.h"
#include "tools/server/Protocol.h"

namespace Interface {
class AllEthPhyIntfStatusDir;
class AllEthPhyIntfConfigDir;
}  // namespace Interface

namespace KorvoServer {

class ViewIndex {
 public:
  // The rows after the interface `after` (empty: from the first), at most
  // limit of them, in interface order: one per interface with a status or a
  // config in the directories.
  std::vector<ViewRow> rows(const Interface::AllEthPhyIntfStatusDir& statuses,
                            const Interface::AllEthPhyIntfConfigDir& configs,
                            const std::string& after, std::size_t limit);
  // How many times the ids were sorted.
  std::uint64_t builds() const noexcept { return builds_; }

 private:
  const void* statuses_ = nullptr;
  const void* configs_ = nullptr;
  std::uint64_t statusMod_ = 0, configMod_ = 0;
  std::vector<Pomix::IntfId> ids_;
  std::uint64_t builds_ = 0;
};

}  // namespace KorvoServer
