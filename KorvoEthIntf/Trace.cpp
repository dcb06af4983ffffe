#include "KorvoEthIntf/Trace.h"

namespace KorvoEthIntf {

namespace detail {
// Constant-initialized: null before any code of the library runs.
constinit std::atomic<Orv::TraceHandle*> traceHandleMade{nullptr};
}  // namespace detail

Orv::TraceHandle& _defaultTraceHandle() {
  static Orv::TraceHandle handle("KorvoEthIntf", false);
  detail::traceHandleMade.store(&handle, std::memory_order_release);
  return handle;
}

}  // namespace KorvoEthIntf
