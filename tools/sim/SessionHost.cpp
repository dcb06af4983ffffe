/*
 * Runs one configuration session over a directory of interface config slices and reports what its
 * commit did. The constructor creates the copy handler by type name, points it at the database
 * directory, registers it for that directory and then makes the session that uses the handler
 * table. Edits go to the session's own directory and reach the database through a commit. The
 * commit report is worked out from snapshots of attribute texts, two of the database and one of
 * the working copy. A session has to be open for an edit, a commit or an abort, and closed for
 * begin.
 */
#include "tools/sim/SessionHost.h"

#include <map>

#include "Orv/Type.h"
#include "tools/chassis/Modules.h"
#include "tools/sim/Scenario.h"

namespace KorvoSim {

namespace {

// Attributes are paired by position, not by name, so both lists must be in the same order, as
// attrTexts gives for configs of one type. Entries past the end of the shorter list are left out.
std::vector<CommitReport::AttrChange> differences(const AttrTexts& before, const AttrTexts& after) {
  std::vector<CommitReport::AttrChange> out;
  for (std::size_t i = 0; i < before.size() && i < after.size(); ++i)
    if (before[i].second != after[i].second)
      out.push_back({before[i].first, before[i].second, after[i].second});
  return out;
}

Interface::IntfConfigRequest cliRequest(const Pomix::IntfId& intf) { return {intf, "Cli"}; }

// The default when the caller gives no namer; it has SliceNamer's signature, so sliceOf_ can hold
// either.
Orv::String8 moduleSliceName(const Pomix::IntfId& intf) { return sliceNameOf(intf); }

}  // namespace

bool SessionHost::SliceIntfLess::operator()(const SliceIntf& a, const SliceIntf& b) const {
  if (a.first != b.first) return sliceNameLess(a.first, b.first);
  return a.second < b.second;
}

// Keeps attribute texts, not pointers to the configs, so a snapshot taken before a commit can be
// compared with one taken after it. Entries that are not interface config slices, and null
// configs, are skipped.
SessionHost::Snapshot SessionHost::snapshot(const Orv::Dir& dir) {
  Snapshot out;
  for (auto s = dir.entityPtrs().begin(); s; ++s) {
    auto slice = dir.entityRef<Interface::EthPhyIntfConfigDir>(s.key());
    if (!slice) continue;
    for (auto it = slice->intfConfigs().begin(); it; ++it)
      if (it.value()) out[{s.key().stringValue(), it.key()}] = attrTexts(*it.value());
  }
  return out;
}

SessionHost::SessionHost(const Orv::Ptr<Orv::Dir>& configSliceDir)
    : SessionHost(configSliceDir, nullptr) {}

SessionHost::SessionHost(const Orv::Ptr<Orv::Dir>& configSliceDir, SliceNamer namer)
    : database_(configSliceDir), sliceOf_(namer ? namer : moduleSliceName) {
  // Loading comes before the type lookups below, which find the copy module's classes by name.
  if (namer)
    loadCopyModule();
  else
    loadModules();
  copyDir_ = Orv::OrvType::type("KorvoEthIntf::CopyHandlerDir")->newEntity("ethIntfCopy", nullptr);
  copyDirView_ =
      Reflected(Orv::OrvType::genericIf(Orv::Ptr<const Orv::PtrInterface>(copyDir_), false));
  const Reflected handler = copyDirView_.op("configDirCopyHandler", Orv::GenericIf::opWrite,
                                            nullptr, new Orv::GenericIf::List_);
  handler.op("intfConfigSliceDir", Orv::GenericIf::opWrite, nullptr,
             Orv::genericIfOf(database_.get(), false));
  const Orv::OrvType* base = Orv::OrvType::type("Cli::Session::EntityCopyHandler");
  // A static_cast from void* adjusts no address, so voidPtrIs is asked for the pointer as this
  // exact base type.
  table_->entityHandlerIs(
      database_, static_cast<Cli::Session::EntityCopyHandler*>(handler.adapter()->voidPtrIs(base)));
  session_ = new Cli::Session::ConfigSession(database_, cliRoot_, table_);
}

// Goes to the session directly: the checked abort() throws when no session is open, and a
// destructor must not throw.
SessionHost::~SessionHost() { session_->abort(); }

void SessionHost::requireOpen(const char* what) const {
  if (!isOpen())
    throw ScenarioError(std::string("expected 'session begin' before 'session ") + what +
                        "': no session is open");
}

std::size_t SessionHost::begin() {
  if (isOpen())
    throw ScenarioError(
        "expected 'session commit' or 'session abort' first: a session is already open");
  session_->begin();
  std::size_t slices = 0;
  for (auto it = session_->sessionDir()->entityPtrs().begin(); it; ++it)
    slices += bool(session_->sessionDir()->entityRef<Interface::EthPhyIntfConfigDir>(it.key()));
  return slices;
}

// Null has two causes, no open session or no such slice in it; add relies on the second to know
// that it must create one.
Orv::Ptr<Interface::EthPhyIntfConfigDir> SessionHost::workingSlice(
    const Pomix::IntfId& intf) const {
  if (!isOpen()) return nullptr;
  return session_->sessionDir()->entityRef<Interface::EthPhyIntfConfigDir>(sliceOf_(intf));
}

Orv::Ptr<Interface::EthPhyIntfConfig> SessionHost::held(const Pomix::IntfId& intf) const {
  auto slice = workingSlice(intf);
  auto config = slice ? slice->intfConfig(intf) : nullptr;
  if (!config)
    throw ScenarioError("expected an interface the session holds ('session add " +
                        intf.stringValue().stringValue() + "' first), got '" +
                        intf.stringValue().stringValue() + "'");
  return config;
}

// Needs no open session, so a caller can reject a wrong name early. The probe config exists only
// to list the valid names for the message.
const Orv::ValueAttr& SessionHost::requireAttr(const std::string& attr) {
  if (const Orv::ValueAttr* a = Interface::EthPhyIntfConfig::valueAttrNamed(attr)) return *a;
  std::string names;
  Orv::Ptr<Interface::EthPhyIntfConfig> probe =
      new Interface::EthPhyIntfConfig(Pomix::IntfId("Ethernet1"));
  for (const auto& [n, v] : attrTexts(*probe)) names += (names.empty() ? "" : ", ") + n;
  throw ScenarioError("'" + attr +
                      "' is no attribute of an interface config (the attributes: " + names + ")");
}

void SessionHost::attrIs(const Pomix::IntfId& intf, const std::string& attr,
                         const std::string& value) {
  requireOpen("set");
  const Orv::ValueAttr* a = &requireAttr(attr);
  auto config = held(intf);
  // The value is tried on a throwaway config first, so a refused one leaves the session's config
  // and its requests as they were.
  Orv::Ptr<Interface::EthPhyIntfConfig> trial = new Interface::EthPhyIntfConfig(intf);
  if (!a->textIs(*trial, value))
    throw ScenarioError("expected a value of " + attr + " such as " + a->text(*trial) + ", got '" +
                        value + "'");
  a->textIs(*config, value);
  workingSlice(intf)->intfConfigRequestIs(cliRequest(intf), true);
}

void SessionHost::add(const Pomix::IntfId& intf) {
  requireOpen("add");
  auto slice = workingSlice(intf);
  // The new slice goes in under the name workingSlice looks up, so later commands on this
  // interface find it.
  if (!slice) {
    const Orv::String8 name = sliceOf_(intf);
    slice = new Interface::EthPhyIntfConfigDir(name);
    session_->sessionDir()->entityPtrIs(name, slice);
  }
  slice->intfConfigIs(intf);
  slice->intfConfigRequestIs(cliRequest(intf), true);
}

void SessionHost::del(const Pomix::IntfId& intf) {
  requireOpen("delete");
  // Called for its check alone: it throws before anything is removed and ensures that the slice
  // below is not null.
  held(intf);
  auto slice = workingSlice(intf);
  slice->intfConfigDel(intf);
  slice->intfConfigRequestDel(cliRequest(intf));
}

CommitReport SessionHost::commit() {
  requireOpen("commit");
  // Both snapshots are taken before the commit, which overwrites the old database values and
  // closes the session.
  const Snapshot before = snapshot(*database_);
  const Snapshot working = snapshot(*session_->sessionDir());
  const bool changed = session_->commit();
  return report(before, working, snapshot(*database_), changed);
}

CommitReport SessionHost::report(const Snapshot& before, const Snapshot& working,
                                 const Snapshot& after, bool databaseChanged) {
  CommitReport r;
  r.databaseChanged = databaseChanged;
  for (const auto& [key, attrs] : before) {
    const std::string intf = key.second.stringValue().stringValue();
    auto a = after.find(key);
    if (a == after.end()) {
      r.deleted.push_back({intf, {}});
    } else if (!working.count(key)) {
      r.reset.push_back({intf, differences(attrs, a->second)});
    } else if (auto d = differences(attrs, a->second); !d.empty()) {
      r.changed.push_back({intf, d});
    }
  }
  for (const auto& [key, attrs] : after) {
    if (before.count(key)) continue;
    // A new interface has no earlier values, so it is compared with a fresh config and only its
    // non-default attributes are listed.
    Orv::Ptr<Interface::EthPhyIntfConfig> dflt = new Interface::EthPhyIntfConfig(key.second);
    r.added.push_back(
        {key.second.stringValue().stringValue(), differences(attrTexts(*dflt), attrs)});
  }
  return r;
}

void SessionHost::abort() {
  requireOpen("abort");
  session_->abort();
}

}  // namespace KorvoSim
