/*
 * Holds the expected type records of the KorvoEthIntf namespace as one table and checks three
 * outputs against it: the live registry, the simulator's JSON catalogue and its text catalogue.
 * The registry and the JSON are each reduced to the same TypeView form, so a single comparison
 * routine serves both; the text output is checked by counts and fragments. The table lists just a
 * type's own attributes, and the inherited ones are worked out from the base type's directory at
 * run time. The checks depend on order: types in registration order, own attributes in directory
 * order, and inherited attributes ahead of own ones.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "Orv/Registrar.h"
#include "tests/tools/JsonValue.h"
#include "tools/sim/Options.h"

namespace {

// One attribute as the registry holds it. Parameters read "name Type, ...";
// a key reads "name keyType position". -1 stands for no introspection flags
// or no kind.
struct AttrView {
  // Not unique within a type: the framework attributes such as fwkKey and orvDoZombieReactors are
  // listed with id 0 side by side. Rows are therefore matched by their place in the list, not by
  // id.
  std::uint32_t id;
  // path holds the word pathText gives, which is also the word the JSON catalogue uses, so views
  // from either source compare directly.
  std::string name, valueType, path;
  // The two flag words as the registry returns them in a pair, first then second. The JSON carries
  // them as hex strings in an array of two, which hexWord turns back into numbers.
  std::uint32_t flags0, flags1;
  // In the table exactly one of the two is set per row: plain rows carry intro and leave kind at
  // -1, descriptor rows do the reverse. Zero is a real intro value, as orvFwkActivity has in some
  // reactors, so absence needs a value of its own.
  int intro, kind;
  // The position in key counts the parameters from zero. For intfCounterSm the key reads "intfId
  // Pomix::IntfId 1", because params starts with orvFwkActivity at 0 and intfId follows at 1. An
  // attribute without a key leaves the string empty.
  std::string params, key;
  // The defaulted comparison covers the members in full, so one EXPECT_EQ checks a whole record,
  // and a field added here joins the comparison by itself. It must still be added by hand to the
  // printer below, or a mismatch in it would show two identical lines.
  friend bool operator==(const AttrView&, const AttrView&) = default;
  // GoogleTest finds this operator when a comparison fails and prints both records with it.
  // std::hex stays in force on a stream until it is changed, so std::dec has to come before intro
  // and kind; without it a -1 would print as ffffffff and the caller's later numbers would be in
  // hex too.
  friend std::ostream& operator<<(std::ostream& os, const AttrView& a) {
    return os << a.id << ' ' << a.name << ' ' << a.valueType << ' ' << a.path << " 0x" << std::hex
              << a.flags0 << ", 0x" << a.flags1 << std::dec << " intro " << a.intro << " kind "
              << a.kind << " (" << a.params << ") key (" << a.key << ')';
  }
};

// The common form that the registry and the JSON are both brought to before expectSame compares
// them with the table. Both sources build it by aggregate initialisation, so the order of the
// fields matters: reordering them means changing the table and both builders as well.
struct TypeView {
  // name is without its namespace while base is fully qualified, as in "Agent" and "Orv::Entity".
  // A type with no base has an empty base, which is also how a null base in the JSON is read.
  std::string name, base;
  bool entity;
  // The same text form as AttrView::params, in the order of the constructor's arguments. A change
  // in argument order therefore counts as a difference even when the set of arguments is
  // unchanged.
  std::string ctorArgs;
  std::vector<AttrView> attrs;  // own attributes, in directory order
};

// The catalogue of the thirteen types, in registration order: the eleven of
// KorvoEthIntf, then the two of KorvoEthIntfCopy. Inherited attributes are
// not listed; they must come first, as the base has them.
const std::vector<TypeView> kCatalogue = {
    {"AllEthPhyIntfConfigDirReactor",
     "Orv::Entity::NotifieeConst",
     false,
     "notifier Interface::AllEthPhyIntfConfigDir, allEthConfigDir Interface::EthIntfConfigDir, "
     "allIntfConfigDir Interface::AllIntfConfigDir",
     {
         {0, "orvFwkActivity", "Orv::ActivityConfig", "plain", 0x8000001, 0x400, 0, -1, "", ""},
         {262, "configDir", "Interface::AllEthPhyIntfConfigDir", "plain", 0x8220001, 0x400, 0, -1,
          "", ""},
         {264, "allEthConfigDir", "Interface::EthIntfConfigDir", "plain", 0x8220109, 0x40000400, 2,
          -1, "", ""},
         {265, "allIntfConfigDir", "Interface::AllIntfConfigDir", "plain", 0x8220109, 0x40000400, 2,
          -1, "", ""},
         {266, "handleIntfConfig", "Orv::Builtin<void*>", "descriptor", 0x20001, 0x400, -1, 8,
          "key Pomix::IntfId", ""},
         {0, "hasNotificationActiveIs", "Orv::Builtin<bool>", "descriptor", 0x1, 0x400, -1, 8,
          "hasNotificationActiveIs bool", ""},
         {0, "orvDoZombieReactors", "Orv::Builtin<void*>", "descriptor", 0x1, 0x400, -1, 8,
          "on bool", ""},
     }},
    {"EthPhyIntfConfigDirRequestReactor",
     "",
     false,
     "sliceName Orv::String, ethPhyIntfConfigDir Interface::EthPhyIntfConfigDir, "
     "allEthPhyIntfConfigDir Interface::AllEthPhyIntfConfigDir",
     {
         {0, "orvFwkActivity", "Orv::ActivityConfig", "plain", 0x8000001, 0x400, 0, -1, "", ""},
         {130, "sliceName", "Orv::Builtin<Orv::String8>", "plain", 0x220109, 0x40000400, 2, -1, "",
          ""},
         {131, "ethPhyIntfConfigDir", "Interface::EthPhyIntfConfigDir", "plain", 0x8220109, 0x400,
          2, -1, "", ""},
         {132, "allEthPhyIntfConfigDir", "Interface::AllEthPhyIntfConfigDir", "plain", 0x8220109,
          0x40000400, 2, -1, "", ""},
         {133, "handleIntfConfigRequest", "Orv::Builtin<void*>", "descriptor", 0x20001, 0x400, -1,
          8, "key Interface::IntfConfigRequest", ""},
         {0, "fwkKey", "Orv::Builtin<Orv::String8>", "plain", 0x200001, 0x400, 0, -1, "", ""},
         {0, "hasNotificationActiveIs", "Orv::Builtin<void*>", "descriptor", 0x1, 0x400, -1, 8,
          "hasNotificationActiveIs bool", ""},
         {0, "orvDoZombieReactors", "Orv::Builtin<void*>", "descriptor", 0x1, 0x400, -1, 8,
          "on bool", ""},
     }},
    {"AllEthDir",
     "Orv::Entity",
     true,
     "name Orv::Name",
     {
         {258, "config", "Interface::EthIntfConfigDir", "descriptor", 0x8220141, 0x10000400, -1, 2,
          "name Orv::Name", ""},
         {259, "status", "Interface::EthIntfStatusDir", "descriptor", 0x8220141, 0x10000400, -1, 2,
          "name Orv::Name", ""},
     }},
    {"AllEthReactor",
     "",
     false,
     "orvFwkActivity Orv::ActivityConfig, configOut Interface::EthIntfConfigDir, statusOut "
     "Interface::EthIntfStatusDir, configIn Interface::EthIntfConfigDir, statusIn "
     "Interface::EthIntfStatusDir",
     {
         {0, "orvFwkActivity", "Orv::ActivityConfig", "plain", 0x800210f, 0x400, 2, -1, "", ""},
         {130, "configOut", "Interface::EthIntfConfigDir", "plain", 0x8220109, 0x40000400, 2, -1,
          "", ""},
         {131, "statusOut", "Interface::EthIntfStatusDir", "plain", 0x8220109, 0x40000400, 2, -1,
          "", ""},
         {132, "configIn", "Interface::EthIntfConfigDir", "plain", 0x8220109, 0x400, 2, -1, "", ""},
         {133, "statusIn", "Interface::EthIntfStatusDir", "plain", 0x8220109, 0x400, 2, -1, "", ""},
         {0, "hasNotificationActiveIs", "Orv::Builtin<void*>", "descriptor", 0x1, 0x400, -1, 8,
          "hasNotificationActiveIs bool", ""},
         {0, "orvDoZombieReactors", "Orv::Builtin<void*>", "descriptor", 0x1, 0x400, -1, 8,
          "on bool", ""},
     }},
    {"AllEthIntfCounterSliceIntfCounterReactor",
     "",
     false,
     "orvFwkActivity Orv::ActivityConfig, intfId Pomix::IntfId, intfCounterDir "
     "Interface::EthIntfCounterDir, allIntfCounterDir Interface::AllEthIntfCounterDir",
     {
         {0, "orvFwkActivity", "Orv::ActivityConfig", "plain", 0x800210f, 0x400, 2, -1, "", ""},
         {130, "intfId", "Pomix::IntfId", "plain", 0x220109, 0x40000400, 2, -1, "", ""},
         {131, "intfCounterDir", "Interface::EthIntfCounterDir", "plain", 0x8220109, 0x400, 2, -1,
          "", ""},
         {132, "allIntfCounterDir", "Interface::AllEthIntfCounterDir", "plain", 0x8220109,
          0x40000400, 2, -1, "", ""},
         {133, "handleCounter", "Orv::Builtin<void*>", "descriptor", 0x20001, 0x400, -1, 8,
          "name Orv::String", ""},
         {0, "fwkKey", "Pomix::IntfId", "plain", 0x200001, 0x400, 0, -1, "", ""},
         {0, "hasNotificationActiveIs", "Orv::Builtin<void*>", "descriptor", 0x1, 0x400, -1, 8,
          "hasNotificationActiveIs bool", ""},
         {0, "orvDoZombieReactors", "Orv::Builtin<void*>", "descriptor", 0x1, 0x400, -1, 8,
          "on bool", ""},
     }},
    {"AllEthIntfCounterSliceReactor",
     "",
     false,
     "orvFwkActivity Orv::ActivityConfig, sliceName Orv::String, counterOut "
     "Interface::AllEthIntfCounterPtrDir, counterIn Interface::AllEthIntfCounterDir",
     {
         {0, "orvFwkActivity", "Orv::ActivityConfig", "plain", 0x800210f, 0x400, 2, -1, "", ""},
         {130, "sliceName", "Orv::Builtin<Orv::String8>", "plain", 0x220109, 0x40000400, 2, -1, "",
          ""},
         {131, "counterOut", "Interface::AllEthIntfCounterPtrDir", "plain", 0x8220109, 0x40000400,
          2, -1, "", ""},
         {132, "counterIn", "Interface::AllEthIntfCounterDir", "plain", 0x8220109, 0x400, 2, -1, "",
          ""},
         {133, "intfCounterSm", "KorvoEthIntf::AllEthIntfCounterSliceIntfCounterReactor",
          "descriptor", 0x9a20103, 0x10000400, -1, 34,
          "orvFwkActivity Orv::ActivityConfig, intfId Pomix::IntfId, intfCounterDir "
          "Interface::EthIntfCounterDir, allIntfCounterDir Interface::AllEthIntfCounterDir",
          "intfId Pomix::IntfId 1"},
         {134, "handleCounterDir", "Orv::Builtin<void*>", "descriptor", 0x20001, 0x400, -1, 8,
          "key Pomix::IntfId", ""},
         {136, "doPrepareToDie", "Orv::Builtin<void*>", "plain", 0x20001, 0x400, 8, -1, "", ""},
         {0, "fwkKey", "Orv::Builtin<Orv::String8>", "plain", 0x200001, 0x400, 0, -1, "", ""},
         {0, "hasNotificationActiveIs", "Orv::Builtin<void*>", "descriptor", 0x1, 0x400, -1, 8,
          "hasNotificationActiveIs bool", ""},
         {0, "orvDoZombieReactors", "Orv::Builtin<void*>", "descriptor", 0x1, 0x400, -1, 8,
          "on bool", ""},
     }},
    {"AllEthIntfCounterReactor",
     "",
     false,
     "orvFwkActivity Orv::ActivityConfig, counterOut Interface::AllEthIntfCounterPtrDir, counterIn "
     "Orv::Dir",
     {
         {0, "orvFwkActivity", "Orv::ActivityConfig", "plain", 0x800210f, 0x400, 2, -1, "", ""},
         {130, "counterOut", "Interface::AllEthIntfCounterPtrDir", "plain", 0x8220109, 0x40000400,
          2, -1, "", ""},
         {131, "counterIn", "Orv::Dir", "plain", 0x8220109, 0x400, 2, -1, "", ""},
         {132, "sliceSm", "KorvoEthIntf::AllEthIntfCounterSliceReactor", "descriptor", 0x9a20103,
          0x10000400, -1, 34,
          "orvFwkActivity Orv::ActivityConfig, sliceName Orv::String, counterOut "
          "Interface::AllEthIntfCounterPtrDir, counterIn Interface::AllEthIntfCounterDir",
          "sliceName Orv::Builtin<Orv::String8> 1"},
         {133, "handleCounterDir", "Orv::Builtin<void*>", "descriptor", 0x20001, 0x400, -1, 8,
          "key Orv::String", ""},
         {0, "hasNotificationActiveIs", "Orv::Builtin<void*>", "descriptor", 0x1, 0x400, -1, 8,
          "hasNotificationActiveIs bool", ""},
         {0, "orvDoZombieReactors", "Orv::Builtin<void*>", "descriptor", 0x1, 0x400, -1, 8,
          "on bool", ""},
     }},
    {"EthPhyIntfStatusDirReactor",
     "",
     false,
     "sliceName Orv::String, ethPhyIntfStatusDir Interface::EthPhyIntfStatusDir, "
     "ethPhyIntfConfigDir Interface::EthPhyIntfConfigDir, allEthPhyIntfStatusDir "
     "Interface::AllEthPhyIntfStatusDir, allEthPhyIntfConfigDir Interface::AllEthPhyIntfConfigDir, "
     "ethPhyIntfStatusLocalDir Interface::EthPhyIntfStatusLocalDir, allEthIntfStatusDir "
     "Interface::EthIntfStatusDir, allIntfStatusDir Interface::AllIntfStatusDir, "
     "allEthIntfStatusLocalDir Interface::EthIntfStatusLocalDir, allIntfStatusLocalDir "
     "Interface::AllIntfStatusLocalDir, ethPhyInfStatusSliceDirReactor "
     "KorvoEthIntf::EthPhyIntfStatusSliceDirReactor",
     {
         {0, "orvFwkActivity", "Orv::ActivityConfig", "plain", 0x8000001, 0x400, 0, -1, "", ""},
         {130, "sliceName", "Orv::Builtin<Orv::String8>", "plain", 0x220109, 0x40000400, 2, -1, "",
          ""},
         {131, "ethPhyIntfStatusDir", "Interface::EthPhyIntfStatusDir", "plain", 0x8220109, 0x400,
          2, -1, "", ""},
         {132, "ethPhyIntfConfigDir", "Interface::EthPhyIntfConfigDir", "plain", 0x8220109,
          0x40000400, 2, -1, "", ""},
         {133, "allEthPhyIntfStatusDir", "Interface::AllEthPhyIntfStatusDir", "plain", 0x8220109,
          0x40000400, 2, -1, "", ""},
         {134, "allEthPhyIntfConfigDir", "Interface::AllEthPhyIntfConfigDir", "plain", 0x8220109,
          0x40000400, 2, -1, "", ""},
         {135, "ethPhyIntfStatusLocalDir", "Interface::EthPhyIntfStatusLocalDir", "plain",
          0x8220109, 0x40000400, 2, -1, "", ""},
         {136, "allEthIntfStatusDir", "Interface::EthIntfStatusDir", "plain", 0x8220109, 0x40000400,
          2, -1, "", ""},
         {137, "allIntfStatusDir", "Interface::AllIntfStatusDir", "plain", 0x8220109, 0x40000400, 2,
          -1, "", ""},
         {138, "handleIntfStatus", "Orv::Builtin<void*>", "descriptor", 0x20001, 0x400, -1, 8,
          "key Pomix::IntfId", ""},
         {140, "allEthIntfStatusLocalDir", "Interface::EthIntfStatusLocalDir", "plain", 0x8220109,
          0x40000400, 2, -1, "", ""},
         {141, "allIntfStatusLocalDir", "Interface::AllIntfStatusLocalDir", "plain", 0x8220109,
          0x40000400, 2, -1, "", ""},
         {142, "ethPhyInfStatusSliceDirReactor", "KorvoEthIntf::EthPhyIntfStatusSliceDirReactor",
          "plain", 0x18220109, 0x40000400, 2, -1, "", ""},
         {143, "doPrepareToDie", "Orv::Builtin<void*>", "plain", 0x20001, 0x400, 8, -1, "", ""},
         {144, "doDeleteIntfStatus", "Orv::Builtin<void*>", "descriptor", 0x20001, 0x400, -1, 8,
          "intfId Pomix::IntfId", ""},
         {0, "fwkKey", "Orv::Builtin<Orv::String8>", "plain", 0x200001, 0x400, 0, -1, "", ""},
         {0, "hasNotificationActiveIs", "Orv::Builtin<void*>", "descriptor", 0x1, 0x400, -1, 8,
          "hasNotificationActiveIs bool", ""},
         {0, "orvDoZombieReactors", "Orv::Builtin<void*>", "descriptor", 0x1, 0x400, -1, 8,
          "on bool", ""},
     }},
    {"EthPhyIntfStatusSliceDirReactor",
     "",
     false,
     "orvFwkActivity Orv::ActivityConfig, ethPhyIntfStatusSliceDir Orv::Dir, "
     "ethPhyIntfConfigSliceDir Orv::Dir, allEthPhyIntfStatusDir Interface::AllEthPhyIntfStatusDir, "
     "allEthPhyIntfConfigDir Interface::AllEthPhyIntfConfigDir, ethPhyIntfStatusLocalDir "
     "Interface::EthPhyIntfStatusLocalDir, allEthIntfStatusDir Interface::EthIntfStatusDir, "
     "allIntfStatusDir Interface::AllIntfStatusDir, allEthIntfStatusLocalDir "
     "Interface::EthIntfStatusLocalDir, allIntfStatusLocalDir Interface::AllIntfStatusLocalDir",
     {
         {0, "orvFwkActivity", "Orv::ActivityConfig", "plain", 0x800210f, 0x400, 2, -1, "", ""},
         {130, "ethPhyIntfStatusSliceDir", "Orv::Dir", "plain", 0x8220109, 0x400, 2, -1, "", ""},
         {131, "ethPhyIntfConfigSliceDir", "Orv::Dir", "plain", 0x8220109, 0x40000400, 2, -1, "",
          ""},
         {132, "allEthPhyIntfStatusDir", "Interface::AllEthPhyIntfStatusDir", "plain", 0x8220109,
          0x40000400, 2, -1, "", ""},
         {133, "allEthPhyIntfConfigDir", "Interface::AllEthPhyIntfConfigDir", "plain", 0x8220109,
          0x40000400, 2, -1, "", ""},
         {134, "ethPhyIntfStatusLocalDir", "Interface::EthPhyIntfStatusLocalDir", "plain",
          0x8220109, 0x40000400, 2, -1, "", ""},
         {135, "allEthIntfStatusDir", "Interface::EthIntfStatusDir", "plain", 0x8220109, 0x40000400,
          2, -1, "", ""},
         {136, "allIntfStatusDir", "Interface::AllIntfStatusDir", "plain", 0x8220109, 0x40000400, 2,
          -1, "", ""},
         {137, "allEthIntfStatusLocalDir", "Interface::EthIntfStatusLocalDir", "plain", 0x8220109,
          0x40000400, 2, -1, "", ""},
         {138, "allIntfStatusLocalDir", "Interface::AllIntfStatusLocalDir", "plain", 0x8220109,
          0x40000400, 2, -1, "", ""},
         {139, "statusDirSm", "KorvoEthIntf::EthPhyIntfStatusDirReactor", "descriptor", 0x9a20103,
          0x10000400, -1, 34,
          "sliceName Orv::String, ethPhyIntfStatusDir Interface::EthPhyIntfStatusDir, "
          "ethPhyIntfConfigDir Interface::EthPhyIntfConfigDir, allEthPhyIntfStatusDir "
          "Interface::AllEthPhyIntfStatusDir, allEthPhyIntfConfigDir "
          "Interface::AllEthPhyIntfConfigDir, ethPhyIntfStatusLocalDir "
          "Interface::EthPhyIntfStatusLocalDir, allEthIntfStatusDir Interface::EthIntfStatusDir, "
          "allIntfStatusDir Interface::AllIntfStatusDir, allEthIntfStatusLocalDir "
          "Interface::EthIntfStatusLocalDir, allIntfStatusLocalDir "
          "Interface::AllIntfStatusLocalDir, ethPhyInfStatusSliceDirReactor "
          "KorvoEthIntf::EthPhyIntfStatusSliceDirReactor",
          "sliceName Orv::Builtin<Orv::String8> 0"},
         {140, "handleEthPhyIntfStatusDir", "Orv::Builtin<void*>", "descriptor", 0x20001, 0x400, -1,
          8, "key Orv::Name", ""},
         {142, "standbyMode", "Orv::Builtin<bool>", "plain", 0x220103, 0x400, 2, -1, "", ""},
         {143, "handleStandbyMode", "Orv::Builtin<void*>", "plain", 0x20001, 0x400, 8, -1, "", ""},
         {0, "hasNotificationActiveIs", "Orv::Builtin<void*>", "descriptor", 0x1, 0x400, -1, 8,
          "hasNotificationActiveIs bool", ""},
         {0, "orvDoZombieReactors", "Orv::Builtin<void*>", "descriptor", 0x1, 0x400, -1, 8,
          "on bool", ""},
     }},
    {"EthPhyIntfConfigSliceDirReactor",
     "",
     false,
     "orvFwkActivity Orv::ActivityConfig, ethPhyIntfConfigSliceDir Orv::Dir, "
     "allEthPhyIntfConfigDir Interface::AllEthPhyIntfConfigDir",
     {
         {0, "orvFwkActivity", "Orv::ActivityConfig", "plain", 0x800210f, 0x400, 2, -1, "", ""},
         {130, "ethPhyIntfConfigSliceDir", "Orv::Dir", "plain", 0x8220109, 0x400, 2, -1, "", ""},
         {131, "allEthPhyIntfConfigDir", "Interface::AllEthPhyIntfConfigDir", "plain", 0x8220109,
          0x40000400, 2, -1, "", ""},
         {132, "handleEthPhyIntfConfigDir", "Orv::Builtin<void*>", "descriptor", 0x20001, 0x400, -1,
          8, "key Orv::Name", ""},
         {134, "reqSm", "KorvoEthIntf::EthPhyIntfConfigDirRequestReactor", "descriptor", 0x9a20103,
          0x10000400, -1, 34,
          "sliceName Orv::String, ethPhyIntfConfigDir Interface::EthPhyIntfConfigDir, "
          "allEthPhyIntfConfigDir Interface::AllEthPhyIntfConfigDir",
          "sliceName Orv::Builtin<Orv::String8> 0"},
         {0, "hasNotificationActiveIs", "Orv::Builtin<void*>", "descriptor", 0x1, 0x400, -1, 8,
          "hasNotificationActiveIs bool", ""},
         {0, "orvDoZombieReactors", "Orv::Builtin<void*>", "descriptor", 0x1, 0x400, -1, 8,
          "on bool", ""},
     }},
    {"Agent",
     "Orv::Entity",
     true,
     "name Orv::Name",
     {
         {258, "allEthDir", "KorvoEthIntf::AllEthDir", "descriptor", 0x8220101, 0x10000400, -1, 2,
          "name Orv::Name", ""},
         {259, "allEthReactor", "KorvoEthIntf::AllEthReactor", "descriptor", 0x8220103, 0x10000400,
          -1, 2,
          "orvFwkActivity Orv::ActivityConfig, configOut Interface::EthIntfConfigDir, statusOut "
          "Interface::EthIntfStatusDir",
          ""},
         {260, "ethConfigReactor", "KorvoEthIntf::AllEthPhyIntfConfigDirReactor", "descriptor",
          0x8220103, 0x10000400, -1, 2,
          "notifier Interface::AllEthPhyIntfConfigDir, allEthConfigDir "
          "Interface::EthIntfConfigDir, allIntfConfigDir Interface::AllIntfConfigDir",
          ""},
         {261, "ethPhyInfStatusSliceDirReactor", "KorvoEthIntf::EthPhyIntfStatusSliceDirReactor",
          "descriptor", 0x8220103, 0x10000400, -1, 2,
          "orvFwkActivity Orv::ActivityConfig, ethPhyIntfStatusSliceDir Orv::Dir, "
          "ethPhyIntfConfigSliceDir Orv::Dir, allEthPhyIntfStatusDir "
          "Interface::AllEthPhyIntfStatusDir, allEthPhyIntfConfigDir "
          "Interface::AllEthPhyIntfConfigDir, ethPhyIntfStatusLocalDir "
          "Interface::EthPhyIntfStatusLocalDir, allEthIntfStatusDir Interface::EthIntfStatusDir, "
          "allIntfStatusDir Interface::AllIntfStatusDir, allEthIntfStatusLocalDir "
          "Interface::EthIntfStatusLocalDir, allIntfStatusLocalDir "
          "Interface::AllIntfStatusLocalDir",
          ""},
         {262, "ethPhyInfConfigSliceDirReactor", "KorvoEthIntf::EthPhyIntfConfigSliceDirReactor",
          "descriptor", 0x8220103, 0x10000400, -1, 2,
          "orvFwkActivity Orv::ActivityConfig, ethPhyIntfConfigSliceDir Orv::Dir, "
          "allEthPhyIntfConfigDir Interface::AllEthPhyIntfConfigDir",
          ""},
         {263, "ethOperStatusReactor", "EthIntf::EthPhyIntfStatusDirOperStatusReactor",
          "descriptor", 0x8220103, 0x10000400, -1, 2,
          "notifier Interface::AllEthPhyIntfStatusDir, inKorvo bool", ""},
         {264, "allIntfCounterReactor", "KorvoEthIntf::AllEthIntfCounterReactor", "descriptor",
          0x8220103, 0x10000400, -1, 2,
          "orvFwkActivity Orv::ActivityConfig, counterOut Interface::AllEthIntfCounterPtrDir, "
          "counterIn Orv::Dir",
          ""},
     }},
    {"EthPhyIntfConfigDirCopyHandler",
     "Cli::Session::EntityCopyGlobalSessionHandler",
     true,
     "",
     {
         {154, "orvHasAttrLogInterface", "Orv::Builtin<bool>", "plain", 0x22001, 0x400, 8, -1, "",
          ""},
         {258, "handleEntity", "Orv::Builtin<bool>", "descriptor", 0x22001, 0x400, -1, 8,
          "ec Cli::Session::EntityCopy, dest Orv::Entity, src Orv::Entity, path Orv::String", ""},
         {514, "intfConfigSliceDir", "Orv::Dir", "plain", 0x8222143, 0x1000400, 2, -1, "", ""},
         {515, "filteredAttribute", "Cli::Session::AttributeFilter", "descriptor", 0x8222143,
          0x11000400, -1, 2, "", ""},
         {516, "sliceBasePath", "Orv::Builtin<Orv::String8>", "descriptor", 0x20001, 0x400, -1, 8,
          "basePath Orv::String, slice Orv::Name", ""},
         {517, "newSlice", "Interface::EthPhyIntfConfigDir", "descriptor", 0x8020001, 0x400, -1, 8,
          "base Orv::Dir, slice Orv::Name", ""},
         {518, "doDeleteOrReset", "Orv::Builtin<bool>", "descriptor", 0x20001, 0x400, -1, 8,
          "tc Cli::Session::EntityCopy, destIntfConfigDir Interface::EthPhyIntfConfigDir, "
          "korvoIntfConfigDir Interface::EthPhyIntfConfigDir, path Orv::String, intfId "
          "Pomix::IntfId",
          ""},
     }},
    {"CopyHandlerDir",
     "Orv::Entity",
     true,
     "name Orv::Name",
     {
         {154, "orvHasAttrLogInterface", "Orv::Builtin<bool>", "plain", 0x22001, 0x400, 8, -1, "",
          ""},
         {258, "configDirCopyHandler", "KorvoEthIntf::EthPhyIntfConfigDirCopyHandler", "descriptor",
          0x8220143, 0x11000400, -1, 2, "", ""},
     }},
};

// Puts ", " between parts by testing whether anything has been gathered yet: {"a T", "b U"} gives
// "a T, b U" and an empty list gives "". The test looks at the text and not at an index, so an
// empty first part would get no separator after it; the callers' parts hold at least the space
// between name and type.
std::string joined(const std::vector<std::string>& parts) {
  std::string s;
  for (const std::string& p : parts) s += (s.empty() ? "" : ", ") + p;
  return s;
}

// Flattens a parameter list to the table's "name Type, name Type" text, used for constructor
// arguments and attribute parameters alike. jsonParams must build the identical form, since both
// results are compared with the same table strings.
std::string paramText(const std::vector<Orv::OrvParameter>& ps) {
  std::vector<std::string> parts;
  for (const Orv::OrvParameter& p : ps)
    parts.push_back(p.name.stringValue() + " " + p.typeName.stringValue());
  return joined(parts);
}

// Any value other than plain or descriptor comes out as "inherited". registryView skips inherited
// attributes before it calls this, so the rows it builds carry one of the first two words.
const char* pathText(Orv::OrvAttr::Path p) {
  return p == Orv::OrvAttr::Path::plain        ? "plain"
         : p == Orv::OrvAttr::Path::descriptor ? "descriptor"
                                               : "inherited";
}

// The registry's view of a type; `inherited` gets the names of its inherited
// attributes, which must all come before its own.
TypeView registryView(const Orv::OrvType& t, std::vector<std::string>& inherited) {
  // The initialisers follow the field order of TypeView, with attrs left empty for the loop to
  // fill. A type without a base gives a null base(), which must be tested before its qualified
  // name is read.
  TypeView v{t.name().stringValue(),
             t.base() ? t.base()->qualifiedName().stringValue() : "",
             t.isEntity(),
             paramText(t.constructorArgs()),
             {}};
  for (const Orv::Ptr<Orv::OrvAttr>& a : t.attrDir()) {
    // Inherited attributes go to the caller's list by name alone, because the base supplies their
    // details. The continue keeps them out of attrs, whose size and order must match the table.
    if (a->path() == Orv::OrvAttr::Path::inherited) {
      // attrs is empty just as long as no own attribute has been met, so it doubles as the marker
      // for the order rule. This has to be an EXPECT: the ASSERT macros return without a value and
      // do not compile in a function that returns a TypeView.
      EXPECT_TRUE(v.attrs.empty()) << t.name() << ": inherited " << a->name() << " after own";
      inherited.push_back(a->name().stringValue());
      continue;
    }
    std::string key;
    // Tests whether a position is present, not whether it is nonzero. Position 0 is a valid key,
    // as for statusDirSm, whose first parameter is sliceName.
    if (a->keyPosition()) {
      // Ties the key to the type it indexes: the key attribute must be the one that the value type
      // itself holds under the key's name. For intfCounterSm that is the intfId attribute of
      // AllEthIntfCounterSliceIntfCounterReactor.
      EXPECT_EQ(a->keyAttr(), a->valueType()->attrIfAny(a->keyName())) << a->name();
      key = a->keyName().stringValue() + " " + a->keyType()->qualifiedName().stringValue() + " " +
            std::to_string(*a->keyPosition());
    }
    // The introspection flags and the kind are optional in the record, so each is tested before it
    // is read and becomes -1 when absent. The order of the values is the field order of AttrView.
    v.attrs.push_back({a->id(), a->name().stringValue(),
                       a->valueType()->qualifiedName().stringValue(), pathText(a->path()),
                       a->flags().first, a->flags().second,
                       a->introspectionFlags() ? int(*a->introspectionFlags()) : -1,
                       a->kind() ? int(*a->kind()) : -1, paramText(a->parameters()), key});
  }
  return v;
}

// Compares one type field by field, so a failure names the field that differs instead of dumping
// the whole type. The scoped trace adds the type's name to each message, which the attribute
// comparisons would otherwise lack. It returns nothing, which is what allows the ASSERT inside.
void expectSame(const TypeView& got, const TypeView& want) {
  SCOPED_TRACE(want.name);
  EXPECT_EQ(got.name, want.name);
  EXPECT_EQ(got.base, want.base);
  EXPECT_EQ(got.entity, want.entity);
  EXPECT_EQ(got.ctorArgs, want.ctorArgs);
  // The loop below indexes got.attrs by the table's size, so a shorter list has to stop here. The
  // ASSERT leaves this function alone; the calling test goes on to the next type and still reports
  // its differences.
  ASSERT_EQ(got.attrs.size(), want.attrs.size());
  for (std::size_t i = 0; i < want.attrs.size(); ++i) EXPECT_EQ(got.attrs[i], want.attrs[i]);
}

// The base's attributes in its order, less those the type replaces.
std::vector<std::string> inheritedOf(const Orv::OrvType& t, const TypeView& want) {
  // Works out which inherited attributes a type should show, taking the names from the base's
  // directory and the replacements from the table. For the copy handler, handleEntity is in the
  // table as its own attribute and so is dropped from the base's list. A type without a base
  // yields an empty list, so any inherited attribute it reported would fail.
  std::vector<std::string> names;
  if (!t.base()) return names;
  // The base's directory is walked whole, whatever the path of its entries, so attributes the base
  // itself inherited are expected in the derived type too.
  for (const Orv::Ptr<Orv::OrvAttr>& a : t.base()->attrDir()) {
    bool replaced = false;
    // A replacement is recognised by name. The names come from the table and not from t, so the
    // expectation does not lean on the type record under test.
    for (const AttrView& own : want.attrs) replaced = replaced || own.name == a->name();
    if (!replaced) names.push_back(a->name().stringValue());
  }
  return names;
}

// Walks the registry and the table side by side by index, so a type registered in another order
// fails even if its contents are right.
TEST(Catalogue, EveryRegisteredRecordIsTheTables) {
  const Orv::IntrospectionReactor::NameSpace* ns =
      Orv::IntrospectionReactor::global()->nameSpace("KorvoEthIntf");
  // Stops the test when the namespace is not registered, since the next line reads through the
  // pointer. The size check after it protects the indexing into ns->types in the same way.
  ASSERT_TRUE(ns);
  ASSERT_EQ(ns->types.size(), kCatalogue.size());
  std::size_t own = 0;
  for (std::size_t i = 0; i < kCatalogue.size(); ++i) {
    const Orv::OrvType& t = *ns->types[i];
    // Compares addresses: looking the type up by its qualified name must lead to the very record
    // listed at this position, not to an equal copy.
    EXPECT_EQ(&t, Orv::OrvType::type("KorvoEthIntf::" + kCatalogue[i].name));
    // Declared inside the loop because registryView appends and does not clear; a shared vector
    // would carry one type's names into the next. It is filled by the call below, so the
    // comparison of inherited names has to come after that.
    std::vector<std::string> inherited;
    expectSame(registryView(t, inherited), kCatalogue[i]);
    EXPECT_EQ(inherited, inheritedOf(t, kCatalogue[i])) << kCatalogue[i].name;
    own += kCatalogue[i].attrs.size();
  }
  // The sum is taken from the table: 7+8+2+7+8+10+7+18+16+7+7+7+2 = 106. A row that disappears
  // from the table and the registry together would pass the comparisons above, and this total is
  // what catches it. Adding or removing an attribute means changing the number too.
  EXPECT_EQ(own, 106u) << "attribute records of the types' own";
}

// Whatever replaces an inherited attribute keeps its id; the copy handler's
// handleEntity is the session framework's 258.
TEST(Catalogue, ReplacedAttributeKeepsTheInheritedId) {
  const Orv::OrvType* h = Orv::OrvType::type("KorvoEthIntf::EthPhyIntfConfigDirCopyHandler");
  // Fetched through the base type, so this is the record as the base holds it, whereas the next
  // line asks the derived type for the same name. The two must be different objects that share an
  // id.
  const Orv::OrvAttr* base = h->base()->attr("handleEntity");
  const Orv::OrvAttr* mine = h->attr("handleEntity");
  EXPECT_NE(mine, base);
  EXPECT_EQ(mine->id(), base->id());
  EXPECT_EQ(mine->path(), Orv::OrvAttr::Path::descriptor);
  // Looking up by the base's id on the derived type must give the replacement. Code that holds
  // just the number 258 from the base then reaches the copy handler's own record and not the one
  // it replaces.
  EXPECT_EQ(h->attrById(base->id()), mine);
}

// Runs the simulator's entry point inside the test process with string streams in place of the
// standard ones, and returns what it wrote to its output. The exit status goes to the caller
// through the reference. It suits runs that should succeed quietly, because any text on the error
// stream fails the test.
std::string run(std::vector<const char*> args, int& status) {
  std::istringstream in;
  std::ostringstream out, err;
  // Puts the program name in front, where argv[0] is expected: {"--catalogue", "--json"} becomes
  // three arguments. args is a copy, so the caller's list is untouched, and the insertion must
  // come before size() and data() are taken below.
  args.insert(args.begin(), "korvo-sim");
  status = KorvoSim::runMain(static_cast<int>(args.size()), args.data(), in, out, err);
  EXPECT_EQ(err.str(), "");
  return out.str();
}

// The JSON counterpart of paramText: both join "name type" pairs through the same helper, so an
// equal parameter list gives an equal string. An empty array gives "", as the table has it.
std::string jsonParams(const JsonValue& ps) {
  std::vector<std::string> parts;
  for (const JsonValue& p : ps.items()) parts.push_back(p["name"].str() + " " + p["type"].str());
  return joined(parts);
}

// Checks the spelling of a flag word as well as its value, then returns the number for comparison
// with the table. The checks are EXPECTs since the function returns a value. Text that does not
// start as a number makes std::stoul throw, which GoogleTest reports as a failure of the test.
std::uint32_t hexWord(const JsonValue& v) {
  const std::string& s = v.str();
  // Searching backwards from position 0 can match at the very start alone, so this is a test for
  // the prefix.
  EXPECT_EQ(s.rfind("0x", 0), 0u) << s;
  // Parses the text and prints it again, then compares the two. "0x8220109" comes back unchanged,
  // while "0x08220109" loses its zero and fails. Uppercase digits fail likewise, and so does
  // trailing text, since std::stoul stops before it and the printed form lacks it.
  EXPECT_EQ(s, [&] {
    std::ostringstream o;
    o << "0x" << std::hex << std::stoul(s, nullptr, 16);
    return o.str();
  }()) << "lowercase, unpadded";
  return static_cast<std::uint32_t>(std::stoul(s, nullptr, 16));
}

TEST(Catalogue, JsonDocumentCarriesEveryRecordByModule) {
  // Starts at a value other than the expected 0, so the check on the status below rests on what
  // run stores.
  int status = -1;
  const JsonValue doc = JsonValue::parse(run({"--catalogue", "--json"}, status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(doc["namespace"].str(), "KorvoEthIntf");
  const JsonValue& modules = doc["modules"];
  ASSERT_EQ(modules.size(), 2u);
  // The expected split of the table over the modules, in order. The counts must add up to the
  // table's size, here 11 + 2 = 13, so a type added to the table needs its module's count raised
  // as well.
  const std::pair<const char*, std::size_t> moduleTypes[] = {{"KorvoEthIntf", 11},
                                                             {"KorvoEthIntfCopy", 2}};
  // Runs on across both modules and is not reset: the first takes table entries 0 to 10, ending
  // with Agent, and the second begins at 11 with EthPhyIntfConfigDirCopyHandler.
  std::size_t next = 0;
  for (std::size_t m = 0; m < 2; ++m) {
    EXPECT_EQ(modules[m]["name"].str(), moduleTypes[m].first);
    // The module's trace handle is expected to be the same text as its name.
    EXPECT_EQ(modules[m]["traceHandle"].str(), moduleTypes[m].first);
    const JsonValue& types = modules[m]["types"];
    // With the type count asserted for both modules, next cannot run past the table. If the counts
    // and the table disagree, at() throws instead of reading beyond the end.
    ASSERT_EQ(types.size(), moduleTypes[m].second);
    for (const JsonValue& t : types.items()) {
      const TypeView& want = kCatalogue.at(next++);
      EXPECT_EQ(t["qualifiedName"].str(), "KorvoEthIntf::" + want.name);
      // Builds the same view as registryView does, from the JSON fields in TypeView's order. A
      // null base becomes the empty string that the table uses.
      TypeView got{t["name"].str(),
                   t["base"].isNull() ? "" : t["base"].str(),
                   t["entity"].boolean(),
                   jsonParams(t["constructorArgs"]),
                   {}};
      // Inherited attributes are counted here, not named: the JSON test checks that they come
      // first and that their number is right, while the registry test above compares their names.
      std::size_t inherited = 0;
      for (const JsonValue& a : t["attributes"].items()) {
        if (a["path"].str() == "inherited") {
          EXPECT_TRUE(got.attrs.empty()) << "inherited attributes first";
          ++inherited;
          continue;
        }
        const JsonValue& k = a["key"];
        std::string key;
        // A null key leaves the string empty, as in registryView. Otherwise the text must have the
        // same three parts, and the position is cast to int so that 1 prints as "1" and matches
        // the table.
        if (!k.isNull()) {
          // The key object gives the key's name under two fields, and both must hold the same
          // text.
          EXPECT_EQ(k["attribute"].str(), k["name"].str());
          key = k["name"].str() + " " + k["type"].str() + " " +
                std::to_string(static_cast<int>(k["position"].number()));
        }
        // Guards the indexing of flags[0] and flags[1] just below. Being in the test body itself,
        // this ASSERT ends the whole test and not merely the current attribute.
        ASSERT_EQ(a["flags"].size(), 2u);
        got.attrs.push_back(
            {static_cast<std::uint32_t>(a["id"].number()), a["name"].str(), a["valueType"].str(),
             a["path"].str(), hexWord(a["flags"][0]), hexWord(a["flags"][1]),
             a["introspectionFlags"].isNull() ? -1 : int(a["introspectionFlags"].number()),
             a["kind"].isNull() ? -1 : int(a["kind"].number()), jsonParams(a["parameters"]), key});
      }
      expectSame(got, want);
      // The table holds no base attributes, so the expected count comes from the live type record.
      // The JSON is thus measured against the registry on this point.
      const Orv::OrvType* record = Orv::OrvType::type("KorvoEthIntf::" + want.name);
      EXPECT_EQ(inherited, inheritedOf(*record, want).size()) << want.name;
    }
  }
}

// Checks the layout loosely, by counts and fragments, and leaves the values to the JSON and
// registry tests. Column widths or row contents can change without failing it, apart from the
// pieces of text searched for here.
TEST(Catalogue, TextPrintsOneTablePerTypeInTheColumns) {
  int status = -1;
  const std::string text = run({"--catalogue"}, status);
  EXPECT_EQ(status, 0);
  std::size_t headers = 0;
  // Counts tables by the start of their heading line, spacing included, so a change in the width
  // of the Id column has to be made here too. The search resumes one character after each hit, and
  // the total must be one heading per type, 13.
  for (std::size_t at = text.find("  Id   Attribute"); at != std::string::npos;
       at = text.find("  Id   Attribute", at + 1))
    ++headers;
  EXPECT_EQ(headers, kCatalogue.size());
  for (const char* column : {"Value type", "Path", "Flags", "Intro", "Kind", "Parameters or key"})
    EXPECT_NE(text.find(column), std::string::npos) << column;
  // The text form puts a parameter's type in quotes, unlike the "name Type" form of the table and
  // the JSON. The literal also fixes the order on the line: base, then the entity mark, then the
  // constructor arguments.
  EXPECT_NE(text.find("KorvoEthIntf::Agent: base Orv::Entity, entity, constructor arguments name "
                      "\"Orv::Name\""),
            std::string::npos);
  // The text catalogue is expected to show inherited attributes as well as own ones, as this word
  // is the path shown for them.
  EXPECT_NE(text.find("inherited"), std::string::npos);
}

// Asking for the catalogue together with a scenario must be refused. This calls runMain directly
// because run() fails on any error output, and an error message is what is wanted here.
TEST(Catalogue, TakesNoScenario) {
  std::istringstream in;
  std::ostringstream out, err;
  const char* argv[] = {"korvo-sim", "--catalogue", "--scenario", "x.ksim"};
  // The 4 must match the number of entries in argv, which has no null at its end. Status 2 alone
  // would not tell which option was objected to, so the message must also name --catalogue.
  EXPECT_EQ(KorvoSim::runMain(4, argv, in, out, err), 2);
  EXPECT_NE(err.str().find("--catalogue"), std::string::npos);
}

}  // namespace
