// The simulator's JSON writer, shared by the report printer and the catalogue.
//
//   Json j;
//   j.open('{').field("name", "x").key("sizes").open('[').value(std::size_t{3}).close(']');
//   j.close('}').text();   // {"name":"x","sizes":[3]}
#pragma once

#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace KorvoSim {

// A tiny JSON writer: values, arrays and objects appended in order, commas
// placed by the writer.
class Json {
 public:
  static std::string str(const std::string& s) {
    std::ostringstream o;
    o << '"';
    for (unsigned char ch : s) {
      switch (ch) {
        case '"':
          o << "\\\"";
          break;
        case '\\':
          o << "\\\\";
          break;
        case '\n':
          o << "\\n";
          break;
        case '\t':
          o << "\\t";
          break;
        case '\r':
          o << "\\r";
          break;
        default:
          if (ch < 0x20)
            o << "\\u" << std::hex << std::setw(4) << std::setfill('0') << int(ch);
          else
            o << ch;
      }
    }
    o << '"';
    return o.str();
  }
  Json& key(const char* k) {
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
  Json& field(const char* k, const V& v) {
    return key(k).value(v);
  }
  Json& strings(const char* k, const std::vector<std::string>& v) {
    key(k).open('[');
    for (const auto& s : v) value(s);
    return close(']');
  }
  const std::string& text() const { return s_; }

 private:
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
