// Generic adapters of the interface data model: the values Pomix::IntfId and
// Interface::IntfConfigRequest (with their text parsers: "Ethernet3/1",
// "(Ethernet3/1, Korvo)"), and every directory, entry and reactor type of
// the library (Orv::GenericIfOf), entered when the library loads. The slice
// and system-wide status and config directories also reach their
// collections: intfStatus (11) and intfConfig (10) keyed by interface id,
// and a slice's intfConfigRequest (13), request to bool (read, count,
// version, exists, write with (key, entity or value), delete); an entry's
// fwkKey is its id. A config's requestor (6) is a collection of name to
// bool; the counter directories reach intfCounterDir (15, by interface id)
// and an interface's intfCounter (14, by name).
//
//   Orv::Ptr<Orv::GenericIf> g = Orv::genericIfOfValue(Pomix::IntfId("Ethernet3/1"), true);
//   Pomix::IntfId id = Orv::valueOf<Pomix::IntfId>(*g);
//   Orv::Ptr<Orv::GenericIf> d = Orv::genericIfOf(configDir.get(), false);  // GenericIfOf<...>
#pragma once

#include "Interface/Interface.h"
#include "Orv/GenericIf.h"
#include "Pomix/IntfId.h"

template <>
struct Orv::ValueTraits<Pomix::IntfId> {
  static OrvType* type() { return OrvType::type("Pomix::IntfId"); }
  static String8 text(const Pomix::IntfId& v) { return v.stringValue(); }
};

template <>
struct Orv::ValueTraits<Interface::IntfConfigRequest> {
  static OrvType* type() { return OrvType::type("Interface::IntfConfigRequest"); }
  // "(Ethernet3/1, Korvo)"
  static String8 text(const Interface::IntfConfigRequest& v) {
    return "(" + v.intfId.stringValue() + ", " + v.requestor + ")";
  }
};

namespace Interface {

// Enters the adapters; done when the library loads, later calls do nothing.
void orvInitGenericIf();

}  // namespace Interface
