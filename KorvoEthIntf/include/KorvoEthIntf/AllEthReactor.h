// Mirrors two input directories into two outputs: every interface config of
// configIn is held, as the same object, by configOut, and every interface
// status of statusIn by statusOut. Writes no traces and does nothing else.
//
//   auto r = AllEthReactor::AllEthReactorIs(activity, hostConfig, hostStatus,
//                                           eth->config(), eth->status());
//   // hostConfig now equals eth->config(); later changes follow through activity.
//
// Invariant, kept whenever both sides of a pair are set: after a
// resynchronisation (construction, re-pointing an input, the immediate hook)
// the output holds exactly the input's entries; from then on each changed key
// of the input is copied or removed. Entries changed in an output directly stay
// until their id changes in the input or the next resynchronisation.
#pragma once

#include "Interface/Interface.h"
#include "glue/GenericIfFwd.h"
#include "glue/Reactor.h"

namespace KorvoEthIntf {

class AllEthReactor : public Glue::Reactor {
  // The shared part of both inner reactors. Keys reach the owner only while the
  // inner reactor still has its input and its owner; pointing it at another
  // input resynchronises that side.
  template <class D>
  class MirrorIn : public Glue::KeyedInner<AllEthReactor, typename D::Notifiee, Pomix::IntfId> {
    using Base = Glue::KeyedInner<AllEthReactor, typename D::Notifiee, Pomix::IntfId>;

   public:
    using Base::Base;
    // A foreign object counts as no input. Re-registers while active (an inactive
    // one registers again when it is activated).
    void notifierIs(const Orv::Ptr<const Orv::Entity>& n) override {
      Orv::Ptr<const D> dir(dynamic_cast<const D*>(n.get()));
      if (dir.get() == this->notifier()) return;
      Base::notifierIs(dir);
      if (this->isActive()) this->isRegisteredNotifieeIs(true);
      resync();
    }

   protected:
    bool wantsDelivery() const override { return this->owner() && this->notifier(); }
    virtual void resync() = 0;
  };

 public:
  // The runtime's record of this type: made on first call, never freed.
  using _Type = Glue::TypeRecordOf<AllEthReactor>;
  static Orv::OrvType* _fwkType();
  // The reflective adapter on one object of this type (glue/GenericIf.h).
  using GenericIf_ = Glue::GenericIfOfModel<AllEthReactor>;
  Orv::OrvType* fwkType() const { return _fwkType(); }

  static Orv::Ptr<AllEthReactor> AllEthReactorIs(
      const Orv::Ptr<Orv::ActivityConfig>& activity,
      const Orv::Ptr<Interface::EthIntfConfigDir>& configOut,
      const Orv::Ptr<Interface::EthIntfStatusDir>& statusOut,
      const Orv::Ptr<Interface::EthIntfConfigDir>& configIn,
      const Orv::Ptr<Interface::EthIntfStatusDir>& statusIn);

  const Orv::Ptr<Interface::EthIntfConfigDir>& configOut() const noexcept { return configOut_; }
  const Orv::Ptr<Interface::EthIntfStatusDir>& statusOut() const noexcept { return statusOut_; }
  Orv::Ptr<Interface::EthIntfConfigDir> configIn() const { return configIn_.ptr(); }
  Orv::Ptr<Interface::EthIntfStatusDir> statusIn() const { return statusIn_.ptr(); }
  // Re-pointing an existing input resynchronises that side; setting the first
  // input after none, or removing it, mirrors nothing by itself.
  void configInIs(const Orv::Ptr<Interface::EthIntfConfigDir>& dir) { configIn_.is(dir); }
  Orv::Ptr<Interface::EthIntfConfigDir> configInDel() { return configIn_.del(); }
  void statusInIs(const Orv::Ptr<Interface::EthIntfStatusDir>& dir) { statusIn_.is(dir); }
  Orv::Ptr<Interface::EthIntfStatusDir> statusInDel() { return statusIn_.del(); }

  // Copies one interface's config (or removes it when the input lacks it).
  void onIntfConfig(const Pomix::IntfId& intfId);
  // Makes configOut hold exactly configIn's configs.
  void onIntfConfigorvImmediate();
  void onIntfStatus(const Pomix::IntfId& intfId);
  void onIntfStatusorvImmediate();

  class OrvConfigIn final : public MirrorIn<Interface::EthIntfConfigDir> {
   public:
    using MirrorIn::MirrorIn;
    void onIntfConfig(const Pomix::IntfId& intfId) override { deliver(intfId); }
    void onIntfConfigorvImmediate() override { resync(); }

   private:
    void resync() override {
      if (wantsDelivery()) owner()->onIntfConfigorvImmediate();
    }
    void dispatch(AllEthReactor& o, const Pomix::IntfId& intfId) override {
      o.onIntfConfig(intfId);
    }
  };

  class OrvStatusIn final : public MirrorIn<Interface::EthIntfStatusDir> {
   public:
    using MirrorIn::MirrorIn;
    void onIntfStatus(const Pomix::IntfId& intfId) override { deliver(intfId); }
    void onIntfStatusorvImmediate() override { resync(); }

   private:
    void resync() override {
      if (wantsDelivery()) owner()->onIntfStatusorvImmediate();
    }
    void dispatch(AllEthReactor& o, const Pomix::IntfId& intfId) override {
      o.onIntfStatus(intfId);
    }
  };

 private:
  AllEthReactor(const Orv::Ptr<Orv::ActivityConfig>& activity,
                const Orv::Ptr<Interface::EthIntfConfigDir>& configOut,
                const Orv::Ptr<Interface::EthIntfStatusDir>& statusOut,
                const Orv::Ptr<Interface::EthIntfConfigDir>& configIn,
                const Orv::Ptr<Interface::EthIntfStatusDir>& statusIn);
  ~AllEthReactor() override;

  Orv::Ptr<Interface::EthIntfConfigDir> configOut_;
  Orv::Ptr<Interface::EthIntfStatusDir> statusOut_;
  Glue::WatchedInput<OrvConfigIn, Interface::EthIntfConfigDir> configIn_{this};
  Glue::WatchedInput<OrvStatusIn, Interface::EthIntfStatusDir> statusIn_{this};
};

// The exported factory: the creation operation itself.
inline constexpr auto allEthReactorFactory = &AllEthReactor::AllEthReactorIs;

}  // namespace KorvoEthIntf
