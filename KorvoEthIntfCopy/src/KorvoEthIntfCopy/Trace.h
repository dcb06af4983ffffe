// The copy module's trace handle ("KorvoEthIntfCopy") and its trace statement.
// The handle lives in its own namespace so that it does not clash with the
// aggregation module's handle, which shares the namespace KorvoEthIntf.
//
//   KORVO_COPY_TRACE(2, "newSlice", "newSlice " << slice);
#pragma once

#include "Orv/Trace.h"

namespace KorvoEthIntf::Copy {

// The module's handle, created on first call, so that code running while the
// library loads never meets an unconstructed one.
Orv::TraceHandle& _defaultTraceHandle();

}  // namespace KorvoEthIntf::Copy

#define KORVO_COPY_TRACE(level, function, expr)                                                 \
  ORV_TRACE(::Orv::CachedTraceHandle<&::KorvoEthIntf::Copy::_defaultTraceHandle>::get(), level, \
            function, expr)
