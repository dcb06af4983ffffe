// Debug-only checks of programmer errors: a fixed capacity outgrown, an
// invariant of a class broken by its own code. Outside input is never checked
// with these (it gets a real exception in every build).
//
//   ORV_ASSERT(nparts_ < parts_.size(), "a reactor has at most four parts");
//
// With ORV_DEBUG_ASSERT (the CMake option of that name, on in the sanitizer
// preset) a failed check raises Orv::InternalException with the text
// "assertion failed: COND (FILE:LINE): MESSAGE"; the message is built only
// then. Without it neither the condition nor the message is evaluated, so a
// check costs nothing and must have no side effect. Do not use it in noexcept
// functions: the exception would end the process.
#pragma once

#include "Orv/String.h"

namespace Orv {

// Raises the internal exception of a failed ORV_ASSERT.
[[noreturn]] void assertionFailed(const char* cond, const char* file, int line,
                                  const String8& message);

}  // namespace Orv

#if ORV_DEBUG_ASSERT
#define ORV_ASSERT(cond, message) \
  ((cond) ? void(0) : ::Orv::assertionFailed(#cond, __FILE__, __LINE__, (message)))
#else
#define ORV_ASSERT(cond, message) ((void)sizeof(!(cond)))
#endif
