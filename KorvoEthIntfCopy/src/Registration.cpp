// The copy module's type records, its registration and its load sequence.
#include "KorvoEthIntfCopy/Registration.h"

#include "KorvoEthIntfCopy/AttrLog.h"
#include "KorvoEthIntfCopy/Catalogue.h"
#include "KorvoEthIntfCopy/GenericIf.h"
#include "glue/Registration.h"

namespace KorvoEthIntf {

// The stream hooks of the two types' records come from the adapters.
namespace {

bool registered = false;

// The stream adapters keep a handle to the inherited message-channel
// attribute of each type.
constexpr auto korvoEthIntfCopy = Glue::moduleOf<EthPhyIntfConfigDirCopyHandler, CopyHandlerDir>(
    "KorvoEthIntf", {"orvNboAttrLogSaForMsgChannel"});

}  // namespace

Orv::OrvType* EthPhyIntfConfigDirCopyHandler::_fwkType() {
  return Glue::typeRecord<EthPhyIntfConfigDirCopyHandler>(orvInitKorvoEthIntfCopy);
}
Orv::OrvType* CopyHandlerDir::_fwkType() {
  return Glue::typeRecord<CopyHandlerDir>(orvInitKorvoEthIntfCopy);
}

const char* EthPhyIntfConfigDirCopyHandler::orvTypeName() const {
  return Glue::typeName(_fwkType());
}
const char* CopyHandlerDir::orvTypeName() const { return Glue::typeName(_fwkType()); }

namespace {
[[maybe_unused]] const bool loaded =
    (Glue::loadModule(korvoEthIntfCopy, orvInitKorvoEthIntfCopy), true);
}  // namespace

}  // namespace KorvoEthIntf

// The aggregation module registers first when it is loaded, so that the
// namespace lists its types before the copy module's whichever module the host
// enables first. The copy module does not link it: a session process loads
// the copy module alone.
void orvInitKorvoEthIntfCopy() {
  if (void (*first)() = Glue::loadedModuleInit("KorvoEthIntf")) first();
  Glue::registerModule(KorvoEthIntf::korvoEthIntfCopy, KorvoEthIntf::registered);
}
