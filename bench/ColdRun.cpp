/*
 * Turns the text given to a cold child run into a ColdRun, refusing it whole when the side, a
 * comma or either count is wrong.
 */
#include <charconv>

#include "Cold.h"

namespace Bench {

namespace {

constexpr int kMaxSlices = 999;
constexpr int kMaxPerSlice = 1024;

bool parseInt(std::string_view s, int lo, int hi, int& out) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The end check refuses anything left after the digits, so "lib,4,48,1" fails: its last field is
  // "48,1" and parsing stops at the comma.
  return ec == std::errc() && end == s.data() + s.size() && out >= lo && out <= hi;
}

}  // namespace

std::optional<ColdRun> parseColdRun(const std::string& text) {
  const std::size_t a = text.find(',');
  const std::size_t b = a == std::string::npos ? a : text.find(',', a + 1);
  if (b == std::string::npos) return std::nullopt;
  ColdRun r;
  const std::string_view side = std::string_view(text).substr(0, a);
  if (side != "lib" && side != "floor") return std::nullopt;
  r.library = side == "lib";
  const std::string_view t(text);
  if (!parseInt(t.substr(a + 1, b - a - 1), 1, kMaxSlices, r.slices) ||
      !parseInt(t.substr(b + 1), 1, kMaxPerSlice, r.perSlice))
    return std::nullopt;
  return r;
}

}  // namespace Bench
