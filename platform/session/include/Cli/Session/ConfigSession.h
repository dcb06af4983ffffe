// A configuration session on one directory of the database. begin() copies
// the directory into the session tree, the host edits that copy with the data
// model's setters, commit() copies it back into the database and abort() drops
// it. Every copy goes through the handler table, so a module's handler copies
// what it is registered for.
//
//   Ptr<ConfigSession> s = new ConfigSession(sysdbSliceDir, cliRoot, table);
//   s->begin();                                  // cliRoot/session/<name of sysdbSliceDir>
//   s->sessionDir()->entityRef<...>("Linecard3")->...;
//   bool changed = s->commit();                  // closes the session
//
// While open, the tree under root is "session/<name>" (the working copy) and
// "session/ancestorDir/<name>" (the database as begin() found it); closing
// removes "session" from root and the two copies from the handler table. All
// copies use the session path of the database directory (its full name unless
// given), so path-registered handlers serve every direction.
#pragma once

#include "Cli/Session/EntityCopy.h"

namespace Cli::Session {

class ConfigSession : public Orv::PtrInterface {
 public:
  static constexpr const char* sessionDirName = "session";
  static constexpr const char* ancestorDirName = "ancestorDir";

  // A null table gets an empty one; an empty path means database->fullName().
  ConfigSession(Orv::Ptr<Orv::Dir> database, Orv::Ptr<Orv::Dir> root,
                Orv::Ptr<EntityCopyCustomHandlerTable> table = nullptr, Orv::String8 path = "");

  const Orv::Ptr<Orv::Dir>& database() const noexcept { return database_; }
  const Orv::Ptr<Orv::Dir>& root() const noexcept { return root_; }
  const Orv::Ptr<EntityCopyCustomHandlerTable>& handlerTable() const noexcept { return table_; }
  const Orv::Ptr<EntityCopy>& entityCopy() const noexcept { return ec_; }
  const Orv::String8& path() const noexcept { return path_; }
  const Orv::Ptr<Status>& status() const noexcept { return status_; }
  bool isOpen() const noexcept { return static_cast<bool>(working_); }

  // The working copy and the ancestor copy; null while closed.
  const Orv::Ptr<Orv::Dir>& sessionDir() const noexcept { return working_; }
  const Orv::Ptr<Orv::Dir>& ancestorDir() const noexcept { return ancestor_; }

  // Opens the session: copies the database into the ancestor and the working
  // copy. Returns whether the working copy changed from empty. Throws when a
  // session is open, or when root already holds a "session" entry. If a copy
  // throws, the session stays open for abort().
  bool begin();
  // Copies the ancestor back onto the working copy; returns whether it changed.
  bool revert();
  // Copies the working copy into the database and closes the session; returns
  // whether the database changed. If the copy throws, the session stays open.
  bool commit();
  // Drops the session's copies; does nothing while closed.
  void abort();

 protected:
  ~ConfigSession() override;

 private:
  void requireOpen(const char* op) const;
  void close(Status::State s);

  Orv::Ptr<Orv::Dir> database_;
  Orv::Ptr<Orv::Dir> root_;
  Orv::Ptr<EntityCopyCustomHandlerTable> table_;
  Orv::Ptr<EntityCopy> ec_;
  Orv::String8 path_;
  Orv::Ptr<Status> status_ = new Status;
  Orv::Ptr<Orv::Dir> tree_;
  Orv::Ptr<Orv::Dir> working_;
  Orv::Ptr<Orv::Dir> ancestor_;
};

}  // namespace Cli::Session
