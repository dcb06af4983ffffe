/*
 * Keeps one shared trace handle, constructed on the first call.
 */
#include "KorvoEthIntfCopy/Trace.h"

namespace KorvoEthIntf::Copy {

Orv::TraceHandle& _defaultTraceHandle() {
  static Orv::TraceHandle handle("KorvoEthIntfCopy", false);
  return handle;
}

}  // namespace KorvoEthIntf::Copy
