/*
 * Redraws one terminal line in place with the count done and the average rate since the work
 * began. begin() clears any earlier line and arms the object, advance() draws when the time limits
 * allow, and end() erases and disarms. A disabled or default-constructed object is never armed, so
 * neither its stream nor its clock is used.
 */
#include "tools/sim/Progress.h"

#include <ostream>

namespace KorvoSim {

Progress::Progress(std::ostream& out, bool enabled, Clock clock)
    : out_(&out), enabled_(enabled), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

std::string Progress::grouped(std::uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // Counts the digits still to come: in 1234567 they are 6 at i = 1 and 3 at i = 4, giving
    // 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

void Progress::begin(std::string step, std::string what, std::uint64_t total) {
  end();
  if (!enabled_ || !out_) return;
  active_ = true;
  step_ = std::move(step);
  what_ = std::move(what);
  start_ = clock_();
  advance(0, total);
}

void Progress::advance(std::uint64_t done, std::uint64_t total) {
  if (!active_) return;
  const auto now = clock_();
  // Passing the delay test also keeps the divisor of the rate above zero; shown_ means nothing
  // until showing_ is set.
  if (now - start_ <= delay || (showing_ && now - shown_ < interval)) return;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const std::string figures = ": " + grouped(done) + " of " + grouped(total) + " " + what_ + ", " +
                              grouped(static_cast<std::uint64_t>(done / seconds)) + "/s";
  // A line longer than the terminal would wrap, and "\r" could not take it back.
  std::string title = step_.empty() ? "working" : step_;
  // With 40 characters of figures, a long title keeps 36 and gains "..." to fill 79.
  if (title.size() + figures.size() > width)
    title = title.substr(0, width > figures.size() + 3 ? width - figures.size() - 3 : 0) + "...";
  *out_ << '\r' << title << figures << "\x1b[K" << std::flush;
  showing_ = true;
  shown_ = now;
}

void Progress::end() {
  if (showing_) *out_ << "\r\x1b[K" << std::flush;
  active_ = showing_ = false;
}

}  // namespace KorvoSim
