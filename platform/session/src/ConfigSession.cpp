// Configuration sessions: the working copy, its ancestor and the copies between them.
#include "Cli/Session/ConfigSession.h"

#include "Orv/Exception.h"

namespace Cli::Session {

// Runs an editing session on a database directory. begin() builds a tree under the root with a
// working copy and an ancestor, both filled from the database; revert() copies the ancestor over
// the working copy, and commit() copies the working copy onto the database. Both of these throw
// unless a session is open. commit() and abort() end in close(), which unbinds the handlers and
// takes the tree down.
ConfigSession::ConfigSession(Orv::Ptr<Orv::Dir> database, Orv::Ptr<Orv::Dir> root,
                             Orv::Ptr<EntityCopyCustomHandlerTable> table, Orv::String8 path)
    : database_(std::move(database)),
      root_(std::move(root)),
      table_(table ? std::move(table) : new EntityCopyCustomHandlerTable),
      ec_(new EntityCopy(table_)),
      path_(std::move(path)) {
  if (!database_ || !root_)
    Orv::throwRangeException(Orv::String8("ConfigSession: no ") +
                             (database_ ? "session root" : "database directory"));
  // The working copy takes the database's name beside the ancestor directory in the same tree, so
  // the two names must differ.
  if (database_->name() == ancestorDirName)
    Orv::throwNameInUseException("ConfigSession: the database directory may not be named " +
                                 database_->name());
  if (path_.empty()) path_ = database_->fullName();
}

ConfigSession::~ConfigSession() { abort(); }

bool ConfigSession::begin() {
  if (isOpen())
    Orv::throwInternalException("ConfigSession::begin: a session is already open on " + path_);
  if (root_->entityPtrs().contains(sessionDirName))
    Orv::throwNameInUseException("ConfigSession::begin: " + root_->fullName() + "/" +
                                 sessionDirName + " is in use");
  tree_ = new Orv::Dir(sessionDirName);
  root_->entityPtrIs(sessionDirName, tree_);
  Orv::Ptr<Orv::Dir> ancestors = new Orv::Dir(ancestorDirName);
  tree_->entityPtrIs(ancestorDirName, ancestors);
  const char* type = database_->orvTypeName();
  working_ = Orv::ptrCast<Orv::Dir>(tree_->newEntity(database_->name(), type));
  ancestor_ = Orv::ptrCast<Orv::Dir>(ancestors->newEntity(database_->name(), type));
  if (!working_ || !ancestor_) {
    close(Status::State::aborted);
    Orv::throwInternalException(Orv::String8("ConfigSession::begin: type ") + type +
                                " does not create a directory");
  }
  // The table finds handlers by the entities being copied. revert() copies between ancestor and
  // working copy, where the database is neither end, so its handler is bound to both.
  if (Orv::Ptr<EntityCopyHandler> h = table_->entityHandler(database_.get())) {
    table_->entityHandlerIs(working_, h);
    table_->entityHandlerIs(ancestor_, h);
  }
  status_->stateIs(Status::State::open);
  ec_->copyEntity(ancestor_, database_, path_);
  return ec_->copyEntity(working_, database_, path_);
}

bool ConfigSession::revert() {
  requireOpen("revert");
  return ec_->copyEntity(working_, ancestor_, path_);
}

bool ConfigSession::commit() {
  requireOpen("commit");
  // Copied before close(), which drops working_. If the copy throws, the session stays open.
  const bool changed = ec_->copyEntity(database_, working_, path_);
  close(Status::State::committed);
  return changed;
}

void ConfigSession::abort() {
  if (tree_) close(Status::State::aborted);
}

void ConfigSession::requireOpen(const char* op) const {
  if (!isOpen())
    Orv::throwInternalException(Orv::String8("ConfigSession::") + op + ": no session is open on " +
                                path_);
}

void ConfigSession::close(Status::State s) {
  if (working_) table_->entityHandlerDel(working_.get());
  if (ancestor_) table_->entityHandlerDel(ancestor_.get());
  // The entry is deleted just when it is still this session's tree, so another object under that
  // name stays in place.
  if (root_->entityPtr(sessionDirName) == tree_) root_->entityPtrDel(sessionDirName);
  tree_ = working_ = ancestor_ = nullptr;
  status_->stateIs(s);
}

}  // namespace Cli::Session
