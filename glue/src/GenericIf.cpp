// The parameter records of the reflective adapters.
#include "glue/GenericIf.h"

#include <mutex>
#include <unordered_map>

namespace Glue::generic {

// Parameter type names are the catalogue's literals and records are never
// freed, so each literal is looked up by name once.
Orv::OrvType* paramRecord(const char* typeName) {
  static std::mutex mu;
  static auto* cache = new std::unordered_map<const char*, Orv::OrvType*>;
  {
    std::lock_guard lock(mu);
    if (auto it = cache->find(typeName); it != cache->end()) return it->second;
  }
  Orv::OrvType* t = Orv::OrvType::type(typeName);
  std::lock_guard lock(mu);
  cache->emplace(typeName, t);
  return t;
}

}  // namespace Glue::generic
