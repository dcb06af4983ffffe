// The reflective side of the aggregation module's eleven types: their
// X::GenericIf_ read everything from the catalogue rows; the one notifying
// entity type, AllEthDir, adds its notification adapter here. Hosts reach
// them through the registry only:
//
//   Orv::Ptr<Orv::GenericIf> g =
//       Orv::OrvType::genericIf(Orv::Ptr<const Orv::PtrInterface>(agent), false);
#pragma once

#include "Interface/GenericIf.h"
#include "KorvoEthIntf/Catalogue.h"
#include "glue/GenericIf.h"

namespace Glue {

// Turns the two callbacks of AllEthDir into attribute ids: a change of config arrives in onConfig,
// which looks up the id of the row named "config" and forwards it, and status goes the same way.
// The strings must stay equal to the row names, so renaming a row means changing it here and in
// the Reflect table above.
template <>
class NotificationAdapterOf<KorvoEthIntf::AllEthDir>
    : public NotificationAdapter<KorvoEthIntf::AllEthDir> {
  using X = KorvoEthIntf::AllEthDir;

 public:
  using NotificationAdapter::NotificationAdapter;
  void onConfig() override { forward(attrId<X>("config")); }
  void onStatus() override { forward(attrId<X>("status")); }
};

}  // namespace Glue
