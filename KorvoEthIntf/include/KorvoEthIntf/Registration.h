// The aggregation module's registration with the runtime's type registry.
//
// The module registers its eleven types when it is loaded, provided the global
// introspection reactor has an enabled context then. A host that loads the
// module with introspection off, and enables it later, registers through
//   orvInitKorvoEthIntf();   // once per process; later calls do nothing
// (also reachable with dlsym under that name).
#pragma once

extern "C" void orvInitKorvoEthIntf();
