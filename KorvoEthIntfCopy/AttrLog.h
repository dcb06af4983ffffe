// The stream adapters of the copy module's two types: a CopyHandlerDir with
// its handler and the handler's filter, mirrored into another process over an
// attribute log (Orv/NboAttrLog.h).
//
//   Ptr<Connection> conn = Connection::connectUnix(path, true);
//   dir->orvNboAttrLogSaIs(Orv::NboAttrLog::kNotificationMask, 0, conn->out(), nullptr);
//   // the peer rebuilds the directory, the handler and the filter by type name;
//   // its changes to intfConfigSliceDir and filteredAttribute come back here.
//
// Streamed attributes (ids from the catalogue; a removal id is the two's
// complement of the id):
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

// The streamed rows of each type; nested, so that adopting a child the peer
// streamed may use the attribute's own slot.
struct CopyHandlerDir::OrvNboAttrLogRows {
  using X = CopyHandlerDir;
  static void adoptHandler(X& x, const Orv::Ptr<EthPhyIntfConfigDirCopyHandler>& h);
  static constexpr auto rows =
      std::tuple{Glue::streamedChild<X, EthPhyIntfConfigDirCopyHandler,
                                     EthPhyIntfConfigDirCopyHandler::OrvNboAttrLogSa>(
          "configDirCopyHandler", &X::configDirCopyHandler, &X::configDirCopyHandlerDel,
          &adoptHandler)};
};

struct EthPhyIntfConfigDirCopyHandler::OrvNboAttrLogRows {
  using X = EthPhyIntfConfigDirCopyHandler;
  static void adoptFilter(X& x, const Orv::Ptr<Cli::Session::AttributeFilter>& f);
  static constexpr auto rows = std::tuple{
      Glue::streamedRef<X, Orv::Dir>("intfConfigSliceDir", &X::intfConfigSliceDir,
                                     &X::intfConfigSliceDirIs),
      Glue::streamedChild<X, Cli::Session::AttributeFilter,
                          Cli::Session::AttributeFilter::OrvNboAttrLogSa>(
          "filteredAttribute", &X::filteredAttribute, &X::filteredAttributeDel, &adoptFilter)};
};

class EthPhyIntfConfigDirCopyHandler::OrvNboAttrLogSa
    : public Glue::AttrLogSa<OrvNboAttrLogRows,
                             Cli::Session::EntityCopyGlobalSessionHandler::OrvNboAttrLogSa> {
 public:
  static constexpr Orv::AttributeId intfConfigSliceDirId = kOwnIds[0];
  static constexpr Orv::AttributeId filteredAttributeId = kOwnIds[1];

  // Forwards the handler's notifications, the inherited ones included.
  class OrvNboAttrLogSaAdapter_
      : public SessionNotifiee<EthPhyIntfConfigDirCopyHandler::NotifieeConst> {
   public:
    using SessionNotifiee::SessionNotifiee;
    void onIntfConfigSliceDir() override;
    void onFilteredAttribute() override;
  };

  OrvNboAttrLogSa(Orv_BitSet bits, Orv::Entity* notifier, unsigned count, Out* out, Sa* parent);
  // A handler a peer announced: made fresh, the announcement carries nothing for it.
  static Orv::Ptr<Orv::Entity> newEntity(In& in);

  void onIntfConfigSliceDir() { attrChanged(intfConfigSliceDirId); }
  void onFilteredAttribute() { attrChanged(filteredAttributeId); }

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

class CopyHandlerDir::OrvNboAttrLogSa
    : public Glue::AttrLogSa<OrvNboAttrLogRows, Orv::Entity::OrvNboAttrLogSa> {
 public:
  static constexpr Orv::AttributeId configDirCopyHandlerId = kOwnIds[0];

  class OrvNboAttrLogSaAdapter_ : public NotifieeAdapter<CopyHandlerDir::NotifieeConst> {
   public:
    using NotifieeAdapter::NotifieeAdapter;
    void onConfigDirCopyHandler() override;
  };

  OrvNboAttrLogSa(Orv_BitSet bits, Orv::Entity* notifier, unsigned count, Out* out, Sa* parent);
  // A container a peer announced, under the name the announcement carries.
  static Orv::Ptr<Orv::Entity> newEntity(In& in);

  void onConfigDirCopyHandler() { attrChanged(configDirCopyHandlerId); }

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
