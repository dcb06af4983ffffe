// Counted objects, strings and exceptions.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "Orv/Assert.h"
#include "Orv/Exception.h"
#include "Orv/Ptr.h"
#include "Orv/String.h"

namespace Orv {

// Runs the zeroReferencesIs hook before deciding on deletion: kDying marks the count word while
// the hook runs, and the object survives if the hook left a reference behind.
void PtrInterface::orvZero() const {
  auto* self = const_cast<PtrInterface*>(this);
#if ORV_THREAD_SAFE_PTR
  refs_.fetch_or(kDying, std::memory_order_relaxed);
  self->zeroReferencesIs(true);
  // fetch_and returns the word as it was before clearing, so kDying must be masked out of the
  // result too; kHasRefId is a flag, not a count.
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
  // Measuring consumes a va_list, so it works on a copy and leaves ap for the writing pass.
  va_copy(copy, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  // Texts often carry outside input: longer ones are cut at formatMaxLength.
  const std::size_t len = n > 0 ? std::min(static_cast<std::size_t>(n), formatMaxLength) : 0;
  std::string out(len, '\0');
  // The extra byte is for the terminator, which lands on the string's own: a 70000-byte result
  // gives len 65536 and keeps all 65536 bytes.
  if (len > 0) std::vsnprintf(out.data(), len + 1, fmt, ap);
  va_end(ap);
  return String8(std::move(out));
}

void throwRangeException(const String8& text) { throw RangeException(text.stringValue()); }
void throwNameInUseException(const String8& text) { throw NameInUseException(text.stringValue()); }
void throwInternalException(const String8& text) { throw InternalException(text.stringValue()); }
void throwTypeException(const String8& text) { throw TypeException(text.stringValue()); }

void assertionFailed(const char* cond, const char* file, int line, const String8& message) {
  // Only the prefix goes through format and its length limit; message is appended whole, and its
  // percent signs are not interpreted.
  throw InternalException(format("assertion failed: %s (%s:%d): ", cond, file, line).stringValue() +
                          message.stringValue());
}

String8 valueToStrepOfRawPtr(const PtrInterface* p) { return p ? p->orvStrep() : "0x0"; }

}  // namespace Orv
