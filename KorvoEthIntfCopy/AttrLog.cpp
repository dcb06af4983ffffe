// The copy module's stream adapters and the entity side of streaming.
#include "KorvoEthIntfCopy/AttrLog.h"

#include "glue/Child.h"

namespace KorvoEthIntf {

namespace Log = Orv::NboAttrLog;
using Sa = Orv::Entity::OrvNboAttrLogSa;

// ---- Adopting the child the peer streamed

void CopyHandlerDir::OrvNboAttrLogRows::adoptHandler(
    X& x, const Orv::Ptr<EthPhyIntfConfigDirCopyHandler>& h) {
  Glue::announcedChildIs(x, x.configDirCopyHandler_, OrvNboAttrLogSa::configDirCopyHandlerId,
                         &NotifieeConst::onConfigDirCopyHandler, [&] { return h; });
}

void EthPhyIntfConfigDirCopyHandler::OrvNboAttrLogRows::adoptFilter(
    X& x, const Orv::Ptr<Cli::Session::AttributeFilter>& f) {
  Glue::announcedChildIs(x, x.filteredAttribute_, OrvNboAttrLogSa::filteredAttributeId,
                         &NotifieeConst::onFilteredAttribute, [&] { return f; });
}

// ---- The adapters

EthPhyIntfConfigDirCopyHandler::OrvNboAttrLogSa::OrvNboAttrLogSa(Orv_BitSet bits,
                                                                 Orv::Entity* notifier,
                                                                 unsigned count, Out* out,
                                                                 Sa* parent)
    : AttrLogSa(bits, notifier, count, out, parent) {
  notifieeIs(Orv::Ptr<NotifieeAdapter<EthPhyIntfConfigDirCopyHandler::NotifieeConst>>(
      new OrvNboAttrLogSaAdapter_(this)));
}

void EthPhyIntfConfigDirCopyHandler::OrvNboAttrLogSa::OrvNboAttrLogSaAdapter_::
    onIntfConfigSliceDir() {
  if (auto* a = static_cast<OrvNboAttrLogSa*>(sa())) a->onIntfConfigSliceDir();
}
void EthPhyIntfConfigDirCopyHandler::OrvNboAttrLogSa::OrvNboAttrLogSaAdapter_::
    onFilteredAttribute() {
  if (auto* a = static_cast<OrvNboAttrLogSa*>(sa())) a->onFilteredAttribute();
}

CopyHandlerDir::OrvNboAttrLogSa::OrvNboAttrLogSa(Orv_BitSet bits, Orv::Entity* notifier,
                                                 unsigned count, Out* out, Sa* parent)
    : AttrLogSa(bits, notifier, count, out, parent) {
  notifieeIs(
      Orv::Ptr<NotifieeAdapter<CopyHandlerDir::NotifieeConst>>(new OrvNboAttrLogSaAdapter_(this)));
}

void CopyHandlerDir::OrvNboAttrLogSa::OrvNboAttrLogSaAdapter_::onConfigDirCopyHandler() {
  if (auto* a = static_cast<OrvNboAttrLogSa*>(sa())) a->onConfigDirCopyHandler();
}

// ---- The entity side

// The same five operations on both types.
#define KORVO_ENTITY_ATTR_LOG_OPS(T)                                                             \
  Orv::Ptr<T::OrvNboAttrLogSa> T::orvNboAttrLogSaIs(Orv_BitSet bits, unsigned count,             \
                                                    Log::Out* out, Sa* parent) {                 \
    return Log::adapterIs<OrvNboAttrLogSa>(this, bits, count, out, parent);                      \
  }                                                                                              \
  Orv::Ptr<Sa> T::orvNboAttrLogSa(const Log::Out* out) { return Log::adapterOf(this, out); }     \
  Orv::Ptr<const Sa> T::orvNboAttrLogSa(const Log::Out* out) const {                             \
    return Log::adapterOf(this, out);                                                            \
  }                                                                                              \
  Orv::Ptr<Sa> T::orvNboAttrLogSaDel(const Log::Out* out) { return Log::adapterDel(this, out); } \
  Orv::Ptr<Sa> T::orvNboAttrLogSaForMsgChannel(const Sa* adapter) const {                        \
    return Glue::attrLogSaForMsgChannel(this, adapter);                                          \
  }

KORVO_ENTITY_ATTR_LOG_OPS(CopyHandlerDir)
KORVO_ENTITY_ATTR_LOG_OPS(EthPhyIntfConfigDirCopyHandler)
#undef KORVO_ENTITY_ATTR_LOG_OPS

// ---- Creation by type name

Orv::Ptr<Orv::Entity> newCopyHandlerDir(const Orv::Ptr<Log::In>& in) {
  if (!in) Orv::throwRangeException("null ValidPtr");
  return copyHandlerDirFactory(in->nextString());
}

Orv::Ptr<Orv::Entity> newEthPhyIntfConfigDirCopyHandler(const Orv::Ptr<Log::In>& in) {
  if (!in) Orv::throwRangeException("null ValidPtr");
  return ethPhyIntfConfigDirCopyHandlerFactory();
}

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
