// Value strings of the runtime: names of entities and general text.
//
//   Orv::String8 s = Orv::format("Linecard%d", 3);
//   if (s.contains("card")) ...;   s.hash() feeds Orv::HashMap
//   throwRangeException("no entry \"" + Orv::printable(name) + "\"");  // outside input quoted
#pragma once

#include <compare>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace Orv {

class String8 {
 public:
  String8() = default;
  String8(const char* s) : s_(s ? s : "") {}
  String8(std::string s) : s_(std::move(s)) {}
  String8(std::string_view s) : s_(s) {}

  const std::string& stringValue() const noexcept { return s_; }
  const char* c_str() const noexcept { return s_.c_str(); }
  std::size_t size() const noexcept { return s_.size(); }
  bool empty() const noexcept { return s_.empty(); }
  bool contains(std::string_view sub) const noexcept { return s_.find(sub) != std::string::npos; }
  std::size_t find(std::string_view sub) const noexcept { return s_.find(sub); }

  // FNV-1a over the bytes; stable across runs and platforms.
  std::uint32_t hash() const noexcept { return hashOf(s_); }
  static std::uint32_t hashOf(std::string_view s) noexcept {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
  }

  // Keeps the first n bytes (all when n >= size()); the capacity stays, so a
  // buffer reused for paths with a common prefix allocates once.
  void truncate(std::size_t n) noexcept {
    if (n < s_.size()) s_.resize(n);
  }

  String8& operator+=(std::string_view o) {
    s_ += o;
    return *this;
  }
  friend String8 operator+(String8 a, std::string_view b) { return a += b; }
  friend String8 operator+(String8 a, const char* b) { return a += std::string_view(b); }
  friend String8 operator+(String8 a, const std::string& b) { return a += std::string_view(b); }
  friend String8 operator+(String8 a, const String8& b) { return a += b.s_; }
  friend String8 operator+(const char* a, const String8& b) { return String8(a) += b.s_; }
  friend bool operator==(const String8&, const String8&) = default;
  friend std::strong_ordering operator<=>(const String8& a, const String8& b) {
    return a.s_ <=> b.s_;
  }
  friend std::ostream& operator<<(std::ostream& os, const String8& s) { return os << s.s_; }
  operator std::string_view() const noexcept { return s_; }

 private:
  std::string s_;
};

// Entity names share the string representation.
using Name = String8;

// printf-style text, at most formatMaxLength bytes (longer output is cut);
// an encoding error gives an empty text.
inline constexpr std::size_t formatMaxLength = 65536;
String8 format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// `s` as a text that quotes outside input shows it: every byte of a control
// character (NUL, C0, DEL and the C1 range) and every byte outside
// well-formed UTF-8 as \xHH, a backslash doubled, everything else as it is.
// What a text holds thus reaches its reader whole (no NUL cuts it short) and
// cannot drive a terminal. printable(std::string("a\0b", 3)) == "a\\x00b".
String8 printable(std::string_view s);

}  // namespace Orv

template <>
struct std::hash<Orv::String8> {
  std::size_t operator()(const Orv::String8& s) const noexcept { return s.hash(); }
};
