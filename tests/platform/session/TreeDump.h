// Text form of an entity tree for comparing trees in tests: the type, the value
// attributes, and for directories their entries (and the configs and requests
// of interface config slices), all in name order.
#pragma once

#include <map>
#include <sstream>
#include <string>

#include "Interface/Interface.h"

namespace TreeDump {

inline std::string attrs(const Orv::Entity& e) {
  std::string out;
  for (const Orv::ValueAttr& a : e.orvValueAttrs())
    out += std::string(" ") + a.name + "=" + a.text(e);
  return out;
}

inline std::string dump(const Orv::Entity& e) {
  std::ostringstream os;
  os << e.orvTypeName() << attrs(e);
  if (auto* slice = dynamic_cast<const Interface::EthPhyIntfConfigDir*>(&e)) {
    std::map<std::string, std::string> configs, requests;
    for (auto it = slice->intfConfigs().begin(); it; ++it) {
      std::string c = attrs(*it.value());
      for (const auto& [who, v] : it.value()->requestors())
        c += " @" + who.stringValue() + "=" + (v ? "1" : "0");
      configs[it.key().stringValue().stringValue()] = c;
    }
    for (auto it = slice->intfConfigRequests().begin(); it; ++it) {
      std::ostringstream k;
      k << it.key();
      requests[k.str()] = it.value() ? "true" : "false";
    }
    for (const auto& [id, c] : configs) os << " [" << id << ":" << c << "]";
    for (const auto& [r, v] : requests) os << " " << r << "=" << v;
  }
  if (auto* dir = dynamic_cast<const Orv::Dir*>(&e)) {
    std::map<std::string, std::string> entries;
    for (auto it = dir->entityPtrs().begin(); it; ++it)
      entries[it.key().stringValue()] = it.value() ? dump(*it.value()) : "null";
    for (const auto& [n, d] : entries) os << " {" << n << ": " << d << "}";
  }
  return os.str();
}

}  // namespace TreeDump
