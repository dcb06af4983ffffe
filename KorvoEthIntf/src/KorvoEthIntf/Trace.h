// The module's trace handle ("KorvoEthIntf") and its trace statement.
//
//   KORVO_TRACE(8, "handleIntfStatus", "EthPhyIntfStatusDirReactor::handleIntfStatus " << id);
#pragma once

#include "Orv/Trace.h"

namespace KorvoEthIntf {

// The module's handle, created on first call, so that code running while the
// library loads never meets an unconstructed one.
Orv::TraceHandle& _defaultTraceHandle();

}  // namespace KorvoEthIntf

#define KORVO_TRACE(level, function, expr)                                                \
  ORV_TRACE(::Orv::CachedTraceHandle<&::KorvoEthIntf::_defaultTraceHandle>::get(), level, \
            function, expr)
