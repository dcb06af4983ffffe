/*
 * Turns a scenario line into words and hands them out in order, as text, choices, numbers or
 * interfaces. tokenize() checks the whole line's characters before splitting it; a blank or
 * comment-only line gives no words. Args then moves a cursor over the caller's words, which must
 * outlive it and start with the command. The cursor passes a word only once it is accepted, so a
 * refusal can quote both the words taken and the offending one. requestLine() shows the pattern:
 * take each argument, then call end() to reject leftovers.
 */
#include "tools/sim/Scenario.h"

#include "Orv/Entity.h"
#include "Orv/Exception.h"
#include "glue/Requestors.h"

namespace KorvoSim {

namespace {

// Characters that look like blanks or nothing at all in an editor, by their UTF-8 bytes.
struct Invisible {
  std::string_view bytes;
  const char* name;
};
constexpr Invisible kInvisibles[] = {
    {"\xEF\xBB\xBF", "byte-order mark (U+FEFF)"},
    {"\xC2\xA0", "non-breaking space (U+00A0)"},
    {"\xE2\x80\x8B", "zero-width space (U+200B)"},
    {"\xE2\x80\xAF", "narrow non-breaking space (U+202F)"},
    {"\xE2\x80\x87", "figure space (U+2007)"},
};

std::string hexByte(unsigned char c) {
  const char* digits = "0123456789ABCDEF";
  return std::string("0x") + digits[c >> 4] + digits[c & 15];
}

// Refuses control characters (other than tab and a carriage return) and
// invisible characters anywhere in the line, naming the first and its column
// (counted in characters, from 1).
void checkCharacters(std::string_view line) {
  std::size_t column = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // Where plain char is signed, bytes from 0x80 up would be negative and pass for control
    // characters below.
    const auto c = static_cast<unsigned char>(line[i]);
    // The lead byte has already counted when a multi-byte character is refused, so a non-breaking
    // space after "ab" is reported at column 3.
    if ((c & 0xC0) != 0x80) ++column;  // a UTF-8 continuation byte adds no column
    const auto at = [&](const std::string& what) {
      return ScenarioError("unexpected " + what + " at column " + std::to_string(column));
    };
    if (c == 0) throw at("NUL byte");
    if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7F)
      throw at("control character " + hexByte(c));
    // Near the end of the line substr() gives a shorter piece, which simply compares unequal.
    for (const Invisible& v : kInvisibles)
      if (line.substr(i, v.bytes.size()) == v.bytes) throw at(v.name);
  }
}

}  // namespace

Words tokenize(std::string_view line) {
  checkCharacters(line);
  Words out;
  std::size_t i = 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (true) {
    while (i < line.size() && blank(line[i])) ++i;
    // Tested only where a word would start, so a#b stays one word.
    if (i == line.size() || line[i] == '#') return out;
    std::string word;
    // A quote opens a quoted word only at its start; "" yields an empty word, which still counts
    // as an argument.
    if (line[i] == '"') {
      ++i;
      while (true) {
        if (i == line.size())
          throw ScenarioError("expected a closing \" before the end of the line");
        const char c = line[i++];
        if (c == '"') break;
        // A backslash before any other character is kept as it is: "a\n" gives a, backslash, n.
        if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) {
          word += line[i++];
        } else {
          word += c;
        }
      }
      if (i < line.size() && !blank(line[i]))
        throw ScenarioError("expected a blank after the closing \"");
    } else {
      while (i < line.size() && !blank(line[i])) word += line[i++];
    }
    out.push_back(std::move(word));
  }
}

// After `link up` with nothing more, the text ends in "after 'link up'"; otherwise it quotes the
// word at the cursor.
void Args::expected(const std::string& what) const {
  std::string said;
  for (std::size_t i = 0; i < next_ && i < words_.size(); ++i) said += (i ? " " : "") + words_[i];
  if (!more()) throw ScenarioError("expected " + what + " after '" + said + "'");
  throw ScenarioError("expected " + what + ", got '" + words_[next_] + "'");
}

const std::string& Args::word(const std::string& what) {
  if (!more()) expected(what);
  return words_[next_++];
}

const std::string& Args::choice(const std::string& what, const std::vector<std::string>& choices) {
  if (more())
    for (const auto& c : choices)
      if (words_[next_] == c) return words_[next_++];
  // Reached both for a wrong word and for none; three choices read "a, b or c".
  std::string list;
  for (std::size_t i = 0; i < choices.size(); ++i)
    list += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
  expected(what + " (" + list + ")");
}

std::uint32_t Args::number(const std::string& what, std::uint32_t lo, std::uint32_t hi) {
  const std::string bound = what + " (" + std::to_string(lo) + " to " + std::to_string(hi) + ")";
  if (!more()) expected(bound);
  std::uint32_t v = 0;
  // Parsing and range share one refusal, so text that is no number and a number out of bounds both
  // report the accepted range.
  if (!Orv::ValueText<std::uint32_t>::parse(words_[next_], v) || v < lo || v > hi) expected(bound);
  ++next_;
  return v;
}

Pomix::IntfId Args::intf() {
  const std::string what = "an Ethernet interface such as Ethernet3/1";
  if (!more()) expected(what);
  try {
    Pomix::IntfId id(words_[next_]);
    ++next_;
    return id;
  } catch (const Orv::Exception&) {
    // Replaces the library's exception with a ScenarioError; expected() never returns, so no value
    // is needed here.
    expected(what);
  }
}

Words Args::rest() {
  Words out(words_.begin() + static_cast<std::ptrdiff_t>(next_), words_.end());
  // Marks all words as taken, so a later end() succeeds.
  next_ = words_.size();
  return out;
}

void Args::end() const {
  if (more()) expected("the end of the line");
}

RequestLine requestLine(Args& a) {
  RequestLine r;
  r.set = a.choice("a request action", {"set", "remove"}) == "set";
  r.intf = a.intf();
  r.who = a.word("a requestor such as Cli");
  if (r.who == Glue::korvoRequestor().stringValue())
    throw ScenarioError("expected a requestor other than " + r.who +
                        ": that request is the database's own, written by the library");
  // Only `set` reads a value; for `remove` it stays false, and a trailing true or false is refused
  // by end().
  if (r.set) r.value = a.choice("a request value", {"true", "false"}) == "true";
  a.end();
  return r;
}

}  // namespace KorvoSim
