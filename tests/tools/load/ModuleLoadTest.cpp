// The two modules loaded with dlopen into a process that has not loaded them
// yet, with introspection off at load: what registers when, in which order,
// and what an exception during registration leaves behind.
//
// The tests share the process's registry; they run in the order written (the
// copy module's test registers the aggregation module first if it has not
// registered yet, and works either way).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Orv/Registrar.h"
#include "tests/tools/GoldenCatalogue.h"

namespace {

using Lines = std::vector<std::string>;
using Params = std::vector<std::pair<std::string, std::string>>;

// Fetched anew at each use; every test works on this one shared registry.
Orv::Ptr<Orv::IntrospectionReactor> reactor() { return Orv::IntrospectionReactor::global(); }

// Loads a module while introspection is off and returns its registration function.
void (*loadWithIntrospectionOff(const char* path, const char* init))() {
  // Static initializers of the module run inside dlopen, so the switch has to be off before that
  // call. A module that is already loaded runs none of them again.
  reactor()->introspectionContext()->enabledIs(false);
  void* h = dlopen(path, RTLD_NOW | RTLD_GLOBAL);  // kept: the registry holds its records
  // Switched back on before the handle is tested, so that a failed load, which throws below, does
  // not leave introspection off for the tests that follow.
  reactor()->introspectionContext()->enabledIs(true);
  if (!h) throw std::runtime_error(dlerror());
  // The function is looked up but not called: the caller decides when registration starts and can
  // install a recorder first.
  auto* f = reinterpret_cast<void (*)()>(dlsym(h, init));
  if (!f) throw std::runtime_error(std::string("no ") + init);
  return f;
}

// A type of its own lets EXPECT_THROW tell the deliberate refusal from other runtime errors, such
// as those loadWithIntrospectionOff throws.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Records every registration call; refuses (throws from inside the runtime)
// at the first call that starts with refuseAt.
class Recording {
 public:
  // The callback captures this, which is why copying is deleted and the destructor takes the
  // callback out again. The destructor does so without looking whose callback is installed, so two
  // recordings must not overlap.
  explicit Recording(std::string refuseAt = "") : refuseAt_(std::move(refuseAt)) {
    reactor()->recorderIs([this](const Orv::String8& call) {
      // An empty refuseAt_ has to be ruled out first, since an empty prefix matches every call.
      // The throw comes before the push, so a refused call does not show up in lines.
      if (!refuseAt_.empty() && call.stringValue().rfind(refuseAt_, 0) == 0)
        throw Refused(call.stringValue());
      lines.push_back(call.stringValue());
    });
  }
  ~Recording() { reactor()->recorderIs({}); }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  // The calls of one type's registration: from its handleType to its scope exit.
  Lines block(const std::string& type) const {
    // The comma after the name makes the match exact: a longer type name with the same beginning
    // is passed over.
    auto first = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.rfind("handleType(" + type + ",", 0) == 0;
    });
    // If the type was not found, first is already the end, this search returns the end too, and
    // the result is empty. Otherwise last + 1 takes the scope exit into the block.
    auto last = std::find(first, lines.end(), "handleScopeExit()");
    return last == lines.end() ? Lines() : Lines(first, last + 1);
  }
  // Counts calls by the start of their text; callers include the opening parenthesis so that the
  // whole function name has to match.
  std::size_t count(const std::string& prefix) const {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  Lines lines;

 private:
  std::string refuseAt_;
};

// What registering one type must call, in this order.
class Expected {
 public:
  Expected(const std::string& type, const std::string& base, const Params& ctorArgs) : type_(type) {
    const Orv::OrvType* t = Orv::OrvType::type(type);
    // handleType binds the qualified name itself.
    add("handleType(" + type + ", " + base + ")");
    add("typeNodeIs(" + type + ", " + type + ")");
    add("sizeIs(" + std::to_string(t->size()) + ")");
    if (t->isEntity()) add("isEntityIs(true)");
    add("hasGenericIfSupportIs(true)");
    for (const auto& [name, typeName] : ctorArgs) {
      add("constructorArgNameQEnq(" + name + ")");
      add("constructorArgTypeQEnq(" + typeName + ")");
    }
    // The base's attributes, each re-bound, queued and announced.
    if (t->base())
      for (const Orv::Ptr<Orv::OrvAttr>& a : t->base()->attrDir()) {
        add("rebound(" + a->name().stringValue() + ", " + type + ")");
        announced(a->name().stringValue());
      }
  }
  Expected& plain(const std::string& name, const std::string& valueType, const std::string& flags,
                  int intro, int id) {
    add("defNoninstantiatingAttr(" + type_ + ", " + name + ", " + valueType + ", " + flags + ", " +
        std::to_string(intro) + ", " + std::to_string(id) + ")");
    return announced(name);
  }
  // A descriptor record; a keyed collection names its key (empty: none).
  Expected& descriptor(const std::string& name, const std::string& valueType,
                       const std::string& flags, int id, const Params& params, int kind,
                       const std::string& key = "", const std::string& keyType = "",
                       int position = 0) {
    add("attrDel(" + name + ")");
    add("attrIs(" + name + ", " + valueType + ", " + (key.empty() ? "null" : key) + ", " + flags +
        ", " + std::to_string(id) + ")");
    if (!key.empty()) add("keyTypeIs(" + keyType + ")");
    for (const auto& [p, typeName] : params) {
      add("parameterNameEnq(" + p + ")");
      add("parameterTypeEnq(" + typeName + ")");
    }
    if (!key.empty()) {
      add("keyNameIs(" + key + ")");
      add("keyPositionIs(" + std::to_string(position) + ")");
    }
    add("kindIs(" + std::to_string(kind) + ")");
    return announced(name);
  }
  Lines end() {
    add("handleScopeExit()");
    return lines_;
  }

 private:
  void add(std::string l) { lines_.push_back(std::move(l)); }
  // Queue, announce, leave the context: these three calls end each attribute, inherited or new.
  // Returning *this is what lets the attribute calls be chained.
  Expected& announced(const std::string& name) {
    add("attributeQEnq(" + name + ")");
    add("handleAttr(" + name + ")");
    add("handleAttrContextExit()");
    return *this;
  }
  std::string type_;
  Lines lines_;
};

Params params(const JsonValue& ps) {
  Params out;
  for (const JsonValue& p : ps.items()) out.emplace_back(p["name"].str(), p["type"].str());
  return out;
}

// What registering a type of the checked-in catalogue must call.
Lines expectedFor(const JsonValue& t) {
  const std::string type = t["qualifiedName"].str();
  Expected e(type, t["base"].isNull() ? "null" : t["base"].str(), params(t["constructorArgs"]));
  for (const JsonValue& a : t["attributes"].items()) {
    const std::string path = a["path"].str();
    if (path == "inherited") continue;
    const std::string flags = a["flags"][0].str() + ", " + a["flags"][1].str();
    const int id = static_cast<int>(a["id"].number());
    if (path == "plain") {
      e.plain(a["name"].str(), a["valueType"].str(), flags,
              static_cast<int>(a["introspectionFlags"].number()), id);
      continue;
    }
    const JsonValue& k = a["key"];
    e.descriptor(a["name"].str(), a["valueType"].str(), flags, id, params(a["parameters"]),
                 static_cast<int>(a["kind"].number()), k.isNull() ? "" : k["name"].str(),
                 k.isNull() ? "" : k["type"].str(),
                 k.isNull() ? 0 : static_cast<int>(k["position"].number()));
  }
  return e.end();
}

// The checked-in catalogue's types of one module, in registration order.
const std::vector<JsonValue>& goldenTypesOf(const std::string& module) {
  for (const JsonValue& m : goldenCatalogue()["modules"].items())
    if (m["name"].str() == module) return m["types"].items();
  throw std::runtime_error("no module " + module + " in " KORVO_CATALOGUE_GOLDEN);
}

TEST(ModuleLoad, IntrospectionOffAtLoadThenOnRegistersEverythingOnce) {
  void (*init)() = loadWithIntrospectionOff(KORVO_ETH_INTF_MODULE, "orvInitKorvoEthIntf");
  // Loaded: every record exists under its qualified name, none registered.
  EXPECT_FALSE(reactor()->nameSpace("KorvoEthIntf"));
  const std::vector<JsonValue>& types = goldenTypesOf("KorvoEthIntf");
  for (const JsonValue& type : types) {
    const std::string name = type["qualifiedName"].str();
    const Orv::OrvType* t = Orv::OrvType::typeIfAny(name);
    ASSERT_TRUE(t) << name;
    EXPECT_FALSE(t->isAnnounced()) << name;
    EXPECT_TRUE(t->attrDir().empty()) << name;
  }

  Recording rec;
  init();
  EXPECT_EQ(rec.lines.front(), "handleNameSpace(KorvoEthIntf)");
  EXPECT_EQ(rec.lines.back(), "handleScopeExit()");
  EXPECT_EQ(rec.count("handleNameSpace("), 1u);
  EXPECT_EQ(rec.count("handleType("), types.size());
  const Orv::IntrospectionReactor::NameSpace* ns = reactor()->nameSpace("KorvoEthIntf");
  ASSERT_TRUE(ns);
  ASSERT_EQ(ns->types.size(), types.size());
  for (std::size_t i = 0; i < ns->types.size(); ++i)
    EXPECT_EQ(ns->types[i]->name(), types[i]["name"].str());

  // Every type's calls, in the catalogue's order: inherited attributes
  // re-bound first, then its own through their path, keys around parameters.
  for (const JsonValue& type : types)
    EXPECT_EQ(rec.block(type["qualifiedName"].str()), expectedFor(type)) << type["name"].str();

  // Registered once: further calls do nothing.
  rec.lines.clear();
  init();
  init();
  EXPECT_EQ(rec.lines, Lines());
  EXPECT_EQ(reactor()->nameSpace("KorvoEthIntf")->types.size(), types.size());
}

TEST(ModuleLoad, ExceptionDuringRegistrationPropagatesAndLeavesItOpen) {
  void (*init)() = loadWithIntrospectionOff(KORVO_ETH_INTF_COPY_MODULE, "orvInitKorvoEthIntfCopy");
  const std::string handler = "KorvoEthIntf::EthPhyIntfConfigDirCopyHandler";
  {
    Recording refusing("handleType(" + handler);
    EXPECT_THROW(init(), Refused);
  }
  reactor()->scopesDel();  // what the failed registration left open
  EXPECT_FALSE(Orv::OrvType::type(handler)->isAnnounced());

  // The once-flag stayed clear: the next call registers the module whole.
  Recording rec;
  init();
  EXPECT_EQ(rec.count("handleType("), 2u);
  for (const JsonValue& type : goldenTypesOf("KorvoEthIntfCopy"))
    EXPECT_EQ(rec.block(type["qualifiedName"].str()), expectedFor(type)) << type["name"].str();
  rec.lines.clear();
  init();
  EXPECT_EQ(rec.lines, Lines());
}

}  // namespace
