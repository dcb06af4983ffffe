// Trace handles, their per-facility configuration and the sink.
#include "Orv/Trace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "Orv/Exception.h"

namespace Orv {

// Keeps trace handles and their level masks in step through one mutex-guarded registry. Settings
// such as "A=1-3;B=all" are parsed into a mask per facility, stored by name and pushed to the
// handles already registered; a handle constructed later looks its facility up. Installing a sink
// opens every registered handle to all levels, and removing it brings the configured masks back.
// The emit path hands a record to the sink if there is one, then decides whether to print it to
// stderr.
struct TraceRegistry {
  std::mutex mu;
  std::vector<TraceHandle*> handles;
  std::map<std::string, std::uint32_t> configured;
  TraceSink* sink = nullptr;

  static TraceRegistry& get() {
    static TraceRegistry* r = new TraceRegistry;  // outlives every static handle
    return *r;
  }
};

TraceHandle::TraceHandle(const char* facility, bool allOn) : facility_(facility) {
  TraceRegistry& r = TraceRegistry::get();
  std::lock_guard lock(r.mu);
  auto it = r.configured.find(facility);
  // A setting made before the handle existed wins over allOn, which is only the default for a
  // facility not yet configured.
  configured_ = it != r.configured.end() ? it->second : (allOn ? ~0u : 0u);
  r.handles.push_back(this);
  refresh();
}

TraceHandle::~TraceHandle() {
  TraceRegistry& r = TraceRegistry::get();
  std::lock_guard lock(r.mu);
  std::erase(r.handles, this);
}

// Takes no lock itself: the callers here already hold the registry's mutex, which is not
// recursive. configured_ is left untouched while a sink forces all bits on, so it can be restored
// afterwards.
void TraceHandle::refresh() {
  mask_.store(TraceRegistry::get().sink ? ~0u : configured_, std::memory_order_relaxed);
}

void traceSinkIs(TraceSink* sink) {
  TraceRegistry& r = TraceRegistry::get();
  std::lock_guard lock(r.mu);
  // Stored before the loop, because refresh() reads it back from the registry.
  r.sink = sink;
  for (TraceHandle* h : r.handles) h->refresh();
}

// Bit N of the result stands for level N: "1-3,5" gives 0xe | 0x20 = 0x2e.
std::uint32_t traceLevelMask(const std::string& levels) {
  if (levels == "all") return ~0u;
  if (levels == "none" || levels.empty()) return 0;
  std::uint32_t mask = 0;
  std::size_t pos = 0;
  // The <= gives a trailing comma one more, empty item, so "3," is refused.
  while (pos <= levels.size()) {
    const std::size_t end = std::min(levels.find(',', pos), levels.size());
    const std::string item = levels.substr(pos, end - pos);
    // Digits are read by hand and capped, so that a huge number is refused
    // instead of wrapping around into the range.
    const auto bad = [&] {
      throwRangeException("bad trace level '" + printable(item) + "' (expected N or N-M, 0 to 31)");
    };
    std::size_t at = 0;
    const auto level = [&] {
      if (at == item.size() || item[at] < '0' || item[at] > '9') bad();
      unsigned v = 0;
      for (; at < item.size() && item[at] >= '0' && item[at] <= '9'; ++at)
        if ((v = v * 10 + unsigned(item[at] - '0')) > 31) bad();
      return v;
    };
    const unsigned lo = level();
    unsigned hi = lo;
    if (at < item.size() && item[at] == '-') {
      ++at;
      hi = level();
    }
    if (at != item.size() || lo > hi) bad();
    for (unsigned l = lo; l <= hi; ++l) mask |= 1u << l;
    pos = end + 1;
  }
  return mask;
}

// Everything is parsed before the registry is touched, so a bad item throws with no setting
// applied. Facilities not named keep their masks, a repeated one takes its last value, and "A="
// turns A off.
void traceConfigure(const std::string& spec) {
  std::vector<std::pair<std::string, std::uint32_t>> parsed;
  std::size_t pos = 0;
  while (pos < spec.size()) {
    const std::size_t end = std::min(spec.find(';', pos), spec.size());
    const std::string item = spec.substr(pos, end - pos);
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0)
      throwRangeException("bad trace setting '" + printable(item) + "' (expected FACILITY=LEVELS)");
    parsed.emplace_back(item.substr(0, eq), traceLevelMask(item.substr(eq + 1)));
    pos = end + 1;
  }
  TraceRegistry& r = TraceRegistry::get();
  std::lock_guard lock(r.mu);
  for (auto& [facility, mask] : parsed) {
    r.configured[facility] = mask;
    // No early exit: several handles may share one facility.
    for (TraceHandle* h : r.handles) {
      if (h->facility().stringValue() == facility) {
        h->configured_ = mask;
        h->refresh();
      }
    }
  }
}

TraceHandle& runtimeTraceHandle() {
  static TraceHandle th("Orv", false);
  return th;
}

std::vector<std::string> traceFacilities() {
  // Called before locking, since constructing that handle takes the same mutex.
  runtimeTraceHandle();
  TraceRegistry& r = TraceRegistry::get();
  std::lock_guard lock(r.mu);
  std::vector<std::string> out;
  for (const TraceHandle* h : r.handles) out.push_back(h->facility().stringValue());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void traceConfigureFromEnv(const char* variable) {
  if (const char* v = std::getenv(variable)) traceConfigure(v);
}

void traceHelper(const TraceHandle& h, unsigned level, int line, const char* function,
                 const std::string& text) {
  TraceRegistry& r = TraceRegistry::get();
  if (TraceSink* sink = r.sink) {
    sink->record(TraceRecord{h.facility().stringValue(), level, function, line, text});
    // With a sink installed, stderr gets the line only if its level's bit is set in levels().
    if (!((h.levels() >> level) & 1u)) return;
  }
  std::fprintf(stderr, "%s/%u %s: %s\n", h.facility().c_str(), level, function, text.c_str());
}

TraceCapture::TraceCapture() { traceSinkIs(this); }
TraceCapture::~TraceCapture() { traceSinkIs(nullptr); }

// Text must match exactly; an empty fac matches any facility.
bool TraceCapture::has(unsigned level, const std::string& text, const std::string& fac) const {
  for (const TraceRecord& r : records_)
    if (r.level == level && r.text == text && (fac.empty() || r.facility == fac)) return true;
  return false;
}

std::size_t TraceCapture::count(unsigned level, const std::string& text) const {
  std::size_t n = 0;
  for (const TraceRecord& r : records_) n += r.level == level && r.text == text;
  return n;
}

std::vector<std::string> TraceCapture::texts(unsigned level) const {
  std::vector<std::string> out;
  for (const TraceRecord& r : records_)
    if (r.level == level) out.push_back(r.text);
  return out;
}

}  // namespace Orv
