// References as text: how the runtime prints a reference to an entity or a
// reactor and reads it back, without ever turning a number in the text into
// an address.
//
//   Orv::rootDirIs(root);                          // the host declares its roots
//   String8 t = Orv::valueToStrepOfPtr(dir.get()); // "/root/intf/Ethernet3%2F1"
//   auto it = t.stringValue().cbegin();
//   Ptr<PtrInterface> p = Orv::sequenceToValueOfPtr(it, t.stringValue().cend(),
//                                                   Orv::OrvType::type("Orv::Entity"));
//   Ptr<Dir> d = Orv::strepToValue<Dir>(t, Orv::OrvType::type("Orv::Dir"));
//
// The format:
//
//   | Text          | Refers to                                                     |
//   |---------------|---------------------------------------------------------------|
//   | `null`        | no object                                                     |
//   | `/root/a/b`   | the entity reached from the root directory `root` that a host |
//   |               | declared (rootDirIs), then directory entries by name: `a`,    |
//   |               | then `b` inside it                                            |
//   | `@17`         | the object for which the runtime handed out id 17             |
//
// In a name, the bytes 0x21..0x7e other than '/', '%' and '@' stand for
// themselves; every other byte is written as '%' and two hexadecimal digits
// ("Ethernet3/1" is "Ethernet3%2F1"). An id is decimal, without sign or
// leading zero, from 1 to 2^63 - 1. An entity is printed by its full name when
// that name leads back to it through the declared roots, otherwise (and every
// other object) by an id, handed out on first print. Ids are never reused;
// the runtime forgets an id when its object dies.
//
// Reading takes the longest reference at the start of the text and stops at
// the first character that cannot continue it, leaving the iterator there
// (the caller refuses what follows: strepToValue raises "junk at column N
// deserializing TEXT"). Texts longer than maxRefTextLength, names longer than
// 255 bytes, more than 64 names, a bad escape, an unknown root, a missing
// entry, an entry that is not a directory on the way, or an id that names
// nothing alive raise Orv::RangeException naming what was asked for.
// Reading walks the text once, without recursion. The root and id tables are
// locked; an object whose last reference has gone is never handed out again.
// Like the objects themselves, references are read on the activity thread.
#pragma once

#include <cstdint>
#include <string>

#include "Orv/Dir.h"
#include "Orv/GenericIf.h"

namespace Orv {

inline constexpr std::size_t maxRefTextLength = 4096;

// Root directories by name. Holds a reference until rootDirDel.
void rootDirIs(const Ptr<Dir>& root);
void rootDirDel(const Name& name);
Ptr<Dir> rootDir(const Name& name);

// The id of a live object, handed out on first call (0 for null).
std::uint64_t orvRefId(const PtrInterface* p);
// The live object of that id, or null.
Ptr<PtrInterface> orvRefById(std::uint64_t id);

// The text of a reference (see the table above).
String8 valueToStrepOfPtr(const PtrInterface* p);

// Reads one reference from [it, end) and leaves `it` after it. With `hint`
// the record of Orv::Entity only entities are accepted (cannotConvert otherwise).
Ptr<PtrInterface> sequenceToValueOfPtr(std::string::const_iterator& it,
                                       std::string::const_iterator end, const OrvType* hint);

// The whole text as a reference to an X (null for "null"): another object
// raises cannotConvert against xType, text after the reference
// Orv::RangeException("junk at column N deserializing TEXT").
template <class X>
Ptr<X> strepToValue(const String8& text, const OrvType* xType) {
  const std::string& s = text.stringValue();
  std::string::const_iterator it = s.cbegin();
  const OrvType* hint =
      OrvType::type(std::is_base_of_v<Entity, X> ? "Orv::Entity" : "Orv::PtrInterface");
  Ptr<PtrInterface> p = sequenceToValueOfPtr(it, s.cend(), hint);
  Ptr<X> x;
  if (p) {
    x = Ptr<X>(dynamic_cast<X*>(p.get()));
    if (!x) cannotConvert(s.cbegin(), s.cend(), xType);
  }
  if (it != s.cend())
    throwRangeException("junk at column " + std::to_string(it - s.cbegin()) + " deserializing " +
                        printable(text));
  return x;
}

}  // namespace Orv
