// The attributes that a session's attribute copies leave out, by name.
//
//   Ptr<AttributeFilter> f = new AttributeFilter;
//   f->excludedIs("description");
//   ec->doCopyEntityAttrs(dest, src, path, f);   // copies every value attribute but description
#pragma once

#include <string_view>

#include "Orv/Entity.h"
#include "Orv/HashMap.h"

namespace Cli::Session {

class AttributeFilter : public Orv::Entity {
 public:
  explicit AttributeFilter(Orv::Name name = "AttributeFilter") : Entity(std::move(name)) {}
  const char* orvTypeName() const override { return "Cli::Session::AttributeFilter"; }

  // Asked for every attribute of every copied entity: an empty filter answers
  // without building a key.
  bool excluded(std::string_view attr) const {
    return !excluded_.empty() && excluded_.contains(Orv::String8(attr));
  }
  std::size_t excludedCount() const noexcept { return excluded_.size(); }
  void excludedIs(const Orv::String8& attr) { excluded_.insert(attr, true); }

 protected:
  ~AttributeFilter() override = default;

 private:
  Orv::HashMap<Orv::String8, bool> excluded_;
};

}  // namespace Cli::Session
