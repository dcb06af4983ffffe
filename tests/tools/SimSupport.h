// Helpers of the simulator tests: running a scenario text in-process and
// checking that a line is one well-formed JSON value.
#pragma once

#include <cctype>
#include <memory>
#include <sstream>
#include <string>

#include "tools/sim/Simulator.h"

namespace SimSupport {

// The simulator is handed the printer, and the printer the stream, so members are declared in that
// order: destruction runs backwards and takes the simulator first. A status of -1 means run() has
// not returned yet.
struct Run {
  std::ostringstream out, err;
  std::unique_ptr<KorvoSim::Printer> printer;
  std::unique_ptr<KorvoSim::Simulator> sim;
  int status = -1;
};

// Runs `text` as the scenario `name`; the simulator stays for inspection.
inline std::unique_ptr<Run> run(const std::string& text, bool json = false,
                                const std::string& name = "test.ksim") {
  auto r = std::make_unique<Run>();
  r->printer = json ? KorvoSim::jsonPrinter(r->out) : KorvoSim::textPrinter(r->out);
  r->sim = std::make_unique<KorvoSim::Simulator>(*r->printer);
  r->sim->mirror().executableIs(KORVO_SIM_EXE);
  std::istringstream in(text);
  r->status = r->sim->run(in, name, r->err);
  return r;
}

// A strict reader of one JSON value (RFC 8259 grammar); true when `s` is exactly one object.
class JsonCheck {
 public:
  // The closing size test refuses whatever follows the object: for "{} {}" the reader stops at
  // index 3 of 5 and the result is false.
  static bool isObject(const std::string& s) {
    JsonCheck c(s);
    c.blank();
    if (c.at() != '{' || !c.value()) return false;
    c.blank();
    return c.i_ == s.size();
  }

 private:
  explicit JsonCheck(const std::string& s) : s_(s) {}
  // The end of the text reads as '\0', which no rule accepts, so callers can look ahead without a
  // bounds test.
  char at() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  void blank() {
    while (at() == ' ' || at() == '\t' || at() == '\n' || at() == '\r') ++i_;
  }
  bool lit(const char* w) {
    const std::string t(w);
    if (s_.compare(i_, t.size(), t) != 0) return false;
    i_ += t.size();
    return true;
  }
  bool string() {
    if (at() != '"') return false;
    for (++i_; i_ < s_.size(); ++i_) {
      // Without the unsigned cast, bytes from 0x80 up could compare as negative and be refused as
      // control characters.
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') return ++i_, true;
      if (c < 0x20) return false;
      if (c == '\\') {
        // Stepping onto the escaped character here keeps an escaped quote from ending the string.
        const char e = ++i_ < s_.size() ? s_[i_] : '\0';
        if (e == 'u') {
          for (int k = 0; k < 4; ++k)
            if (++i_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_])))
              return false;
        } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos || e == '\0') {
          return false;
        }
      }
    }
    return false;
  }
  // A leading zero ends the integer part: of "01" just the 0 is read, and the caller then refuses
  // the 1.
  bool number() {
    const std::size_t start = i_;
    if (at() == '-') ++i_;
    if (at() == '0') {
      ++i_;
    } else {
      if (!std::isdigit(static_cast<unsigned char>(at()))) return false;
      while (std::isdigit(static_cast<unsigned char>(at()))) ++i_;
    }
    if (at() == '.') {
      ++i_;
      if (!std::isdigit(static_cast<unsigned char>(at()))) return false;
      while (std::isdigit(static_cast<unsigned char>(at()))) ++i_;
    }
    return i_ > start;
  }
  // Expects to stand on the opening bracket. A comma leads back to item(), so "[1,]" fails when
  // number() meets the bracket.
  template <class F>
  bool list(char close, F&& item) {
    ++i_;
    blank();
    if (at() == close) return ++i_, true;
    while (true) {
      blank();
      if (!item()) return false;
      blank();
      if (at() == close) return ++i_, true;
      if (at() != ',') return false;
      ++i_;
    }
  }
  // Recurses through list() for nested values, so stack use grows with nesting depth.
  bool value() {
    blank();
    switch (at()) {
      case '{':
        return list('}', [&] {
          if (!string()) return false;
          blank();
          if (at() != ':') return false;
          ++i_;
          return value();
        });
      case '[':
        return list(']', [&] { return value(); });
      case '"':
        return string();
      case 't':
        return lit("true");
      case 'f':
        return lit("false");
      case 'n':
        return lit("null");
      default:
        return number();
    }
  }

  const std::string& s_;
  std::size_t i_ = 0;
};

}  // namespace SimSupport
