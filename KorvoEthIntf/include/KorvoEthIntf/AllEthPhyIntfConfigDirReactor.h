// Mirrors the system-wide Ethernet-phy interface configs into the Ethernet
// interface config directory and the directory of all interface configs,
// interface by interface. It is itself the notifiee of its input and has no
// activity: each change is mirrored inside the call that made it.
//
//   auto r = AllEthPhyIntfConfigDirReactor::AllEthPhyIntfConfigDirReactorIs(
//       allEthPhyIntfConfigDir, ethIntfConfigDir, allIntfConfigDir);
//
// Invariant: while watching, every id of configDir is held, as the same object,
// by both outputs, and an id that leaves configDir leaves both. Entries mirrored
// from an earlier input stay until the next full pass (construction or
// handleIntfConfig()), which leaves in the outputs only the Ethernet-phy
// configs that configDir holds; entries of other kinds are left alone.
#pragma once

#include "Interface/Interface.h"
#include "glue/GenericIfFwd.h"

namespace KorvoEthIntf {

class AllEthPhyIntfConfigDirReactor : public Interface::AllEthPhyIntfConfigDir::Notifiee {
 public:
  // The runtime's record of this type: made on first call, never freed.
  using _Type = Glue::TypeRecordOf<AllEthPhyIntfConfigDirReactor>;
  static Orv::OrvType* _fwkType();
  // The reflective adapter on one object of this type (glue/GenericIf.h).
  using GenericIf_ = Glue::GenericIfOfModel<AllEthPhyIntfConfigDirReactor>;
  Orv::OrvType* fwkType() const { return _fwkType(); }

  // Constructs (mirroring what the notifier already holds), registers, activates.
  static Orv::Ptr<AllEthPhyIntfConfigDirReactor> AllEthPhyIntfConfigDirReactorIs(
      const Orv::Ptr<Interface::AllEthPhyIntfConfigDir>& notifier,
      const Orv::Ptr<Interface::EthIntfConfigDir>& allEthConfigDir,
      const Orv::Ptr<Interface::AllIntfConfigDir>& allIntfConfigDir);

  Orv::Ptr<Interface::AllEthPhyIntfConfigDir> configDir() const;
  const Orv::Ptr<Interface::EthIntfConfigDir>& allEthConfigDir() const noexcept {
    return allEthConfigDir_;
  }
  const Orv::Ptr<Interface::AllIntfConfigDir>& allIntfConfigDir() const noexcept {
    return allIntfConfigDir_;
  }

  // Watches another directory (a foreign object counts as none) and registers
  // with it while active; an inactive reactor registers when it is activated
  // again. Runs no handler: the outputs are not resynchronised.
  void notifierIs(const Orv::Ptr<const Orv::Entity>& n) override;
  void configDirIs(const Orv::Ptr<Interface::AllEthPhyIntfConfigDir>& dir) { notifierIs(dir); }
  // Keeps none: the reactor mirrors inside the notifying call.
  void orvFwkActivityIs(const Orv::Ptr<Orv::ActivityConfig>&) override {}

  // Mirrors one interface: adds go to the general directory first, removals
  // leave the Ethernet directory first.
  void handleIntfConfig(const Pomix::IntfId& intfId);
  // Mirrors every interface of configDir, then removes from both outputs each
  // Ethernet-phy config that configDir does not hold (it left while nobody
  // mirrored it). Entries of other kinds stay.
  void handleIntfConfig();

  void onIntfConfig(const Pomix::IntfId& intfId) override;

 private:
  AllEthPhyIntfConfigDirReactor(const Orv::Ptr<Interface::AllEthPhyIntfConfigDir>& notifier,
                                const Orv::Ptr<Interface::EthIntfConfigDir>& allEthConfigDir,
                                const Orv::Ptr<Interface::AllIntfConfigDir>& allIntfConfigDir);
  ~AllEthPhyIntfConfigDirReactor() override;
  // The input, or null without one.
  Interface::AllEthPhyIntfConfigDir* watched() const;

  Orv::Ptr<Interface::EthIntfConfigDir> allEthConfigDir_;
  Orv::Ptr<Interface::AllIntfConfigDir> allIntfConfigDir_;
};

// The exported factory: the creation operation itself.
inline constexpr auto allEthPhyIntfConfigDirReactorFactory =
    &AllEthPhyIntfConfigDirReactor::AllEthPhyIntfConfigDirReactorIs;

}  // namespace KorvoEthIntf
