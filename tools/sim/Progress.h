// One line of progress on a terminal for work that runs long: after the work
// has run for `delay`, the line shows what is done of the total and the rate,
// rewritten in place at most every `interval`; end() clears it, so that the
// reports printed after the work start on a clean line. Disabled (no terminal,
// JSON output), it writes nothing.
//
//   Progress p(std::cerr, ::isatty(2));
//   p.begin("links come up", "interfaces added", total);
//   for (std::uint64_t i = 1; i <= total; ++i) { addOne(); p.advance(i, total); }
//   p.end();      // "\r" and an erase to the end of the line, if it showed
//
// The clock is injectable, so that the timing can be tested without waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace KorvoSim {

class Progress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds delay{2000}, interval{250};
  static constexpr std::size_t width = 79;  // columns of the line at most

  // A disabled Progress (no terminal) writes nothing; so does a default one.
  Progress(std::ostream& out, bool enabled, Clock clock = {});
  Progress() = default;

  // Starts a piece of work: `step` is the scenario step it belongs to, `what`
  // names the units done ("interfaces added").
  void begin(std::string step, std::string what, std::uint64_t total);
  // `done` of `total` (which may have grown since begin) are done now.
  void advance(std::uint64_t done, std::uint64_t total);
  void end();
  bool showing() const noexcept { return showing_; }

  // "1,234,567"
  static std::string grouped(std::uint64_t n);

 private:
  std::ostream* out_ = nullptr;
  bool enabled_ = false;
  Clock clock_;
  bool active_ = false, showing_ = false;
  std::string step_, what_;
  std::chrono::steady_clock::time_point start_, shown_;
};

}  // namespace KorvoSim
