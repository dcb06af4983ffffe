// Loads the two modules in the order argv[1] names, as a host would, and
// prints whether the aggregation module is mapped (1 or 0) followed by the
// namespace's types in order. Run by ModuleOrderTest in a fresh process per case.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Orv/Registrar.h"

namespace {

void* load(const char* path) {
  void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    std::fprintf(stderr, "%s\n", dlerror());
    std::exit(3);
  }
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string order = argv[1];
  const auto ctx = Orv::IntrospectionReactor::global()->introspectionContext();
  if (order == "copyAlone") {
    load(KORVO_ETH_INTF_COPY_MODULE);
  } else if (order == "aggregationFirst") {
    load(KORVO_ETH_INTF_MODULE);
    load(KORVO_ETH_INTF_COPY_MODULE);
  } else if (order == "copyFirst") {
    load(KORVO_ETH_INTF_COPY_MODULE);
    load(KORVO_ETH_INTF_MODULE);
  } else if (order == "bothOffThenCopyInit") {
    ctx->enabledIs(false);
    void* copy = load(KORVO_ETH_INTF_COPY_MODULE);
    load(KORVO_ETH_INTF_MODULE);
    ctx->enabledIs(true);
    auto* init = reinterpret_cast<void (*)()>(dlsym(copy, "orvInitKorvoEthIntfCopy"));
    if (!init) return 4;
    init();
  } else {
    return 2;
  }
  std::string out = dlopen(KORVO_ETH_INTF_MODULE, RTLD_NOW | RTLD_NOLOAD) ? "1" : "0";
  if (const auto* ns = Orv::IntrospectionReactor::global()->nameSpace("KorvoEthIntf"))
    for (const auto& t : ns->types) out += " " + t->name().stringValue();
  std::puts(out.c_str());
  return 0;
}
