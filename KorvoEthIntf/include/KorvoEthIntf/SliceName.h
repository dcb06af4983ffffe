// The name of the slice that an Ethernet interface belongs to, as seen from the
// card this process runs on; per-slice directories are keyed by it.
//
//   Cell::cellTypeIs("supervisor");
//   KorvoEthIntf::intfIdToSliceName(Pomix::IntfId("Ethernet3/1"));   // "Linecard3"
//
// On a supervisor, modules 0 and 1 are slice "1" and module 2 is slice "2";
// any other card names its own number, whatever the interface.
#pragma once

#include "Orv/String.h"
#include "Pomix/IntfId.h"

namespace KorvoEthIntf {

Orv::String8 intfIdToSliceName(Pomix::IntfId intfId);

}  // namespace KorvoEthIntf
