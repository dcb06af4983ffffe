// The copy module's trace handle ("KorvoEthIntfCopy") and its trace statement.
// The handle lives in its own namespace so that it does not clash with the
// aggregation module's handle, which shares the namespace KorvoEthIntf.
//
//   KORVO_COPY_TRACE(2, "newSlice", "newSlice " << slice);
#pragma once

#include "Orv/Trace.h"

namespace KorvoEthIntf::Copy {

// The module's handle. The trace statement reads it directly, so a level that
// is off costs a load and a compare; _defaultTraceHandle() returns it too.
extern Orv::TraceHandle traceHandle;
Orv::TraceHandle& _defaultTraceHandle();

}  // namespace KorvoEthIntf::Copy

#define KORVO_COPY_TRACE(level, function, expr) \
  ORV_TRACE(::KorvoEthIntf::Copy::traceHandle, level, function, expr)
