// The module's trace handle ("KorvoEthIntf") and its trace statement.
//
//   KORVO_TRACE(8, "handleIntfStatus", "EthPhyIntfStatusDirReactor::handleIntfStatus " << id);
#pragma once

#include "Orv/Trace.h"

namespace KorvoEthIntf {

Orv::TraceHandle& _defaultTraceHandle();

}  // namespace KorvoEthIntf

#define KORVO_TRACE(level, function, expr) \
  ORV_TRACE(::KorvoEthIntf::_defaultTraceHandle(), level, function, expr)
