// Fuzzes the attribute log's input side: the bytes are a peer's stream, cut
// into frames, handed to the demultiplexer and from there to the adapters of
// live entities (AttrLogTargets.h). Refusals are the runtime's exceptions;
// anything else (a crash, a leak, another exception, a large allocation) is a
// finding.
#include <cstddef>
#include <cstdint>

#include "AttrLogTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  attrlogfuzz::Side side;
  try {
    side.in->feed({data, size});
  } catch (const Orv::NboAttrLog::FormatException&) {
    return 0;
  }
  for (;;) {
    try {
      if (!side.in->nextFrame()) break;
    } catch (const Orv::NboAttrLog::FormatException&) {
      break;  // a bad length prefix: the connection would close
    }
    try {
      side.demux->handleFrame();
      side.demux->runFlowOuts();
    } catch (const Orv::Exception&) {
    }
    side.drain();
  }
  return 0;
}
