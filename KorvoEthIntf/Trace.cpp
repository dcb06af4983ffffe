#include "KorvoEthIntf/Trace.h"

namespace KorvoEthIntf {

Orv::TraceHandle traceHandle("KorvoEthIntf", false);

Orv::TraceHandle& _defaultTraceHandle() { return traceHandle; }

}  // namespace KorvoEthIntf
