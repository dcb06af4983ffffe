// Lazy, leveled traces per facility.
//
//   static Orv::TraceHandle th("KorvoEthIntf", false);
//   ORV_TRACE(th, 8, "handleIntfStatus", "EthPhyIntfStatusDirReactor::handleIntfStatus " << id);
//
// A level that is off costs one relaxed load and a bit test; the stream
// expression is not evaluated. Installing a capture sink turns every level on
// so tests can assert texts. Hosts enable levels per facility with
// traceConfigure("KorvoEthIntf=0,8") or from the ORV_TRACE environment variable.
#pragma once

#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "Orv/String.h"

namespace Orv {

class TraceSink;

class TraceHandle {
 public:
  TraceHandle(const char* facility, bool allOn);
  ~TraceHandle();
  TraceHandle(const TraceHandle&) = delete;
  TraceHandle& operator=(const TraceHandle&) = delete;

  bool enabled(unsigned level) const noexcept {
    return (mask_.load(std::memory_order_relaxed) >> (level & 31u)) & 1u;
  }
  const String8& facility() const noexcept { return facility_; }
  std::uint32_t levels() const noexcept { return configured_; }

 private:
  friend struct TraceRegistry;
  friend void traceSinkIs(TraceSink*);
  friend void traceConfigure(const std::string&);
  void refresh();
  std::atomic<std::uint32_t> mask_{0};
  std::uint32_t configured_ = 0;
  String8 facility_;
};

struct TraceRecord {
  std::string facility;
  unsigned level;
  std::string function;
  int line;
  std::string text;
};

// Receives every trace while installed (at most one at a time).
class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void record(const TraceRecord& r) = 0;
};
void traceSinkIs(TraceSink* sink);

// "FAC=LEVELS[;FAC=LEVELS]" where LEVELS is a comma list of levels or ranges
// ("0,8", "0-9", "all", "none"). Handles created later pick their levels up too.
// Throws RangeException on malformed text.
void traceConfigure(const std::string& spec);
void traceConfigureFromEnv(const char* variable = "ORV_TRACE");
// The runtime's own handle (facility "Orv"), created on first call.
TraceHandle& runtimeTraceHandle();
// The facilities of the handles that exist now, sorted ("Orv" always among
// them); a handle created on first use is listed from then on.
std::vector<std::string> traceFacilities();
std::uint32_t traceLevelMask(const std::string& levels);

// A module's handle as its trace statements read it: Make() (which makes the
// handle on first call, so that code running while the library loads never
// meets an unconstructed one) is called until it has made the handle, which
// is then read through a constant-initialised pointer. A statement whose level
// is off costs two loads and a test, no call.
//
//   #define MY_TRACE(l, f, e) ORV_TRACE(Orv::CachedTraceHandle<&myHandle>::get(), l, f, e)
template <TraceHandle& (*Make)()>
class CachedTraceHandle {
 public:
  static TraceHandle& get() {
    TraceHandle* h = made_.load(std::memory_order_acquire);
    return h ? *h : made();
  }

 private:
  static TraceHandle& made() {
    TraceHandle& h = Make();
    made_.store(&h, std::memory_order_release);
    return h;
  }
  static inline constinit std::atomic<TraceHandle*> made_{nullptr};
};

void traceHelper(const TraceHandle& h, unsigned level, int line, const char* function,
                 const std::string& text);

// Collects traces for the lifetime of the object; used by tests.
class TraceCapture : public TraceSink {
 public:
  TraceCapture();
  ~TraceCapture() override;
  void record(const TraceRecord& r) override { records_.push_back(r); }
  const std::vector<TraceRecord>& records() const { return records_; }
  // Whether some record of the facility (any if empty) at the level has exactly this text.
  bool has(unsigned level, const std::string& text, const std::string& facility = "") const;
  std::size_t count(unsigned level, const std::string& text) const;
  std::vector<std::string> texts(unsigned level) const;
  void clear() { records_.clear(); }

 private:
  std::vector<TraceRecord> records_;
};

}  // namespace Orv

#define ORV_TRACE(handle, level, function, expr)                                      \
  do {                                                                                \
    if ((handle).enabled(level)) {                                                    \
      std::ostringstream orvTraceOs_;                                                 \
      orvTraceOs_ << expr;                                                            \
      ::Orv::traceHelper((handle), (level), __LINE__, (function), orvTraceOs_.str()); \
    }                                                                                 \
  } while (0)
