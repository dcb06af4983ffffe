// The reflective side of the aggregation module's eleven types: their
// X::GenericIf_ read everything from the catalogue rows, and the one
// notifying entity type's notification adapter (AllEthDir) expands its
// callbacks from the catalogue (Glue::Notifies). Hosts reach them through
// the registry only:
//
//   Orv::Ptr<Orv::GenericIf> g =
//       Orv::OrvType::genericIf(Orv::Ptr<const Orv::PtrInterface>(agent), false);
#pragma once

#include "Interface/GenericIf.h"
#include "KorvoEthIntf/Catalogue.h"
#include "glue/GenericIf.h"
