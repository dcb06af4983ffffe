// The session's entity copy.
#include "Cli/Session/EntityCopy.h"

#include <algorithm>
#include <typeinfo>

#include "Orv/Exception.h"

namespace Cli::Session {

namespace {

// The checks run on every copy; their failures, which build the messages, are kept out of line.
[[noreturn, gnu::cold, gnu::noinline]] void missing(const char* op, bool haveDest,
                                                    const PathRef& path) {
  Orv::throwRangeException(Orv::String8("EntityCopy::") + op + ": no " +
                           (haveDest ? "source" : "destination") + " at " +
                           Orv::printable(path.text()));
}

[[noreturn, gnu::cold, gnu::noinline]] void mismatched(const char* op, const Orv::Entity& dest,
                                                       const Orv::Entity& src,
                                                       const PathRef& path) {
  Orv::throwTypeException(Orv::String8("EntityCopy::") + op + ": cannot copy a " +
                          src.orvTypeName() + " onto a " + dest.orvTypeName() + " at " +
                          Orv::printable(path.text()));
}

void requirePair(const char* op, const Orv::Entity* dest, const Orv::Entity* src,
                 const PathRef& path) {
  if (!dest || !src) missing(op, dest != nullptr, path);
}

// Compares the dynamic types exactly, so a derived object does not match one of its base type.
bool sameType(const Orv::Entity& a, const Orv::Entity& b) { return typeid(a) == typeid(b); }

void requireSameType(const char* op, const Orv::Entity& dest, const Orv::Entity& src,
                     const PathRef& path) {
  if (!sameType(dest, src)) mismatched(op, dest, src, path);
}

bool isBelow(const Orv::Entity* e, const Orv::Entity* ancestor) {
  // Starts at the parent, so an entity is not below itself and a null one is below nothing.
  for (const Orv::Entity* p = e ? e->parent() : nullptr; p; p = p->parent())
    if (p == ancestor) return true;
  return false;
}

// Marks a source directory as being copied for the extent of its copy.
class Copying {
 public:
  Copying(std::vector<const Orv::Entity*>& chain, const Orv::Entity* src) : chain_(chain) {
    chain_.push_back(src);
  }
  // Runs on an exception too, so a failed copy leaves no stale mark in the chain.
  ~Copying() { chain_.pop_back(); }
  Copying(const Copying&) = delete;
  Copying& operator=(const Copying&) = delete;

 private:
  std::vector<const Orv::Entity*>& chain_;
};

}  // namespace

bool EntityCopy::copyEntity(const Orv::Ptr<Orv::Entity>& dest,
                            const Orv::Ptr<const Orv::Entity>& src, const Orv::String8& path) {
  requirePair("copyEntity", dest.get(), src.get(), path);
  if (table_) {
    // A handler takes over the whole copy. One that wants the plain copy must call doCopyEntity,
    // because copyEntity would find the same handler again and recurse.
    if (Orv::Ptr<EntityCopyHandler> h = table_->handlerFor(dest.get(), src.get(), path))
      return h->handleEntity(Orv::Ptr<EntityCopy>(this), dest, src, path);
  }
  return doCopyEntity(dest, src, path);
}

bool EntityCopy::doCopyEntity(const Orv::Ptr<Orv::Entity>& dest,
                              const Orv::Ptr<const Orv::Entity>& src, const Orv::String8& path) {
  requirePair("doCopyEntity", dest.get(), src.get(), path);
  if (dest == src) return false;
  requireSameType("doCopyEntity", *dest, *src, path);
  auto* destDir = dynamic_cast<Orv::Dir*>(dest.get());
  auto* srcDir = dynamic_cast<const Orv::Dir*>(src.get());
  if (srcDir) {
    // Finding the source in the chain means the walk has come back to a directory it is still
    // copying and would not end.
    if (std::find(copying_.begin(), copying_.end(), srcDir) != copying_.end())
      Orv::throwInternalException("EntityCopy::doCopyEntity: " + srcDir->fullName() +
                                  " contains itself (at " + path + ")");
    // A destination inside the source would add entries to the very tree being walked.
    if (isBelow(destDir, srcDir))
      Orv::throwInternalException("EntityCopy::doCopyEntity: cannot copy " + srcDir->fullName() +
                                  " into its own subtree " + destDir->fullName());
  }
  Copying mark(copying_, src.get());
  bool changed = dest->orvCopyFrom(*src);
  if (destDir && srcDir) changed |= copyEntries(*destDir, *srcDir, path);
  return changed;
}

bool EntityCopy::copyEntries(Orv::Dir& dest, const Orv::Dir& src, const Orv::String8& path) {
  bool changed = false;
  for (auto it = src.entityPtrs().begin(); it; ++it) {
    const Orv::Name name = it.key();
    const Orv::Ptr<Orv::Entity> child = it.value();
    if (!child) {
      const Orv::Ptr<Orv::Entity>* mine = dest.entityPtrs().find(name);
      // A null entry is a value of its own: it is written when dest has no such entry or holds an
      // object there, and an entry already null counts as no change.
      if (!mine || *mine) {
        dest.entityPtrIs(name, nullptr);
        changed = true;
      }
      continue;
    }
    Orv::Ptr<Orv::Entity> d = dest.entityPtr(name);
    // An existing child of the right type is updated in place; otherwise a new one of the source's
    // type is made, so the type check in doCopyEntity will pass.
    if (!d || !sameType(*d, *child)) {
      d = dest.newEntity(name, child->orvTypeName());
      changed = true;
    }
    changed |= copyEntity(d, child, path + "/" + name);
  }
  // Second pass, for names the source lacks. With x and a null y in src, and an object y and a z
  // in dest, the first pass creates x and sets y to null, and this one deletes z.
  for (auto it = dest.entityPtrs().begin(); it; ++it) {
    if (src.entityPtrs().contains(it.key())) continue;
    // The name is copied out first, as the key belongs to the entry being deleted.
    dest.entityPtrDel(Orv::Name(it.key()));
    changed = true;
  }
  return changed;
}

bool EntityCopy::doCopyEntityAttrs(const Orv::Ptr<Orv::Entity>& dest,
                                   const Orv::Ptr<const Orv::Entity>& src, const PathRef& path,
                                   const Orv::Ptr<const AttributeFilter>& filter) {
  requirePair("doCopyEntityAttrs", dest.get(), src.get(), path);
  if (dest == src) return false;
  requireSameType("doCopyEntityAttrs", *dest, *src, path);
  bool changed = false;
  // The list comes from dest but serves src as well, since both have the same type. A null filter
  // excludes nothing.
  for (const Orv::ValueAttr& a : dest->orvValueAttrs()) {
    if (filter && filter->excluded(a.name)) continue;
    changed |= a.copy(*dest, *src);
  }
  return changed;
}

}  // namespace Cli::Session
