// The interface data model's type records, defined when the library loads.
#include "Interface/Types.h"

#include <vector>

#include "EthIntf/EthPhyIntfStatusDirOperStatusReactor.h"
#include "Interface/Interface.h"
#include "Orv/Type.h"
#include "Pomix/IntfId.h"
#include "Sablo/ShmemMan.h"

namespace Interface {

namespace {

template <class T>
Orv::Ptr<Orv::Entity> make(const Orv::Name& n) {
  return Orv::Ptr<Orv::Entity>(new T(n));
}

// A directory type created by name, derived from Orv::Dir, with its keyed
// collections (attrs).
template <class T>
Orv::OrvType* defDir(const char* qualifiedName, const std::vector<Orv::OrvAttrDef>& attrs = {}) {
  return Orv::defPlatformType(qualifiedName, Orv::OrvType::type("Orv::Dir"), sizeof(T), true,
                              &make<T>, attrs);
}

// An entry or other entity type made by its owner, not by name.
template <class T>
void defEntity(const char* qualifiedName) {
  Orv::defPlatformType(qualifiedName, Orv::OrvType::type("Orv::Entity"), sizeof(T), true, nullptr);
}

// The record of an entry type keyed by its interface id: made by name, the
// name being the id's text (what a peer's announcement of an entry carries).
// Not through an entity factory, which a reference's stand-in would use with
// the last step of a full name ("1" of ".../Ethernet3/1").
template <class T>
class EntryRecord : public Orv::OrvType {
 public:
  using OrvType::newEntity;
  using OrvType::OrvType;
  Orv::Ptr<Orv::Entity> newEntity(const Orv::Name& name, Orv::Dir*) override {
    const Pomix::IntfId id(name);  // refuses a text that is no interface name
    if (id.stringValue() != name)
      Orv::throwRangeException("\"" + Orv::printable(name) + "\" is not written as " +
                               id.stringValue());
    return Orv::Ptr<Orv::Entity>(new T(id));
  }
};

template <class T>
Orv::OrvType* defEntry(const char* qualifiedName) {
  Orv::OrvType* base = Orv::OrvType::type("Orv::Entity");
  Orv::Ptr<Orv::OrvType> t =
      new EntryRecord<T>(Orv::shortTypeName(qualifiedName), nullptr, base, Orv::OrvTypeFlags());
  t->typeNodeIs(qualifiedName);
  t->leakedIs();
  t->sizeIs(sizeof(T));
  t->isEntityIs(true);
  base->derivedTypeQEnq(t.get());
  for (const Orv::Ptr<Orv::OrvAttr>& a : base->attrDir()) t->attrDir().attrEnq(a->rebound(t.get()));
  return t.get();
}

// A keyed collection's row: entries of an entity type, or values.
constexpr Orv::AttrFlags kEntries(Orv::AttrFlag::record | Orv::AttrFlag::stored |
                                      Orv::AttrFlag::keyedMembers | Orv::AttrFlag::countedMembers |
                                      Orv::AttrFlag::objectReference,
                                  Orv::AttrFlag::present);
constexpr Orv::AttrFlags kValues(Orv::AttrFlag::record | Orv::AttrFlag::stored |
                                     Orv::AttrFlag::keyedMembers,
                                 Orv::AttrFlag::present);

// Gives the collection `name` of t its key type, and, for entries stored
// under their own id, the key's name.
void keyIs(Orv::OrvType* t, const char* name, const char* keyType, bool ownKey) {
  Orv::OrvAttr* a = t->attr(name);
  a->keyTypeIs(Orv::OrvType::type(keyType));
  if (ownKey) a->keyNameIs("intfId");
}

// A directory of entries keyed by interface id (attribute id, entry type).
template <class T>
void defEntryDir(const char* qualifiedName, const char* coll, Orv::AttributeId id,
                 const char* entryType) {
  Orv::OrvType* t = defDir<T>(qualifiedName,
                              {{coll, entryType, id, kEntries, Orv::OrvAttr::kindKeyedCollection}});
  keyIs(t, coll, "Pomix::IntfId", true);
}

bool defineTypes() {
  Orv::defPlatformType("Pomix::IntfId", nullptr, sizeof(Pomix::IntfId), false, nullptr);
  Orv::defPlatformType("Interface::IntfConfigRequest", nullptr, sizeof(IntfConfigRequest), false,
                       nullptr);
  Orv::OrvType* config = defEntry<EthPhyIntfConfig>("Interface::EthPhyIntfConfig");
  config->attrDir().attrEnq(
      new Orv::OrvAttr(config, "requestor", Orv::OrvType::type("Orv::Builtin<bool>"),
                       EthPhyIntfConfig::requestorAttrId, kValues, Orv::OrvAttr::Path::descriptor));
  config->attr("requestor")->kindIs(Orv::OrvAttr::kindKeyedCollection);
  keyIs(config, "requestor", "Orv::Builtin<Orv::String8>", false);
  defEntry<EthPhyIntfStatus>("Interface::EthPhyIntfStatus");
  defEntry<EthPhyIntfStatusLocal>("Interface::EthPhyIntfStatusLocal");
  Orv::defPlatformType("Interface::IntfCounter", Orv::OrvType::type("Orv::Entity"),
                       sizeof(IntfCounter), true, &make<IntfCounter>);
  defEntity<Sablo::ShmemMan>("Sablo::ShmemMan");

  Orv::OrvType* configDir = defDir<EthPhyIntfConfigDir>(
      "Interface::EthPhyIntfConfigDir",
      {{"intfConfig", "Interface::EthPhyIntfConfig", EthPhyIntfConfigDir::intfConfigAttrId,
        kEntries, Orv::OrvAttr::kindKeyedCollection},
       {"intfConfigRequest", "Orv::Builtin<bool>", EthPhyIntfConfigDir::intfConfigRequestAttrId,
        kValues, Orv::OrvAttr::kindKeyedCollection}});
  keyIs(configDir, "intfConfig", "Pomix::IntfId", true);
  keyIs(configDir, "intfConfigRequest", "Interface::IntfConfigRequest", false);
  defEntryDir<EthPhyIntfStatusDir>("Interface::EthPhyIntfStatusDir", "intfStatus",
                                   EthPhyIntfStatusDir::intfStatusAttrId,
                                   "Interface::EthPhyIntfStatus");
  defEntryDir<EthPhyIntfStatusLocalDir>("Interface::EthPhyIntfStatusLocalDir", "intfStatusLocal",
                                        EthPhyIntfStatusLocalDir::intfStatusLocalAttrId,
                                        "Interface::EthPhyIntfStatusLocal");
  keyIs(defDir<EthIntfCounterDir>(
            "Interface::EthIntfCounterDir",
            {{"intfCounter", "Interface::IntfCounter", EthIntfCounterDir::intfCounterAttrId,
              kEntries, Orv::OrvAttr::kindKeyedCollection}}),
        "intfCounter", "Orv::Builtin<Orv::String8>", false);
  keyIs(defDir<AllEthIntfCounterDir>("Interface::AllEthIntfCounterDir",
                                     {{"intfCounterDir", "Interface::EthIntfCounterDir",
                                       AllEthIntfCounterDir::intfCounterDirAttrId, kEntries,
                                       Orv::OrvAttr::kindKeyedCollection}}),
        "intfCounterDir", "Pomix::IntfId", false);
  defEntryDir<AllEthPhyIntfConfigDir>("Interface::AllEthPhyIntfConfigDir", "intfConfig",
                                      AllEthPhyIntfConfigDir::intfConfigAttrId,
                                      "Interface::EthPhyIntfConfig");
  // The broad directories: their entries are of the one entry type there is.
  defEntryDir<EthIntfConfigDir>("Interface::EthIntfConfigDir", "intfConfig",
                                EthIntfConfigDir::intfConfigAttrId, "Interface::EthPhyIntfConfig");
  defEntryDir<AllIntfConfigDir>("Interface::AllIntfConfigDir", "intfConfig",
                                AllIntfConfigDir::intfConfigAttrId, "Interface::EthPhyIntfConfig");
  defEntryDir<AllEthPhyIntfStatusDir>("Interface::AllEthPhyIntfStatusDir", "intfStatus",
                                      AllEthPhyIntfStatusDir::intfStatusAttrId,
                                      "Interface::EthPhyIntfStatus");
  defEntryDir<EthIntfStatusDir>("Interface::EthIntfStatusDir", "intfStatus",
                                EthIntfStatusDir::intfStatusAttrId, "Interface::EthPhyIntfStatus");
  defEntryDir<AllIntfStatusDir>("Interface::AllIntfStatusDir", "intfStatus",
                                AllIntfStatusDir::intfStatusAttrId, "Interface::EthPhyIntfStatus");
  defEntryDir<EthIntfStatusLocalDir>("Interface::EthIntfStatusLocalDir", "intfStatusLocal",
                                     EthIntfStatusLocalDir::intfStatusLocalAttrId,
                                     "Interface::EthPhyIntfStatusLocal");
  defEntryDir<AllIntfStatusLocalDir>("Interface::AllIntfStatusLocalDir", "intfStatusLocal",
                                     AllIntfStatusLocalDir::intfStatusLocalAttrId,
                                     "Interface::EthPhyIntfStatusLocal");
  keyIs(defDir<AllEthIntfCounterPtrDir>("Interface::AllEthIntfCounterPtrDir",
                                        {{"intfCounterDir", "Interface::EthIntfCounterDir",
                                          AllEthIntfCounterPtrDir::intfCounterDirAttrId, kEntries,
                                          Orv::OrvAttr::kindKeyedCollection}}),
        "intfCounterDir", "Pomix::IntfId", false);

  // Created through its factory with a notifier and a flag; no base record.
  Orv::OrvType* oper = Orv::defPlatformType(
      "EthIntf::EthPhyIntfStatusDirOperStatusReactor", nullptr,
      sizeof(EthIntf::EthPhyIntfStatusDirOperStatusReactor), false, nullptr,
      {{"notifier", "Interface::AllEthPhyIntfStatusDir", 130,
        Orv::AttrFlags(Orv::AttrFlag::objectReference | Orv::AttrFlag::fromConstructorArg | 0x1,
                       0x400),
        0},
       {"inKorvo", "Orv::Builtin<bool>", 131,
        Orv::AttrFlags(Orv::AttrFlag::fromConstructorArg | 0x1, 0x40000400), 0}});
  oper->constructorArgNameQEnq("notifier");
  oper->constructorArgTypeQEnq("Interface::AllEthPhyIntfStatusDir");
  oper->constructorArgNameQEnq("inKorvo");
  oper->constructorArgTypeQEnq("bool");
  return true;
}

// Loading the library defines the records; the work itself sits behind a
// function-local static, so the order of static initialisers does not matter.
[[maybe_unused]] const bool typesDefined = (orvInitTypes(), true);

}  // namespace

void orvInitTypes() { [[maybe_unused]] static const bool once = defineTypes(); }

}  // namespace Interface
