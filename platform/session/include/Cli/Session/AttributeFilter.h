// The attributes that a session's attribute copies leave out, by name.
//
//   Ptr<AttributeFilter> f = new AttributeFilter;
//   f->excludedIs("description");
//   ec->doCopyEntityAttrs(dest, src, path, f);   // copies every value attribute but description
//
// Adding or removing a name announces it (NotifieeConst::onExcluded) with
// the attribute id excludedAttrId; adding a name already there announces nothing.
#pragma once

#include <string_view>
#include <vector>

#include "Orv/Entity.h"
#include "Orv/HashMap.h"

namespace Cli::Session {

class AttributeFilter : public Orv::Entity {
 public:
  static constexpr Orv::AttributeId excludedAttrId = 0x102;

  class NotifieeConst : public Orv::Entity::NotifieeConst {
   public:
    virtual void onExcluded(const Orv::String8&) {}
  };
  class Notifiee : public NotifieeConst {};
  // The filter's adapter for one attribute-log output (Cli/Session/AttrLog.h).
  class OrvNboAttrLogSa;

  explicit AttributeFilter(Orv::Name name = "AttributeFilter") : Entity(std::move(name)) {}
  const char* orvTypeName() const override { return "Cli::Session::AttributeFilter"; }

  // Asked for every attribute of every copied entity: an empty filter answers
  // without building a key.
  bool excluded(std::string_view attr) const {
    return !excluded_.empty() && excluded_.contains(Orv::String8(attr));
  }
  std::size_t excludedCount() const noexcept { return excluded_.size(); }
  // The bytes of the excluded names.
  std::size_t excludedBytes() const noexcept { return excludedBytes_; }
  void excludedIs(const Orv::String8& attr) {
    if (!excluded_.insert(attr, true).second) return;
    excludedBytes_ += attr.size();
    announceExcluded(attr);
  }
  void excludedDel(const Orv::String8& attr) {
    if (!excluded_.erase(attr)) return;
    excludedBytes_ -= attr.size();
    announceExcluded(attr);
  }
  // The excluded names, in the map's order.
  std::vector<Orv::String8> excludedNames() const {
    std::vector<Orv::String8> out;
    for (auto it = excluded_.begin(); it; ++it) out.push_back(it.key());
    return out;
  }

 protected:
  ~AttributeFilter() override = default;

 private:
  void announceExcluded(const Orv::String8& attr) const {
    orvNotifiees().announce<NotifieeConst>(excludedAttrId,
                                           [&](NotifieeConst& n) { n.onExcluded(attr); });
  }
  Orv::HashMap<Orv::String8, bool> excluded_;
  std::size_t excludedBytes_ = 0;
};

}  // namespace Cli::Session
