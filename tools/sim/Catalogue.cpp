/*
 * Lists the types that the plug-in modules registered, as padded text tables or as one JSON
 * document. printCatalogue loads the modules, walks the runtime's type registry and files each
 * type under the module whose load address matches the object file of its record's class.
 * printText and printJson then walk the same Loaded list and share several text helpers, so a
 * wording changed in a shared helper changes both formats.
 */
#include "tools/sim/Catalogue.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <typeinfo>
#include <vector>

#include "Orv/Registrar.h"
#include "tools/chassis/Modules.h"
#include "tools/sim/Json.h"

namespace KorvoSim {

namespace {

// One module with its types in registry order. The pointer refers into the loader's own list,
// which no longer changes once loading has succeeded.
struct Loaded {
  const LoadedModule* module;
  std::vector<const Orv::OrvType*> types;
};

// The object file a record's class comes from: each module defines the
// records of its own types.
const void* objectOf(const Orv::OrvType& t) {
  Dl_info info{};
  // typeid on a reference yields the type_info of the record's dynamic class, so its address tells
  // which library defines that class; dladdr turns it into a load address.
  return dladdr(&typeid(t), &info) ? info.dli_fbase : nullptr;
}

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

const char* pathText(Orv::OrvAttr::Path p) {
  switch (p) {
    case Orv::OrvAttr::Path::plain:
      return "plain";
    case Orv::OrvAttr::Path::descriptor:
      return "descriptor";
    // Leaves the switch for the shared return below, which also serves a value outside the
    // enumeration.
    case Orv::OrvAttr::Path::inherited:
      break;
  }
  return "inherited";
}

std::string kindText(std::optional<std::uint32_t> k) {
  if (!k) return "-";
  switch (*k) {
    case Orv::OrvAttr::kindFunction:
      return "function";
    case Orv::OrvAttr::kindInstantiating:
      return "instantiating";
    case Orv::OrvAttr::kindKeyedCollection:
      return "keyed collection";
    default:
      // A kind without a name here is shown as its number, so it stays visible in the table.
      return std::to_string(*k);
  }
}

std::string typeText(const Orv::OrvType* t) {
  return t ? t->qualifiedName().stringValue() : std::string("-");
}

std::string paramsText(const std::vector<Orv::OrvParameter>& ps) {
  std::string s;
  for (const Orv::OrvParameter& p : ps) {
    if (!s.empty()) s += ", ";
    s += p.name.stringValue() + " \"" + p.typeName.stringValue() + "\"";
  }
  return s;
}

std::string paramsOrKeyText(const Orv::OrvAttr& a) {
  std::string s = paramsText(a.parameters());
  // The key follows the parameters. With a parameter a of type T and a key k of type K at position
  // 0, the cell reads: a "T"; key k, key type K, position 0.
  if (a.keyPosition()) {
    if (!s.empty()) s += "; ";
    s += "key " + a.keyName().stringValue() + ", key type " + typeText(a.keyType()) +
         ", position " + std::to_string(*a.keyPosition());
  }
  return s.empty() ? "-" : s;
}

void printTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows) {
  // The first row sets the number of columns: rows must not be empty, and no row may be longer
  // than the first, since width is indexed by column.
  std::vector<std::size_t> width(rows.front().size(), 0);
  for (const auto& r : rows)
    for (std::size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], r[i].size());
  for (const auto& r : rows) {
    std::string line = "  ";
    for (std::size_t i = 0; i < r.size(); ++i) {
      line += r[i];
      // Pads to the column's width plus two: in a column nine wide, "Id" gets 9 - 2 + 2 = 9
      // spaces. The last column gets none, so padding never ends a line.
      if (i + 1 < r.size()) line += std::string(width[i] - r[i].size() + 2, ' ');
    }
    out << line << '\n';
  }
}

void printText(std::ostream& out, const std::vector<Loaded>& modules) {
  for (const Loaded& m : modules) {
    out << "== module " << m.module->name << " (trace handle " << m.module->name << ")\n";
    for (const Orv::OrvType* t : m.types) {
      out << '\n'
          << t->qualifiedName() << ": base " << typeText(t->base())
          << (t->isEntity() ? ", entity" : "") << ", constructor arguments "
          << (t->constructorArgs().empty() ? "-" : paramsText(t->constructorArgs())) << '\n';
      std::vector<std::vector<std::string>> rows{
          {"Id", "Attribute", "Value type", "Path", "Flags", "Intro", "Kind", "Parameters or key"}};
      for (const Orv::Ptr<Orv::OrvAttr>& a : t->attrDir()) {
        const auto intro = a->introspectionFlags();
        // The cells must follow the header's eight columns in order.
        rows.push_back({std::to_string(a->id()), a->name().stringValue(), typeText(a->valueType()),
                        pathText(a->path()), hex(a->flags().first) + ", " + hex(a->flags().second),
                        intro ? std::to_string(*intro) : "-", kindText(a->kind()),
                        paramsOrKeyText(*a)});
      }
      printTable(out, rows);
    }
    out << '\n';
  }
}

void params(Json& j, const char* key, const std::vector<Orv::OrvParameter>& ps) {
  j.key(key).open('[');
  for (const Orv::OrvParameter& p : ps)
    j.open('{')
        .field("name", p.name.stringValue())
        .field("type", p.typeName.stringValue())
        .close('}');
  j.close(']');
}

void optionalNumber(Json& j, const char* key, std::optional<std::uint32_t> v) {
  // The key is written either way, so a reader can tell an absent number (null) from a zero.
  j.key(key);
  if (v)
    j.value(std::size_t{*v});
  else
    j.null();
}

void attrJson(Json& j, const Orv::OrvAttr& a) {
  j.open('{')
      .field("id", std::size_t{a.id()})
      .field("name", a.name().stringValue())
      .field("valueType", typeText(a.valueType()))
      .field("path", pathText(a.path()))
      .strings("flags", {hex(a.flags().first), hex(a.flags().second)});
  optionalNumber(j, "introspectionFlags", a.introspectionFlags());
  optionalNumber(j, "kind", a.kind());
  params(j, "parameters", a.parameters());
  j.key("key");
  if (a.keyPosition()) {
    // A key without an attribute record keeps the "attribute" field as an empty string, so the
    // object has the same fields in both cases.
    j.open('{')
        .field("type", typeText(a.keyType()))
        .field("attribute", a.keyAttr() ? a.keyAttr()->name().stringValue() : std::string())
        .field("name", a.keyName().stringValue())
        .field("position", std::size_t{*a.keyPosition()})
        .close('}');
  } else {
    j.null();
  }
  j.close('}');
}

void printJson(std::ostream& out, const std::vector<Loaded>& modules) {
  Json j;
  j.open('{').field("namespace", "KorvoEthIntf").key("modules").open('[');
  for (const Loaded& m : modules) {
    j.open('{').field("name", m.module->name).field("traceHandle", m.module->name);
    j.key("types").open('[');
    for (const Orv::OrvType* t : m.types) {
      j.open('{').field("name", t->name().stringValue());
      j.field("qualifiedName", t->qualifiedName().stringValue()).key("base");
      if (t->base())
        j.value(t->base()->qualifiedName().stringValue());
      else
        j.null();
      j.field("entity", t->isEntity());
      params(j, "constructorArgs", t->constructorArgs());
      j.key("attributes").open('[');
      for (const Orv::Ptr<Orv::OrvAttr>& a : t->attrDir()) attrJson(j, *a);
      j.close(']').close('}');
    }
    j.close(']').close('}');
  }
  j.close(']').close('}');
  out << j.text() << '\n';
}

}  // namespace

bool printCatalogue(std::ostream& out, bool json, std::string& error) {
  std::vector<Loaded> modules;
  try {
    for (const LoadedModule& m : loadModules()) modules.push_back({&m, {}});
  } catch (const std::runtime_error& e) {
    // Nothing has been written to out yet, so on this failure the caller has only the reason to
    // print.
    error = e.what();
    return false;
  }
  // Read after loading, because the modules register their types as they load.
  const Orv::Ptr<Orv::IntrospectionReactor> ir = Orv::IntrospectionReactor::global();
  for (const Orv::OrvType* t : ir->types()) {
    const void* object = objectOf(*t);
    // Both addresses come from dladdr's dli_fbase, so they compare directly. A type from another
    // object file matches no module and is left out.
    for (Loaded& m : modules)
      if (m.module->base == object) m.types.push_back(t);
  }
  if (json)
    printJson(out, modules);
  else
    printText(out, modules);
  return true;
}

}  // namespace KorvoSim
