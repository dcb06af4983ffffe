/*
 * Holds the type registry of KorvoEthIntf and korvo-sim's --catalogue output against one
 * checked-in JSON catalogue. goldenView and registryView bring the two sources into the same
 * TypeView form, own attributes in full and inherited ones as a list of names, so that expectSame
 * can compare them field by field. Order counts in that comparison, for types as well as
 * attributes. The command-line tests call KorvoSim::runMain in this process with string streams
 * and judge its exit status and text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "Orv/Registrar.h"
#include "tests/tools/GoldenCatalogue.h"
#include "tests/tools/JsonValue.h"
#include "tools/sim/Options.h"

namespace {

// One attribute as the registry holds it. Parameters read "name Type, ...";
// a key reads "name keyType position". -1 stands for no introspection flags
// or no kind.
struct AttrView {
  std::uint32_t id;
  std::string name, valueType, path;
  std::uint32_t flags0, flags1;
  int intro, kind;
  std::string params, key;
  // Defaulted, so a new member is compared at once; both views must then fill it, and operator<<
  // must be extended by hand for a mismatch to show it.
  friend bool operator==(const AttrView&, const AttrView&) = default;
  friend std::ostream& operator<<(std::ostream& os, const AttrView& a) {
    // std::hex stays in force until std::dec; without the switch back an intro of 10 would print
    // as a and -1 as ffffffff.
    return os << a.id << ' ' << a.name << ' ' << a.valueType << ' ' << a.path << " 0x" << std::hex
              << a.flags0 << ", 0x" << a.flags1 << std::dec << " intro " << a.intro << " kind "
              << a.kind << " (" << a.params << ") key (" << a.key << ')';
  }
};

// An empty base means the type has none, in both views.
struct TypeView {
  std::string name, base;
  bool entity;
  std::string ctorArgs;
  std::vector<AttrView> attrs;  // own attributes, in directory order
};

std::string joined(const std::vector<std::string>& parts) {
  std::string s;
  // The separator goes before each part once s holds text: {"a", "b"} gives "a, b", and an empty
  // list gives "".
  for (const std::string& p : parts) s += (s.empty() ? "" : ", ") + p;
  return s;
}

// Must spell a list exactly as paramText does, since the two results are compared as plain
// strings.
std::string jsonParams(const JsonValue& ps) {
  std::vector<std::string> parts;
  for (const JsonValue& p : ps.items()) parts.push_back(p["name"].str() + " " + p["type"].str());
  return joined(parts);
}

std::uint32_t hexWord(const JsonValue& v) {
  // Base 16 takes the digits with or without a 0x prefix, so "0x10" gives 16. Text that does not
  // start with a number makes stoul throw, which fails the test.
  return static_cast<std::uint32_t>(std::stoul(v.str(), nullptr, 16));
}

// A type of the checked-in catalogue; `inherited` gets the names of its
// inherited attributes.
TypeView goldenView(const JsonValue& t, std::vector<std::string>& inherited) {
  TypeView v{t["name"].str(),
             t["base"].isNull() ? "" : t["base"].str(),
             t["entity"].boolean(),
             jsonParams(t["constructorArgs"]),
             {}};
  for (const JsonValue& a : t["attributes"].items()) {
    if (a["path"].str() == "inherited") {
      inherited.push_back(a["name"].str());
      continue;
    }
    const JsonValue& k = a["key"];
    // Stays empty for an attribute without a key, as in registryView.
    std::string key;
    if (!k.isNull())
      key = k["name"].str() + " " + k["type"].str() + " " +
            std::to_string(static_cast<int>(k["position"].number()));
    v.attrs.push_back(
        {static_cast<std::uint32_t>(a["id"].number()), a["name"].str(), a["valueType"].str(),
         a["path"].str(), hexWord(a["flags"][0]), hexWord(a["flags"][1]),
         a["introspectionFlags"].isNull() ? -1 : int(a["introspectionFlags"].number()),
         a["kind"].isNull() ? -1 : int(a["kind"].number()), jsonParams(a["parameters"]), key});
  }
  return v;
}

// The checked-in catalogue's types, in registration order across both modules.
std::vector<const JsonValue*> goldenTypes() {
  // The pointers lead into the document goldenCatalogue() gives out, so they hold only as long as
  // it lives.
  std::vector<const JsonValue*> types;
  for (const JsonValue& m : goldenCatalogue()["modules"].items())
    for (const JsonValue& t : m["types"].items()) types.push_back(&t);
  return types;
}

std::string paramText(const std::vector<Orv::OrvParameter>& ps) {
  std::vector<std::string> parts;
  for (const Orv::OrvParameter& p : ps)
    parts.push_back(p.name.stringValue() + " " + p.typeName.stringValue());
  return joined(parts);
}

const char* pathText(Orv::OrvAttr::Path p) {
  return p == Orv::OrvAttr::Path::plain        ? "plain"
         : p == Orv::OrvAttr::Path::descriptor ? "descriptor"
                                               : "inherited";
}

// The registry's view of a type; `inherited` gets the names of its inherited
// attributes, which must all come before its own.
TypeView registryView(const Orv::OrvType& t, std::vector<std::string>& inherited) {
  // The type's own name is unqualified but its base is qualified, because a base can come from
  // another namespace, as Orv::Entity does for Agent.
  TypeView v{t.name().stringValue(),
             t.base() ? t.base()->qualifiedName().stringValue() : "",
             t.isEntity(),
             paramText(t.constructorArgs()),
             {}};
  for (const Orv::Ptr<Orv::OrvAttr>& a : t.attrDir()) {
    if (a->path() == Orv::OrvAttr::Path::inherited) {
      // v.attrs takes own attributes only, so any entry here means one came before this inherited
      // one.
      EXPECT_TRUE(v.attrs.empty()) << t.name() << ": inherited " << a->name() << " after own";
      inherited.push_back(a->name().stringValue());
      continue;
    }
    std::string key;
    // Asks whether a position is present, not whether it is nonzero: a key at position 0 is still
    // a key.
    if (a->keyPosition()) {
      // The key is an attribute of the value type, so its name is looked up there and not in t.
      EXPECT_EQ(a->keyAttr(), a->valueType()->attrIfAny(a->keyName())) << a->name();
      key = a->keyName().stringValue() + " " + a->keyType()->qualifiedName().stringValue() + " " +
            std::to_string(*a->keyPosition());
    }
    // Absent flags or kind become -1, as in goldenView, which keeps them apart from a stored 0.
    v.attrs.push_back({a->id(), a->name().stringValue(),
                       a->valueType()->qualifiedName().stringValue(), pathText(a->path()),
                       a->flags().first, a->flags().second,
                       a->introspectionFlags() ? int(*a->introspectionFlags()) : -1,
                       a->kind() ? int(*a->kind()) : -1, paramText(a->parameters()), key});
  }
  return v;
}

void expectSame(const TypeView& got, const TypeView& want) {
  SCOPED_TRACE(want.name);
  EXPECT_EQ(got.name, want.name);
  EXPECT_EQ(got.base, want.base);
  EXPECT_EQ(got.entity, want.entity);
  EXPECT_EQ(got.ctorArgs, want.ctorArgs);
  // Keeps the loop from indexing past the shorter list. It leaves only this function, so the
  // caller goes on to the next type.
  ASSERT_EQ(got.attrs.size(), want.attrs.size());
  for (std::size_t i = 0; i < want.attrs.size(); ++i) EXPECT_EQ(got.attrs[i], want.attrs[i]);
}

// The registry holds exactly the checked-in catalogue: the types in
// registration order, their own attributes, and the inherited ones first.
TEST(Catalogue, EveryRegisteredRecordIsTheGoldenCatalogue) {
  const Orv::IntrospectionReactor::NameSpace* ns =
      Orv::IntrospectionReactor::global()->nameSpace("KorvoEthIntf");
  ASSERT_TRUE(ns);
  const std::vector<const JsonValue*> golden = goldenTypes();
  // Must hold before the loop, which uses one index for both lists.
  ASSERT_EQ(ns->types.size(), golden.size());
  for (std::size_t i = 0; i < golden.size(); ++i) {
    const Orv::OrvType& t = *ns->types[i];
    std::vector<std::string> inherited, wantInherited;
    const TypeView want = goldenView(*golden[i], wantInherited);
    // Lookup by qualified name must give this very object, not merely an equal one.
    EXPECT_EQ(&t, Orv::OrvType::type("KorvoEthIntf::" + want.name));
    expectSame(registryView(t, inherited), want);
    EXPECT_EQ(inherited, wantInherited) << want.name;
  }
}

// Whatever replaces an inherited attribute keeps its id; the copy handler's
// handleEntity is the session framework's 258.
TEST(Catalogue, ReplacedAttributeKeepsTheInheritedId) {
  const Orv::OrvType* h = Orv::OrvType::type("KorvoEthIntf::EthPhyIntfConfigDirCopyHandler");
  const Orv::OrvAttr* base = h->base()->attr("handleEntity");
  const Orv::OrvAttr* mine = h->attr("handleEntity");
  EXPECT_NE(mine, base);
  EXPECT_EQ(mine->id(), base->id());
  EXPECT_EQ(mine->path(), Orv::OrvAttr::Path::descriptor);
  // Looking up the inherited id through the derived type leads to the replacement, not to the
  // base's record.
  EXPECT_EQ(h->attrById(base->id()), mine);
}

// Runs korvo-sim with the program name put in front of args. It expects nothing on the error
// stream, so it suits only runs that should succeed.
std::string run(std::vector<const char*> args, int& status) {
  std::istringstream in;
  std::ostringstream out, err;
  args.insert(args.begin(), "korvo-sim");
  status = KorvoSim::runMain(static_cast<int>(args.size()), args.data(), in, out, err);
  EXPECT_EQ(err.str(), "");
  return out.str();
}

// The JSON document is the checked-in file byte for byte; a difference is
// named attribute by attribute.
TEST(Catalogue, JsonDocumentIsTheGoldenFile) {
  int status = -1;
  const std::string out = run({"--catalogue", "--json"}, status);
  EXPECT_EQ(status, 0);
  // The text alone decides; the output is parsed only to explain a mismatch. When the parsed
  // documents show no difference, the message blames the layout.
  if (out == goldenCatalogueText()) return;
  std::ostringstream why;
  for (const std::string& d : jsonDifferences(goldenCatalogue(), JsonValue::parse(out)))
    why << "\n  " << d;
  ADD_FAILURE() << "korvo-sim --catalogue --json differs from " KORVO_CATALOGUE_GOLDEN
                << (why.str().empty() ? "\n  (in layout only)" : why.str());
}

TEST(Catalogue, TextPrintsOneTablePerTypeInTheColumns) {
  int status = -1;
  const std::string text = run({"--catalogue"}, status);
  EXPECT_EQ(status, 0);
  std::size_t headers = 0;
  for (std::size_t at = text.find("  Id   Attribute"); at != std::string::npos;
       at = text.find("  Id   Attribute", at + 1))
    ++headers;
  // One header per catalogue type, so a type without attributes needs its table too.
  EXPECT_EQ(headers, goldenTypes().size());
  for (const char* column : {"Value type", "Path", "Flags", "Intro", "Kind", "Parameters or key"})
    EXPECT_NE(text.find(column), std::string::npos) << column;
  EXPECT_NE(text.find("KorvoEthIntf::Agent: base Orv::Entity, entity, constructor arguments name "
                      "\"Orv::Name\""),
            std::string::npos);
  EXPECT_NE(text.find("inherited"), std::string::npos);
}

TEST(Catalogue, TakesNoScenario) {
  std::istringstream in;
  std::ostringstream out, err;
  const char* argv[] = {"korvo-sim", "--catalogue", "--scenario", "x.ksim"};
  // Calls runMain directly because run would fail on the expected error text. The 4 must match the
  // length of argv.
  EXPECT_EQ(KorvoSim::runMain(4, argv, in, out, err), 2);
  EXPECT_NE(err.str().find("--catalogue"), std::string::npos);
}

}  // namespace
