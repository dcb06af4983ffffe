/*
 * Turns lookups by attribute name into operations on an object's generic adapter and wraps each
 * result in a new Reflected. attr and has go through op, which resolves the name to an id, while
 * members walks the adapter's iterator. They all pass through need, so using an empty view raises
 * a range exception.
 */
#include "tools/chassis/Reflect.h"

#include <memory>

namespace KorvoSim {

const Orv::GenericIf& Reflected::need() const {
  if (!g_) Orv::throwRangeException("null ValidPtr");
  return *g_;
}

Orv::AttributeId Reflected::id(const std::string& attr) const {
  const Orv::AttributeId a = need().attributeId(Orv::String8(attr));
  // Id 0 is ambiguous: an unknown name and a framework attribute both give it, so op tests for the
  // latter before it calls here.
  if (a == 0)
    Orv::throwRangeException("no attribute " + attr + " in " +
                             need().type()->qualifiedName().stringValue());
  return a;
}

Reflected Reflected::op(const std::string& attr, Orv::GenericIf::OpId op,
                        const Orv::Ptr<const Orv::GenericIf>& index,
                        const Orv::Ptr<Orv::GenericIf>& value) const {
  const Orv::String8 name(attr);
  // Framework attributes share the id 0 and go by name.
  if (need().attributeId(name) == 0 && g_->type()->attrIfAny(name))
    return Reflected(g_->attributeOp({name, op}, index, value));
  return Reflected(g_->attributeOp({id(attr), op}, index, value));
}

Reflected Reflected::attr(const std::string& attr) const {
  return op(attr, Orv::GenericIf::opRead, nullptr, nullptr);
}

std::vector<std::pair<std::string, Reflected>> Reflected::members(const std::string& attr) const {
  const Orv::GenericIf& g = need();
  // The iterator state goes back to the adapter that created it, so the unique_ptr carries this
  // deleter and releases the state even when a conversion below throws.
  const auto del = [&g](Orv::GenericIf::IterState* s) { g.attributeIterator_iterDel(s); };
  std::unique_ptr<Orv::GenericIf::IterState, decltype(del)> s(g.attributeIteratorConst(id(attr)),
                                                              del);
  std::vector<std::pair<std::string, Reflected>> out;
  for (; g.attributeIterator_nonNull(s.get()); g.attributeIterator_iterInc(s.get())) {
    const Orv::Ptr<Orv::GenericIf> key = g.attributeIterator_iterKey(s.get());
    out.emplace_back(key ? key->strRep().stringValue() : std::string("null"),
                     Reflected(g.attributeIterator_iterObj(s.get())));
  }
  return out;
}

bool Reflected::has(const std::string& attr, const Orv::Ptr<const Orv::GenericIf>& key) const {
  const Reflected r = op(attr, Orv::GenericIf::opExists, key, nullptr);
  // An empty answer counts as not a member.
  return r && Orv::valueOf<bool>(*r.g_);
}

}  // namespace KorvoSim
