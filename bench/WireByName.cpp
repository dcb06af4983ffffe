// korvo-bench-wire: a process that links no module prints the nanoseconds
// (wall clock) from the first dlopen of the modules to an agent created by
// type name and wired through the generic interface, then exits.
#include <chrono>
#include <cstdio>
#include <exception>

#include "tools/chassis/Chassis.h"
#include "tools/chassis/Modules.h"

int main() {
  try {
    const auto t0 = std::chrono::steady_clock::now();
    KorvoSim::loadModules();
    KorvoSim::Chassis c;
    const auto t = std::chrono::steady_clock::now() - t0;
    if (!c.reactor("allIntfCounterReactor")) return 1;
    std::printf("%lld\n", static_cast<long long>(
                              std::chrono::duration_cast<std::chrono::nanoseconds>(t).count()));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korvo-bench-wire: %s\n", e.what());
    return 1;
  }
}
