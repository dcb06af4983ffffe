// Fuzzes the attribute log's input side: the bytes are a peer's stream, cut
// into frames, handed to the demultiplexer and from there to the adapters of
// live entities (AttrLogTargets.h). Refusals are the runtime's exceptions;
// anything else (a crash, a leak, another exception, a large allocation) is a
// finding, and so is a refused frame that changed anything the side holds
// (snapshot: the connection's tables and every bound entity's attributes). The stream arrives in
// pieces, as a socket delivers it: whole, or 1, 7 or 61 bytes at a time (chosen by the input's
// size, so every seed keeps its meaning), each piece followed by the frames it completed. Pieces of
// 61 are copied in through feed; the others are received into the input's own buffer, as the
// connection does. The demultiplexer binds only a few ids more than the live targets hold, so its
// bound is reached too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AttrLogTargets.h"

namespace {

// Handles the frames the input holds; false once the connection would close.
bool handleFrames(attrlogfuzz::Side& side) {
  for (;;) {
    try {
      if (!side.in->nextFrame()) return true;
    } catch (const Orv::NboAttrLog::FormatException&) {
      return false;  // a bad length prefix: the connection would close
    }
    // A refused frame changes nothing: the whole state before and after it.
    const std::string before = attrlogfuzz::snapshot(side);
    try {
      side.demux->handleFrame();
    } catch (const Orv::Exception& e) {
      const std::string after = attrlogfuzz::snapshot(side);
      if (after != before) {
        std::fprintf(stderr, "a refused frame (%s) changed the state\nbefore:\n%s\nafter:\n%s\n",
                     e.what(), before.c_str(), after.c_str());
        std::abort();
      }
    }
    try {
      side.demux->runFlowOuts();
    } catch (const Orv::Exception&) {
    }
    side.drain();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  attrlogfuzz::Side side;
  side.demux->maxEntityIdsIs(side.demux->boundIds() + 8);
  const std::size_t pieces[] = {size, 1, 7, 61};
  const std::size_t piece = pieces[size % 4] ? pieces[size % 4] : 1;
  const bool copied = size % 4 == 3;  // the pieces of 61
  for (std::size_t at = 0; at < size;) {
    const std::size_t n = piece < size - at ? piece : size - at;
    try {
      if (copied) {
        side.in->feed({data + at, n});
      } else {
        std::memcpy(side.in->receiveSpace(n), data + at, n);
        side.in->received(n);
      }
    } catch (const Orv::NboAttrLog::FormatException&) {
      return 0;
    }
    at += n;
    if (!handleFrames(side)) return 0;
  }
  return 0;
}
