// The reflective adapters of the aggregation module, reached through the
// registry alone: what every attribute supports, the refusals and their texts,
// argument decoding, result wrapping, iteration, the list constructors and
// the notification adapter of the agent's "eth" directory.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "Interface/GenericIf.h"
#include "KorvoEthIntf/Agent.h"
#include "KorvoEthIntf/Catalogue.h"
#include "Orv/GenericRef.h"
#include "support/GenericIfProbe.h"
#include "tests/KorvoEthIntf/TypedAgent.h"
#include "tools/chassis/Chassis.h"

namespace {

using namespace GenericIfProbe;
using KorvoSim::Chassis;
using Pomix::IntfId;

// A wired chassis with one linecard (one port, one counter), standby on, so
// that every keyed collection has a member.
struct Wired {
  Chassis c;
  // The names given here, Linecard3 and Ethernet3/1, are the keys that object() and most tests
  // look up, so changing one means changing them together. The changes are drained before the
  // constructor returns, so a test starts with the reactors' members in place.
  Wired() {
    c.sliceIs("Linecard3");
    c.statusIs("Linecard3", "Ethernet3/1");
    c.counterIs("Linecard3", "Ethernet3/1", "inOctets");
    c.drain();
  }
  // One object of each of the module's eleven types, by short type name.
  const Orv::PtrInterface* object(const std::string& type) const {
    // The whole map is built on each call, whichever type is asked for, so even a request for the
    // Agent walks through the counter, config and status reactors. A test that removes one of
    // these must take its adapters beforehand, as the test of instantiating attributes does with
    // its agent adapter.
    const auto a = agentOf(c);
    const auto slice = a->allIntfCounterReactor()->sliceSm("Linecard3");
    const std::map<std::string, const Orv::PtrInterface*> objects{
        {"Agent", a.get()},
        {"AllEthDir", a->allEthDir().get()},
        {"AllEthReactor", a->allEthReactor().get()},
        {"AllEthPhyIntfConfigDirReactor", a->ethConfigReactor().get()},
        {"EthPhyIntfConfigSliceDirReactor", a->ethPhyInfConfigSliceDirReactor().get()},
        {"EthPhyIntfConfigDirRequestReactor",
         a->ethPhyInfConfigSliceDirReactor()->reqSm("Linecard3").get()},
        {"EthPhyIntfStatusSliceDirReactor", a->ethPhyInfStatusSliceDirReactor().get()},
        {"EthPhyIntfStatusDirReactor",
         a->ethPhyInfStatusSliceDirReactor()->statusDirSm("Linecard3").get()},
        {"AllEthIntfCounterReactor", a->allIntfCounterReactor().get()},
        {"AllEthIntfCounterSliceReactor", slice.get()},
        {"AllEthIntfCounterSliceIntfCounterReactor",
         slice->intfCounterSm(IntfId("Ethernet3/1")).get()}};
    // A misspelt type name makes at() throw std::out_of_range, while a null entry only records a
    // failure and is still returned. The pointer is raw: the chassis must outlive its use here.
    const Orv::PtrInterface* o = objects.at(type);
    EXPECT_TRUE(o) << type;
    return o;
  }
  // Adapters are writable unless readOnly is passed as true, which the tests of the const refusal
  // and of the inherited flag do.
  GPtr of(const std::string& type, bool readOnly = false) const {
    return adapter(object(type), readOnly);
  }
};

// The kinds of attribute told apart by the operations they take. The enumerators are unscoped so
// that the table below can use them bare.
enum Support { readOnly, readWrite, instantiate, collection, function };

// Turns a kind into the operation ids it must accept, in ascending order, because the result is
// compared as a vector and order counts. As the tests below use them, 0 reads or calls, 1 counts,
// 2 gives a version, 3 asks whether a key is present, 128 writes or instantiates and 129 removes.
std::vector<G::OpId> opsOf(Support s) {
  switch (s) {
    // Plain reads and functions both answer to 0 alone, so this comparison cannot tell them apart.
    // The refusal test does: a function called without an argument list is refused with the list
    // type's name.
    case readOnly:
    case function:
      return {0};
    case readWrite:
      return {0, 128};
    case instantiate:
      return {0, 128, 129};
    // Leaves the switch for the return below it, which is the collection's full set and also gives
    // the function a value on every path.
    case collection:
      break;
  }
  return {0, 1, 2, 3, 128, 129};
}

// One row of the support table. The type is the short name that Wired::object() knows; the test
// puts the namespace in front of it when it checks the type record.
struct Cell {
  const char* type;
  const char* attribute;
  Support support;
};

// Every attribute of the module's types that its adapter answers itself.
const Cell cells[] = {
    {"AllEthPhyIntfConfigDirReactor", "configDir", readOnly},
    {"AllEthPhyIntfConfigDirReactor", "allEthConfigDir", readOnly},
    {"AllEthPhyIntfConfigDirReactor", "allIntfConfigDir", readOnly},
    {"AllEthPhyIntfConfigDirReactor", "handleIntfConfig", function},
    {"EthPhyIntfConfigDirRequestReactor", "sliceName", readOnly},
    {"EthPhyIntfConfigDirRequestReactor", "ethPhyIntfConfigDir", readOnly},
    {"EthPhyIntfConfigDirRequestReactor", "allEthPhyIntfConfigDir", readOnly},
    {"EthPhyIntfConfigDirRequestReactor", "handleIntfConfigRequest", function},
    {"AllEthDir", "config", readOnly},
    {"AllEthDir", "status", readOnly},
    {"AllEthReactor", "configOut", readOnly},
    {"AllEthReactor", "statusOut", readOnly},
    {"AllEthReactor", "configIn", readOnly},
    {"AllEthReactor", "statusIn", readOnly},
    {"AllEthIntfCounterSliceIntfCounterReactor", "intfId", readOnly},
    {"AllEthIntfCounterSliceIntfCounterReactor", "intfCounterDir", readOnly},
    {"AllEthIntfCounterSliceIntfCounterReactor", "allIntfCounterDir", readOnly},
    {"AllEthIntfCounterSliceIntfCounterReactor", "handleCounter", function},
    {"AllEthIntfCounterSliceReactor", "sliceName", readOnly},
    {"AllEthIntfCounterSliceReactor", "counterOut", readOnly},
    {"AllEthIntfCounterSliceReactor", "counterIn", readOnly},
    {"AllEthIntfCounterSliceReactor", "intfCounterSm", collection},
    {"AllEthIntfCounterSliceReactor", "handleCounterDir", function},
    {"AllEthIntfCounterSliceReactor", "doPrepareToDie", function},
    {"AllEthIntfCounterReactor", "counterOut", readOnly},
    {"AllEthIntfCounterReactor", "counterIn", readOnly},
    {"AllEthIntfCounterReactor", "sliceSm", collection},
    {"AllEthIntfCounterReactor", "handleCounterDir", function},
    {"EthPhyIntfStatusDirReactor", "sliceName", readOnly},
    {"EthPhyIntfStatusDirReactor", "ethPhyIntfStatusDir", readOnly},
    {"EthPhyIntfStatusDirReactor", "ethPhyIntfConfigDir", readOnly},
    {"EthPhyIntfStatusDirReactor", "allEthPhyIntfStatusDir", readOnly},
    {"EthPhyIntfStatusDirReactor", "allEthPhyIntfConfigDir", readOnly},
    {"EthPhyIntfStatusDirReactor", "ethPhyIntfStatusLocalDir", readOnly},
    {"EthPhyIntfStatusDirReactor", "allEthIntfStatusDir", readOnly},
    {"EthPhyIntfStatusDirReactor", "allIntfStatusDir", readOnly},
    {"EthPhyIntfStatusDirReactor", "allEthIntfStatusLocalDir", readOnly},
    {"EthPhyIntfStatusDirReactor", "allIntfStatusLocalDir", readOnly},
    {"EthPhyIntfStatusDirReactor", "ethPhyInfStatusSliceDirReactor", readOnly},
    {"EthPhyIntfStatusDirReactor", "handleIntfStatus", function},
    {"EthPhyIntfStatusDirReactor", "doPrepareToDie", function},
    {"EthPhyIntfStatusDirReactor", "doDeleteIntfStatus", function},
    {"EthPhyIntfStatusSliceDirReactor", "ethPhyIntfStatusSliceDir", readOnly},
    {"EthPhyIntfStatusSliceDirReactor", "ethPhyIntfConfigSliceDir", readOnly},
    {"EthPhyIntfStatusSliceDirReactor", "allEthPhyIntfStatusDir", readOnly},
    {"EthPhyIntfStatusSliceDirReactor", "allEthPhyIntfConfigDir", readOnly},
    {"EthPhyIntfStatusSliceDirReactor", "ethPhyIntfStatusLocalDir", readOnly},
    {"EthPhyIntfStatusSliceDirReactor", "allEthIntfStatusDir", readOnly},
    {"EthPhyIntfStatusSliceDirReactor", "allIntfStatusDir", readOnly},
    {"EthPhyIntfStatusSliceDirReactor", "allEthIntfStatusLocalDir", readOnly},
    {"EthPhyIntfStatusSliceDirReactor", "allIntfStatusLocalDir", readOnly},
    {"EthPhyIntfStatusSliceDirReactor", "standbyMode", readWrite},
    {"EthPhyIntfStatusSliceDirReactor", "statusDirSm", collection},
    {"EthPhyIntfStatusSliceDirReactor", "handleEthPhyIntfStatusDir", function},
    {"EthPhyIntfStatusSliceDirReactor", "handleStandbyMode", function},
    {"EthPhyIntfConfigSliceDirReactor", "ethPhyIntfConfigSliceDir", readOnly},
    {"EthPhyIntfConfigSliceDirReactor", "allEthPhyIntfConfigDir", readOnly},
    {"EthPhyIntfConfigSliceDirReactor", "reqSm", collection},
    {"EthPhyIntfConfigSliceDirReactor", "handleEthPhyIntfConfigDir", function},
    {"Agent", "allEthDir", readOnly},
    {"Agent", "allEthReactor", instantiate},
    {"Agent", "ethConfigReactor", instantiate},
    {"Agent", "ethPhyInfStatusSliceDirReactor", instantiate},
    {"Agent", "ethPhyInfConfigSliceDirReactor", instantiate},
    {"Agent", "ethOperStatusReactor", instantiate},
    {"Agent", "allIntfCounterReactor", instantiate},
};

// Checks both directions for each row: the operations listed must be accepted and no other probed
// one may be. An attribute that gains or loses an operation therefore needs its row changed too.
TEST(GenericIf, EveryAttributeSupportsExactlyItsOperations) {
  for (const Cell& cell : cells) {
    Wired w;  // a removal (129) changes the chassis: each cell gets its own
    GPtr g = w.of(cell.type);
    ASSERT_TRUE(g) << cell.type;
    EXPECT_EQ(g->type()->qualifiedName(), "KorvoEthIntf::" + std::string(cell.type));
    // Id 0 means that the type has no attribute of that name, so the test stops there instead of
    // probing a meaningless id. The name is then read back from the id to show that the two
    // lookups agree.
    const Orv::AttributeId id = g->attributeId(cell.attribute);
    ASSERT_NE(id, 0u) << cell.type << "::" << cell.attribute;
    EXPECT_EQ(g->attributeString(id), cell.attribute);
    EXPECT_EQ(acceptedOps(*g, id), opsOf(cell.support)) << cell.type << "::" << cell.attribute;
  }
}

// Ids that belong to no attribute of their type are the base's, like unknown ones.
TEST(GenericIf, SkippedAndUnknownIdsGoToTheBase) {
  const struct {
    const char* type;
    Orv::AttributeId id;
  } skipped[] = {{"AllEthPhyIntfConfigDirReactor", 263},   {"AllEthIntfCounterSliceReactor", 135},
                 {"EthPhyIntfConfigSliceDirReactor", 133}, {"EthPhyIntfStatusDirReactor", 139},
                 {"EthPhyIntfStatusSliceDirReactor", 141}, {"Agent", 9999}};
  Wired w;
  for (const auto& s : skipped) {
    GPtr g = w.of(s.type);
    // The refusal quotes the number because the id has no name to quote; for Agent it reads
    // "operation 0 not supported by attribute id 9999". Attributes that do have a name are refused
    // by name instead.
    const std::string expected =
        "operation 0 not supported by attribute id " + std::to_string(s.id);
    EXPECT_EQ(thrown([&] { g->attributeOp(G::AttributeOp(s.id, 0), nullptr, list({})); }), expected)
        << s.type;
    // A read-only adapter refuses a write before looking at the id.
    EXPECT_EQ(thrown([&] {
                w.of(s.type, true)->attributeOp(G::AttributeOp(s.id, 128), nullptr, nullptr);
              }),
              "attempting to modify a const instance");
  }
  // The base answers the framework attributes, the entity's name among them.
  GPtr agent = w.of("Agent");
  // Attribute ids are usable directly, without a lookup by name; the lines below use the other
  // form, in which the operation carries the attribute's name.
  EXPECT_EQ(agent->attributeOp(G::AttributeOp(1, 0), nullptr, nullptr)->strRep(), "ethIntf");
  GPtr r = w.of("AllEthReactor");
  EXPECT_EQ(r->attributeOp(G::AttributeOp(Orv::String8("orvFwkActivity"), 0), nullptr, nullptr)
                ->genericObject(),
            w.c.activity.get());
  // A collection member answers with the key it is stored under, here the interface id, so a
  // generic client can tell which member it holds.
  GPtr member = w.of("AllEthIntfCounterSliceIntfCounterReactor");
  EXPECT_EQ(Orv::valueOf<IntfId>(
                *member->attributeOp(G::AttributeOp(Orv::String8("fwkKey"), 0), nullptr, nullptr)),
            IntfId("Ethernet3/1"));
}

// Reactors that are not notifiees answer the framework attributes through
// their own rows: the activity, read and set, and the two framework functions.
TEST(GenericIf, FrameworkAttributesOfReactors) {
  Wired w;
  // The same reactor that g adapts, so each change made through the adapter can be checked on the
  // object itself and not only by reading it back through the adapter.
  const auto& r = agentOf(w.c)->allIntfCounterReactor();
  GPtr g = w.of("AllEthIntfCounterReactor");
  // Sends an operation by attribute name with no index, since none of the framework attributes
  // used here takes one.
  const auto framework = [&](const char* name, G::OpId o, const GPtr& v) {
    return g->attributeOp(G::AttributeOp(Orv::String8(name), o), nullptr, v);
  };
  // A second activity, distinct from the chassis's own, so that a setter that did nothing would be
  // noticed.
  Orv::Ptr<Orv::ActivityConfig> other = new Orv::ActivityConfig("other");
  // A write has no result, which shows as a null adapter; the same holds for the functions called
  // below.
  EXPECT_FALSE(framework("orvFwkActivity", 128, adapter(other.get())));
  EXPECT_EQ(r->orvFwkActivity(), other);
  EXPECT_EQ(framework("orvFwkActivity", 0, nullptr)->genericObject(), other.get());
  // This is a function, so it is called with operation 0 and its flag travels in a list. Operation
  // 128 on it is refused below even with a well-formed argument.
  EXPECT_FALSE(framework("hasNotificationActiveIs", 0, list({value(false)})));
  EXPECT_FALSE(r->isActive());
  // An argument that is absent is reported by the parameter's name alone, here "on".
  EXPECT_EQ(thrown([&] { framework("orvDoZombieReactors", 0, list({})); }), "on");
  EXPECT_EQ(thrown([&] { framework("hasNotificationActiveIs", 128, list({value(true)})); }),
            "operation 128 not supported by attribute hasNotificationActiveIs");
  // The value is null as well, but the const refusal comes first, so the value is never looked at.
  EXPECT_EQ(thrown([&] {
              w.of("AllEthIntfCounterReactor", true)
                  ->attributeOp(G::AttributeOp(Orv::String8("orvFwkActivity"), 128), nullptr,
                                nullptr);
            }),
            "attempting to modify a const instance");
  // The reactor is made active again and then given the chassis's activity back, so it does not
  // end the test switched off or tied to the local one.
  EXPECT_FALSE(framework("hasNotificationActiveIs", 0, list({value(true)})));
  EXPECT_TRUE(r->isActive());
  EXPECT_FALSE(framework("orvFwkActivity", 128, adapter(w.c.activity.get())));
}

// Each row breaks at least one rule, and rows that break several fix which refusal wins: first a
// write through a read-only adapter, then an index where none is taken, then the operation, and
// last the decoding of the value or arguments. Clients see these exact texts, so reordering the
// checks changes what they are told.
TEST(GenericIf, RefusalsNameWhatWasWrongInTheOrderOfChecks) {
  Wired w;
  // Does double duty: a valid key for the slice collections, and a value of the wrong type
  // wherever a list or a bool is expected.
  const GPtr slice = value(Orv::String8("Linecard3"));
  // An object adapter where a list is required, and also a well-typed directory for the write to
  // configIn, which is therefore refused for the operation and not for its value.
  const GPtr dir = adapter(w.c.counterPtrDir.get());
  // The adapters in the rows are built once, before the loop, from the chassis above. The text is
  // compared whole. For a missing or null argument it is the parameter's name, and for one of the
  // wrong type it is the type that was given, such as "Builtin<bool>".
  const struct {
    const char* what;
    const char* type;
    const char* attribute;
    G::OpId op;
    bool readOnly;
    GPtr index;
    GPtr value;
    const char* text;
  } cases[] = {
      {"write on a read-only adapter", "EthPhyIntfStatusSliceDirReactor", "standbyMode", 128, true,
       nullptr, value(false), "attempting to modify a const instance"},
      {"read-only before the index", "AllEthReactor", "configIn", 129, true, slice, nullptr,
       "attempting to modify a const instance"},
      {"index on a plain attribute", "AllEthReactor", "configIn", 0, false, slice, nullptr,
       "index given to attribute configIn, which takes none"},
      {"index before the operation", "Agent", "allEthDir", 130, false, slice, nullptr,
       "index given to attribute allEthDir, which takes none"},
      {"index on a collection's instantiation", "AllEthIntfCounterReactor", "sliceSm", 128, false,
       slice, list({}), "index given to attribute sliceSm, which takes none"},
      {"watched input written", "AllEthReactor", "configIn", 128, false, nullptr, dir,
       "operation 128 not supported by attribute configIn"},
      {"function with another operation", "AllEthIntfCounterReactor", "handleCounterDir", 3, false,
       nullptr, list({}), "operation 3 not supported by attribute handleCounterDir"},
      {"collection with op 130", "AllEthIntfCounterReactor", "sliceSm", 130, false, slice, nullptr,
       "operation 130 not supported by attribute sliceSm"},
      {"function without a list", "AllEthIntfCounterReactor", "handleCounterDir", 0, false, nullptr,
       slice, "Orv::GenericIf::List_"},
      {"function with a null value", "AllEthIntfCounterReactor", "handleCounterDir", 0, false,
       nullptr, nullptr, "Orv::GenericIf::List_"},
      {"instantiation without a list", "Agent", "allIntfCounterReactor", 128, false, nullptr, dir,
       "Orv::GenericIf::List_"},
      {"missing argument", "EthPhyIntfConfigDirRequestReactor", "handleIntfConfigRequest", 0, false,
       nullptr, list({}), "key"},
      {"extra argument", "EthPhyIntfConfigDirRequestReactor", "handleIntfConfigRequest", 0, false,
       nullptr,
       list({value(Interface::IntfConfigRequest{IntfId("Ethernet3/1"), "Cli"}), value(true)}),
       "too many arguments for handleIntfConfigRequest"},
      {"null value argument", "Agent", "ethOperStatusReactor", 128, false, nullptr,
       list({adapter(w.c.allEthPhyIntfStatusDir.get()), nullptr}), "inKorvo"},
      {"argument of a foreign type", "Agent", "allIntfCounterReactor", 128, false, nullptr,
       list({adapter(agentOf(w.c).get()), dir, adapter(w.c.counterSliceDir.get())}), "Agent"},
      {"value argument of another value type", "EthPhyIntfStatusDirReactor", "doDeleteIntfStatus",
       0, false, nullptr, list({value(true)}), "Builtin<bool>"},
      {"missing key", "AllEthIntfCounterReactor", "sliceSm", 0, false, nullptr, nullptr,
       "sliceName"},
      {"missing key of a removal", "AllEthIntfCounterSliceReactor", "intfCounterSm", 129, false,
       nullptr, nullptr, "intfId"},
      {"null value for a value attribute", "EthPhyIntfStatusSliceDirReactor", "standbyMode", 128,
       false, nullptr, nullptr, "standbyMode"},
      {"value of another type", "EthPhyIntfStatusSliceDirReactor", "standbyMode", 128, false,
       nullptr, slice, "Builtin<Orv::String8>"},
  };
  // All rows share one chassis, which is only sound because a refused request must change nothing;
  // the support test needs a new chassis per row for the opposite reason.
  for (const auto& c : cases) {
    GPtr g = w.of(c.type, c.readOnly);
    EXPECT_EQ(thrown([&] { op(*g, c.attribute, c.op, c.index, c.value); }), c.text) << c.what;
  }
  // Nothing was called: the chassis is as it was.
  EXPECT_TRUE(w.c.standby());
  // Rows above tried to instantiate this reactor with a null argument and to write and remove
  // configIn, so these are the places where a partly executed request would show.
  EXPECT_TRUE(agentOf(w.c)->ethOperStatusReactor());
  EXPECT_TRUE(agentOf(w.c)->allEthReactor()->configIn());
}

TEST(GenericIf, NothingChangesBeforeTheWholeRequestIsDecoded) {
  Wired w;
  GPtr agent = w.of("Agent");
  // A copy of the pointer and not a reference to the agent's own, so the comparison at the end is
  // between the old reactor and whatever the agent holds by then.
  const auto before = agentOf(w.c)->allEthReactor();
  // A full argument list with one element too many instantiates nothing.
  const GPtr args = list({adapter(w.c.activity.get()), adapter(w.c.hostEthConfigDir.get()),
                          adapter(w.c.hostEthStatusDir.get()), value(true)});
  // The first three arguments are the right ones, in order, so only the fourth can cause the
  // refusal. If the reactor were made while the list was still being read, the agent would already
  // hold a new one when the surplus was found.
  EXPECT_EQ(thrown([&] { op(*agent, "allEthReactor", 128, nullptr, args); }),
            "too many arguments for allEthReactor");
  EXPECT_EQ(agentOf(w.c)->allEthReactor(), before);
}

TEST(GenericIf, ReadsReturnWhatTheAccessorsHold) {
  Wired w;
  const auto a = agentOf(w.c);
  // A watched input reads as the directory it watches.
  GPtr mirror = w.of("AllEthReactor");
  // The reactor watches this directory through a notifiee, but the read yields the directory and
  // not the notifiee. The output side is a plain reference and yields the host's directory.
  EXPECT_EQ(op(*mirror, "configIn", 0)->genericObject(), a->allEthDir()->config().get());
  EXPECT_EQ(op(*mirror, "configOut", 0)->genericObject(), w.c.hostEthConfigDir.get());
  // Values come back through their built-in records.
  GPtr request = w.of("EthPhyIntfConfigDirRequestReactor");
  EXPECT_EQ(Orv::valueOf<Orv::String8>(*op(*request, "sliceName", 0)), "Linecard3");
  // A held object comes back through its own record, with the adapter's flag.
  GPtr agent = w.of("Agent", true);
  // The read-only flag passes from the adapter asked to the adapter returned, so a client cannot
  // reach a writable object by navigating from a read-only one. Reading on through the result
  // still works, as the last line shows.
  GPtr eth = op(*agent, "allEthDir", 0);
  EXPECT_EQ(eth->type()->qualifiedName(), "KorvoEthIntf::AllEthDir");
  EXPECT_TRUE(eth->isReadOnly());
  // The counterpart: a writable adapter hands out writable objects, so the flag above comes from
  // the adapter and not from the attribute.
  EXPECT_FALSE(op(*w.of("Agent"), "allEthReactor", 0)->isReadOnly());
  EXPECT_EQ(op(*eth, "config", 0)->genericObject(), a->allEthDir()->config().get());
}

// The write must go through the reactor's setter and its reactions and not just change a stored
// flag. Reading the attribute back alone would not show the difference, so the chassis's standby
// state and the interface request are checked too.
TEST(GenericIf, StandbyModeIsWrittenThroughItsSetter) {
  Wired w;
  GPtr r = w.of("EthPhyIntfStatusSliceDirReactor");
  EXPECT_TRUE(Orv::valueOf<bool>(*op(*r, "standbyMode", 0)));
  EXPECT_FALSE(op(*r, "standbyMode", 128, nullptr, value(false)));
  EXPECT_FALSE(w.c.standby());
  // The setter ran the slices again: the interface is requested now.
  EXPECT_TRUE(w.c.configDir("Linecard3")->intfConfigRequest({IntfId("Ethernet3/1"), "Korvo"}));
  EXPECT_FALSE(Orv::valueOf<bool>(*op(*r, "standbyMode", 0)));
}

TEST(GenericIf, FunctionsAreInvokedWithTheirArguments) {
  Wired w;
  // The chassis leaves standby before anything is withdrawn, so what the function call restores
  // below is the state of an active system.
  w.c.standbyIs(false);
  const IntfId e31("Ethernet3/1");
  // Withdraw the status by hand, then let the per-slice reactor reconcile it.
  w.c.allEthPhyIntfStatusDir->intfStatusDel(e31);
  GPtr r = w.of("EthPhyIntfStatusDirReactor");
  // The call takes the one changed key, and the reactor puts the missing entry back by itself. The
  // null result stands for a function that returns nothing.
  EXPECT_FALSE(op(*r, "handleIntfStatus", 0, nullptr, list({value(e31)})));
  EXPECT_TRUE(w.c.allEthPhyIntfStatusDir->intfStatus(e31));
  // A function without parameters takes an empty list, and only that.
  GPtr counter = w.of("AllEthIntfCounterSliceReactor");
  // Being refused for its surplus argument, this attempt must not have run the function; the
  // accepted call after it is the one that withdraws the counters.
  EXPECT_EQ(thrown([&] { op(*counter, "doPrepareToDie", 0, nullptr, list({value(true)})); }),
            "too many arguments for doPrepareToDie");
  EXPECT_FALSE(op(*counter, "doPrepareToDie", 0, nullptr, list({})));
  EXPECT_FALSE(w.c.counterPtrDir->intfCounterDir(e31)) << "the slice withdrew its counters";
}

// Follows one attribute through its life: instantiated again with the same arguments, removed,
// removed once more, read while empty and instantiated afresh.
TEST(GenericIf, InstantiatingAttributesAreMadeKeptAndRemoved) {
  Wired w;
  GPtr agent = w.of("Agent");
  // Constructor arguments in their order: the activity, the directory written to, the directory
  // read from. The list is used for two instantiations, so decoding it must leave it as it was.
  const GPtr args = list({adapter(w.c.activity.get()), adapter(w.c.counterPtrDir.get()),
                          adapter(w.c.counterSliceDir.get())});
  // Holding its own reference keeps the old reactor alive after the agent lets it go, so the
  // address compared with the removal's result is still that of a living object.
  const auto running = agentOf(w.c)->allIntfCounterReactor();
  // The same arguments keep the running reactor.
  GPtr kept = op(*agent, "allIntfCounterReactor", 128, nullptr, args);
  EXPECT_EQ(kept->genericObject(), running.get());
  EXPECT_EQ(agentOf(w.c)->allIntfCounterReactor(), running);
  // Removal returns what was removed, then nothing.
  EXPECT_EQ(op(*agent, "allIntfCounterReactor", 129)->genericObject(), running.get());
  EXPECT_FALSE(agentOf(w.c)->allIntfCounterReactor());
  // Removing or reading an attribute that holds nothing gives a null adapter and does not throw.
  EXPECT_FALSE(op(*agent, "allIntfCounterReactor", 129));
  EXPECT_FALSE(op(*agent, "allIntfCounterReactor", 0));
  // A new one reconciles what is present.
  GPtr fresh = op(*agent, "allIntfCounterReactor", 128, nullptr, args);
  // Stops the test before the next lines dereference an agent attribute that was not filled.
  ASSERT_TRUE(agentOf(w.c)->allIntfCounterReactor());
  EXPECT_EQ(fresh->genericObject(), agentOf(w.c)->allIntfCounterReactor().get());
  EXPECT_TRUE(agentOf(w.c)->allIntfCounterReactor()->sliceSm("Linecard3"));
}

TEST(GenericIf, KeyedCollectionsByKey) {
  Wired w;
  GPtr r = w.of("AllEthIntfCounterReactor");
  const GPtr known = value(Orv::String8("Linecard3"));
  const GPtr unknown = value(Orv::String8("Linecard9"));
  // Operation 0 with a key finds the member, and an unknown key gives null. Operation 3 answers
  // the same question as a bool, without handing out the member.
  EXPECT_EQ(op(*r, "sliceSm", 0, known)->genericObject(),
            agentOf(w.c)->allIntfCounterReactor()->sliceSm("Linecard3").get());
  EXPECT_FALSE(op(*r, "sliceSm", 0, unknown));
  EXPECT_TRUE(Orv::valueOf<bool>(*op(*r, "sliceSm", 3, known)));
  EXPECT_FALSE(Orv::valueOf<bool>(*op(*r, "sliceSm", 3, unknown)));
  EXPECT_EQ(Orv::valueOf<unsigned>(*op(*r, "sliceSm", 1)), 1u);
  // Read before the collection changes. Only inequality is checked afterwards, so the test does
  // not depend on how far the version moves for one insertion.
  const unsigned version = Orv::valueOf<unsigned>(*op(*r, "sliceSm", 2));

  // A member instantiated with its constructor arguments, the key among them.
  Orv::Ptr<Interface::AllEthIntfCounterDir> lc9 = new Interface::AllEthIntfCounterDir("Linecard9");
  // The key is passed as the second constructor argument and not as the index, which instantiation
  // refuses. The count goes from 1 to 2, with Linecard3 still there.
  GPtr member = op(*r, "sliceSm", 128, nullptr,
                   list({adapter(w.c.activity.get()), unknown, adapter(w.c.counterPtrDir.get()),
                         adapter(lc9.get())}));
  ASSERT_TRUE(member);
  EXPECT_EQ(member->type()->qualifiedName(), "KorvoEthIntf::AllEthIntfCounterSliceReactor");
  EXPECT_EQ(Orv::valueOf<unsigned>(*op(*r, "sliceSm", 1)), 2u);
  EXPECT_NE(Orv::valueOf<unsigned>(*op(*r, "sliceSm", 2)), version);
  // Asked again with another input: the name-in-use refusal of the collection.
  EXPECT_NE(thrown([&] {
              op(*r, "sliceSm", 128, nullptr,
                 list({adapter(w.c.activity.get()), unknown, adapter(w.c.counterPtrDir.get()),
                       adapter(w.c.counterDir("Linecard3").get())}));
            }),
            "");
  // Removal hands back the very member that was instantiated, which shows that the refused request
  // left it in place; a second removal finds nothing and returns null.
  EXPECT_EQ(op(*r, "sliceSm", 129, unknown)->genericObject(), member->genericObject());
  EXPECT_FALSE(op(*r, "sliceSm", 129, unknown));
  EXPECT_FALSE(Orv::valueOf<bool>(*op(*r, "sliceSm", 3, unknown)));
}

// A member's owner is an uncounted back pointer: from a generic client it may
// name only the reactor called (which clears it when it lets the member go) or
// nothing, else it could outlive what it names.
TEST(GenericIf, BackPointersNameOnlyTheObjectCalled) {
  Wired w;
  const Chassis& c = w.c;
  Orv::Ptr<Orv::Dir> emptyStatus = new Orv::Dir("s"), emptyConfig = new Orv::Dir("c");
  // Another reactor of the same type as the agent's, so it passes the type check and only the
  // check of identity can refuse it. Its two input directories are empty, so it starts with no
  // slices to handle.
  const auto other = KorvoEthIntf::ethPhyIntfStatusSliceDirReactorFactory(
      c.activity, emptyStatus, emptyConfig, c.allEthPhyIntfStatusDir, c.allEthPhyIntfConfigDir,
      c.ethPhyIntfStatusLocalDir, agentOf(c)->allEthDir()->status(), c.allIntfStatusDir,
      c.ethIntfStatusLocalDir, c.allIntfStatusLocalDir);
  const auto& holder = agentOf(c)->ethPhyInfStatusSliceDirReactor();
  // Linecard9 is unknown to the chassis, so the agent's reactor has no member under that key and
  // one found there later must come from this test.
  Orv::Ptr<Interface::EthPhyIntfStatusDir> lc9 = new Interface::EthPhyIntfStatusDir("Linecard9");
  Orv::Ptr<Interface::EthPhyIntfConfigDir> lc9Config =
      new Interface::EthPhyIntfConfigDir("Linecard9");
  // Builds the eleven constructor arguments of the per-slice reactor, with the owner last.
  // Everything else stays the same between calls, so a different outcome can only come from the
  // owner.
  const auto args = [&](const Orv::PtrInterface* owner) {
    return list({value(Orv::String8("Linecard9")), adapter(lc9.get()), adapter(lc9Config.get()),
                 adapter(c.allEthPhyIntfStatusDir.get()), adapter(c.allEthPhyIntfConfigDir.get()),
                 adapter(c.ethPhyIntfStatusLocalDir.get()),
                 adapter(agentOf(c)->allEthDir()->status().get()),
                 adapter(c.allIntfStatusDir.get()), adapter(c.ethIntfStatusLocalDir.get()),
                 adapter(c.allIntfStatusLocalDir.get()), owner ? adapter(owner) : nullptr});
  };
  // The text begins with the parameter's name and is the same whether the request comes through
  // the collection or through the type record.
  const std::string refusal =
      "ethPhyInfStatusSliceDirReactor: a back pointer names the object called or nothing";
  GPtr g = w.of("EthPhyIntfStatusSliceDirReactor");
  EXPECT_EQ(thrown([&] { op(*g, "statusDirSm", 128, nullptr, args(other.get())); }), refusal);
  // The refusal came before anything was inserted: a member left behind here would hold a pointer
  // to an object that does not own it.
  EXPECT_FALSE(holder->statusDirSm("Linecard9"));
  GPtr member = op(*g, "statusDirSm", 128, nullptr, args(holder.get()));
  EXPECT_EQ(op(*member, "ethPhyInfStatusSliceDirReactor", 0)->genericObject(), holder.get());
  // Made on its own, a per-slice reactor has no owner to clear it.
  Orv::OrvType* t = Orv::OrvType::type("KorvoEthIntf::EthPhyIntfStatusDirReactor");
  // Through the type record there is no object being called, so even the reactor that was accepted
  // above is refused and only null remains possible.
  EXPECT_EQ(thrown([&] { t->genericIf(args(holder.get()).get(), false); }), refusal);
  GPtr alone = t->genericIf(args(nullptr).get(), false);
  EXPECT_FALSE(op(*alone, "ethPhyInfStatusSliceDirReactor", 0));
}

TEST(GenericIf, IterationFollowsTheCollectionAsItChanges) {
  Wired w;
  // With Linecard3 from the constructor there are now four members. The test assumes no order
  // among them and works only with the names in the order it met them.
  for (const char* s : {"Linecard4", "Linecard5", "Linecard6"}) w.c.sliceIs(s);
  w.c.drain();
  GPtr r = w.of("AllEthIntfCounterReactor");
  const Orv::AttributeId id = r->attributeId("sliceSm");

  std::vector<std::string> seen;
  // The iteration state is a raw pointer that the caller owns, and each one, clones included, must
  // be given back through attributeIterator_iterDel.
  G::IterState* it = r->attributeIteratorConst(id);
  ASSERT_TRUE(r->attributeIterator_nonNull(it));
  // Taken before the first step, so both states stand on the same member when it is removed, and
  // each must cope with the removal independently.
  G::IterState* copy = r->attributeIterator_iterClone(it);
  for (; r->attributeIterator_nonNull(it); r->attributeIterator_iterInc(it)) {
    // The adapter being iterated is writable, yet its keys are read-only, because a key changed in
    // place would no longer match where its member is stored.
    GPtr key = r->attributeIterator_iterKey(it);
    EXPECT_TRUE(key->isReadOnly()) << "keys are always read-only";
    const std::string name = Orv::valueOf<Orv::String8>(*key).stringValue();
    seen.push_back(name);
    // The member and the key must belong together: the slice reactor's own name is compared with
    // the key it was reached by.
    EXPECT_EQ(Orv::valueOf<Orv::String8>(*op(*r->attributeIterator_iterObj(it), "sliceName", 0)),
              name);
    if (seen.size() == 1) {
      // The current member leaves while the loop stands on it.
      w.c.sliceDel(name);
      w.c.drain();
      EXPECT_FALSE(r->attributeIterator_nonNull(it));
    }
  }
  r->attributeIterator_iterDel(it);
  // An assertion and not an expectation, because seen[1] and seen[2] are used below and would be
  // out of range in a shorter list. The set then shows that no name was met twice.
  ASSERT_EQ(seen.size(), 4u) << "every member present throughout is visited once";
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 4u);
  // The copy stood on the removed member too and goes on with the one after it.
  EXPECT_FALSE(r->attributeIterator_nonNull(copy));
  r->attributeIterator_iterInc(copy);
  ASSERT_TRUE(r->attributeIterator_nonNull(copy));
  EXPECT_EQ(Orv::valueOf<Orv::String8>(*r->attributeIterator_iterKey(copy)), seen[1]);
  r->attributeIterator_iterDel(copy);

  // By key: on the member, or at the end when absent; a null key is refused.
  G::IterState* at = r->attributeIteratorKeyConst(id, value(Orv::String8(seen[2])));
  ASSERT_TRUE(r->attributeIterator_nonNull(at));
  EXPECT_EQ(Orv::valueOf<Orv::String8>(*r->attributeIterator_iterKey(at)), seen[2]);
  r->attributeIterator_iterDel(at);
  // An absent key still gives a state, positioned at the end, so it has to be deleted like the
  // others.
  G::IterState* none = r->attributeIteratorKeyConst(id, value(Orv::String8("Linecard9")));
  EXPECT_FALSE(r->attributeIterator_nonNull(none));
  r->attributeIterator_iterDel(none);
  EXPECT_EQ(thrown([&] { r->attributeIteratorKeyConst(id, nullptr); }), "sliceName");
  // Read-only adapters hand out read-only members.
  G::IterState* ro = w.of("AllEthIntfCounterReactor", true)->attributeIteratorConst(id);
  EXPECT_TRUE(r->attributeIterator_iterObj(ro, true)->isReadOnly());
  r->attributeIterator_iterDel(ro);
  // Attributes that are not collections do not iterate.
  EXPECT_EQ(thrown([&] { r->attributeIteratorConst(r->attributeId("counterIn")); }),
            "iteration not supported by attribute counterIn");
}

TEST(GenericIf, AdaptersConvertToTheirTypeAndTheTypesTheyStandFor) {
  Wired w;
  const auto record = [](const char* n) { return Orv::OrvType::type(n); };
  // Each row asks whether an adapter can stand for a given type. The notifiee rows show that a
  // reactor converts to the notifiee types it derives from, whereas AllEthReactor, which is only a
  // PtrInterface here, is refused as an Entity.
  const struct {
    const char* type;
    const char* as;
    bool accepted;
  } cases[] = {
      {"AllEthReactor", "KorvoEthIntf::AllEthReactor", true},
      {"AllEthReactor", "Orv::PtrInterface", true},
      {"AllEthReactor", "Orv::Entity", false},
      {"AllEthPhyIntfConfigDirReactor", "Orv::Entity::NotifieeConst", true},
      {"AllEthPhyIntfConfigDirReactor", "Orv::PtrInterface::NotifieeConst", true},
      {"AllEthPhyIntfConfigDirReactor", "Orv::PtrInterface", true},
      {"Agent", "Orv::Entity", true},
      {"Agent", "Orv::PtrInterface", true},
      {"Agent", "Orv::Dir", false},
      {"Agent", "KorvoEthIntf::AllEthDir", false},
      {"AllEthDir", "Orv::Entity", true},
  };
  for (const auto& c : cases) {
    GPtr g = w.of(c.type);
    if (c.accepted) {
      EXPECT_NE(g->voidPtrIs(record(c.as)), nullptr) << c.type << " as " << c.as;
    } else {
      // The refusal carries the short name of the adapter's own type and not that of the type
      // asked for.
      EXPECT_EQ(thrown([&] { g->voidPtrIs(record(c.as)); }), c.type) << c.as;
    }
  }
  // The address handed out is the object's own, seen as the type asked for.
  GPtr agent = w.of("Agent");
  // voidPtrIs returns a void pointer, which may only be cast back to the type that was requested.
  // With several bases an object's addresses can differ, so the agent is converted to Entity as
  // well before the two are compared.
  EXPECT_EQ(static_cast<Orv::Entity*>(agent->voidPtrIs(record("Orv::Entity"))),
            static_cast<Orv::Entity*>(agentOf(w.c).get()));
}

// A clone is another adapter on the same object: it shares the object, not a copy of it, and
// inherits the read-only flag.
TEST(GenericIf, CloneAndZombieState) {
  Wired w;
  GPtr g = w.of("AllEthReactor", true);
  GPtr c = g->clone();
  EXPECT_EQ(c->genericObject(), g->genericObject());
  EXPECT_TRUE(c->isReadOnly());
  EXPECT_TRUE(c->isActive());
  // The mark follows the argument, so passing false takes it back.
  c->orvDoZombieReactors(true);
  EXPECT_TRUE(c->orvMarkedForDeletion());
  c->orvDoZombieReactors(false);
  EXPECT_FALSE(c->orvMarkedForDeletion());
  // An adapter on no object refuses the object's own attributes.
  GPtr none = Orv::OrvType::type("KorvoEthIntf::AllEthReactor")->genericIf_(nullptr, false);
  EXPECT_EQ(none->genericObject(), nullptr);
  EXPECT_EQ(thrown([&] { op(*none, "configIn", 0); }), "null ValidPtr");
}

TEST(GenericIf, TypeRecordsMakeObjectsFromArgumentLists) {
  Wired w;
  const auto record = [](const char* n) { return Orv::OrvType::type(n); };
  // The type record takes the list as a raw pointer. The temporary list lives until the end of the
  // statement, which is long enough because the arguments are decoded during the call.
  GPtr agent =
      record("KorvoEthIntf::Agent")->genericIf(list({value(Orv::String8("a2"))}).get(), false);
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->type(), record("KorvoEthIntf::Agent"));
  EXPECT_TRUE(op(*agent, "allEthDir", 0)) << "made by agentFactory, with its eth directory";

  // The second parameter of genericIf sets the read-only flag of the adapter returned, not
  // anything on the new object.
  GPtr req = record("KorvoEthIntf::EthPhyIntfConfigDirRequestReactor")
                 ->genericIf(list({value(Orv::String8("Linecard3")),
                                   adapter(w.c.configDir("Linecard3").get()),
                                   adapter(w.c.allEthPhyIntfConfigDir.get())})
                                 .get(),
                             true);
  ASSERT_TRUE(req);
  EXPECT_TRUE(req->isReadOnly());
  EXPECT_EQ(Orv::valueOf<Orv::String8>(*op(*req, "sliceName", 0)), "Linecard3");

  // The first row has four arguments for three parameters, two of them null; the surplus one is
  // what gets reported. An empty list is refused with the first missing parameter's name, and a
  // value that is no list with the name of the list type.
  const struct {
    const char* type;
    GPtr args;
    const char* text;
  } refused[] = {
      {"KorvoEthIntf::EthPhyIntfConfigDirRequestReactor",
       list({value(Orv::String8("x")), nullptr, nullptr, value(true)}),
       "too many arguments for EthPhyIntfConfigDirRequestReactor"},
      {"KorvoEthIntf::Agent", list({}), "name"},
      {"KorvoEthIntf::Agent", value(true), "Orv::GenericIf::List_"},
  };
  for (const auto& r : refused)
    EXPECT_EQ(thrown([&] { record(r.type)->genericIf(r.args.get(), false); }), r.text) << r.type;
  // Types without a list constructor keep the runtime's refusal.
  for (const char* t :
       {"KorvoEthIntf::AllEthDir", "KorvoEthIntf::AllEthReactor",
        "KorvoEthIntf::AllEthIntfCounterReactor", "KorvoEthIntf::AllEthIntfCounterSliceReactor",
        "KorvoEthIntf::AllEthIntfCounterSliceIntfCounterReactor"})
    EXPECT_NE(thrown([&] { record(t)->genericIf(list({}).get(), false); }), "") << t;
}

TEST(GenericIf, TypeRecordsReadReferencesAsText) {
  Wired w;
  Orv::OrvType* t = Orv::OrvType::type("KorvoEthIntf::AllEthReactor");
  // The text form of a pointer to the running reactor. It is only good while that object lives,
  // which the chassis ensures here.
  const Orv::String8 text = Orv::valueToStrepOfPtr(agentOf(w.c)->allEthReactor().get());
  GPtr g = t->genericIf(text, true);
  EXPECT_EQ(g->genericObject(), agentOf(w.c)->allEthReactor().get());
  EXPECT_TRUE(g->isReadOnly());
  // The word "null" is a valid reference and gives an adapter on no object, unlike malformed text,
  // which throws.
  EXPECT_EQ(t->genericIf(Orv::String8("null"), false)->genericObject(), nullptr);
  // Text after the reference names its column and the whole text.
  EXPECT_EQ(thrown([&] { t->genericIf(text + " ", false); }),
            "junk at column " + std::to_string(text.size()) + " deserializing " +
                text.stringValue() + " ");
  // A reference to an object of another type cannot be converted.
  const Orv::String8 other = Orv::valueToStrepOfPtr(agentOf(w.c)->ethConfigReactor().get());
  EXPECT_EQ(thrown([&] { t->genericIf(other, false); }),
            "cannot convert \"" + other.stringValue() + "\" to KorvoEthIntf::AllEthReactor");
}

TEST(GenericIf, TheEthDirectoryAnnouncesThroughItsAdapter) {
  Wired w;
  const auto& eth = agentOf(w.c)->allEthDir();
  GPtr g = w.of("AllEthDir");
  // The observer below captures this list and g by reference, so both must still exist whenever it
  // may be called; the test releases g before the list goes out of scope.
  std::vector<Orv::AttributeId> heard;
  g->attributeObserverIs([&](G& from, Orv::AttributeId id) {
    EXPECT_EQ(&from, g.get());
    heard.push_back(id);
  });
  // Taken while g's notification adapter is registered, so count - 1 below means the directory's
  // list without it.
  const std::uint32_t count = eth->orvNotifiees().count();
  // Each change is announced once and at once, without a drain, and in the order made: config
  // first, then status.
  eth->configIs("replaced");
  eth->statusDel();
  EXPECT_EQ(heard,
            (std::vector<Orv::AttributeId>{Glue::attrId<KorvoEthIntf::AllEthDir>("config"),
                                           Glue::attrId<KorvoEthIntf::AllEthDir>("status")}));
  // Deactivated, the adapter leaves the list and hears nothing.
  g->hasNotificationActiveIs(false);
  EXPECT_EQ(eth->orvNotifiees().count(), count - 1);
  // Made while the adapter is inactive. It is not delivered later either: the total goes from 2 to
  // 3 with the deletion after reactivation, which leaves no room for a replayed change.
  eth->statusIs("eth");
  EXPECT_EQ(heard.size(), 2u);
  g->hasNotificationActiveIs(true);
  eth->statusDel();
  EXPECT_EQ(heard.size(), 3u);
  // Released, it leaves the list.
  g = nullptr;
  EXPECT_EQ(eth->orvNotifiees().count(), count - 1);
  // A clone has its own notification adapter.
  GPtr a = w.of("AllEthDir");
  GPtr b = a->clone();
  EXPECT_EQ(eth->orvNotifiees().count(), count + 1);
}

}  // namespace
