// A small JSON reader for tests: parses one document into a tree of values.
//
//   JsonValue v = JsonValue::parse(text);        // throws std::runtime_error on bad input
//   v["modules"][0]["name"].str();               // "KorvoEthIntf"
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Reads JSON text by recursive descent into a tree that owns its nodes, then hands out read-only
// views of it. parse() starts value(), which calls itself for each array element and object
// member, and all the readers share one index that each leaves just past what it consumed. One
// kind tag says which of the payload fields holds the data. The typed accessors check that tag
// first and throw on a mismatch, so a wrong guess about the document's shape fails loudly.
class JsonValue {
 public:
  enum class Kind { null, boolean, number, string, array, object };

  static JsonValue parse(const std::string& text) {
    std::size_t i = 0;
    JsonValue v = value(text, i);
    blank(text, i);
    // One document must fill the text: for "{} x" the value ends at 2, blank() moves to 3, and
    // since the size is 4 this fails at 3.
    if (i != text.size()) fail("trailing text", i);
    return v;
  }

  Kind kind() const noexcept { return kind_; }
  bool isNull() const noexcept { return kind_ == Kind::null; }
  bool boolean() const { return expect(Kind::boolean).b_; }
  double number() const { return expect(Kind::number).n_; }
  const std::string& str() const { return expect(Kind::string).s_; }
  const std::vector<JsonValue>& items() const { return expect(Kind::array).a_; }
  std::size_t size() const { return items().size(); }
  const JsonValue& operator[](std::size_t i) const {
    if (i >= items().size()) throw std::runtime_error("JSON index out of range");
    return a_[i];
  }
  // Throws on an absent member instead of inserting or returning null; ask has() first when a
  // member is optional.
  const JsonValue& operator[](const std::string& k) const {
    const auto& o = expect(Kind::object).o_;
    auto it = o.find(k);
    if (it == o.end()) throw std::runtime_error("JSON member missing: " + k);
    return it->second;
  }
  bool has(const std::string& k) const { return expect(Kind::object).o_.count(k) != 0; }
  // Names come in the map's sorted order, not in document order.
  std::vector<std::string> keys() const {
    std::vector<std::string> ks;
    for (const auto& [k, v] : expect(Kind::object).o_) ks.push_back(k);
    return ks;
  }

 private:
  [[noreturn]] static void fail(const char* what, std::size_t at) {
    throw std::runtime_error(std::string("JSON: ") + what + " at " + std::to_string(at));
  }
  const JsonValue& expect(Kind k) const {
    if (kind_ != k) throw std::runtime_error("JSON value of another kind");
    return *this;
  }
  static void blank(const std::string& s, std::size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\t' || s[i] == '\r')) ++i;
  }
  // Moves i only on a match, so a failed try leaves the position intact for the next alternative.
  static bool word(const std::string& s, std::size_t& i, const char* w) {
    const std::string t(w);
    if (s.compare(i, t.size(), t) != 0) return false;
    i += t.size();
    return true;
  }
  static std::string string(const std::string& s, std::size_t& i) {
    std::string out;
    // Enters with i on the opening quote, which the first ++i skips, and returns with i past the
    // closing one.
    for (++i; i < s.size(); ++i) {
      const char c = s[i];
      if (c == '"') return ++i, out;
      if (static_cast<unsigned char>(c) < 0x20) fail("control character in string", i);
      if (c != '\\') {
        out += c;
        continue;
      }
      if (++i == s.size()) break;
      switch (s[i]) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'u':
          if (i + 4 >= s.size()) fail("short \\u escape", i);
          out += static_cast<char>(std::stoi(s.substr(i + 1, 4), nullptr, 16));
          // Stops on the last hex digit; the loop's own ++i then steps past it.
          i += 4;
          break;
        default:
          out += s[i];
      }
    }
    fail("unterminated string", i);
  }
  static JsonValue value(const std::string& s, std::size_t& i) {
    blank(s, i);
    JsonValue v;
    if (i >= s.size()) fail("value expected", i);
    const char c = s[i];
    if (c == '{' || c == '[') {
      const bool object = c == '{';
      v.kind_ = object ? Kind::object : Kind::array;
      ++i;
      blank(s, i);
      // Empty containers end here, because the loop below demands an element before it accepts a
      // closing bracket.
      if (i < s.size() && s[i] == (object ? '}' : ']')) return ++i, v;
      for (;;) {
        if (object) {
          blank(s, i);
          if (i >= s.size() || s[i] != '"') fail("member name expected", i);
          std::string k = string(s, i);
          blank(s, i);
          if (i >= s.size() || s[i++] != ':') fail("':' expected", i);
          // emplace() keeps the first value when a member name repeats.
          v.o_.emplace(std::move(k), value(s, i));
        } else {
          v.a_.push_back(value(s, i));
        }
        blank(s, i);
        if (i < s.size() && s[i] == ',') {
          ++i;
          continue;
        }
        if (i < s.size() && s[i] == (object ? '}' : ']')) return ++i, v;
        fail("',' or end expected", i);
      }
    }
    if (c == '"') {
      v.kind_ = Kind::string;
      v.s_ = string(s, i);
    } else if (word(s, i, "null")) {
    } else if (word(s, i, "true") || word(s, i, "false")) {
      v.kind_ = Kind::boolean;
      // Tells the matched words apart by their next-to-last letter: 'u' in "true", 's' in "false".
      v.b_ = s[i - 1] == 'e' && s[i - 2] == 'u';
    } else {
      std::size_t used = 0;
      v.kind_ = Kind::number;
      // Parsing a copy that starts at i makes used relative to i: for "12,3" it is 2, which leaves
      // i on the comma.
      v.n_ = std::stod(s.substr(i), &used);
      i += used;
    }
    return v;
  }

  // The null branch of value() sets nothing and relies on this default.
  Kind kind_ = Kind::null;
  bool b_ = false;
  double n_ = 0;
  std::string s_;
  std::vector<JsonValue> a_;
  std::map<std::string, JsonValue> o_;
};
