// Interface ids and the cell identity.
#include "Pomix/IntfId.h"

#include <cstring>

#include "Cell/Cell.h"
#include "Orv/Exception.h"

namespace Pomix {

namespace {
[[noreturn]] void bad(std::string_view text, const char* why) {
  Orv::throwRangeException("not an Ethernet interface name: \"" + Orv::printable(text) + "\" (" +
                           why + ")");
}
}  // namespace

// Accepts one spelling per id: the prefix is case-sensitive, and leading zeros and trailing text
// are refused. An accepted text therefore equals what write() produces, so hashing it directly
// gives the hash of stringValue().
IntfId::IntfId(std::string_view text) {
  constexpr std::string_view prefix = "Ethernet";
  if (text.substr(0, prefix.size()) != prefix) bad(text, "expected Ethernet<n>[/<n>[/<n>]]");
  std::size_t pos = prefix.size();
  while (true) {
    // Tested before each number is stored, so num is not indexed past its end: "Ethernet1/2/3/4"
    // stops here after its third slash.
    if (n_.parts == n_.num.size()) bad(text, "at most three numbers");
    std::uint32_t v = 0;
    const std::size_t start = pos;
    if (pos + 1 < text.size() && text[pos] == '0' && text[pos + 1] >= '0' && text[pos + 1] <= '9')
      bad(text, "leading zero");
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      v = v * 10 + static_cast<unsigned>(text[pos] - '0');
      // Checked after each digit, so v is at most 65535 before the next multiplication and cannot
      // wrap, however long the digits run.
      if (v > 0xffff) bad(text, "number too large");
      ++pos;
    }
    if (pos == start) bad(text, "expected a number");
    n_.num[n_.parts++] = static_cast<std::uint16_t>(v);
    if (pos == text.size()) break;
    if (text[pos] != '/') bad(text, "unexpected character");
    ++pos;
  }
  hash_ = Orv::String8::hashOf(text);
  bucketHash_ = Orv::reverseBits(hash_);
}

namespace {
// "00" .. "99": two digits per step.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Returns the position after the last digit and writes no terminator. Pairs fill from the right:
// 305 takes three characters, "05" goes to p + 1, then 3 to p.
char* putNumber(char* p, unsigned v) noexcept {
  const unsigned n = v < 10 ? 1 : v < 100 ? 2 : v < 1000 ? 3 : v < 10000 ? 4 : 5;
  char* d = p + n;
  for (; v >= 100; v /= 100) {
    d -= 2;
    std::memcpy(d, kDigitPairs + 2 * (v % 100), 2);
  }
  if (v >= 10) {
    std::memcpy(d - 2, kDigitPairs + 2 * v, 2);
  } else {
    d[-1] = static_cast<char>('0' + v);
  }
  return p + n;
}
}  // namespace

// buf needs up to 25 characters: the prefix, three five-digit numbers and two slashes. An id
// without numbers returns 0 and leaves buf untouched.
std::size_t IntfId::write(char* buf) const noexcept {
  if (n_.parts == 0) return 0;
  std::memcpy(buf, "Ethernet", 8);
  char* p = putNumber(buf + 8, n_.num[0]);
  for (unsigned i = 1; i < n_.parts; ++i) {
    *p++ = '/';
    p = putNumber(p, n_.num[i]);
  }
  return static_cast<std::size_t>(p - buf);
}

Orv::String8 IntfId::stringValue() const {
  char buf[kMaxText];
  return Orv::String8(std::string_view(buf, write(buf)));
}

void IntfId::appendTo(Orv::String8& s) const {
  char buf[kMaxText];
  s += std::string_view(buf, write(buf));
}

// Compares numbers, not text, and a shorter id precedes its extensions: Ethernet3, Ethernet3/1,
// Ethernet10.
bool operator<(const IntfId& a, const IntfId& b) noexcept {
  const unsigned n = std::min(a.n_.parts, b.n_.parts);
  for (unsigned i = 0; i < n; ++i)
    if (a.n_.num[i] != b.n_.num[i]) return a.n_.num[i] < b.n_.num[i];
  return a.n_.parts < b.n_.parts;
}

}  // namespace Pomix

namespace Cell {

namespace {
// Built on first use and never deleted, so other static initialisers and destructors can still use
// it.
Orv::String8& typeSlot() {
  static Orv::String8* t = new Orv::String8("supervisor");
  return *t;
}
int idSlot = 1;
}  // namespace

Orv::String8 cellType() { return typeSlot(); }
int cellId() { return idSlot; }
void cellTypeIs(const Orv::String8& type) { typeSlot() = type; }
void cellIdIs(int id) { idSlot = id; }

}  // namespace Cell
