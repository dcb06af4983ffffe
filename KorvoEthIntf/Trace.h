// The module's trace handle ("KorvoEthIntf") and its trace statement.
//
//   KORVO_TRACE(8, "handleIntfStatus", "EthPhyIntfStatusDirReactor::handleIntfStatus " << id);
//
// A statement whose level is off costs the load of the handle, the load of
// its level mask and a test: no call.
#pragma once

#include <atomic>

#include "Orv/Trace.h"

namespace KorvoEthIntf {

// The module's handle, created on first call, so that code running while the
// library loads never meets an unconstructed one.
Orv::TraceHandle& _defaultTraceHandle();

namespace detail {
// The handle once _defaultTraceHandle() has made it; null before.
extern std::atomic<Orv::TraceHandle*> traceHandleMade;
inline Orv::TraceHandle& traceHandle() {
  Orv::TraceHandle* h = traceHandleMade.load(std::memory_order_acquire);
  return h ? *h : _defaultTraceHandle();
}
}  // namespace detail

}  // namespace KorvoEthIntf

#define KORVO_TRACE(level, function, expr) \
  ORV_TRACE(::KorvoEthIntf::detail::traceHandle(), level, function, expr)
