// The session framework's stream adapters.
#include "Cli/Session/AttrLog.h"

#include <algorithm>

#include "Cli/Session/Types.h"

namespace Cli::Session {

using Orv::NboAttrLog::flagData;
using Orv::NboAttrLog::flagRemoval;
using Orv::NboAttrLog::removalId;
using H = EntityCopyHandler;

// Streams the attributes of the global session handler and of the attribute filter to a peer, and
// applies such messages when they arrive. A constructor checks the notifier's type and then
// attaches a notifiee; a change it reports goes through attrChanged to a writer, while
// orvWriteAttr writes an attribute in full. orvApplyAttr is the reading side and must take the
// fields in the order the writers put them, with removals carried under the removalId of the
// attribute. The adapters are registered when the library loads, after the types they name.
EntityCopyGlobalSessionHandler::OrvNboAttrLogSa::OrvNboAttrLogSa(Orv_BitSet bits,
                                                                 Orv::Entity* notifier,
                                                                 unsigned count, Out* out,
                                                                 Base* parent)
    : Base(bits, notifier, count, out, parent) {
  if (!Orv::NboAttrLog::objectAs<EntityCopyGlobalSessionHandler>(notifier))
    throw Orv::AttrLogEntityException("Entity is the wrong type");
  // Attached last, once the type is known to fit, because the callbacks work on the notifier as an
  // EntityCopyGlobalSessionHandler.
  notifieeIs<SessionNotifiee<>>();
}

Orv::NboAttrLog::TypeNames EntityCopyGlobalSessionHandler::OrvNboAttrLogSa::orvTypeNames() const {
  // The object's own type name comes first, then the more general ones.
  return {notifier()->orvTypeName(), "Cli::Session::EntityCopyGlobalSessionHandler",
          "Cli::Session::EntityCopyHandler"};
}

void EntityCopyGlobalSessionHandler::OrvNboAttrLogSa::writePostAttributeCopy(std::uint32_t index) {
  const PostAttributeCopy* p = handler()->postAttributeCopy(index);
  if (!p) {
    out()->msgBegin(header(removalId(H::postAttributeCopyAttrId), flagRemoval));
    out()->word32(index);
    out()->msgEnd();
    peerIndexIs(index, false);
    return;
  }
  out()->msgBegin(header(H::postAttributeCopyAttrId));
  out()->word32(index);
  out()->entityRef(p->dest.get());
  out()->entityRef(p->src.get());
  out()->string(p->path);
  out()->string(p->name);
  out()->msgEnd();
  peerIndexIs(index, true);
}

void EntityCopyGlobalSessionHandler::OrvNboAttrLogSa::peerIndexIs(std::uint32_t index, bool held) {
  if (!peerIndices_) {
    if (!held) return;
    peerIndices_ = std::make_unique<Orv::NboAttrLog::detail::IdMap<bool>>();
  }
  if (held)
    (*peerIndices_)[std::uint64_t(index) + 1] = true;
  else
    peerIndices_->erase(std::uint64_t(index) + 1);
}

void EntityCopyGlobalSessionHandler::OrvNboAttrLogSa::writePostAttributeCopies() {
  // The removal of each index the peer holds that is gone here, then every
  // entry. One that does not fit goes on from its first unsent entry next
  // time; the removals sent are forgotten as they go, so they are not sent twice.
  const auto& all = handler()->postAttributeCopies();
  if (peerIndices_ && peerIndices_->size()) {
    std::vector<std::uint32_t> gone;
    peerIndices_->forEach([&](std::uint64_t key, bool) {
      if (!all.contains(std::uint32_t(key - 1))) gone.push_back(std::uint32_t(key - 1));
    });
    for (const std::uint32_t index : gone) writePostAttributeCopy(index);
  }
  constexpr Orv::AttributeId id = H::postAttributeCopyAttrId;
  FlowOut* f = flowOut();
  const std::optional<std::uint64_t> from = f ? f->progress(id) : std::nullopt;
  for (auto it = from ? all.lower_bound(static_cast<std::uint32_t>(*from)) : all.begin();
       it != all.end(); ++it) {
    if (f) f->progressIs(id, it->first);
    writePostAttributeCopy(it->first);
  }
  if (f) f->progressDel(id);
}

void EntityCopyGlobalSessionHandler::OrvNboAttrLogSa::writeCopied() {
  // One name a message, after the removal that makes the peer forget its
  // names. A write cut short goes on from its first unsent name next time.
  constexpr Orv::AttributeId id = H::copiedAttrId;
  FlowOut* f = flowOut();
  const std::optional<std::uint64_t> from = f ? f->progress(id) : std::nullopt;
  if (!from) writeRemoval(id);
  const std::vector<Orv::Name> names = handler()->copiedNames();
  for (std::size_t i = from ? static_cast<std::size_t>(*from) : 0; i < names.size(); ++i) {
    if (f) f->progressIs(id, i);
    writeString(id, names[i]);
  }
  if (f) f->progressDel(id);
}

void EntityCopyGlobalSessionHandler::OrvNboAttrLogSa::onPostAttributeCopy(std::uint32_t index) {
  attrChanged(H::postAttributeCopyAttrId, [this, index] { writePostAttributeCopy(index); });
}

void EntityCopyGlobalSessionHandler::OrvNboAttrLogSa::doNotification(Orv::AttributeId id) {
  // The removal id of postAttributeCopy runs its hook; other removal ids name none.
  Base::doNotification(id == removalId(H::postAttributeCopyAttrId) ? H::postAttributeCopyAttrId
                                                                   : id);
}

void EntityCopyGlobalSessionHandler::OrvNboAttrLogSa::orvWriteAttr(Orv::AttributeId id) {
  EntityCopyGlobalSessionHandler* h = handler();
  switch (id) {
    case H::sessionStatusAttrId:
      return writeRef(id, h->sessionStatus().get());
    case H::copiedAttrId:
      return writeCopied();
    case H::handlerTableAttrId:
      return writeRef(id, h->handlerTable().get());
    case H::externalDestAttrId:
      return writeRef(id, h->externalDest().get());
    case H::postAttributeCopyMetadataAttrId:
      out()->msgBegin(header(id));
      out()->word32(h->postAttributeCopyMetadata().head);
      out()->word32(h->postAttributeCopyMetadata().tail);
      return out()->msgEnd();
    case H::postAttributeCopyAttrId:
      return writePostAttributeCopies();
    default:
      return;
  }
}

namespace {
// What names add to a set that holds some of them already (holds: whether
// it holds one); a name given twice counts twice, which only overstates it.
template <class Holds>
Orv::NboAttrLog::Held namesAdded(const Orv::Entity::OrvNboAttrLogSa::NameViews& names,
                                 Holds holds) {
  Orv::NboAttrLog::Held grow;
  for (const std::string_view n : names)
    if (!holds(n)) grow += {1, static_cast<std::int64_t>(n.size())};
  return grow;
}
}  // namespace

bool EntityCopyGlobalSessionHandler::OrvNboAttrLogSa::orvStageAttr(Orv::AttributeId id, In& in,
                                                                   Staged& s) {
  const EntityCopyGlobalSessionHandler* h = handler();
  switch (id) {
    case H::sessionStatusAttrId:
      s.ref[0] = in.entity<Status>();
      return true;
    case H::copiedAttrId:
      // One name, added; the removal clears the set.
      s.names.emplaceBack(in.nextStringView());
      s.grow = namesAdded(s.names, [h](std::string_view n) { return h->copied(Orv::Name(n)); });
      return true;
    case removalId(H::copiedAttrId):
      return true;
    case H::handlerTableAttrId:
      s.ref[0] = in.entity<EntityCopyCustomHandlerTable>();
      return true;
    case H::externalDestAttrId:
      s.ref[0] = in.entity<Orv::Entity>();
      return true;
    case H::postAttributeCopyMetadataAttrId:
      s.word[0] = in.word32();
      s.word[1] = in.word32();
      return true;
    case H::postAttributeCopyAttrId: {
      s.word[0] = in.word32();
      s.ref[0] = in.entity<Orv::Entity>();
      s.ref[1] = in.entity<Orv::Entity>();
      s.names.emplaceBack(in.nextStringView());
      s.names.emplaceBack(in.nextStringView());
      const auto bytes = static_cast<std::int64_t>(s.names[0].size() + s.names[1].size());
      if (const PostAttributeCopy* old = h->postAttributeCopy(s.word[0]))
        s.grow.bytes =
            std::max<std::int64_t>(0, bytes - std::int64_t(old->path.size() + old->name.size()));
      else
        s.grow = {1, bytes};
      return true;
    }
    case removalId(H::postAttributeCopyAttrId):
      s.word[0] = in.word32();
      return true;
    default:
      return false;
  }
}

void EntityCopyGlobalSessionHandler::OrvNboAttrLogSa::orvApplyStaged(const Staged& s) {
  EntityCopyGlobalSessionHandler* h = handler();
  switch (s.id) {
    case H::sessionStatusAttrId:
      return h->sessionStatusIs(stagedAs<Status>(s.ref[0]));
    case H::copiedAttrId:
      return h->copiedIs(Orv::String8(s.names[0]));
    case removalId(H::copiedAttrId):
      return h->copiedDel();
    case H::handlerTableAttrId:
      return h->handlerTableIs(stagedAs<EntityCopyCustomHandlerTable>(s.ref[0]));
    case H::externalDestAttrId:
      return h->externalDestIs(s.ref[0]);
    case H::postAttributeCopyMetadataAttrId:
      return h->postAttributeCopyMetadataIs({s.word[0], s.word[1]});
    case H::postAttributeCopyAttrId:
      h->postAttributeCopyIs(s.word[0], s.ref[0], s.ref[1], Orv::String8(s.names[0]),
                             Orv::String8(s.names[1]));
      return peerIndexIs(s.word[0], true);
    case removalId(H::postAttributeCopyAttrId):
      h->postAttributeCopyDel(s.word[0]);
      return peerIndexIs(s.word[0], false);
    default:
      return;
  }
}

Orv::NboAttrLog::Held EntityCopyGlobalSessionHandler::OrvNboAttrLogSa::orvHeld() const {
  const EntityCopyGlobalSessionHandler* h = handler();
  return {static_cast<std::int64_t>(h->copiedCount() + h->postAttributeCopies().size()),
          static_cast<std::int64_t>(h->copiedBytes() + h->postAttributeCopyBytes())};
}

namespace {
constexpr Orv::Entity::OrvNboAttrLogSa::StreamedAttr kFilterAttrs[] = {
    {AttributeFilter::excludedAttrId, removalId(AttributeFilter::excludedAttrId), false}};

class FilterNotifiee
    : public Orv::Entity::OrvNboAttrLogSa::NotifieeAdapter<AttributeFilter::NotifieeConst> {
 public:
  using NotifieeAdapter::NotifieeAdapter;
  void onExcluded(const Orv::String8& name) override {
    forward<AttributeFilter::OrvNboAttrLogSa>(
        [&name](AttributeFilter::OrvNboAttrLogSa& s) { s.onExcluded(name); });
  }
};
}  // namespace

AttributeFilter::OrvNboAttrLogSa::OrvNboAttrLogSa(Orv_BitSet bits, Orv::Entity* notifier,
                                                  unsigned count, Out* out, Base* parent)
    : Base(bits, notifier, count, out, parent) {
  if (!Orv::NboAttrLog::objectAs<AttributeFilter>(notifier))
    throw Orv::AttrLogEntityException("Entity is the wrong type");
  notifieeIs<FilterNotifiee>();
}

std::span<const Orv::Entity::OrvNboAttrLogSa::StreamedAttr>
AttributeFilter::OrvNboAttrLogSa::orvAttrs() const {
  return kFilterAttrs;
}

void AttributeFilter::OrvNboAttrLogSa::orvWriteAttr(Orv::AttributeId id) {
  if (id == excludedAttrId) writeNames(id, filter()->excludedNames());
}

void AttributeFilter::OrvNboAttrLogSa::onExcluded(const Orv::String8& name) {
  attrChanged(excludedAttrId, [this, &name] {
    // The filter is asked for its present state, which decides between an addition and a removal.
    // A lone name has to travel as an addition, since orvApplyAttr takes a list with a word2 of 0
    // for the whole set.
    if (filter()->excluded(name)) return writeNames(excludedAttrId, {name}, true);
    out()->msgBegin(header(removalId(excludedAttrId), flagRemoval));
    out()->string(name);
    out()->msgEnd();
  });
}

bool AttributeFilter::OrvNboAttrLogSa::orvStageAttr(Orv::AttributeId id, In& in, Staged& s) {
  if (id != excludedAttrId && id != removalId(excludedAttrId)) return false;
  readNames(in, s.names);
  if (id == excludedAttrId) {
    // word2 0 replaces the set; what it adds is what the set lacks, as for an addition.
    s.word[0] = in.currentHeader().word2;
    const AttributeFilter* f = filter();
    s.grow = namesAdded(s.names, [f](std::string_view n) { return f->excluded(n); });
  }
  return true;
}

void AttributeFilter::OrvNboAttrLogSa::orvApplyStaged(const Staged& s) {
  AttributeFilter* f = filter();
  if (s.id == removalId(excludedAttrId)) {
    for (const std::string_view n : s.names) f->excludedDel(Orv::String8(n));
    return;
  }
  if (s.word[0] == 0 && f->excludedCount() != 0) {
    Orv::HashMap<Orv::String8, bool> keep;
    for (const std::string_view n : s.names) keep.insert(Orv::String8(n), true);
    for (const Orv::String8& n : f->excludedNames())
      if (!keep.contains(n)) f->excludedDel(n);
  }
  for (const std::string_view n : s.names) f->excludedIs(Orv::String8(n));
}

Orv::NboAttrLog::Held AttributeFilter::OrvNboAttrLogSa::orvHeld() const {
  return {static_cast<std::int64_t>(filter()->excludedCount()),
          static_cast<std::int64_t>(filter()->excludedBytes())};
}

namespace {
bool registerAdapters() {
  // The types come first, as the adapters below are entered under their names.
  orvInitTypes();
  using Orv::NboAttrLog::makeAdapter;
  Orv::NboAttrLog::adapterTypeIs("Cli::Session::EntityCopyGlobalSessionHandler",
                                 &makeAdapter<EntityCopyGlobalSessionHandler,
                                              EntityCopyGlobalSessionHandler::OrvNboAttrLogSa>);
  Orv::NboAttrLog::adapterTypeIs("Cli::Session::AttributeFilter",
                                 &makeAdapter<AttributeFilter, AttributeFilter::OrvNboAttrLogSa>);
  return true;
}
[[maybe_unused]] const bool adaptersRegistered = (orvInitAttrLog(), true);
}  // namespace

// The local static runs registerAdapters on the first call, whether that is the load-time constant
// above or an earlier caller, and later calls find it done.
void orvInitAttrLog() { [[maybe_unused]] static const bool once = registerAdapters(); }

}  // namespace Cli::Session
