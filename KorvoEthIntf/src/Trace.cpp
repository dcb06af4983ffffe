/*
 * A function-local static holds the handle, so concurrent first calls construct it once.
 */
#include "KorvoEthIntf/Trace.h"

namespace KorvoEthIntf {

Orv::TraceHandle& _defaultTraceHandle() {
  static Orv::TraceHandle handle("KorvoEthIntf", false);
  return handle;
}

}  // namespace KorvoEthIntf
