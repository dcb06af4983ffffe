// Copy handlers, their attributes and notifications, and the handler table.
#include "Cli/Session/EntityCopyHandler.h"

#include "Cli/Session/EntityCopy.h"
#include "Orv/Exception.h"

namespace Cli::Session {

bool EntityCopyHandler::handleEntity(const Orv::Ptr<EntityCopy>& ec,
                                     const Orv::Ptr<Orv::Entity>& dest,
                                     const Orv::Ptr<const Orv::Entity>& src,
                                     const Orv::String8& path) {
  if (!ec)
    Orv::throwRangeException("EntityCopyHandler::handleEntity: no entity copy at " +
                             Orv::printable(path));
  ec->doCopyEntity(dest, src, path);
  return true;
}

void EntityCopyHandler::sessionStatusIs(const Orv::Ptr<Status>& s) {
  if (s == sessionStatus_) return;
  sessionStatus_ = s;
  announce(sessionStatusAttrId, [](NotifieeConst& n) { n.onSessionStatus(); });
}

void EntityCopyHandler::copiedIs(const Orv::Name& n) {
  if (!copied_.insert(n, true).second) return;
  copiedBytes_ += n.size();
  announce(copiedAttrId, [](NotifieeConst& nf) { nf.onCopied(); });
}

void EntityCopyHandler::copiedDel() {
  if (copied_.empty()) return;
  copied_.clear();
  copiedBytes_ = 0;
  announce(copiedAttrId, [](NotifieeConst& nf) { nf.onCopied(); });
}

void EntityCopyHandler::handlerTableIs(const Orv::Ptr<EntityCopyCustomHandlerTable>& t) {
  if (t == handlerTable_) return;
  handlerTable_ = t;
  announce(handlerTableAttrId, [](NotifieeConst& n) { n.onHandlerTable(); });
}

void EntityCopyHandler::externalDestIs(const Orv::Ptr<Orv::Entity>& e) {
  if (e == externalDest_) return;
  externalDest_ = e;
  announce(externalDestAttrId, [](NotifieeConst& n) { n.onExternalDest(); });
}

void EntityCopyHandler::postAttributeCopyMetadataIs(const PostAttributeCopyMetadata& m) {
  if (m == pacMeta_) return;
  pacMeta_ = m;
  announce(postAttributeCopyMetadataAttrId,
           [](NotifieeConst& n) { n.onPostAttributeCopyMetadata(); });
}

const PostAttributeCopy* EntityCopyHandler::postAttributeCopy(std::uint32_t index) const {
  auto it = pac_.find(index);
  return it == pac_.end() ? nullptr : &it->second;
}

void EntityCopyHandler::postAttributeCopyIs(std::uint32_t index, const Orv::Ptr<Orv::Entity>& dest,
                                            const Orv::Ptr<const Orv::Entity>& src,
                                            const Orv::String8& path, const Orv::String8& name) {
  PostAttributeCopy entry{dest, src, path, name};
  auto [it, inserted] = pac_.try_emplace(index, entry);
  if (!inserted) {
    if (it->second == entry) return;
    pacBytes_ -= it->second.path.size() + it->second.name.size();
    it->second = std::move(entry);
  }
  pacBytes_ += path.size() + name.size();
  postAttributeCopyNotify(index);
}

void EntityCopyHandler::postAttributeCopyDel(std::uint32_t index) {
  auto it = pac_.find(index);
  if (it == pac_.end()) return;
  pacBytes_ -= it->second.path.size() + it->second.name.size();
  pac_.erase(it);
  postAttributeCopyNotify(index);
}

void EntityCopyHandler::postAttributeCopyNotify(std::uint32_t index) {
  announce(postAttributeCopyAttrId, [index](NotifieeConst& n) { n.onPostAttributeCopy(index); });
}

std::uint32_t EntityCopyHandler::postAttributeCopyEnq(const Orv::Ptr<Orv::Entity>& dest,
                                                      const Orv::Ptr<const Orv::Entity>& src,
                                                      const Orv::String8& path,
                                                      const Orv::String8& name) {
  PostAttributeCopyMetadata m = pacMeta_;
  // The new entry takes the old tail: with head 5 and tail 7 it gets index 7 and the tail becomes
  // 8. The indexes are unsigned and wrap from 4294967295 to 0.
  const std::uint32_t index = m.tail++;
  // Equal head and tail mean an empty queue, so a tail that would catch up with the head is
  // refused and one index stays unused. m is a local copy, so the throw leaves the queue as it
  // was.
  if (m.tail == m.head)
    Orv::throwRangeException("EntityCopyHandler::postAttributeCopyEnq: the queue of " + fullName() +
                             " is full");
  // The entry is stored before the tail moves, so whoever is told of the new tail finds the entry
  // in place.
  postAttributeCopyIs(index, dest, src, path, name);
  postAttributeCopyMetadataIs(m);
  return index;
}

std::optional<PostAttributeCopy> EntityCopyHandler::postAttributeCopyDeq() {
  PostAttributeCopyMetadata m = pacMeta_;
  std::optional<PostAttributeCopy> out;
  // Entries deleted while queued leave holes; they are passed over.
  while (!out && m.head != m.tail) {
    const std::uint32_t index = m.head++;
    auto it = pac_.find(index);
    if (it == pac_.end()) continue;
    pacBytes_ -= it->second.path.size() + it->second.name.size();
    out = std::move(it->second);
    pac_.erase(it);
    postAttributeCopyNotify(index);
  }
  postAttributeCopyMetadataIs(m);
  return out;
}

Orv::String8 EntityCopyHandler::attributeString(Orv::AttributeId id) const {
  switch (id) {
    case handleEntityAttrId:
      return "handleEntity";
    case sessionStatusAttrId:
      return "sessionStatus";
    case copiedAttrId:
      return "copied";
    case handlerTableAttrId:
      return "handlerTable";
    case externalDestAttrId:
      return "externalDest";
    case postAttributeCopyMetadataAttrId:
      return "postAttributeCopyMetadata";
    case postAttributeCopyAttrId:
      return "postAttributeCopy";
    default:
      return Entity::attributeString(id);
  }
}

Orv::Ptr<EntityCopyHandler> EntityCopyCustomHandlerTable::entityHandler(
    const Orv::Entity* e) const {
  // Keyed by address, so a handler is found for that very object and not for an equal one. Null
  // finds nothing, as entityHandlerIs refuses it.
  auto it = byEntity_.find(e);
  return it == byEntity_.end() ? nullptr : it->second.handler;
}

void EntityCopyCustomHandlerTable::entityHandlerIs(const Orv::Ptr<const Orv::Entity>& e,
                                                   const Orv::Ptr<EntityCopyHandler>& h) {
  if (!e) Orv::throwRangeException("EntityCopyCustomHandlerTable: a handler for no entity");
  // Setting a null handler removes the binding, so the map holds no null handlers.
  if (!h) {
    byEntity_.erase(e.get());
    return;
  }
  byEntity_[e.get()] = Binding{e, h};
}

Orv::Ptr<EntityCopyHandler> EntityCopyCustomHandlerTable::pathHandler(
    const Orv::String8& path) const {
  // The path must match as a whole; a handler for a/b is not found for a/b/c.
  const Orv::Ptr<EntityCopyHandler>* h = byPath_.find(path);
  return h ? *h : nullptr;
}

void EntityCopyCustomHandlerTable::pathHandlerIs(const Orv::String8& path,
                                                 const Orv::Ptr<EntityCopyHandler>& h) {
  if (!h) {
    byPath_.erase(path);
    return;
  }
  byPath_.set(path, h);
}

Orv::Ptr<EntityCopyHandler> EntityCopyCustomHandlerTable::handlerFor(
    const Orv::Entity* dest, const Orv::Entity* src, const Orv::String8& path) const {
  // The nearest binding wins: destination, then source, then path. A handler bound to the source
  // is used even when another is set for the path.
  if (Orv::Ptr<EntityCopyHandler> h = entityHandler(dest)) return h;
  if (Orv::Ptr<EntityCopyHandler> h = entityHandler(src)) return h;
  return pathHandler(path);
}

}  // namespace Cli::Session
