#include "KorvoEthIntf/SliceName.h"

#include "Cell/Cell.h"

namespace KorvoEthIntf {

Orv::String8 intfIdToSliceName(Pomix::IntfId intfId) {
  if (Cell::cellType() != "supervisor") return Orv::format("%d", Cell::cellId());
  const std::uint16_t module = Pomix::EthIntfId::module(intfId);
  // Interfaces without a module live on the supervisor itself, as module 1 does.
  if (module <= 1) return "1";
  if (module == 2) return "2";
  return Orv::format("Linecard%d", static_cast<int>(module));
}

}  // namespace KorvoEthIntf
