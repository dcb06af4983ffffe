// The runtime's exceptions. Callers' mistakes raise these; nothing aborts the process.
//
//   Orv::throwRangeException("null ValidPtr");
//   try { ... } catch (const Orv::NameInUseException& e) { e.what(); }
#pragma once

#include <stdexcept>
#include <string>

#include "Orv/String.h"

namespace Orv {

class PtrInterface;

class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class RangeException : public Exception {
 public:
  using Exception::Exception;
};
class NameInUseException : public Exception {
 public:
  using Exception::Exception;
};
class InternalException : public Exception {
 public:
  using Exception::Exception;
};
class TypeException : public Exception {
 public:
  using Exception::Exception;
};

[[noreturn]] void throwRangeException(const String8& text);
[[noreturn]] void throwNameInUseException(const String8& text);
[[noreturn]] void throwInternalException(const String8& text);
[[noreturn]] void throwTypeException(const String8& text);

// How exception texts and traces print a pointer: "0x0" for null, the address
// otherwise, and for an entity its full name followed by the address.
String8 valueToStrepOfRawPtr(const PtrInterface* p);

}  // namespace Orv
