// One session copy: copies an entity and everything below it from a source
// tree onto a destination tree, and hands every entity that has a registered
// handler to that handler instead.
//
//   Ptr<EntityCopy> ec = new EntityCopy(table);
//   ec->copyEntity(dest, src, "/Sysdb/slice");          // through the handler table
//   ec->doCopyEntity(dest, src, "/Sysdb/slice");  // this entity; its children through the table
//   ec->doCopyEntityAttrs(config, other, path, filter);  // value attributes only
//   ec->doCopyEntityAttrs(config, other, PathRef(base, intfId), filter);  // path built on error
//
// Session paths: a directory's entry `n` is copied at the directory's path, "/", n.
// A directory copy makes the destination's entries those of the source:
// missing children are created by type name (Orv::Dir::newEntity), children of
// another type are replaced, extra ones are removed.
#pragma once

#include <vector>

#include "Cli/Session/AttributeFilter.h"
#include "Cli/Session/EntityCopyHandler.h"
#include "Cli/Session/PathRef.h"
#include "Orv/Dir.h"

namespace Cli::Session {

class EntityCopy : public Orv::PtrInterface {
 public:
  explicit EntityCopy(Orv::Ptr<EntityCopyCustomHandlerTable> table = nullptr)
      : table_(std::move(table)) {}

  const Orv::Ptr<EntityCopyCustomHandlerTable>& handlerTable() const noexcept { return table_; }

  // Copies src onto dest: by the registered handler if there is one, otherwise
  // by doCopyEntity. Returns whether dest changed.
  bool copyEntity(const Orv::Ptr<Orv::Entity>& dest, const Orv::Ptr<const Orv::Entity>& src,
                  const Orv::String8& path);

  // The ordinary deep copy of src onto dest (same type): its own contents
  // (Orv::Entity::orvCopyFrom), then, for directories, every entry through
  // copyEntity. Returns whether dest changed. A tree that contains itself, or
  // a copy into the source's own subtree, raises an internal exception.
  virtual bool doCopyEntity(const Orv::Ptr<Orv::Entity>& dest,
                            const Orv::Ptr<const Orv::Entity>& src, const Orv::String8& path);

  // Copies the value attributes (Orv::Entity::orvValueAttrs) of src onto dest
  // (same type), leaving out those the filter (may be null) excludes. Returns
  // true exactly when dest changed. The path is written out only for an error.
  virtual bool doCopyEntityAttrs(const Orv::Ptr<Orv::Entity>& dest,
                                 const Orv::Ptr<const Orv::Entity>& src, const PathRef& path,
                                 const Orv::Ptr<const AttributeFilter>& filter);

 protected:
  ~EntityCopy() override = default;

 private:
  bool copyEntries(Orv::Dir& dest, const Orv::Dir& src, const Orv::String8& path);

  Orv::Ptr<EntityCopyCustomHandlerTable> table_;
  // The source entities being copied, outermost first (a tree that holds itself is refused).
  std::vector<const Orv::Entity*> copying_;
};

}  // namespace Cli::Session
