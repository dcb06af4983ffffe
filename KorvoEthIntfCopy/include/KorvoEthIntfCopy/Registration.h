// The copy module's registration with the runtime's type registry.
//
// The module registers its two types when it is loaded, after the aggregation
// module (which it links and registers first), provided the global
// introspection reactor has an enabled context then. A host that enables
// introspection later registers with
//   orvInitKorvoEthIntfCopy();   // once per process; later calls do nothing
// (also reachable with dlsym under that name).
#pragma once

extern "C" void orvInitKorvoEthIntfCopy();
