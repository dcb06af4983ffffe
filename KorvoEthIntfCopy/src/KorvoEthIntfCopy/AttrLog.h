// The stream adapters of the copy module's two types: a CopyHandlerDir with
// its handler and the handler's filter, mirrored into another process over an
// attribute log (Orv/NboAttrLog.h).
//
//   Ptr<Connection> conn = Connection::connectUnix(path, true);
//   dir->orvNboAttrLogSaIs(Orv::NboAttrLog::kNotificationMask, 0, conn->out(), nullptr);
//   // the peer rebuilds the directory, the handler and the filter by type name;
//   // its changes to intfConfigSliceDir and filteredAttribute come back here.
//
// Each adapter is the template of glue/AttrLogSa.h over the type's catalogue:
// the rows marked stream() in KorvoEthIntfCopy/Catalogue.h are what goes into
// the log, and the notifiee expands the type's callbacks listed there.
// Streamed attributes (a removal id is the two's complement of the id):
//
// | Type                           | Attribute            | Id    | Log                    |
// |--------------------------------|----------------------|-------|------------------------|
// | CopyHandlerDir                 | configDirCopyHandler | 0x102 | child id; removal      |
// | EthPhyIntfConfigDirCopyHandler | the session's six    | 0x182…| Cli/Session/AttrLog.h  |
// |                                | intfConfigSliceDir   | 0x202 | directory's id (0)     |
// |                                | filteredAttribute    | 0x203 | child id; removal      |
//
// A present child's id goes out with word2 0x97, a new child's too, once its
// own adapter has announced it: the announcement says nothing of a parent,
// so this message is what places the child on the peer.
#pragma once

#include "Cli/Session/AttrLog.h"
#include "KorvoEthIntfCopy/Catalogue.h"
#include "glue/AttrLogSa.h"

namespace KorvoEthIntf {

class EthPhyIntfConfigDirCopyHandler::OrvNboAttrLogSa
    : public Glue::AttrLogSa<EthPhyIntfConfigDirCopyHandler,
                             Cli::Session::EntityCopyGlobalSessionHandler::OrvNboAttrLogSa> {
 public:
  using AttrLogSa::AttrLogSa;
  // The own attributes' ids and the filter's adapter by name, for callers.
  static constexpr Orv::AttributeId intfConfigSliceDirId = Glue::attrId<X>("intfConfigSliceDir");
  static constexpr Orv::AttributeId filteredAttributeId = Glue::attrId<X>("filteredAttribute");
  Orv::Ptr<Sa> filteredAttributeNboAttrLogAdapter(
      const Cli::Session::AttributeFilter* child) const {
    return childAdapter(child);
  }
  Orv::Ptr<Sa> filteredAttributeNboAttrLogAdapterIs(Cli::Session::AttributeFilter* child) {
    return orvChildAdapterIs(filteredAttributeId, child);
  }
  Orv::Ptr<Sa> filteredAttributeNboAttrLogAdapterDel(const Cli::Session::AttributeFilter* child) {
    return childAdapterDel(child);
  }

 protected:
  ~OrvNboAttrLogSa() override = default;
};

class CopyHandlerDir::OrvNboAttrLogSa : public Glue::AttrLogSa<CopyHandlerDir> {
 public:
  using AttrLogSa::AttrLogSa;
  static constexpr Orv::AttributeId configDirCopyHandlerId =
      Glue::attrId<X>("configDirCopyHandler");
  Orv::Ptr<Sa> configDirCopyHandlerNboAttrLogAdapter(
      const EthPhyIntfConfigDirCopyHandler* child) const {
    return childAdapter(child);
  }
  Orv::Ptr<Sa> configDirCopyHandlerNboAttrLogAdapterIs(EthPhyIntfConfigDirCopyHandler* child) {
    return orvChildAdapterIs(configDirCopyHandlerId, child);
  }
  Orv::Ptr<Sa> configDirCopyHandlerNboAttrLogAdapterDel(
      const EthPhyIntfConfigDirCopyHandler* child) {
    return childAdapterDel(child);
  }

 protected:
  ~OrvNboAttrLogSa() override = default;
};

}  // namespace KorvoEthIntf
