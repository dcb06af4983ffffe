// Outside reactor that follows the operational status of every Ethernet-phy
// interface in a system-wide status directory. It counts the interfaces whose
// link is up; `inKorvo` says whether it runs inside the database server.
#pragma once

#include "Interface/Interface.h"
#include "Orv/HashMap.h"

namespace EthIntf {

class EthPhyIntfStatusDirOperStatusReactor : public Orv::PtrInterface {
 public:
  static Orv::Ptr<EthPhyIntfStatusDirOperStatusReactor> EthPhyIntfStatusDirOperStatusReactorIs(
      const Orv::Ptr<Interface::AllEthPhyIntfStatusDir>& notifier, bool inKorvo);

  const Interface::AllEthPhyIntfStatusDir* notifier() const;
  void notifierIs(const Orv::Ptr<Interface::AllEthPhyIntfStatusDir>& dir);
  bool inKorvo() const noexcept { return inKorvo_; }
  bool isActive() const noexcept;
  void hasNotificationActiveIs(bool on);
  // Interfaces seen up, recounted over the whole directory on re-pointing.
  std::size_t operUpCount() const noexcept { return up_.size(); }
  void handleIntfStatus(const Pomix::IntfId& id);

 private:
  class Watcher;
  EthPhyIntfStatusDirOperStatusReactor(bool inKorvo);
  ~EthPhyIntfStatusDirOperStatusReactor() override;
  void recount();

  Orv::Ptr<Watcher> watcher_;
  Orv::HashMap<Pomix::IntfId, bool> up_;
  bool inKorvo_;
};

}  // namespace EthIntf
