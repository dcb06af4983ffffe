/*
 * Builds and owns the agent's Ethernet directories and its six reactors, each behind a slot that
 * holds at most one object. Asking for a child goes through an Is method, which gives the slot and
 * a matching creation step to a Glue helper, and a Del method empties the slot again. agentFactory
 * returns an agent whose directory child is already in place, because the mirror reactor takes its
 * config and status inputs from that child when it is built. The reactors are made only when a
 * caller asks and supplies their other inputs and outputs.
 */
#include "KorvoEthIntf/Agent.h"

#include "KorvoEthIntf/Catalogue.h"
#include "glue/ArgsMatch.h"
#include "glue/Child.h"
#include "glue/Reactor.h"

namespace KorvoEthIntf {

namespace {
// These ids tie a child slot to its attribute name; attributeString turns an id of the same class
// back into that name.
constexpr Orv::AttributeId kConfig = Glue::attrId<AllEthDir>("config");
constexpr Orv::AttributeId kStatus = Glue::attrId<AllEthDir>("status");
constexpr Orv::AttributeId kAllEthDir = Glue::attrId<Agent>("allEthDir");
}  // namespace

// --- AllEthDir ------------------------------------------------------------------

AllEthDir::AllEthDir(const Orv::Name& name) : Entity(name) {
  // Both children take the parent's name, so an AllEthDir named "eth" starts with a config and a
  // status directory that are also named "eth". Each can be replaced later without the other.
  configIs(name);
  statusIs(name);
}

// Removal goes through the Del methods, which hand onConfig and onStatus to the helper, instead of
// letting the slots simply die with the object.
AllEthDir::~AllEthDir() {
  configDel();
  statusDel();
}

Orv::String8 AllEthDir::attributeString(Orv::AttributeId id) const {
  // Ids of this class are tried first; an unknown id falls through to Entity, so inherited
  // attributes keep their names.
  if (const char* n = Glue::attrName<AllEthDir>(id)) return n;
  return Entity::attributeString(id);
}

// Creation step only: configIs has the helper put the result in config_, and a direct call leaves
// the slot as it was.
Orv::Ptr<Interface::EthIntfConfigDir> AllEthDir::newConfig(const Orv::Name& name) {
  return new Interface::EthIntfConfigDir(name);
}
Orv::Ptr<Interface::EthIntfStatusDir> AllEthDir::newStatus(const Orv::Name& name) {
  return new Interface::EthIntfStatusDir(name);
}

// Both children follow one rule: the same name keeps the child; another name
// detaches it, creates the new one and tells the notifiees.
Orv::Ptr<Interface::EthIntfConfigDir> AllEthDir::configIs(const Orv::Name& name) {
  // Only the name is compared, so a repeated call keeps the child and its contents: with a child
  // named "eth", asking for "eth" returns it, while "eth2" goes on to the helper. The first test
  // covers an empty slot, which has no name to read.
  if (config_ && config_->name() == name) return config_;
  return Glue::announcedChildIs(*this, config_, kConfig, &NotifieeConst::onConfig,
                                [&] { return newConfig(name); });
}
Orv::Ptr<Interface::EthIntfConfigDir> AllEthDir::configDel() {
  return Glue::announcedChildDel(*this, config_, kConfig, &NotifieeConst::onConfig);
}
Orv::Ptr<Interface::EthIntfStatusDir> AllEthDir::statusIs(const Orv::Name& name) {
  if (status_ && status_->name() == name) return status_;
  return Glue::announcedChildIs(*this, status_, kStatus, &NotifieeConst::onStatus,
                                [&] { return newStatus(name); });
}
Orv::Ptr<Interface::EthIntfStatusDir> AllEthDir::statusDel() {
  return Glue::announcedChildDel(*this, status_, kStatus, &NotifieeConst::onStatus);
}

// --- Agent ------------------------------------------------------------------------

Orv::Ptr<Agent> agentFactory(const Orv::Name& name) {
  // The counted pointer is taken before the child is added, because allEthDirIs passes the raw
  // this pointer on as parent; a reference taken and dropped on the way can then not be the last
  // one.
  Orv::Ptr<Agent> agent = new Agent(name);
  agent->allEthDirIs("eth");
  return agent;
}

// The slots are emptied explicitly, while they all still exist, with the directory child first and
// the reactors after it.
Agent::~Agent() {
  allEthDirDel();
  allEthReactorDel();
  ethConfigReactorDel();
  ethPhyInfStatusSliceDirReactorDel();
  ethPhyInfConfigSliceDirReactorDel();
  ethOperStatusReactorDel();
  allIntfCounterReactorDel();
}

Orv::String8 Agent::attributeString(Orv::AttributeId id) const {
  if (const char* n = Glue::attrName<Agent>(id)) return n;
  return Entity::attributeString(id);
}

Orv::Ptr<AllEthDir> Agent::newAllEthDir(const Orv::Name& name) { return new AllEthDir(name); }

Orv::Ptr<AllEthDir> Agent::allEthDirIs(const Orv::Name& name) {
  if (allEthDir_ && allEthDir_->name() == name) return allEthDir_;
  // Unlike the children of AllEthDir, this one is created with no notifiee callback; the helper
  // gets just the parent and the attribute id.
  return Glue::instantiateChild(allEthDir_, this, kAllEthDir, [&] { return newAllEthDir(name); });
}

Orv::Ptr<AllEthDir> Agent::allEthDirDel() { return Glue::removeChild(allEthDir_); }

// allEthReactor: the agent's own "eth" directories are the mirror's inputs.
Orv::Ptr<AllEthReactor> Agent::newAllEthReactor(const Activity& a,
                                                const P<Interface::EthIntfConfigDir>& configOut,
                                                const P<Interface::EthIntfStatusDir>& statusOut) {
  // The inputs are read from allEthDir_ at creation. Without that child both are passed as null,
  // so allEthDirIs has to come first for the mirror to have something to read.
  return AllEthReactor::AllEthReactorIs(a, configOut, statusOut,
                                        allEthDir_ ? allEthDir_->config() : nullptr,
                                        allEthDir_ ? allEthDir_->status() : nullptr);
}

Orv::Ptr<AllEthReactor> Agent::allEthReactorIs(const Activity& a,
                                               const P<Interface::EthIntfConfigDir>& configOut,
                                               const P<Interface::EthIntfStatusDir>& statusOut) {
  // The three callbacks give a reactor the activity, compare it with the arguments asked for, and
  // build a new one. The other reactor slots follow this pattern. Here the comparison gets the
  // caller's arguments but not the two inputs that come from allEthDir_.
  return Glue::instantiateReactor(
      allEthReactor_, [&](AllEthReactor& r) { r.orvFwkActivityIs(a); },
      [&](const AllEthReactor& r) { return Glue::sameArgs(r, a, configOut, statusOut); },
      [&] { return newAllEthReactor(a, configOut, statusOut); });
}

Orv::Ptr<AllEthReactor> Agent::allEthReactorDel() { return Glue::removeReactor(allEthReactor_); }

Orv::Ptr<AllEthPhyIntfConfigDirReactor> Agent::newEthConfigReactor(
    const P<Interface::AllEthPhyIntfConfigDir>& notifier,
    const P<Interface::EthIntfConfigDir>& allEthConfigDir,
    const P<Interface::AllIntfConfigDir>& allIntfConfigDir) {
  return AllEthPhyIntfConfigDirReactor::AllEthPhyIntfConfigDirReactorIs(notifier, allEthConfigDir,
                                                                        allIntfConfigDir);
}

Orv::Ptr<AllEthPhyIntfConfigDirReactor> Agent::ethConfigReactorIs(
    const P<Interface::AllEthPhyIntfConfigDir>& notifier,
    const P<Interface::EthIntfConfigDir>& allEthConfigDir,
    const P<Interface::AllIntfConfigDir>& allIntfConfigDir) {
  // This reactor takes no activity, so the first callback sets the notifier instead; the notifier
  // is also part of the comparison.
  return Glue::instantiateReactor(
      ethConfigReactor_, [&](AllEthPhyIntfConfigDirReactor& r) { r.configDirIs(notifier); },
      [&](const AllEthPhyIntfConfigDirReactor& r) {
        return Glue::sameArgs(r, notifier, allEthConfigDir, allIntfConfigDir);
      },
      [&] { return newEthConfigReactor(notifier, allEthConfigDir, allIntfConfigDir); });
}

Orv::Ptr<AllEthPhyIntfConfigDirReactor> Agent::ethConfigReactorDel() {
  return Glue::removeReactor(ethConfigReactor_);
}

Orv::Ptr<EthPhyIntfStatusSliceDirReactor> Agent::newEthPhyInfStatusSliceDirReactor(
    const Activity& a, const P<Orv::Dir>& statusSliceDir, const P<Orv::Dir>& configSliceDir,
    const EthPhyIntfStatusOutputs& outputs) {
  // A new status reactor starts in standby, and its slices request no configs until a holder calls
  // standbyModeIs(false).
  return EthPhyIntfStatusSliceDirReactor::create(a, statusSliceDir, configSliceDir, outputs);
}

Orv::Ptr<EthPhyIntfStatusSliceDirReactor> Agent::ethPhyInfStatusSliceDirReactorIs(
    const Activity& a, const P<Orv::Dir>& statusSliceDir,
    const P<Orv::Dir>& configSliceDir KORVO_STATUS_OUTPUT_PARAMS) {
  return Glue::instantiateReactor(
      statusSliceDirReactor_, [&](EthPhyIntfStatusSliceDirReactor& r) { r.orvFwkActivityIs(a); },
      [&](const EthPhyIntfStatusSliceDirReactor& r) {
        // The macro supplies its own leading comma. An output missing from this list would go
        // uncompared, and a request that differs only there would pass as identical.
        return Glue::sameArgs(r, a, statusSliceDir, configSliceDir KORVO_STATUS_OUTPUT_ARGS);
      },
      [&] {
        return newEthPhyInfStatusSliceDirReactor(
            a, statusSliceDir, configSliceDir, EthPhyIntfStatusOutputs{KORVO_STATUS_OUTPUT_VALUES});
      });
}

Orv::Ptr<EthPhyIntfStatusSliceDirReactor> Agent::ethPhyInfStatusSliceDirReactorDel() {
  return Glue::removeReactor(statusSliceDirReactor_);
}

Orv::Ptr<EthPhyIntfConfigSliceDirReactor> Agent::newEthPhyInfConfigSliceDirReactor(
    const Activity& a, const P<Orv::Dir>& configSliceDir,
    const P<Interface::AllEthPhyIntfConfigDir>& allEthPhyIntfConfigDir) {
  return EthPhyIntfConfigSliceDirReactor::EthPhyIntfConfigSliceDirReactorIs(a, configSliceDir,
                                                                            allEthPhyIntfConfigDir);
}

Orv::Ptr<EthPhyIntfConfigSliceDirReactor> Agent::ethPhyInfConfigSliceDirReactorIs(
    const Activity& a, const P<Orv::Dir>& configSliceDir,
    const P<Interface::AllEthPhyIntfConfigDir>& allEthPhyIntfConfigDir) {
  // The first callback touches just the activity. The two directories are compared but not set, so
  // asking with another one is a mismatch and does not re-point the reactor.
  return Glue::instantiateReactor(
      configSliceDirReactor_, [&](EthPhyIntfConfigSliceDirReactor& r) { r.orvFwkActivityIs(a); },
      [&](const EthPhyIntfConfigSliceDirReactor& r) {
        return Glue::sameArgs(r, a, configSliceDir, allEthPhyIntfConfigDir);
      },
      [&] { return newEthPhyInfConfigSliceDirReactor(a, configSliceDir, allEthPhyIntfConfigDir); });
}

Orv::Ptr<EthPhyIntfConfigSliceDirReactor> Agent::ethPhyInfConfigSliceDirReactorDel() {
  return Glue::removeReactor(configSliceDirReactor_);
}

Orv::Ptr<Agent::OperStatusReactor> Agent::newEthOperStatusReactor(
    const P<Interface::AllEthPhyIntfStatusDir>& notifier, bool inKorvo) {
  return OperStatusReactor::EthPhyIntfStatusDirOperStatusReactorIs(notifier, inKorvo);
}

Orv::Ptr<Agent::OperStatusReactor> Agent::ethOperStatusReactorIs(
    const P<Interface::AllEthPhyIntfStatusDir>& notifier, bool inKorvo) {
  // The notifier is set by the first callback, while inKorvo is handed over at creation and
  // afterwards only compared.
  return Glue::instantiateReactor(
      operStatusReactor_, [&](OperStatusReactor& r) { r.notifierIs(notifier); },
      [&](const OperStatusReactor& r) { return Glue::sameArgs(r, notifier, inKorvo); },
      [&] { return newEthOperStatusReactor(notifier, inKorvo); });
}

Orv::Ptr<Agent::OperStatusReactor> Agent::ethOperStatusReactorDel() {
  return Glue::removeReactor(operStatusReactor_);
}

Orv::Ptr<AllEthIntfCounterReactor> Agent::newAllIntfCounterReactor(
    const Activity& a, const P<Interface::AllEthIntfCounterPtrDir>& counterOut,
    const P<Orv::Dir>& counterIn) {
  // The factory serves everything already in counterIn before it returns, so pointers and blocks
  // can appear in the outputs during this call.
  return AllEthIntfCounterReactor::AllEthIntfCounterReactorIs(a, counterOut, counterIn);
}

Orv::Ptr<AllEthIntfCounterReactor> Agent::allIntfCounterReactorIs(
    const Activity& a, const P<Interface::AllEthIntfCounterPtrDir>& counterOut,
    const P<Orv::Dir>& counterIn) {
  return Glue::instantiateReactor(
      counterReactor_, [&](AllEthIntfCounterReactor& r) { r.orvFwkActivityIs(a); },
      [&](const AllEthIntfCounterReactor& r) {
        return Glue::sameArgs(r, a, counterOut, counterIn);
      },
      [&] { return newAllIntfCounterReactor(a, counterOut, counterIn); });
}

// Pointers already published in the counter output stay there even if this drops the last
// reference; the first pass of a later reactor on the same output withdraws those that no slice
// lists.
Orv::Ptr<AllEthIntfCounterReactor> Agent::allIntfCounterReactorDel() {
  return Glue::removeReactor(counterReactor_);
}

}  // namespace KorvoEthIntf
