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

namespace {

using Lines = std::vector<std::string>;
using Params = std::vector<std::pair<const char*, const char*>>;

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
  // The base's name and the constructor arguments are literals of the test, while size, entity
  // flag and inherited attributes are read from the runtime's record. That record must exist, and
  // the base's attributes must be registered, before an Expected is built; the tests therefore
  // build it after init().
  Expected(const std::string& type, const char* base, const Params& ctorArgs) : type_(type) {
    const Orv::OrvType* t = Orv::OrvType::type(type);
    // handleType binds the qualified name itself.
    add("handleType(" + type + ", " + base + ")");
    add("typeNodeIs(" + type + ", " + type + ")");
    add("sizeIs(" + std::to_string(t->size()) + ")");
    // A type that is not an entity gets no isEntityIs call at all, rather than one with false.
    if (t->isEntity()) add("isEntityIs(true)");
    add("hasGenericIfSupportIs(true)");
    // Names and types alternate: two arguments give name, type, name, type, not two names followed
    // by two types.
    for (const auto& [name, typeName] : ctorArgs) {
      add(std::string("constructorArgNameQEnq(") + name + ")");
      add(std::string("constructorArgTypeQEnq(") + typeName + ")");
    }
    // The base's attributes, each re-bound, queued and announced.
    if (t->base())
      for (const Orv::Ptr<Orv::OrvAttr>& a : t->base()->attrDir()) {
        // The order of the base's attrDir() is the expected order. These lines belong to the
        // constructor because inherited attributes precede all that the chained calls add.
        add("rebound(" + a->name().stringValue() + ", " + type + ")");
        announced(a->name().stringValue());
      }
  }
  // The flags argument holds two numbers in one string, as they appear in the call. For counterIn
  // the result ends in "Orv::Dir, 0x8220109, 0x400, 2, 131)", where 2 is intro and 131 is id.
  Expected& plain(const char* name, const char* valueType, const char* flags, int intro, int id) {
    add("defNoninstantiatingAttr(" + type_ + ", " + name + ", " + valueType + ", " + flags + ", " +
        std::to_string(intro) + ", " + std::to_string(id) + ")");
    return announced(name);
  }
  // Passing a null key makes keyed() print "null" as the key in attrIs and leave out the three key
  // calls; the position 0 is then unused.
  Expected& descriptor(const char* name, const char* valueType, const char* flags, int id,
                       const Params& params, int kind) {
    return keyed(name, valueType, flags, id, params, kind, nullptr, nullptr, 0);
  }
  Expected& keyed(const char* name, const char* valueType, const char* flags, int id,
                  const Params& params, int kind, const char* key, const char* keyType,
                  int position) {
    // The delete is expected before every descriptor attribute, whether or not the base has one of
    // that name.
    add(std::string("attrDel(") + name + ")");
    add(std::string("attrIs(") + name + ", " + valueType + ", " + (key ? key : "null") + ", " +
        flags + ", " + std::to_string(id) + ")");
    // Key data is split around the parameters: the type comes before them, the name and position
    // after them. Moving either part breaks the comparison, which is by order.
    if (key) add(std::string("keyTypeIs(") + keyType + ")");
    for (const auto& [p, typeName] : params) {
      add(std::string("parameterNameEnq(") + p + ")");
      add(std::string("parameterTypeEnq(") + typeName + ")");
    }
    // For sliceSm this gives keyNameIs(sliceName) and keyPositionIs(1): the position counts from
    // zero, and sliceName follows orvFwkActivity in the parameter list.
    if (key) {
      add(std::string("keyNameIs(") + key + ")");
      add("keyPositionIs(" + std::to_string(position) + ")");
    }
    add("kindIs(" + std::to_string(kind) + ")");
    return announced(name);
  }
  // Must close the chain: block() includes the scope exit, so a list without it cannot be equal.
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

// Listed in registration order, without the namespace. The test below compares it index by index
// with the namespace's types and takes the expected number of handleType calls from its length, so
// a new type has to be entered at its place.
const char* const kAggregationTypes[] = {"AllEthPhyIntfConfigDirReactor",
                                         "EthPhyIntfConfigDirRequestReactor",
                                         "AllEthDir",
                                         "AllEthReactor",
                                         "AllEthIntfCounterSliceIntfCounterReactor",
                                         "AllEthIntfCounterSliceReactor",
                                         "AllEthIntfCounterReactor",
                                         "EthPhyIntfStatusDirReactor",
                                         "EthPhyIntfStatusSliceDirReactor",
                                         "EthPhyIntfConfigSliceDirReactor",
                                         "Agent"};

// Written in decimal by Expected, so a keyed collection is expected as kindIs(34).
constexpr int kFunction = 8, kInstantiating = 2, kKeyedCollection = 34;

TEST(ModuleLoad, IntrospectionOffAtLoadThenOnRegistersEverythingOnce) {
  // Loading gives back the registration function without running it, so the checks up to the
  // recording see the state that loading alone produced.
  void (*init)() = loadWithIntrospectionOff(KORVO_ETH_INTF_MODULE, "orvInitKorvoEthIntf");
  // Loaded: every record exists under its qualified name, none registered.
  EXPECT_FALSE(reactor()->nameSpace("KorvoEthIntf"));
  for (const char* name : kAggregationTypes) {
    const Orv::OrvType* t = Orv::OrvType::typeIfAny(std::string("KorvoEthIntf::") + name);
    // A fatal assertion, because the next lines dereference the record.
    ASSERT_TRUE(t) << name;
    EXPECT_FALSE(t->isAnnounced()) << name;
    EXPECT_TRUE(t->attrDir().empty()) << name;
  }

  // Installed after the load and before init(), so lines holds what registration itself calls.
  Recording rec;
  init();
  // The first and last call frame the whole registration: the namespace is opened before its
  // types, and a scope exit ends it.
  EXPECT_EQ(rec.lines.front(), "handleNameSpace(KorvoEthIntf)");
  EXPECT_EQ(rec.lines.back(), "handleScopeExit()");
  EXPECT_EQ(rec.count("handleNameSpace("), 1u);
  EXPECT_EQ(rec.count("handleType("), std::size(kAggregationTypes));
  const Orv::IntrospectionReactor::NameSpace* ns = reactor()->nameSpace("KorvoEthIntf");
  ASSERT_TRUE(ns);
  // Also fatal: the loop below uses the same index for both lists, so their lengths must agree
  // first.
  ASSERT_EQ(ns->types.size(), std::size(kAggregationTypes));
  for (std::size_t i = 0; i < ns->types.size(); ++i)
    EXPECT_EQ(ns->types[i]->name(), kAggregationTypes[i]);

  // An entity type: inherited attributes first, then the instantiating ones.
  const Params activity = {{"orvFwkActivity", "Orv::ActivityConfig"}};
  // Takes its first list by value, so activity stays as it is and can start several parameter
  // lists. Appending keeps the order, which the comparison depends on.
  auto with = [](Params p, const Params& more) {
    p.insert(p.end(), more.begin(), more.end());
    return p;
  };
  // These seven follow the activity and the two slice directories, which makes ten constructor
  // parameters for the status slice reactor. Their order is part of what is checked.
  const Params statusDirs = {{"allEthPhyIntfStatusDir", "Interface::AllEthPhyIntfStatusDir"},
                             {"allEthPhyIntfConfigDir", "Interface::AllEthPhyIntfConfigDir"},
                             {"ethPhyIntfStatusLocalDir", "Interface::EthPhyIntfStatusLocalDir"},
                             {"allEthIntfStatusDir", "Interface::EthIntfStatusDir"},
                             {"allIntfStatusDir", "Interface::AllIntfStatusDir"},
                             {"allEthIntfStatusLocalDir", "Interface::EthIntfStatusLocalDir"},
                             {"allIntfStatusLocalDir", "Interface::AllIntfStatusLocalDir"}};
  // Shared by the six reactor attributes of the agent; allEthDir has a different first number and
  // spells its flags out.
  const char* inst = "0x8220103, 0x10000400";
  // The agent's own attributes carry consecutive ids, 258 for allEthDir to 264 for
  // allIntfCounterReactor, in the order they are registered. An attribute inserted between them
  // would shift the ids after it.
  EXPECT_EQ(
      rec.block("KorvoEthIntf::Agent"),
      Expected("KorvoEthIntf::Agent", "Orv::Entity", {{"name", "Orv::Name"}})
          .descriptor("allEthDir", "KorvoEthIntf::AllEthDir", "0x8220101, 0x10000400", 258,
                      {{"name", "Orv::Name"}}, kInstantiating)
          .descriptor("allEthReactor", "KorvoEthIntf::AllEthReactor", inst, 259,
                      with(activity, {{"configOut", "Interface::EthIntfConfigDir"},
                                      {"statusOut", "Interface::EthIntfStatusDir"}}),
                      kInstantiating)
          .descriptor("ethConfigReactor", "KorvoEthIntf::AllEthPhyIntfConfigDirReactor", inst, 260,
                      {{"notifier", "Interface::AllEthPhyIntfConfigDir"},
                       {"allEthConfigDir", "Interface::EthIntfConfigDir"},
                       {"allIntfConfigDir", "Interface::AllIntfConfigDir"}},
                      kInstantiating)
          .descriptor("ethPhyInfStatusSliceDirReactor",
                      "KorvoEthIntf::EthPhyIntfStatusSliceDirReactor", inst, 261,
                      with(with(activity, {{"ethPhyIntfStatusSliceDir", "Orv::Dir"},
                                           {"ethPhyIntfConfigSliceDir", "Orv::Dir"}}),
                           statusDirs),
                      kInstantiating)
          .descriptor(
              "ethPhyInfConfigSliceDirReactor", "KorvoEthIntf::EthPhyIntfConfigSliceDirReactor",
              inst, 262,
              with(activity, {{"ethPhyIntfConfigSliceDir", "Orv::Dir"},
                              {"allEthPhyIntfConfigDir", "Interface::AllEthPhyIntfConfigDir"}}),
              kInstantiating)
          .descriptor("ethOperStatusReactor", "EthIntf::EthPhyIntfStatusDirOperStatusReactor", inst,
                      263, {{"notifier", "Interface::AllEthPhyIntfStatusDir"}, {"inKorvo", "bool"}},
                      kInstantiating)
          .descriptor("allIntfCounterReactor", "KorvoEthIntf::AllEthIntfCounterReactor", inst, 264,
                      with(activity, {{"counterOut", "Interface::AllEthIntfCounterPtrDir"},
                                      {"counterIn", "Orv::Dir"}}),
                      kInstantiating)
          .end());

  // A reactor without base, with a keyed collection (key data around the parameters).
  const Params counterOutIn = {{"counterOut", "Interface::AllEthIntfCounterPtrDir"},
                               {"counterIn", "Orv::Dir"}};
  // "null" is just the text expected for the base; with no base record the constructor adds no
  // rebound lines. Ids run from 130 to 133 here, while the last two functions have id 0.
  EXPECT_EQ(rec.block("KorvoEthIntf::AllEthIntfCounterReactor"),
            Expected("KorvoEthIntf::AllEthIntfCounterReactor", "null", with(activity, counterOutIn))
                .plain("orvFwkActivity", "Orv::ActivityConfig", "0x800210f, 0x400", 2, 0)
                .plain("counterOut", "Interface::AllEthIntfCounterPtrDir", "0x8220109, 0x40000400",
                       2, 130)
                .plain("counterIn", "Orv::Dir", "0x8220109, 0x400", 2, 131)
                .keyed("sliceSm", "KorvoEthIntf::AllEthIntfCounterSliceReactor",
                       "0x9a20103, 0x10000400", 132,
                       with(activity, {{"sliceName", "Orv::String"},
                                       {"counterOut", "Interface::AllEthIntfCounterPtrDir"},
                                       {"counterIn", "Interface::AllEthIntfCounterDir"}}),
                       kKeyedCollection, "sliceName", "Orv::Builtin<Orv::String8>", 1)
                .descriptor("handleCounterDir", "Orv::Builtin<void*>", "0x20001, 0x400", 133,
                            {{"key", "Orv::String"}}, kFunction)
                .descriptor("hasNotificationActiveIs", "Orv::Builtin<void*>", "0x1, 0x400", 0,
                            {{"hasNotificationActiveIs", "bool"}}, kFunction)
                .descriptor("orvDoZombieReactors", "Orv::Builtin<void*>", "0x1, 0x400", 0,
                            {{"on", "bool"}}, kFunction)
                .end());

  // Registered once: further calls do nothing.
  rec.lines.clear();
  // Two calls, so that the second repeat is covered as well as the first. The type count is
  // checked too, as a duplicate entry in the namespace would not need a recorded call.
  init();
  init();
  EXPECT_EQ(rec.lines, Lines());
  EXPECT_EQ(reactor()->nameSpace("KorvoEthIntf")->types.size(), std::size(kAggregationTypes));
}

TEST(ModuleLoad, ExceptionDuringRegistrationPropagatesAndLeavesItOpen) {
  void (*init)() = loadWithIntrospectionOff(KORVO_ETH_INTF_COPY_MODULE, "orvInitKorvoEthIntfCopy");
  const std::string handler = "KorvoEthIntf::EthPhyIntfConfigDirCopyHandler";
  {
    // The inner scope removes the refusing recorder before the second recording is made. If it
    // lived longer, its destructor would take out the later recorder and its refusal could hit the
    // retry.
    Recording refusing("handleType(" + handler);
    EXPECT_THROW(init(), Refused);
  }
  // The exception passes over the handleScopeExit calls still due, so the scopes are closed by
  // hand before registration is tried again.
  reactor()->scopesDel();  // what the failed registration left open
  EXPECT_FALSE(Orv::OrvType::type(handler)->isAnnounced());

  // The once-flag stayed clear: the next call registers the module whole.
  Recording rec;
  init();
  // Two handleType calls: the retry covers both types of the module, including the one that was
  // refused.
  EXPECT_EQ(rec.count("handleType("), 2u);
  // The constructor takes a name, unlike that of the handler it instantiates, whose parameter list
  // is empty both here and in its own block.
  EXPECT_EQ(rec.block("KorvoEthIntf::CopyHandlerDir"),
            Expected("KorvoEthIntf::CopyHandlerDir", "Orv::Entity", {{"name", "Orv::Name"}})
                .plain("orvHasAttrLogInterface", "Orv::Builtin<bool>", "0x22001, 0x400", 8, 154)
                .descriptor("configDirCopyHandler", "KorvoEthIntf::EthPhyIntfConfigDirCopyHandler",
                            "0x8220143, 0x11000400", 258, {}, kInstantiating)
                .end());
  // No constructor arguments; handleEntity replaces the inherited record, keeping its id.
  EXPECT_EQ(rec.block(handler),
            Expected(handler, "Cli::Session::EntityCopyGlobalSessionHandler", {})
                .plain("orvHasAttrLogInterface", "Orv::Builtin<bool>", "0x22001, 0x400", 8, 154)
                .descriptor("handleEntity", "Orv::Builtin<bool>", "0x22001, 0x400", 258,
                            {{"ec", "Cli::Session::EntityCopy"},
                             {"dest", "Orv::Entity"},
                             {"src", "Orv::Entity"},
                             {"path", "Orv::String"}},
                            kFunction)
                .plain("intfConfigSliceDir", "Orv::Dir", "0x8222143, 0x1000400", 2, 514)
                .descriptor("filteredAttribute", "Cli::Session::AttributeFilter",
                            "0x8222143, 0x11000400", 515, {}, kInstantiating)
                .descriptor("sliceBasePath", "Orv::Builtin<Orv::String8>", "0x20001, 0x400", 516,
                            {{"basePath", "Orv::String"}, {"slice", "Orv::Name"}}, kFunction)
                .descriptor("newSlice", "Interface::EthPhyIntfConfigDir", "0x8020001, 0x400", 517,
                            {{"base", "Orv::Dir"}, {"slice", "Orv::Name"}}, kFunction)
                .descriptor("doDeleteOrReset", "Orv::Builtin<bool>", "0x20001, 0x400", 518,
                            {{"tc", "Cli::Session::EntityCopy"},
                             {"destIntfConfigDir", "Interface::EthPhyIntfConfigDir"},
                             {"korvoIntfConfigDir", "Interface::EthPhyIntfConfigDir"},
                             {"path", "Orv::String"},
                             {"intfId", "Pomix::IntfId"}},
                            kFunction)
                .end());
  // After one complete run the once-flag is set, so this call must record nothing, in contrast to
  // the call that followed the refusal.
  rec.lines.clear();
  init();
  EXPECT_EQ(rec.lines, Lines());
}

}  // namespace
