// Feeds file heads to the module loader's ELF check, as whole files and as
// the start of longer ones. Whatever it accepts, its headers and loadable
// segments fit the file: that file cut by one byte short of them is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/chassis/Modules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view head(reinterpret_cast<const char*>(data), size);
  const KorvoSim::ElfCheck whole = KorvoSim::checkElfImage(head, size);
  if (whole.problem.empty()) {
    if (whole.extent == 0 || whole.extent > size) std::abort();
    const std::string_view cut = head.substr(0, whole.extent - 1);
    if (KorvoSim::checkElfImage(cut, cut.size()).problem.empty()) std::abort();
  }
  // A file longer than what was read of it.
  const KorvoSim::ElfCheck longer = KorvoSim::checkElfImage(head, std::uint64_t{size} + 4096);
  if (longer.problem.empty() && (longer.extent == 0 || longer.extent > size + 4096u)) std::abort();
  return 0;
}
