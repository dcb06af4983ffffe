// The interface data model's type records, defined when the library loads.
#include "Interface/Types.h"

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

// A directory type created by name, derived from Orv::Dir.
template <class T>
void defDir(const char* qualifiedName) {
  Orv::defPlatformType(qualifiedName, Orv::OrvType::type("Orv::Dir"), sizeof(T), true, &make<T>);
}

// An entry or other entity type made by its owner, not by name.
template <class T>
void defEntity(const char* qualifiedName) {
  Orv::defPlatformType(qualifiedName, Orv::OrvType::type("Orv::Entity"), sizeof(T), true, nullptr);
}

bool defineTypes() {
  Orv::defPlatformType("Pomix::IntfId", nullptr, sizeof(Pomix::IntfId), false, nullptr);
  Orv::defPlatformType("Interface::IntfConfigRequest", nullptr, sizeof(IntfConfigRequest), false,
                       nullptr);
  defEntity<EthPhyIntfConfig>("Interface::EthPhyIntfConfig");
  defEntity<EthPhyIntfStatus>("Interface::EthPhyIntfStatus");
  defEntity<EthPhyIntfStatusLocal>("Interface::EthPhyIntfStatusLocal");
  defEntity<Sablo::ShmemMan>("Sablo::ShmemMan");

  defDir<EthPhyIntfConfigDir>("Interface::EthPhyIntfConfigDir");
  defDir<EthPhyIntfStatusDir>("Interface::EthPhyIntfStatusDir");
  defDir<EthPhyIntfStatusLocalDir>("Interface::EthPhyIntfStatusLocalDir");
  defDir<AllEthIntfCounterDir>("Interface::AllEthIntfCounterDir");
  defDir<EthIntfCounterDir>("Interface::EthIntfCounterDir");
  defDir<AllEthPhyIntfConfigDir>("Interface::AllEthPhyIntfConfigDir");
  defDir<EthIntfConfigDir>("Interface::EthIntfConfigDir");
  defDir<AllIntfConfigDir>("Interface::AllIntfConfigDir");
  defDir<AllEthPhyIntfStatusDir>("Interface::AllEthPhyIntfStatusDir");
  defDir<EthIntfStatusDir>("Interface::EthIntfStatusDir");
  defDir<AllIntfStatusDir>("Interface::AllIntfStatusDir");
  defDir<EthIntfStatusLocalDir>("Interface::EthIntfStatusLocalDir");
  defDir<AllIntfStatusLocalDir>("Interface::AllIntfStatusLocalDir");
  defDir<AllEthIntfCounterPtrDir>("Interface::AllEthIntfCounterPtrDir");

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
