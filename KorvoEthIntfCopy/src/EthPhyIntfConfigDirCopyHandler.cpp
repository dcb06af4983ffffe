#include "KorvoEthIntfCopy/EthPhyIntfConfigDirCopyHandler.h"

#include <algorithm>
#include <unordered_map>

#include "KorvoEthIntfCopy/Catalogue.h"
#include "KorvoEthIntfCopy/Trace.h"
#include "glue/Child.h"
#include "glue/Requestors.h"

namespace KorvoEthIntf {

namespace {

constexpr Orv::AttributeId kIntfConfigSliceDir =
    Glue::attrId<EthPhyIntfConfigDirCopyHandler>("intfConfigSliceDir");
constexpr Orv::AttributeId kFilteredAttribute =
    Glue::attrId<EthPhyIntfConfigDirCopyHandler>("filteredAttribute");

using Interface::EthPhyIntfConfigDir;
using Interface::IntfConfigRequest;

constexpr const char* kSliceType = "Interface::EthPhyIntfConfigDir";
constexpr const char* kAncestorMarker = "/session/ancestorDir/";

constexpr const char* kHandleEntityTag = "handleEntity";
constexpr const char* kHandleEntityFn =
    "virtual bool KorvoEthIntf::EthPhyIntfConfigDirCopyHandler::handleEntity("
    "const Ptr&, const Ptr&, const PtrConst&, Orv::String)";
constexpr const char* kDeleteOrResetTag = "doDeleteOrReset";
constexpr const char* kDeleteOrResetFn =
    "bool KorvoEthIntf::EthPhyIntfConfigDirCopyHandler::doDeleteOrReset(const "
    "Ptr&, const Ptr&, const PtrConst&, Orv::String, Pomix::IntfId)";

// An interface is present in a slice when the slice holds a config for it.
bool hasIntf(const EthPhyIntfConfigDir* slice, const Pomix::IntfId& id) {
  if (!slice) return false;
  const Orv::Ptr<Interface::EthPhyIntfConfig>* c = slice->intfConfigs().find(id);
  return c && *c;
}

// The two requestors a merge asks about for every interface, each named and
// hashed once; a question passes the interface id beside them.
const Interface::IntfConfigRequestor& cliRequestor() {
  static const Interface::IntfConfigRequestor r(Glue::cliRequestor());
  return r;
}
const Interface::IntfConfigRequestor& korvoRequestor() {
  static const Interface::IntfConfigRequestor r(Glue::korvoRequestor());
  return r;
}

// Whether a requestor other than the command line holds the interface in the
// slice: the database then still requires it, so a merge resets it instead of
// deleting it. The database's own request is looked up first; any other
// requestor takes a walk of the slice's requests.
bool heldBeyondCli(const EthPhyIntfConfigDir& slice, const Pomix::IntfId& id) {
  if (slice.intfConfigRequest(id, korvoRequestor())) return true;
  for (auto it = slice.intfConfigRequests().begin(); it; ++it)
    if (it.value() && it.key().intfId == id && it.key().requestor != cliRequestor().name())
      return true;
  return false;
}

// What the copy of one source slice saw of its destination slice: when
// neither slice has gained or lost a config since (their collections'
// modification counts are those recorded before the copy) and the destination
// holds just the configs the copy found there, it holds none the source lacks,
// and the walk for those is skipped. Both slices are held, so that no other
// slice can take their addresses meanwhile.
struct Copied {
  Orv::Ptr<const EthPhyIntfConfigDir> dest;
  Orv::Ptr<const EthPhyIntfConfigDir> src;
  std::uint64_t destMods;
  std::uint64_t srcMods;
  std::size_t found;
  bool coversAll(const EthPhyIntfConfigDir& d, const EthPhyIntfConfigDir* s) const noexcept {
    return &d == dest.get() && s == src.get() && d.intfConfigs().modCount() == destMods &&
           s->intfConfigs().modCount() == srcMods && d.intfConfigs().size() == found;
  }
};

// Sets the interface's "Cli" request to true, or removes it; returns whether
// the slice changed. A request written or removed is a change of the
// destination like any other, so that a commit touching only the CLI's request
// does not report "unchanged". A request is built only to be written or removed.
bool carryCliRequest(EthPhyIntfConfigDir& slice, const Pomix::IntfId& id, bool on) {
  const Interface::IntfConfigRequestor& cli = cliRequestor();
  if (on ? slice.intfConfigRequest(id, cli) : !slice.hasIntfConfigRequest(id, cli)) return false;
  const IntfConfigRequest r(id, cli.name());
  return on ? slice.intfConfigRequestIs(r, true) : slice.intfConfigRequestDel(r);
}

Orv::Ptr<const EthPhyIntfConfigDir> sliceIn(const Orv::Dir* dir, const Orv::Name& name) {
  return dir ? dir->entityRef<const EthPhyIntfConfigDir>(name) : nullptr;
}

// A version raised above both, in 32-bit arithmetic.
void syncVersion(Orv::Dir& destDir, const Orv::Dir& srcDir) {
  const std::uint32_t cur = destDir.version();
  const std::uint32_t src = srcDir.version();
  const std::uint32_t next = std::max(cur, src) + 1u;
  KORVO_COPY_TRACE(
      8, "syncVersion",
      "set destDir version to " << next << " (cur = " << cur << ", src = " << src << ")");
  destDir.versionIs(next);
}

[[noreturn]] void fail(const Orv::String8& what) {
  Orv::throwInternalException("KorvoEthIntf::EthPhyIntfConfigDirCopyHandler::" + what);
}

}  // namespace

Orv::Ptr<EthPhyIntfConfigDirCopyHandler>
EthPhyIntfConfigDirCopyHandler::EthPhyIntfConfigDirCopyHandlerIs() {
  return Orv::Ptr<EthPhyIntfConfigDirCopyHandler>(new EthPhyIntfConfigDirCopyHandler);
}

EthPhyIntfConfigDirCopyHandler::EthPhyIntfConfigDirCopyHandler()
    : EntityCopyGlobalSessionHandler("configDirCopyHandler") {}

EthPhyIntfConfigDirCopyHandler::~EthPhyIntfConfigDirCopyHandler() {
  filteredAttributeDel();
  intfConfigSliceDir_ = nullptr;
}

void EthPhyIntfConfigDirCopyHandler::intfConfigSliceDirIs(const Orv::Ptr<const Orv::Dir>& dir) {
  if (dir == intfConfigSliceDir_) return;
  intfConfigSliceDir_ = dir;
  announce<NotifieeConst>(kIntfConfigSliceDir, [](NotifieeConst& n) { n.onIntfConfigSliceDir(); });
}

Orv::Ptr<Cli::Session::AttributeFilter> EthPhyIntfConfigDirCopyHandler::newFilteredAttribute() {
  return Orv::Ptr<Cli::Session::AttributeFilter>(new Cli::Session::AttributeFilter);
}

Orv::Ptr<Cli::Session::AttributeFilter> EthPhyIntfConfigDirCopyHandler::filteredAttributeIs() {
  if (filteredAttribute_) return filteredAttribute_;
  return Glue::announcedChildIs(*this, filteredAttribute_, kFilteredAttribute,
                                &NotifieeConst::onFilteredAttribute,
                                [this] { return newFilteredAttribute(); });
}

Orv::Ptr<Cli::Session::AttributeFilter> EthPhyIntfConfigDirCopyHandler::filteredAttributeDel() {
  return Glue::announcedChildDel(*this, filteredAttribute_, kFilteredAttribute,
                                 &NotifieeConst::onFilteredAttribute);
}

void EthPhyIntfConfigDirCopyHandler::filteredAttributeAdopt(
    const Orv::Ptr<Cli::Session::AttributeFilter>& f) {
  Glue::announcedChildIs(*this, filteredAttribute_, kFilteredAttribute,
                         &NotifieeConst::onFilteredAttribute, [&] { return f; });
}

bool EthPhyIntfConfigDirCopyHandler::handleEntity(const Orv::Ptr<Cli::Session::EntityCopy>& ec,
                                                  const Orv::Ptr<Orv::Entity>& dest,
                                                  const Orv::Ptr<const Orv::Entity>& src,
                                                  const Orv::String8& path) {
  Orv::Ptr<Orv::Dir> destDir = Orv::ptrCast<Orv::Dir>(dest);
  Orv::Ptr<const Orv::Dir> srcDir = Orv::ptrCast<const Orv::Dir>(src);
  if (!destDir)
    fail("handleEntity: destination " + Orv::valueToStrepOfRawPtr(dest.get()) +
         " is not an Orv::Dir (path " + path + ")");
  if (!srcDir)
    fail("handleEntity: source " + Orv::valueToStrepOfRawPtr(src.get()) +
         " is not an Orv::Dir (path " + path + ")");
  if (!ec) fail("handleEntity: no entity copy (path " + path + ")");
  KORVO_COPY_TRACE(8, kHandleEntityTag,
                   kHandleEntityFn << ": " << srcDir->fullName() << " -> " << destDir->fullName());
  const bool fromKorvo = (intfConfigSliceDir_ && intfConfigSliceDir_ == srcDir) ||
                         srcDir->fullName().contains(kAncestorMarker);
  if (fromKorvo) return copyFromKorvo(*ec, *destDir, *srcDir, path);
  if (!intfConfigSliceDir_)
    fail("handleEntity: merging " + srcDir->fullName() + " into " + destDir->fullName() +
         " needs intfConfigSliceDir");
  return merge(ec, *destDir, *srcDir, path);
}

bool EthPhyIntfConfigDirCopyHandler::copyFromKorvo(Cli::Session::EntityCopy& ec, Orv::Dir& destDir,
                                                   const Orv::Dir& srcDir,
                                                   const Orv::String8& path) {
  KORVO_COPY_TRACE(8, kHandleEntityTag, "Copying from Korvo into config session");
  bool changed = false;
  for (auto it = srcDir.entityPtrs().begin(); it; ++it) {
    const Orv::Name name = it.key();
    Orv::Ptr<const EthPhyIntfConfigDir> s = sliceIn(&srcDir, name);
    if (!s) continue;
    ec.doCopyEntity(destSlice(destDir, name, changed), s, path + "/" + name);
  }
  syncVersion(destDir, srcDir);
  return changed;
}

bool EthPhyIntfConfigDirCopyHandler::merge(const Orv::Ptr<Cli::Session::EntityCopy>& ec,
                                           Orv::Dir& destDir, const Orv::Dir& srcDir,
                                           const Orv::String8& path) {
  const Orv::Dir& korvoDir = *intfConfigSliceDir_;
  const bool commit = &destDir == &korvoDir;
  bool changed = false;

  std::unordered_map<const EthPhyIntfConfigDir*, Copied> copied;

  // Every interface of the source, created where missing, with the CLI's request.
  for (auto it = srcDir.entityPtrs().begin(); it; ++it) {
    const Orv::Name name = it.key();
    Orv::Ptr<const EthPhyIntfConfigDir> s = sliceIn(&srcDir, name);
    if (!s) continue;
    Orv::Ptr<EthPhyIntfConfigDir> d = destSlice(destDir, name, changed);
    const Orv::String8 base = sliceBasePath(path, name);
    Copied seen{d, s, d->intfConfigs().modCount(), s->intfConfigs().modCount(), 0};
    for (auto c = s->intfConfigs().begin(); c; ++c) {
      if (!c.value()) continue;
      const Pomix::IntfId& id = c.key();
      KORVO_COPY_TRACE(2, kHandleEntityTag, "copying interface " << id << " config to destination");
      const bool cliHeld = s->intfConfigRequest(id, cliRequestor());
      const bool cliChanged = carryCliRequest(*d, id, cliHeld);
      // The destination's "Cli" request is now the source's.
      if (commit && !cliHeld && !heldBeyondCli(*d, id)) {
        // No requestor holds it in the database any more (its card left while
        // the session was open, say): a commit brings back no config nobody
        // holds, and takes away one that is left.
        if (cliChanged) changed = true;
        if (hasIntf(d.get(), id) && doDeleteOrReset(ec, d, d, base, id)) changed = true;
        continue;
      }
      if (!changed && !hasIntf(d.get(), id)) changed = true;
      if (cliChanged) changed = true;
      if (ec->doCopyEntityAttrs(d->intfConfigIs(id), c.value(), Cli::Session::PathRef(base, id),
                                filteredAttribute_))
        changed = true;
      ++seen.found;
    }
    copied.insert_or_assign(d.get(), seen);
  }

  // Database interfaces that neither side holds (not when the database is the destination).
  if (!commit) {
    for (auto it = korvoDir.entityPtrs().begin(); it; ++it) {
      const Orv::Name name = it.key();
      Orv::Ptr<const EthPhyIntfConfigDir> k = sliceIn(&korvoDir, name);
      if (!k) continue;
      Orv::Ptr<const EthPhyIntfConfigDir> s = sliceIn(&srcDir, name);
      Orv::Ptr<EthPhyIntfConfigDir> d = destSlice(destDir, name, changed);
      const Orv::String8 base = sliceBasePath(path, name);
      for (auto c = k->intfConfigs().begin(); c; ++c) {
        const Pomix::IntfId& id = c.key();  // the iterator keeps its node
        if (hasIntf(d.get(), id) || hasIntf(s.get(), id)) continue;
        if (doDeleteOrReset(ec, d, k, base, id)) changed = true;
      }
    }
  }

  // Destination interfaces that the source no longer holds.
  for (auto it = destDir.entityPtrs().begin(); it; ++it) {
    const Orv::Name name = it.key();
    Orv::Ptr<EthPhyIntfConfigDir> d = destDir.entityRef<EthPhyIntfConfigDir>(name);
    if (!d) continue;
    Orv::Ptr<const EthPhyIntfConfigDir> s = sliceIn(&srcDir, name);
    if (auto seen = copied.find(d.get());
        seen != copied.end() && seen->second.coversAll(*d, s.get()))
      continue;
    Orv::Ptr<const EthPhyIntfConfigDir> k = sliceIn(&korvoDir, name);
    const Orv::String8 base = sliceBasePath(path, name);
    for (auto c = d->intfConfigs().begin(); c; ++c) {
      const Pomix::IntfId& id = c.key();  // the iterator keeps its node
      if (hasIntf(s.get(), id)) continue;
      if (doDeleteOrReset(ec, d, k, base, id)) changed = true;
    }
  }

  syncVersion(destDir, srcDir);
  return changed;
}

Orv::Ptr<EthPhyIntfConfigDir> EthPhyIntfConfigDirCopyHandler::destSlice(Orv::Dir& destDir,
                                                                        const Orv::Name& slice,
                                                                        bool& changed) {
  if (Orv::Ptr<EthPhyIntfConfigDir> d = destDir.entityRef<EthPhyIntfConfigDir>(slice)) return d;
  Orv::Ptr<EthPhyIntfConfigDir> d = newSlice(Orv::Ptr<Orv::Dir>(&destDir), slice);
  if (!d)
    fail("newSlice: " + destDir.fullName() + "/" + slice + " is not a " + kSliceType +
         " after its creation");
  changed = true;
  return d;
}

Orv::String8 EthPhyIntfConfigDirCopyHandler::sliceBasePath(const Orv::String8& basePath,
                                                           const Orv::Name& slice) const {
  return basePath + "/" + slice + ".intfConfig/";
}

Orv::Ptr<EthPhyIntfConfigDir> EthPhyIntfConfigDirCopyHandler::newSlice(
    const Orv::Ptr<Orv::Dir>& base, const Orv::Name& slice) {
  if (!base) fail("newSlice: no base directory for slice " + slice);
  base->entityPtrDel(slice);
  base->newEntity(slice, kSliceType);
  KORVO_COPY_TRACE(2, "newSlice", "newSlice " << slice);
  return base->entityRef<EthPhyIntfConfigDir>(slice);
}

bool EthPhyIntfConfigDirCopyHandler::doDeleteOrReset(
    const Orv::Ptr<Cli::Session::EntityCopy>& tc,
    const Orv::Ptr<EthPhyIntfConfigDir>& destIntfConfigDir,
    const Orv::Ptr<const EthPhyIntfConfigDir>& korvoIntfConfigDir, const Orv::String8& path,
    const Pomix::IntfId& intfId) {
  if (!destIntfConfigDir) fail("doDeleteOrReset: no destination slice for " + intfId.stringValue());
  if (!tc) fail("doDeleteOrReset: no entity copy (path " + path + ")");
  EthPhyIntfConfigDir& dest = *destIntfConfigDir;
  KORVO_COPY_TRACE(
      8, kDeleteOrResetTag,
      kDeleteOrResetFn << ": " << dest.fullName() << " path " << path << " intf " << intfId);
  bool changed;
  if (korvoIntfConfigDir && heldBeyondCli(*korvoIntfConfigDir, intfId)) {
    KORVO_COPY_TRACE(
        2, kDeleteOrResetTag,
        "resetting interface " << intfId << " config to default because Korvo key exists");
    // A detached config with the defaults, only a source of values.
    const Orv::Ptr<const Interface::EthPhyIntfConfig> defaults =
        new Interface::EthPhyIntfConfig(intfId);
    changed = !hasIntf(&dest, intfId);
    if (tc->doCopyEntityAttrs(dest.intfConfigIs(intfId), defaults,
                              Cli::Session::PathRef(path, intfId), filteredAttribute_))
      changed = true;
  } else {
    KORVO_COPY_TRACE(2, kDeleteOrResetTag, "deleting interface " << intfId << " from destination");
    dest.intfConfigDel(intfId);
    changed = true;
  }
  if (carryCliRequest(dest, intfId, false)) changed = true;
  return changed;
}

Orv::String8 EthPhyIntfConfigDirCopyHandler::attributeString(Orv::AttributeId id) const {
  if (const char* n = Glue::attrName<EthPhyIntfConfigDirCopyHandler>(id)) return n;
  return EntityCopyGlobalSessionHandler::attributeString(id);
}

}  // namespace KorvoEthIntf
