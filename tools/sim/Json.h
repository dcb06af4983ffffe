// The simulator's JSON writer, shared by the report printer and the catalogue.
//
//   Json j;
//   j.open('{').field("name", "x").key("sizes").open('[').value(std::size_t{3}).close(']');
//   j.close('}').text();   // {"name":"x","sizes":[3]}
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace KorvoSim {

// A tiny JSON writer: values, arrays and objects appended in order, commas
// placed by the writer.
class Json {
 public:
  // A JSON string of `s`: control characters escaped, and each byte that does
  // not belong to a well-formed UTF-8 sequence replaced by U+FFFD.
  static std::string str(std::string_view s) {
    std::string o = "\"";
    for (std::size_t i = 0; i < s.size();) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c < 0x80) {
        ++i;
        switch (c) {
          case '"':
            o += "\\\"";
            break;
          case '\\':
            o += "\\\\";
            break;
          case '\n':
            o += "\\n";
            break;
          case '\t':
            o += "\\t";
            break;
          case '\r':
            o += "\\r";
            break;
          default:
            if (c < 0x20 || c == 0x7F) {
              const char* hex = "0123456789abcdef";
              o += "\\u00";
              o += hex[c >> 4];
              o += hex[c & 15];
            } else {
              o += char(c);
            }
        }
        continue;
      }
      const std::size_t n = utf8Length(s.substr(i));
      if (n == 0) {
        o += "\\ufffd";
        ++i;
      } else {
        o.append(s.substr(i, n));
        i += n;
      }
    }
    return o + '"';
  }
  Json& key(std::string_view k) {
    sep();
    s_ += str(k) + ":";
    fresh_ = true;
    return *this;
  }
  Json& value(const std::string& v) { return raw(str(v)); }
  Json& value(const char* v) { return raw(str(v)); }
  Json& value(bool v) { return raw(v ? "true" : "false"); }
  Json& value(std::size_t v) { return raw(std::to_string(v)); }
  Json& value(int v) { return raw(std::to_string(v)); }
  Json& null() { return raw("null"); }
  Json& open(char c) {
    sep();
    s_ += c;
    fresh_ = true;
    return *this;
  }
  Json& close(char c) {
    s_ += c;
    fresh_ = false;
    return *this;
  }
  template <class V>
  Json& field(std::string_view k, const V& v) {
    return key(k).value(v);
  }
  Json& strings(std::string_view k, const std::vector<std::string>& v) {
    key(k).open('[');
    for (const auto& s : v) value(s);
    return close(']');
  }
  const std::string& text() const { return s_; }

 private:
  // The length of the well-formed UTF-8 sequence that starts `s` (a lead byte
  // of 0x80 or more), or 0: no overlong forms, surrogates or code points past U+10FFFF.
  static std::size_t utf8Length(std::string_view s) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(0);
    const std::size_t n = c >= 0xC2 && c <= 0xDF   ? 2
                          : c >= 0xE0 && c <= 0xEF ? 3
                          : c >= 0xF0 && c <= 0xF4 ? 4
                                                   : 0;
    if (n == 0 || s.size() < n) return 0;
    for (std::size_t k = 1; k < n; ++k)
      if ((b(k) & 0xC0) != 0x80) return 0;
    if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) > 0x9F) || (c == 0xF0 && b(1) < 0x90) ||
        (c == 0xF4 && b(1) > 0x8F))
      return 0;
    return n;
  }
  Json& raw(const std::string& v) {
    sep();
    s_ += v;
    fresh_ = false;
    return *this;
  }
  void sep() {
    if (!fresh_ && !s_.empty()) s_ += ',';
    fresh_ = false;
  }
  std::string s_;
  bool fresh_ = true;
};

}  // namespace KorvoSim
