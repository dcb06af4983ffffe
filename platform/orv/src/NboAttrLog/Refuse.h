// The refusals of the attribute log's sources: refuse(parts...) throws a
// FormatException (or the exception named) whose text joins the parts,
// integers in decimal and Hex{v} in hexadecimal. Private to the sources.
//
//   if (len > kMaxString) refuse("string of ", len, " bytes over the limit of ", kMaxString);
//   refuse<BudgetException>("entity id ", id, " beyond the budget");
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "Orv/NboAttrLog/Wire.h"
#include "Orv/String.h"

namespace Orv::NboAttrLog {

namespace {

inline std::string hex(std::uint64_t v) {
  return format("0x%llx", static_cast<unsigned long long>(v)).stringValue();
}

// The refusals of both sides: the text is built out of line, from integers
// and views, so that a reader's or writer's fast path makes no strings and
// keeps no frame for them.
struct Hex {
  std::uint64_t v;
};
template <class T>
std::string textOf(const T& part) {
  if constexpr (std::is_same_v<T, Hex>)
    return hex(part.v);
  else if constexpr (std::is_integral_v<T>)
    return std::to_string(+part);
  else if constexpr (std::is_enum_v<T>)
    return std::to_string(+static_cast<std::underlying_type_t<T>>(part));
  else
    return std::string(std::string_view(part));
}
template <class E = FormatException, class... A>
[[noreturn, gnu::cold, gnu::noinline]] void refuse(const A&... parts) {
  std::string what;
  ((what += textOf(parts)), ...);
  throw E(what);
}

}  // namespace

}  // namespace Orv::NboAttrLog
