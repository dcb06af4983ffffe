// The module's trace handle ("KorvoEthIntf") and its trace statement.
//
//   KORVO_TRACE(8, "handleIntfStatus", "EthPhyIntfStatusDirReactor::handleIntfStatus " << id);
#pragma once

#include "Orv/Trace.h"

namespace KorvoEthIntf {

// The module's handle. The trace statement reads it directly, so a level that
// is off costs a load and a compare; _defaultTraceHandle() returns it too.
extern Orv::TraceHandle traceHandle;
Orv::TraceHandle& _defaultTraceHandle();

}  // namespace KorvoEthIntf

#define KORVO_TRACE(level, function, expr) \
  ORV_TRACE(::KorvoEthIntf::traceHandle, level, function, expr)
