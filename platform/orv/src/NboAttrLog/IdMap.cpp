// The salt of the attribute log's id maps, drawn once per process.
#include "Orv/NboAttrLog/IdMap.h"

#include <chrono>
#include <cstdint>
#include <random>

namespace Orv::NboAttrLog {

std::uint64_t detail::idHashSalt() noexcept {
  static const std::uint64_t m = [] {
    std::uint64_t r;
    try {
      std::random_device dev;
      r = (std::uint64_t(dev()) << 32) ^ dev();
    } catch (...) {
      r = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) *
          0x9e3779b97f4a7c15ull;
    }
    return r;
  }();
  return m;
}

}  // namespace Orv::NboAttrLog
