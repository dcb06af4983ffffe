// The configuration-session process of the simulator: the copy module's
// CopyHandlerDir with its handler, pointed at the database's config slice
// directory and registered in the handler table, and one configuration session
// at a time on that directory, edited the way the command line edits it. The
// copy module is known by name alone: the CopyHandlerDir is created through
// the registry, its handler instantiated (configDirCopyHandler) and pointed
// at the database (intfConfigSliceDir) through the generic interface; the
// session framework then calls the handler through its platform base class.
//
//   SessionHost host(chassis.configSliceDir);
//   host.begin();                                   // copy the database in
//   host.attrIs("Ethernet3/1", "mtu", "9214");      // edit the working copy
//   CommitReport r = host.commit();                 // merge it back; what changed
//
// Editing an interface in the session also writes its "Cli" request there,
// as the command line does for every interface it configures.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "Cli/Session/ConfigSession.h"
#include "tools/chassis/Reflect.h"
#include "tools/sim/Report.h"

namespace KorvoSim {

class SessionHost {
 public:
  // The slice an interface belongs to.
  using SliceNamer = Orv::String8 (*)(const Pomix::IntfId&);
  // Loads both modules and names slices as the aggregation module does.
  explicit SessionHost(const Orv::Ptr<Orv::Dir>& configSliceDir);
  // A session process's: loads the copy module alone and names slices with namer.
  SessionHost(const Orv::Ptr<Orv::Dir>& configSliceDir, SliceNamer namer);
  ~SessionHost();
  SessionHost(const SessionHost&) = delete;
  SessionHost& operator=(const SessionHost&) = delete;

  bool isOpen() const { return session_->isOpen(); }
  // Opens a session; returns the number of slices the working copy holds.
  std::size_t begin();
  // Sets an attribute by name on an interface the session holds. Throws
  // ScenarioError for an unknown attribute, a bad value or an interface the
  // session does not hold.
  void attrIs(const Pomix::IntfId& intf, const std::string& attr, const std::string& value);
  // The config attribute named `attr`; throws ScenarioError listing the attributes.
  static const Orv::ValueAttr& requireAttr(const std::string& attr);
  // Makes the session hold the interface (creating its slice in the session if needed).
  void add(const Pomix::IntfId& intf);
  // Drops an interface the session holds.
  void del(const Pomix::IntfId& intf);
  // Commits the working copy into the database and closes the session.
  CommitReport commit();

  // Interface configs by slice and interface, in display order.
  using SliceIntf = std::pair<std::string, Pomix::IntfId>;
  struct SliceIntfLess {
    bool operator()(const SliceIntf& a, const SliceIntf& b) const;
  };
  using Snapshot = std::map<SliceIntf, AttrTexts, SliceIntfLess>;
  // Every interface config of every slice of a config slice directory.
  static Snapshot snapshot(const Orv::Dir& dir);
  // What a commit did: the database before and after it, the working copy it merged.
  static CommitReport report(const Snapshot& before, const Snapshot& working, const Snapshot& after,
                             bool databaseChanged);
  void abort();

  // The working copy's slice of the interface; null when there is none.
  Orv::Ptr<Interface::EthPhyIntfConfigDir> workingSlice(const Pomix::IntfId& intf) const;
  const Orv::Ptr<Cli::Session::ConfigSession>& session() const { return session_; }
  // The CopyHandlerDir and its handler, as generic clients see them.
  const Orv::Ptr<Orv::Entity>& copyHandlerDir() const { return copyDir_; }
  // The session's tree (sessions are made under it).
  const Orv::Ptr<Orv::Dir>& cliRoot() const { return cliRoot_; }
  Reflected copyHandlerDirView() const { return copyDirView_; }

 private:
  void requireOpen(const char* what) const;
  Orv::Ptr<Interface::EthPhyIntfConfig> held(const Pomix::IntfId& intf) const;

  Orv::Ptr<Orv::Dir> database_;
  SliceNamer sliceOf_;
  Orv::Ptr<Orv::Dir> cliRoot_ = new Orv::Dir("cli");
  Orv::Ptr<Orv::Entity> copyDir_;
  Reflected copyDirView_;
  Orv::Ptr<Cli::Session::EntityCopyCustomHandlerTable> table_ =
      new Cli::Session::EntityCopyCustomHandlerTable;
  Orv::Ptr<Cli::Session::ConfigSession> session_;
};

}  // namespace KorvoSim
