// The plug-in's root entity in the database server. The agent holds the "eth"
// directory it fills itself and six reactor attributes that the host
// instantiates with the directories each reactor reads and writes.
//
//   Orv::Ptr<Agent> agent = agentFactory("ethIntf");      // with its "eth" AllEthDir
//   agent->ethPhyInfConfigSliceDirReactorIs(activity, configSliceDir, allEthPhyIntfConfigDir);
//   agent->ethPhyInfConfigSliceDirReactorIs(activity2, configSliceDir, allEthPhyIntfConfigDir);
//   // same directories: the running reactor is kept, now on activity2
//
// A reactor attribute keeps its reactor while every other argument is what the
// reactor's accessor of that name returns (glue/ArgsMatch.h); only the
// activity (or the notifier) is refreshed in place.
#pragma once

#include "EthIntf/EthPhyIntfStatusDirOperStatusReactor.h"
#include "Interface/Interface.h"
#include "KorvoEthIntf/AllEthIntfCounterReactor.h"
#include "KorvoEthIntf/AllEthPhyIntfConfigDirReactor.h"
#include "KorvoEthIntf/AllEthReactor.h"
#include "KorvoEthIntf/EthPhyIntfConfigSliceDirReactor.h"
#include "KorvoEthIntf/EthPhyIntfStatusSliceDirReactor.h"
#include "glue/GenericIfFwd.h"
#include "glue/Notifiee.h"

namespace KorvoEthIntf {

// The agent's own "eth" directory: an Ethernet config and status directory
// named like itself, announced to its notifiees when replaced or removed.
class AllEthDir : public Orv::Entity {
 public:
  // The runtime's record of this type: made on first call, never freed.
  using _Type = Glue::TypeRecordOf<AllEthDir>;
  static Orv::OrvType* _fwkType();
  // The reflective adapter on one object of this type (glue/GenericIf.h).
  using GenericIf_ = Glue::NotifyingGenericIfOfModel<AllEthDir>;
  Orv::OrvType* fwkType() const { return _fwkType(); }

  class NotifieeConst : public Glue::TypedNotifiee<AllEthDir, Orv::Entity::NotifieeConst> {
   public:
    virtual void onConfig() {}
    virtual void onStatus() {}
  };
  class Notifiee : public NotifieeConst {};

  explicit AllEthDir(const Orv::Name& name);
  const char* orvTypeName() const override;  // from the type record
  Orv::String8 attributeString(Orv::AttributeId id) const override;

  const Orv::Ptr<Interface::EthIntfConfigDir>& config() const noexcept { return config_; }
  Orv::Ptr<Interface::EthIntfConfigDir> configIs(const Orv::Name& name);
  Orv::Ptr<Interface::EthIntfConfigDir> newConfig(const Orv::Name& name);
  Orv::Ptr<Interface::EthIntfConfigDir> configDel();
  const Orv::Ptr<Interface::EthIntfStatusDir>& status() const noexcept { return status_; }
  Orv::Ptr<Interface::EthIntfStatusDir> statusIs(const Orv::Name& name);
  Orv::Ptr<Interface::EthIntfStatusDir> newStatus(const Orv::Name& name);
  Orv::Ptr<Interface::EthIntfStatusDir> statusDel();

 private:
  ~AllEthDir() override;
  Orv::Ptr<Interface::EthIntfConfigDir> config_;
  Orv::Ptr<Interface::EthIntfStatusDir> status_;
};

class Agent : public Orv::Entity {
 public:
  // The runtime's record of this type: made on first call, never freed.
  using _Type = Glue::TypeRecordOf<Agent>;
  static Orv::OrvType* _fwkType();
  // The reflective adapter on one object of this type (glue/GenericIf.h).
  using GenericIf_ = Glue::GenericIfOfModel<Agent>;
  Orv::OrvType* fwkType() const { return _fwkType(); }

  using OperStatusReactor = EthIntf::EthPhyIntfStatusDirOperStatusReactor;
  template <class T>
  using P = Orv::Ptr<T>;
  using Activity = Orv::Ptr<Orv::ActivityConfig>;

  explicit Agent(const Orv::Name& name) : Entity(name) {}
  const char* orvTypeName() const override;  // from the type record
  Orv::String8 attributeString(Orv::AttributeId id) const override;

  const P<AllEthDir>& allEthDir() const noexcept { return allEthDir_; }
  P<AllEthDir> allEthDirIs(const Orv::Name& name);
  P<AllEthDir> newAllEthDir(const Orv::Name& name);
  P<AllEthDir> allEthDirDel();

  const P<AllEthReactor>& allEthReactor() const noexcept { return allEthReactor_; }
  P<AllEthReactor> allEthReactorIs(const Activity& orvFwkActivity,
                                   const P<Interface::EthIntfConfigDir>& configOut,
                                   const P<Interface::EthIntfStatusDir>& statusOut);
  P<AllEthReactor> newAllEthReactor(const Activity& orvFwkActivity,
                                    const P<Interface::EthIntfConfigDir>& configOut,
                                    const P<Interface::EthIntfStatusDir>& statusOut);
  P<AllEthReactor> allEthReactorDel();

  const P<AllEthPhyIntfConfigDirReactor>& ethConfigReactor() const noexcept {
    return ethConfigReactor_;
  }
  P<AllEthPhyIntfConfigDirReactor> ethConfigReactorIs(
      const P<Interface::AllEthPhyIntfConfigDir>& notifier,
      const P<Interface::EthIntfConfigDir>& allEthConfigDir,
      const P<Interface::AllIntfConfigDir>& allIntfConfigDir);
  P<AllEthPhyIntfConfigDirReactor> newEthConfigReactor(
      const P<Interface::AllEthPhyIntfConfigDir>& notifier,
      const P<Interface::EthIntfConfigDir>& allEthConfigDir,
      const P<Interface::AllIntfConfigDir>& allIntfConfigDir);
  P<AllEthPhyIntfConfigDirReactor> ethConfigReactorDel();

  const P<EthPhyIntfStatusSliceDirReactor>& ethPhyInfStatusSliceDirReactor() const noexcept {
    return statusSliceDirReactor_;
  }
  P<EthPhyIntfStatusSliceDirReactor> ethPhyInfStatusSliceDirReactorIs(
      const Activity& orvFwkActivity, const P<Orv::Dir>& ethPhyIntfStatusSliceDir,
      const P<Orv::Dir>& ethPhyIntfConfigSliceDir KORVO_STATUS_OUTPUT_PARAMS);
  P<EthPhyIntfStatusSliceDirReactor> newEthPhyInfStatusSliceDirReactor(
      const Activity& orvFwkActivity, const P<Orv::Dir>& ethPhyIntfStatusSliceDir,
      const P<Orv::Dir>& ethPhyIntfConfigSliceDir, const EthPhyIntfStatusOutputs& outputs);
  P<EthPhyIntfStatusSliceDirReactor> ethPhyInfStatusSliceDirReactorDel();

  const P<EthPhyIntfConfigSliceDirReactor>& ethPhyInfConfigSliceDirReactor() const noexcept {
    return configSliceDirReactor_;
  }
  P<EthPhyIntfConfigSliceDirReactor> ethPhyInfConfigSliceDirReactorIs(
      const Activity& orvFwkActivity, const P<Orv::Dir>& ethPhyIntfConfigSliceDir,
      const P<Interface::AllEthPhyIntfConfigDir>& allEthPhyIntfConfigDir);
  P<EthPhyIntfConfigSliceDirReactor> newEthPhyInfConfigSliceDirReactor(
      const Activity& orvFwkActivity, const P<Orv::Dir>& ethPhyIntfConfigSliceDir,
      const P<Interface::AllEthPhyIntfConfigDir>& allEthPhyIntfConfigDir);
  P<EthPhyIntfConfigSliceDirReactor> ethPhyInfConfigSliceDirReactorDel();

  const P<OperStatusReactor>& ethOperStatusReactor() const noexcept { return operStatusReactor_; }
  P<OperStatusReactor> ethOperStatusReactorIs(const P<Interface::AllEthPhyIntfStatusDir>& notifier,
                                              bool inKorvo);
  P<OperStatusReactor> newEthOperStatusReactor(const P<Interface::AllEthPhyIntfStatusDir>& notifier,
                                               bool inKorvo);
  P<OperStatusReactor> ethOperStatusReactorDel();

  const P<AllEthIntfCounterReactor>& allIntfCounterReactor() const noexcept {
    return counterReactor_;
  }
  P<AllEthIntfCounterReactor> allIntfCounterReactorIs(
      const Activity& orvFwkActivity, const P<Interface::AllEthIntfCounterPtrDir>& counterOut,
      const P<Orv::Dir>& counterIn);
  P<AllEthIntfCounterReactor> newAllIntfCounterReactor(
      const Activity& orvFwkActivity, const P<Interface::AllEthIntfCounterPtrDir>& counterOut,
      const P<Orv::Dir>& counterIn);
  P<AllEthIntfCounterReactor> allIntfCounterReactorDel();

 private:
  ~Agent() override;

  P<AllEthDir> allEthDir_;
  P<AllEthReactor> allEthReactor_;
  P<AllEthPhyIntfConfigDirReactor> ethConfigReactor_;
  P<EthPhyIntfStatusSliceDirReactor> statusSliceDirReactor_;
  P<EthPhyIntfConfigSliceDirReactor> configSliceDirReactor_;
  P<OperStatusReactor> operStatusReactor_;
  P<AllEthIntfCounterReactor> counterReactor_;
};

// Creates an agent named `name`, without parent, holding its "eth" directory.
Orv::Ptr<Agent> agentFactory(const Orv::Name& name);

}  // namespace KorvoEthIntf
