// The host's view of model objects whose classes it does not know: an object
// reached through its generic adapter, attribute by name. Reads are op 0,
// membership op 3, iteration the adapter's attribute iterator; a refusal
// raises the runtime's exception unchanged.
//
//   Reflected agent(Orv::OrvType::genericIf(agentEntity, false));
//   Reflected r = agent.attr("ethPhyInfStatusSliceDirReactor");   // null when empty
//   bool standby = r.value<bool>("standbyMode");
//   for (const auto& [key, member] : r.members("statusDirSm")) ...
//   auto* dir = agent.attr("allEthDir").object<Interface::EthIntfStatusDir>("status");
//
// Invariant: a Reflected is empty exactly when its adapter is null.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Orv/GenericIf.h"

namespace KorvoSim {

class Reflected {
 public:
  Reflected() = default;
  explicit Reflected(Orv::Ptr<Orv::GenericIf> g) : g_(std::move(g)) {}

  explicit operator bool() const noexcept { return static_cast<bool>(g_); }
  const Orv::Ptr<Orv::GenericIf>& adapter() const noexcept { return g_; }
  // The wrapped object, null for an empty view or a value.
  Orv::PtrInterface* object() const noexcept { return g_ ? g_->genericObject() : nullptr; }
  const Orv::Entity* entity() const noexcept { return dynamic_cast<const Orv::Entity*>(object()); }

  // The id of the attribute of that name; Orv::RangeException when the type has none.
  Orv::AttributeId id(const std::string& attr) const;
  // Op 0 on the attribute (the held object or value; empty when none).
  Reflected attr(const std::string& attr) const;
  // Op `op` on the attribute with an index and a value (a framework attribute by its name).
  Reflected op(const std::string& attr, Orv::GenericIf::OpId op,
               const Orv::Ptr<const Orv::GenericIf>& index,
               const Orv::Ptr<Orv::GenericIf>& value) const;
  // The attribute's value, converted to V.
  template <class V>
  V value(const std::string& attr) const {
    const Reflected r = this->attr(attr);
    if (!r) Orv::throwTypeException(Orv::String8(attr));
    return Orv::valueOf<V>(*r.g_);
  }
  // The attribute's object as the platform type T (null when empty).
  template <class T>
  T* object(const std::string& attr) const {
    const Reflected r = this->attr(attr);
    return r ? static_cast<T*>(r.g_->voidPtrIs(Orv::recordOf<T>())) : nullptr;
  }
  // A keyed collection's members, in the collection's order, with their keys as text.
  std::vector<std::pair<std::string, Reflected>> members(const std::string& attr) const;
  // Op 3: whether the collection has a member with that key.
  bool has(const std::string& attr, const Orv::Ptr<const Orv::GenericIf>& key) const;

 private:
  const Orv::GenericIf& need() const;
  Orv::Ptr<Orv::GenericIf> g_;
};

}  // namespace KorvoSim
