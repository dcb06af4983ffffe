// Test helpers for the reflective adapters: adapters found through the
// registry alone, argument lists, the operations an attribute accepts, and
// the text of the exception a call raises.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "Orv/GenericIf.h"

namespace GenericIfProbe {

using G = Orv::GenericIf;
using GPtr = Orv::Ptr<G>;

inline GPtr adapter(const Orv::PtrInterface* o, bool readOnly = false) {
  return Orv::OrvType::genericIf(Orv::Ptr<const Orv::PtrInterface>(o), readOnly);
}

inline GPtr list(std::initializer_list<GPtr> elements) {
  Orv::Ptr<G::List_> l = new G::List_;
  for (const GPtr& e : elements) l->elementEnq(e);
  return l;
}

template <class V>
GPtr value(const V& v) {
  return Orv::genericIfOfValue(v, false);
}

inline GPtr op(G& g, const char* attribute, G::OpId o, const Orv::Ptr<const G>& index = nullptr,
               const GPtr& val = nullptr) {
  const Orv::AttributeId id = g.attributeId(attribute);
  EXPECT_NE(id, 0u) << attribute;
  return g.attributeOp(G::AttributeOp(id, o), index, val);
}

// The operations of {0, 1, 2, 3, 128, 129, 130} that the attribute does not
// refuse as unsupported. Each is asked with a value that is neither an
// argument list nor a value the attribute takes and without an index, so
// that an accepted operation stops at decoding and changes nothing (a
// removal, 129, does remove).
inline std::vector<G::OpId> acceptedOps(G& g, Orv::AttributeId id) {
  std::vector<G::OpId> accepted;
  for (G::OpId o : {0, 1, 2, 3, 128, 129, 130}) {
    try {
      g.attributeOp(G::AttributeOp(id, o), nullptr, value(Orv::String8("not an argument")));
      accepted.push_back(o);
    } catch (const Orv::OpNotSupportedException&) {
    } catch (const Orv::Exception&) {
      accepted.push_back(o);
    }
  }
  return accepted;
}

// The text of the Orv::Exception f raises, "" when it raises none.
template <class F>
std::string thrown(F&& f) {
  try {
    f();
  } catch (const Orv::Exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace GenericIfProbe
