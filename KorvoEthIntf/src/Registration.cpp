// The aggregation module's type records, its registration and its load sequence.
#include "KorvoEthIntf/Registration.h"

#include "KorvoEthIntf/Catalogue.h"
#include "KorvoEthIntf/GenericIf.h"
#include "glue/Registration.h"

namespace KorvoEthIntf {

namespace {

// Constant-initialized, so it is already false when the initializer of loaded runs during library
// load; a dynamic initializer could overwrite whatever registration had stored here.
bool registered = false;

// Built at compile time, so both loaded and orvInitKorvoEthIntf() can use it whatever order static
// objects are initialized in. A type added here also needs its own _fwkType() below.
constexpr auto korvoEthIntf =
    Glue::moduleOf<AllEthPhyIntfConfigDirReactor, EthPhyIntfConfigDirRequestReactor, AllEthDir,
                   AllEthReactor, AllEthIntfCounterSliceIntfCounterReactor,
                   AllEthIntfCounterSliceReactor, AllEthIntfCounterReactor,
                   EthPhyIntfStatusDirReactor, EthPhyIntfStatusSliceDirReactor,
                   EthPhyIntfConfigSliceDirReactor, Agent>("KorvoEthIntf", {});

}  // namespace

// Each of these bodies must name its own class as the template argument: all return a plain
// OrvType pointer, so a copied line left unchanged would compile and hand out another type's
// record.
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

// _fwkType() is static, so a subclass that does not override this reports the name AllEthDir.
const char* AllEthDir::orvTypeName() const { return Glue::typeName(_fwkType()); }
const char* Agent::orvTypeName() const { return Glue::typeName(_fwkType()); }

namespace {
// Found by the copy module, which registers after this one when both are loaded.
const Glue::LoadedModule self{"KorvoEthIntf", &orvInitKorvoEthIntf};
// The comma expression turns the load call into an initializer, which makes it run during static
// initialization. It stays below self because objects in one file are initialized in order of
// definition.
[[maybe_unused]] const bool loaded = (Glue::loadModule(korvoEthIntf, orvInitKorvoEthIntf), true);
}  // namespace

}  // namespace KorvoEthIntf

// Lives in the global namespace, yet reaches the unnamed namespace's objects through
// KorvoEthIntf:: because they are visible in the enclosing one.
void orvInitKorvoEthIntf() {
  Glue::registerModule(KorvoEthIntf::korvoEthIntf, KorvoEthIntf::registered);
}
