// The copy module's stream adapters and the entity side of streaming.
#include "KorvoEthIntfCopy/AttrLog.h"

#include "glue/Child.h"

namespace KorvoEthIntf {

namespace Log = Orv::NboAttrLog;
using Sa = Orv::Entity::OrvNboAttrLogSa;

// ---- Adopting the child the peer streamed

void CopyHandlerDir::OrvNboAttrLogRows::adoptHandler(
    X& x, const Orv::Ptr<EthPhyIntfConfigDirCopyHandler>& h) {
  // The last argument is a callable that simply returns h, the handler already built from the
  // stream, so no second one is created. Slot, id and callback must all name the same attribute.
  Glue::announcedChildIs(x, x.configDirCopyHandler_, OrvNboAttrLogSa::configDirCopyHandlerId,
                         &NotifieeConst::onConfigDirCopyHandler, [&] { return h; });
}

void EthPhyIntfConfigDirCopyHandler::OrvNboAttrLogRows::adoptFilter(
    X& x, const Orv::Ptr<Cli::Session::AttributeFilter>& f) {
  // The same step one level down: the handler takes the streamed filter into its own slot, under
  // its own id and callback.
  Glue::announcedChildIs(x, x.filteredAttribute_, OrvNboAttrLogSa::filteredAttributeId,
                         &NotifieeConst::onFilteredAttribute, [&] { return f; });
}

// ---- The adapters

EthPhyIntfConfigDirCopyHandler::OrvNboAttrLogSa::OrvNboAttrLogSa(Orv_BitSet bits,
                                                                 Orv::Entity* notifier,
                                                                 unsigned count, Out* out,
                                                                 Sa* parent)
    : AttrLogSa(bits, notifier, count, out, parent) {
  // Attached in the constructor body, when the AttrLogSa base is already complete, since the
  // adapter's callbacks end in this object's attrChanged.
  notifieeIs<OrvNboAttrLogSaAdapter_>();
}

void EthPhyIntfConfigDirCopyHandler::OrvNboAttrLogSa::OrvNboAttrLogSaAdapter_::
    onIntfConfigSliceDir() {
  // A change of the directory travels from this callback through forward to the stream adapter's
  // method of the same name, which calls attrChanged with id 0x202; onFilteredAttribute does the
  // same with 0x203.
  forward<OrvNboAttrLogSa>([](OrvNboAttrLogSa& a) { a.onIntfConfigSliceDir(); });
}
void EthPhyIntfConfigDirCopyHandler::OrvNboAttrLogSa::OrvNboAttrLogSaAdapter_::
    onFilteredAttribute() {
  forward<OrvNboAttrLogSa>([](OrvNboAttrLogSa& a) { a.onFilteredAttribute(); });
}

CopyHandlerDir::OrvNboAttrLogSa::OrvNboAttrLogSa(Orv_BitSet bits, Orv::Entity* notifier,
                                                 unsigned count, Out* out, Sa* parent)
    : AttrLogSa(bits, notifier, count, out, parent) {
  notifieeIs<OrvNboAttrLogSaAdapter_>();
}

void CopyHandlerDir::OrvNboAttrLogSa::OrvNboAttrLogSaAdapter_::onConfigDirCopyHandler() {
  forward<OrvNboAttrLogSa>([](OrvNboAttrLogSa& a) { a.onConfigDirCopyHandler(); });
}

// ---- The entity side

GLUE_ATTR_LOG_ENTITY_OPS(CopyHandlerDir)
GLUE_ATTR_LOG_ENTITY_OPS(EthPhyIntfConfigDirCopyHandler)

// ---- Creation by type name

Orv::Ptr<Orv::Entity> CopyHandlerDir::OrvNboAttrLogSa::newEntity(In& in) {
  // Takes one string off the stream as the directory's name, matching the single "name" entry in
  // the type's ctorArgs. Reading more or less would leave the stream out of step for what follows.
  return copyHandlerDirFactory(in.nextString());
}

Orv::Ptr<Orv::Entity> EthPhyIntfConfigDirCopyHandler::OrvNboAttrLogSa::newEntity(In&) {
  // Leaves the stream untouched, in line with the empty ctorArgs of the handler's catalogue.
  return ethPhyIntfConfigDirCopyHandlerFactory();
}

namespace {

// The adapters of entities the peer announces, registered when the module loads.
[[maybe_unused]] const bool adaptersRegistered = [] {
  // Runs first and explicitly, because C++ does not fix the order of static initialisers across
  // files and the handler's adapter builds on the session's adapter and streams its filter type.
  Cli::Session::orvInitAttrLog();
  // The key is the fully qualified type name, while the catalogue's name field holds the
  // unqualified one, so the two strings are not interchangeable.
  Log::adapterTypeIs("KorvoEthIntf::CopyHandlerDir",
                     &Log::makeAdapter<CopyHandlerDir, CopyHandlerDir::OrvNboAttrLogSa>);
  Log::adapterTypeIs("KorvoEthIntf::EthPhyIntfConfigDirCopyHandler",
                     &Log::makeAdapter<EthPhyIntfConfigDirCopyHandler,
                                       EthPhyIntfConfigDirCopyHandler::OrvNboAttrLogSa>);
  return true;
}();

}  // namespace

}  // namespace KorvoEthIntf
