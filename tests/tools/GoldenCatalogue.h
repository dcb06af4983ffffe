// The checked-in catalogue of the two modules (tests/tools/catalogue.json,
// what `korvo-sim --catalogue --json` printed when it was last reviewed) and a
// structural comparison that names every place two documents differ.
//
//   const std::string& text = goldenCatalogueText();       // the file, byte for byte
//   const JsonValue& doc = goldenCatalogue();               // parsed once
//   for (const std::string& d : jsonDifferences(doc, JsonValue::parse(out))) ADD_FAILURE() << d;
//
// After a deliberate change to the catalogue, regenerate the file with
//   build/default/tools/korvo-sim --catalogue --json > tests/tools/catalogue.json
#pragma once

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/tools/JsonValue.h"

#ifndef KORVO_CATALOGUE_GOLDEN
#error "KORVO_CATALOGUE_GOLDEN names the checked-in catalogue"
#endif

inline const std::string& goldenCatalogueText() {
  static const std::string text = [] {
    std::ifstream f(KORVO_CATALOGUE_GOLDEN, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " KORVO_CATALOGUE_GOLDEN);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }();
  return text;
}

inline const JsonValue& goldenCatalogue() {
  static const JsonValue doc = JsonValue::parse(goldenCatalogueText());
  return doc;
}

namespace golden_detail {

inline std::string show(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::null:
      return "null";
    case JsonValue::Kind::boolean:
      return v.boolean() ? "true" : "false";
    case JsonValue::Kind::number: {
      std::ostringstream o;
      o << v.number();
      return o.str();
    }
    case JsonValue::Kind::string:
      return '"' + v.str() + '"';
    case JsonValue::Kind::array:
      return "an array of " + std::to_string(v.size());
    case JsonValue::Kind::object:
      return "an object";
  }
  return "?";
}

// A readable step: an array element is named by its "name" member when it has one.
inline std::string step(const JsonValue& v, std::size_t i) {
  const JsonValue& e = v[i];
  std::string s = "[" + std::to_string(i);
  if (e.kind() == JsonValue::Kind::object && e.has("name") &&
      e["name"].kind() == JsonValue::Kind::string)
    s += " " + e["name"].str();
  return s + "]";
}

inline void differences(const JsonValue& want, const JsonValue& got, const std::string& path,
                        std::vector<std::string>& out) {
  if (want.kind() != got.kind()) {
    out.push_back(path + ": expected " + show(want) + ", got " + show(got));
    return;
  }
  switch (want.kind()) {
    case JsonValue::Kind::array:
      for (std::size_t i = 0; i < want.size() && i < got.size(); ++i)
        differences(want[i], got[i], path + step(want, i), out);
      for (std::size_t i = got.size(); i < want.size(); ++i)
        out.push_back(path + step(want, i) + ": missing");
      for (std::size_t i = want.size(); i < got.size(); ++i)
        out.push_back(path + step(got, i) + ": not expected");
      return;
    case JsonValue::Kind::object:
      for (const std::string& k : want.keys()) {
        if (!got.has(k))
          out.push_back(path + "." + k + ": missing");
        else
          differences(want[k], got[k], path + "." + k, out);
      }
      for (const std::string& k : got.keys())
        if (!want.has(k)) out.push_back(path + "." + k + ": not expected");
      return;
    default:
      if (show(want) != show(got))
        out.push_back(path + ": expected " + show(want) + ", got " + show(got));
  }
}

}  // namespace golden_detail

// Every place where got differs from want, as "path: expected X, got Y".
inline std::vector<std::string> jsonDifferences(const JsonValue& want, const JsonValue& got) {
  std::vector<std::string> out;
  golden_detail::differences(want, got, "", out);
  return out;
}
