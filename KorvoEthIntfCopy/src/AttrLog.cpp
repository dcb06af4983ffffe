// The entity side of the copy module's streaming, and the adapters of
// entities a peer announces.
#include "KorvoEthIntfCopy/AttrLog.h"

namespace KorvoEthIntf {

namespace Log = Orv::NboAttrLog;

GLUE_ATTR_LOG_ENTITY_OPS(CopyHandlerDir)
GLUE_ATTR_LOG_ENTITY_OPS(EthPhyIntfConfigDirCopyHandler)

namespace {

// The adapters of entities the peer announces, registered when the module loads.
[[maybe_unused]] const bool adaptersRegistered = [] {
  Cli::Session::orvInitAttrLog();
  Log::adapterTypeIs("KorvoEthIntf::CopyHandlerDir",
                     &Log::makeAdapter<CopyHandlerDir, CopyHandlerDir::OrvNboAttrLogSa>);
  Log::adapterTypeIs("KorvoEthIntf::EthPhyIntfConfigDirCopyHandler",
                     &Log::makeAdapter<EthPhyIntfConfigDirCopyHandler,
                                       EthPhyIntfConfigDirCopyHandler::OrvNboAttrLogSa>);
  return true;
}();

}  // namespace

}  // namespace KorvoEthIntf
