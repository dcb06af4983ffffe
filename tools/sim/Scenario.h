// The scenario language's lexical layer: a line becomes words, and a command
// takes its arguments from them one by one. A line that does not read as
// expected raises ScenarioError with a text that says what was expected.
//
//   Words w = tokenize(R"(session set Ethernet1/1 description "to core" # comment)");
//   Args a(w);                      // w[0] is the command
//   a.word("a session step");       // "set"
//   a.intf();                       // Pomix::IntfId("Ethernet1/1")
//   a.end();                        // throws unless every word was taken
//
// Words are separated by blanks; "double quotes" keep blanks, and inside them
// a backslash escapes a quote or a backslash; a # that starts a word begins a
// comment. A line with a control character (other than a tab) or an invisible
// one (a byte-order mark, a non-breaking space...) is refused, with its column.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Pomix/IntfId.h"

namespace KorvoSim {

// A line that is not a valid command; the text is shown as "FILE:LINE: text".
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Words = std::vector<std::string>;

Words tokenize(std::string_view line);

// The arguments of one command, taken in order.
class Args {
 public:
  explicit Args(const Words& words) : words_(words) {}

  const std::string& command() const { return words_.front(); }
  bool more() const noexcept { return next_ < words_.size(); }
  // The next word; `what` names it in the error when the line has none.
  const std::string& word(const std::string& what);
  // The next word, which must be one of `choices`.
  const std::string& choice(const std::string& what, const std::vector<std::string>& choices);
  std::uint32_t number(const std::string& what, std::uint32_t lo, std::uint32_t hi);
  Pomix::IntfId intf();
  // Every word that is left (possibly none).
  Words rest();
  void end() const;

 private:
  [[noreturn]] void expected(const std::string& what) const;

  const Words& words_;
  std::size_t next_ = 1;
};

// A request line after its command: `set INTF WHO true|false` or `remove
// INTF WHO`. WHO is never the database's own requestor: its requests are the
// library's.
struct RequestLine {
  bool set = false;
  Pomix::IntfId intf;
  std::string who;
  bool value = false;
};
RequestLine requestLine(Args& a);

}  // namespace KorvoSim
