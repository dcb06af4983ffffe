// Counted objects, strings and exceptions.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "Orv/Assert.h"
#include "Orv/Exception.h"
#include "Orv/Ptr.h"
#include "Orv/String.h"

namespace Orv {

// kDying stays set in refs_ while zeroReferencesIs(true) runs and is cleared after it; only then
// does the remaining count decide between deletion and survival.
void PtrInterface::orvZero() const {
  auto* self = const_cast<PtrInterface*>(this);
#if ORV_THREAD_SAFE_PTR
  refs_.fetch_or(kDying, std::memory_order_relaxed);
  self->zeroReferencesIs(true);
  // fetch_and returns the word as it was before the clearing, so kDying has to be masked out of
  // the result as well. The other branch reads the word after clearing and masks only kHasRefId.
  const std::uint32_t left =
      refs_.fetch_and(~kDying, std::memory_order_acq_rel) & ~(kDying | kHasRefId);
#else
  refs_ |= kDying;
  self->zeroReferencesIs(true);
  const std::uint32_t left = (refs_ &= ~kDying) & ~kHasRefId;
#endif
  if (left == 0) delete self;  // else zeroReferencesIs handed out a new reference
}

std::string PtrInterface::orvStrep() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(this));
  return buf;
}

String8 format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list copy;
  // The measuring pass uses up its argument list, so it runs on a copy and leaves ap fresh for the
  // writing pass.
  va_copy(copy, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  // Texts often carry outside input: longer ones are cut at formatMaxLength.
  const std::size_t len = n > 0 ? std::min(static_cast<std::size_t>(n), formatMaxLength) : 0;
  std::string out(len, '\0');
  // Writes len characters and a null on top of the string's own terminator. When vsnprintf fails,
  // n is negative, len is 0 and the result is empty.
  if (len > 0) std::vsnprintf(out.data(), len + 1, fmt, ap);
  va_end(ap);
  return String8(std::move(out));
}

namespace {

// The length of the well-formed UTF-8 sequence of a printable character
// that starts s[i] (a C1 control is not one), 0 when there is none.
std::size_t printableSequence(std::string_view s, std::size_t i) {
  // Past the end this yields 0, which lies in no continuation range, so a truncated sequence fails
  // without a length check of its own.
  const auto at = [&](std::size_t k) {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
  };
  const unsigned c = at(0);
  const auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return at(k) >= lo && at(k) <= hi;
  };
  if (c >= 0x20 && c < 0x7F) return 1;
  // C2 80 to C2 9F encode the C1 controls: C2 85 gives 0, C2 A9 gives 2.
  if (c == 0xC2) return cont(1, 0xA0) ? 2 : 0;
  if (c >= 0xC3 && c <= 0xDF) return cont(1) ? 2 : 0;
  // A second byte below A0 would be an overlong form of a character under U+0800.
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  // A second byte above 9F would encode a surrogate, U+D800 to U+DFFF.
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c >= 0xE1 && c <= 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  // F4 8F BF BF is U+10FFFF, the last code point.
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

}  // namespace

String8 printable(std::string_view s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // Tested first because a backslash is itself printable and would pass unescaped, making real
    // escapes ambiguous.
    if (s[i] == '\\') {
      out += "\\\\";
      ++i;
    } else if (const std::size_t n = printableSequence(s, i)) {
      out.append(s, i, n);
      i += n;
    } else {
      // Escapes one byte and tries again at the next: C3 41 becomes \xC3 followed by A.
      const auto c = static_cast<unsigned char>(s[i++]);
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return String8(std::move(out));
}

void throwRangeException(const String8& text) { throw RangeException(text.stringValue()); }
void throwNameInUseException(const String8& text) { throw NameInUseException(text.stringValue()); }
void throwInternalException(const String8& text) { throw InternalException(text.stringValue()); }
void throwTypeException(const String8& text) { throw TypeException(text.stringValue()); }

void assertionFailed(const char* cond, const char* file, int line, const String8& message) {
  throw InternalException(format("assertion failed: %s (%s:%d): ", cond, file, line).stringValue() +
                          message.stringValue());
}

String8 valueToStrepOfRawPtr(const PtrInterface* p) { return p ? p->orvStrep() : "0x0"; }

}  // namespace Orv
