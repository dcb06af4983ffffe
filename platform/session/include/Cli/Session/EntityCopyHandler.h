// Copy handlers: entities that a session copy calls instead of copying an
// entity itself, and the table that says which handler serves which entity or
// session path.
//
//   Ptr<EntityCopyCustomHandlerTable> table = new EntityCopyCustomHandlerTable;
//   table->entityHandlerIs(sysdbSliceDir, handler);   // or pathHandlerIs("/Sysdb/slice", handler)
//   Ptr<EntityCopy> ec = new EntityCopy(table);
//   ec->copyEntity(sessionCopy, sysdbSliceDir, "/Sysdb/slice");  // runs handler->handleEntity
//
// A handler's setters announce to its notifiees (EntityCopyHandler::NotifieeConst)
// only when the attribute really changes, with the attribute's id.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "Orv/Entity.h"
#include "Orv/HashMap.h"

namespace Cli::Session {

class EntityCopy;
class EntityCopyCustomHandlerTable;

// Where a configuration session stands.
class Status : public Orv::Entity {
 public:
  enum class State : std::uint8_t { inactive, open, committed, aborted };

  explicit Status(Orv::Name name = "status") : Entity(std::move(name)) {}
  const char* orvTypeName() const override { return "Cli::Session::Status"; }
  State state() const noexcept { return state_; }
  void stateIs(State s) noexcept { state_ = s; }

 protected:
  ~Status() override = default;

 private:
  State state_ = State::inactive;
};

// Bookkeeping of the post-attribute-copy queue: the indices [head, tail) are queued.
struct PostAttributeCopyMetadata {
  std::uint32_t head = 0;
  std::uint32_t tail = 0;
  friend bool operator==(const PostAttributeCopyMetadata&,
                         const PostAttributeCopyMetadata&) = default;
};

// One deferred copy of attribute `name` from src onto dest, at session path `path`.
struct PostAttributeCopy {
  Orv::Ptr<Orv::Entity> dest;
  Orv::Ptr<const Orv::Entity> src;
  Orv::String8 path;
  Orv::String8 name;
  friend bool operator==(const PostAttributeCopy&, const PostAttributeCopy&) = default;
};

class EntityCopyHandler : public Orv::Entity {
 public:
  static constexpr Orv::AttributeId handleEntityAttrId = 258;
  static constexpr Orv::AttributeId sessionStatusAttrId = 0x182;
  static constexpr Orv::AttributeId copiedAttrId = 0x183;
  static constexpr Orv::AttributeId handlerTableAttrId = 0x184;
  static constexpr Orv::AttributeId externalDestAttrId = 0x185;
  static constexpr Orv::AttributeId postAttributeCopyMetadataAttrId = 0x186;
  static constexpr Orv::AttributeId postAttributeCopyAttrId = 0x187;

  using PostAttributeCopyMap = std::map<std::uint32_t, PostAttributeCopy>;

  class NotifieeConst : public Orv::Entity::NotifieeConst {
   public:
    virtual void onSessionStatus() {}
    virtual void onCopied() {}
    virtual void onHandlerTable() {}
    virtual void onExternalDest() {}
    virtual void onPostAttributeCopyMetadata() {}
    virtual void onPostAttributeCopy(std::uint32_t) {}
    virtual void onPostAttributeCopy() {}
  };
  class Notifiee : public NotifieeConst {};

  explicit EntityCopyHandler(Orv::Name name) : Entity(std::move(name)) {}

  // Copies src onto dest in place of the session's own copy; true when dest
  // changed (or may have). The default is the ordinary copy of the entity.
  virtual bool handleEntity(const Orv::Ptr<EntityCopy>& ec, const Orv::Ptr<Orv::Entity>& dest,
                            const Orv::Ptr<const Orv::Entity>& src, const Orv::String8& path);

  const Orv::Ptr<Status>& sessionStatus() const noexcept { return sessionStatus_; }
  virtual void sessionStatusIs(const Orv::Ptr<Status>& s);

  // Names of the entities copied so far.
  bool copied(const Orv::Name& n) const noexcept { return copied_.contains(n); }
  std::vector<Orv::Name> copiedNames() const {
    std::vector<Orv::Name> out;
    for (auto it = copied_.begin(); it; ++it) out.push_back(it.key());
    return out;
  }
  std::size_t copiedCount() const noexcept { return copied_.size(); }
  // The bytes of the copied names.
  std::size_t copiedBytes() const noexcept { return copiedBytes_; }
  virtual void copiedIs(const Orv::Name& n);
  // Forgets every copied name.
  virtual void copiedDel();

  const Orv::Ptr<EntityCopyCustomHandlerTable>& handlerTable() const noexcept {
    return handlerTable_;
  }
  virtual void handlerTableIs(const Orv::Ptr<EntityCopyCustomHandlerTable>& t);

  const Orv::Ptr<Orv::Entity>& externalDest() const noexcept { return externalDest_; }
  virtual void externalDestIs(const Orv::Ptr<Orv::Entity>& e);

  const PostAttributeCopyMetadata& postAttributeCopyMetadata() const noexcept { return pacMeta_; }
  virtual void postAttributeCopyMetadataIs(const PostAttributeCopyMetadata& m);

  // The queued copy at index, or null.
  const PostAttributeCopy* postAttributeCopy(std::uint32_t index) const;
  const PostAttributeCopyMap& postAttributeCopies() const noexcept { return pac_; }
  // The bytes of the queued copies' paths and names.
  std::size_t postAttributeCopyBytes() const noexcept { return pacBytes_; }
  virtual void postAttributeCopyIs(std::uint32_t index, const Orv::Ptr<Orv::Entity>& dest,
                                   const Orv::Ptr<const Orv::Entity>& src, const Orv::String8& path,
                                   const Orv::String8& name);
  virtual void postAttributeCopyDel(std::uint32_t index);
  // Announces the entry at index again, changed or not.
  virtual void postAttributeCopyNotify(std::uint32_t index);
  // Queues a copy at the tail and returns its index.
  virtual std::uint32_t postAttributeCopyEnq(const Orv::Ptr<Orv::Entity>& dest,
                                             const Orv::Ptr<const Orv::Entity>& src,
                                             const Orv::String8& path, const Orv::String8& name);
  // Takes the oldest queued copy off the queue; empty when nothing is queued.
  virtual std::optional<PostAttributeCopy> postAttributeCopyDeq();

  Orv::String8 attributeString(Orv::AttributeId id) const override;
  const char* orvTypeName() const override { return "Cli::Session::EntityCopyHandler"; }

 protected:
  ~EntityCopyHandler() override = default;
  // Calls `call` on each notifiee that is an N, under the notifier list's exception guard.
  template <class N = NotifieeConst, class F>
  void announce(Orv::AttributeId id, F&& call) const {
    orvNotifiees().announce<N>(id, call);
  }

 private:
  Orv::Ptr<Status> sessionStatus_;
  Orv::HashMap<Orv::Name, bool> copied_;
  Orv::Ptr<EntityCopyCustomHandlerTable> handlerTable_;
  Orv::Ptr<Orv::Entity> externalDest_;
  PostAttributeCopyMetadata pacMeta_;
  PostAttributeCopyMap pac_;
  std::size_t copiedBytes_ = 0;
  std::size_t pacBytes_ = 0;
};

// Base of the handlers that a module registers for every session of the process.
class EntityCopyGlobalSessionHandler : public EntityCopyHandler {
 public:
  using EntityCopyHandler::EntityCopyHandler;
  // The handler's adapter for one attribute-log output (Cli/Session/AttrLog.h).
  class OrvNboAttrLogSa;
  const char* orvTypeName() const override {
    return "Cli::Session::EntityCopyGlobalSessionHandler";
  }

 protected:
  ~EntityCopyGlobalSessionHandler() override = default;
};

// Which handler copies which entity (by identity) or session path (exact text).
// A registered entity is held, so its address is not reused while registered.
class EntityCopyCustomHandlerTable : public Orv::Entity {
 public:
  explicit EntityCopyCustomHandlerTable(Orv::Name name = "handlerTable")
      : Entity(std::move(name)) {}
  const char* orvTypeName() const override { return "Cli::Session::EntityCopyCustomHandlerTable"; }

  Orv::Ptr<EntityCopyHandler> entityHandler(const Orv::Entity* e) const;
  std::size_t entityHandlerCount() const noexcept { return byEntity_.size(); }
  // A null handler removes the entry.
  void entityHandlerIs(const Orv::Ptr<const Orv::Entity>& e, const Orv::Ptr<EntityCopyHandler>& h);
  void entityHandlerDel(const Orv::Entity* e) { byEntity_.erase(e); }

  Orv::Ptr<EntityCopyHandler> pathHandler(const Orv::String8& path) const;
  void pathHandlerIs(const Orv::String8& path, const Orv::Ptr<EntityCopyHandler>& h);
  void pathHandlerDel(const Orv::String8& path) { byPath_.erase(path); }

  // The handler of a copy of src onto dest at path: dest's, else src's, else the path's.
  Orv::Ptr<EntityCopyHandler> handlerFor(const Orv::Entity* dest, const Orv::Entity* src,
                                         const Orv::String8& path) const;

 protected:
  ~EntityCopyCustomHandlerTable() override = default;

 private:
  struct Binding {
    Orv::Ptr<const Orv::Entity> entity;
    Orv::Ptr<EntityCopyHandler> handler;
  };
  std::unordered_map<const Orv::Entity*, Binding> byEntity_;
  Orv::HashMap<Orv::String8, Orv::Ptr<EntityCopyHandler>> byPath_;
};

}  // namespace Cli::Session
