// The aggregation module's type records, its registration and its load sequence.
#include "KorvoEthIntf/Registration.h"

#include "KorvoEthIntf/Catalogue.h"
#include "KorvoEthIntf/GenericIf.h"
#include "glue/Registration.h"

namespace KorvoEthIntf {

// Completes the nested class that the reactor's own header merely declares, so other files can
// name the record type but not depend on its contents. The inherited constructors are all it adds
// to TypeRecord; the records below follow the same pattern, and Agent's alone overrides an
// operation.
class AllEthPhyIntfConfigDirReactor::_Type final
    : public Glue::TypeRecord<AllEthPhyIntfConfigDirReactor> {
 public:
  using TypeRecord::TypeRecord;
};
class EthPhyIntfConfigDirRequestReactor::_Type final
    : public Glue::TypeRecord<EthPhyIntfConfigDirRequestReactor> {
 public:
  using TypeRecord::TypeRecord;
};
class AllEthDir::_Type final : public Glue::TypeRecord<AllEthDir> {
 public:
  using TypeRecord::TypeRecord;
};
class AllEthReactor::_Type final : public Glue::TypeRecord<AllEthReactor> {
 public:
  using TypeRecord::TypeRecord;
};
class AllEthIntfCounterSliceIntfCounterReactor::_Type final
    : public Glue::TypeRecord<AllEthIntfCounterSliceIntfCounterReactor> {
 public:
  using TypeRecord::TypeRecord;
};
class AllEthIntfCounterSliceReactor::_Type final
    : public Glue::TypeRecord<AllEthIntfCounterSliceReactor> {
 public:
  using TypeRecord::TypeRecord;
};
class AllEthIntfCounterReactor::_Type final : public Glue::TypeRecord<AllEthIntfCounterReactor> {
 public:
  using TypeRecord::TypeRecord;
};
class EthPhyIntfStatusDirReactor::_Type final
    : public Glue::TypeRecord<EthPhyIntfStatusDirReactor> {
 public:
  using TypeRecord::TypeRecord;
};
class EthPhyIntfStatusSliceDirReactor::_Type final
    : public Glue::TypeRecord<EthPhyIntfStatusSliceDirReactor> {
 public:
  using TypeRecord::TypeRecord;
};
class EthPhyIntfConfigSliceDirReactor::_Type final
    : public Glue::TypeRecord<EthPhyIntfConfigSliceDirReactor> {
 public:
  using TypeRecord::TypeRecord;
};

// Creates agents by type name exactly as agentFactory does: without parent,
// with the "eth" directory; the directory asked for is not used.
class Agent::_Type final : public Glue::TypeRecord<Agent> {
 public:
  using TypeRecord::TypeRecord;
  // Declaring this override hides any other newEntity overloads of TypeRecord; the
  // using-declaration after it makes them visible again. The unnamed second parameter is the
  // directory that is ignored.
  Orv::Ptr<Orv::Entity> newEntity(const Orv::Name& name, Orv::Dir*) override {
    return agentFactory(name);
  }
  using TypeRecord::newEntity;
};

namespace {

// Constant-initialised, so it already holds false if another file's static initialiser calls
// orvInitKorvoEthIntf before this file's own initialisers have run. It is the one piece of mutable
// state here and is handed to registerModule on each call.
bool registered = false;

// Lists the eleven types in the same order as their records above. A new type needs a _Type
// record, a place in this list and an _fwkType definition below. Being constexpr, the list is
// ready before any load-time code uses it.
constexpr auto korvoEthIntf =
    Glue::moduleOf<AllEthPhyIntfConfigDirReactor, EthPhyIntfConfigDirRequestReactor, AllEthDir,
                   AllEthReactor, AllEthIntfCounterSliceIntfCounterReactor,
                   AllEthIntfCounterSliceReactor, AllEthIntfCounterReactor,
                   EthPhyIntfStatusDirReactor, EthPhyIntfStatusSliceDirReactor,
                   EthPhyIntfConfigSliceDirReactor, Agent>("KorvoEthIntf", {});

}  // namespace

// Defined in this file, where _Type is a complete class. Each _fwkType passes the same
// registration function along with its request, so it makes no difference to that argument which
// type is asked for first.
Orv::OrvType* AllEthPhyIntfConfigDirReactor::_fwkType() {
  return Glue::typeRecord<AllEthPhyIntfConfigDirReactor>(orvInitKorvoEthIntf);
}
Orv::OrvType* EthPhyIntfConfigDirRequestReactor::_fwkType() {
  return Glue::typeRecord<EthPhyIntfConfigDirRequestReactor>(orvInitKorvoEthIntf);
}
Orv::OrvType* AllEthDir::_fwkType() { return Glue::typeRecord<AllEthDir>(orvInitKorvoEthIntf); }
Orv::OrvType* AllEthReactor::_fwkType() {
  return Glue::typeRecord<AllEthReactor>(orvInitKorvoEthIntf);
}
Orv::OrvType* AllEthIntfCounterSliceIntfCounterReactor::_fwkType() {
  return Glue::typeRecord<AllEthIntfCounterSliceIntfCounterReactor>(orvInitKorvoEthIntf);
}
Orv::OrvType* AllEthIntfCounterSliceReactor::_fwkType() {
  return Glue::typeRecord<AllEthIntfCounterSliceReactor>(orvInitKorvoEthIntf);
}
Orv::OrvType* AllEthIntfCounterReactor::_fwkType() {
  return Glue::typeRecord<AllEthIntfCounterReactor>(orvInitKorvoEthIntf);
}
Orv::OrvType* EthPhyIntfStatusDirReactor::_fwkType() {
  return Glue::typeRecord<EthPhyIntfStatusDirReactor>(orvInitKorvoEthIntf);
}
Orv::OrvType* EthPhyIntfStatusSliceDirReactor::_fwkType() {
  return Glue::typeRecord<EthPhyIntfStatusSliceDirReactor>(orvInitKorvoEthIntf);
}
Orv::OrvType* EthPhyIntfConfigSliceDirReactor::_fwkType() {
  return Glue::typeRecord<EthPhyIntfConfigSliceDirReactor>(orvInitKorvoEthIntf);
}
Orv::OrvType* Agent::_fwkType() { return Glue::typeRecord<Agent>(orvInitKorvoEthIntf); }

// The name is read from the type record and not kept a second time, so a first call here can be
// what creates the record.
const char* AllEthDir::orvTypeName() const { return Glue::typeName(_fwkType()); }
const char* Agent::orvTypeName() const { return Glue::typeName(_fwkType()); }

namespace {
// The comma expression drops whatever loadModule returns and yields true, which lets the
// initialiser of a namespace-scope constant run the call while the library loads. The constant
// itself is never read, hence maybe_unused.
[[maybe_unused]] const bool loaded = (Glue::loadModule(korvoEthIntf, orvInitKorvoEthIntf), true);
}  // namespace

}  // namespace KorvoEthIntf

// Gets its C linkage from the declaration in Registration.h, so that include must stay: without it
// the symbol would be mangled and dlsym would not find it under this name. It stands outside the
// namespace but can still name korvoEthIntf and registered, because members of an unnamed
// namespace are reachable through the enclosing one.
void orvInitKorvoEthIntf() {
  Glue::registerModule(KorvoEthIntf::korvoEthIntf, KorvoEthIntf::registered);
}
