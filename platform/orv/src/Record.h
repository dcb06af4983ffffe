// The registry's call lines for the introspection reactor's recorder: built
// only while a recorder is installed.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "Orv/Registrar.h"

namespace Orv::detail {

struct Hex {
  std::uint32_t v;
};

inline void appendArg(std::string& s, const OrvType* t) {
  s += t ? t->qualifiedName().stringValue() : "null";
}
inline void appendArg(std::string& s, const OrvAttr* a) {
  s += a ? a->name().stringValue() : "null";
}
inline void appendArg(std::string& s, const Ptr<OrvAttr>& a) { appendArg(s, a.get()); }
inline void appendArg(std::string& s, const String8& v) { s += v.stringValue(); }
inline void appendArg(std::string& s, const char* v) { s += v; }
inline void appendArg(std::string& s, bool v) { s += v ? "true" : "false"; }
inline void appendArg(std::string& s, Hex h) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", h.v);
  s += buf;
}
template <class N, class = std::enable_if_t<std::is_integral_v<N> && !std::is_same_v<N, bool>>>
void appendArg(std::string& s, N v) {
  s += std::to_string(v);
}

// Hands "call(arg, arg, ...)" to the global reactor's recorder, if one is installed.
template <class... A>
void record(const char* call, const A&... args) {
  const Ptr<IntrospectionReactor> ir = IntrospectionReactor::global();
  if (!ir->isRecording()) return;
  std::string line = call;
  line += '(';
  [[maybe_unused]] const char* sep = "";
  ((line += sep, appendArg(line, args), sep = ", "), ...);
  line += ')';
  ir->record(String8(std::move(line)));
}

}  // namespace Orv::detail
