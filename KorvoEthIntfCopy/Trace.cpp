/*
 * The handle is a namespace-scope object, so initializers in other files should not rely on its
 * being constructed.
 */
#include "KorvoEthIntfCopy/Trace.h"

namespace KorvoEthIntf::Copy {

Orv::TraceHandle traceHandle("KorvoEthIntfCopy", false);

Orv::TraceHandle& _defaultTraceHandle() { return traceHandle; }

}  // namespace KorvoEthIntf::Copy
