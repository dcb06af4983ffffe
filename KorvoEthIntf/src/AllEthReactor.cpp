#include "KorvoEthIntf/AllEthReactor.h"

namespace KorvoEthIntf {

namespace {

// How one side (configs or statuses) reads and writes its directory.
struct ConfigSide {
  using Dir = Interface::EthIntfConfigDir;
  static auto entry(const Dir& d, const Pomix::IntfId& id) { return d.intfConfig(id); }
  static const auto& entries(const Dir& d) { return d.intfConfigs(); }
  template <class E>
  static void set(Dir& d, const E& e) {
    d.intfConfigIs(e);
  }
  static void del(Dir& d, const Pomix::IntfId& id) { d.intfConfigDel(id); }
};

struct StatusSide {
  using Dir = Interface::EthIntfStatusDir;
  static auto entry(const Dir& d, const Pomix::IntfId& id) { return d.intfStatus(id); }
  static const auto& entries(const Dir& d) { return d.intfStatuses(); }
  template <class E>
  static void set(Dir& d, const E& e) {
    d.intfStatusIs(e);
  }
  static void del(Dir& d, const Pomix::IntfId& id) { d.intfStatusDel(id); }
};

// The output is held by value: other notifiees of the output may drop it, or
// the reactor, meanwhile. The input is only read before anything is written,
// while the reactor's inner notifiee holds it, so it is borrowed.
template <class Side>
void mirrorOne(const typename Side::Dir* in, Orv::Ptr<typename Side::Dir> out,
               const Pomix::IntfId& id) {
  if (!in || !out) return;
  if (auto e = Side::entry(*in, id)) {
    Side::set(*out, e);
  } else {
    Side::del(*out, id);
  }
}

template <class Side>
void mirrorAll(Orv::Ptr<typename Side::Dir> in, Orv::Ptr<typename Side::Dir> out) {
  if (!in || !out) return;
  for (auto it = Side::entries(*in).begin(); it; ++it)
    if (it.value()) Side::set(*out, it.value());
  for (auto it = Side::entries(*out).begin(); it; ++it) {
    const Pomix::IntfId id = it.key();
    if (!Side::entry(*in, id)) Side::del(*out, id);
  }
}

}  // namespace

Orv::Ptr<AllEthReactor> AllEthReactor::AllEthReactorIs(
    const Orv::Ptr<Orv::ActivityConfig>& activity,
    const Orv::Ptr<Interface::EthIntfConfigDir>& configOut,
    const Orv::Ptr<Interface::EthIntfStatusDir>& statusOut,
    const Orv::Ptr<Interface::EthIntfConfigDir>& configIn,
    const Orv::Ptr<Interface::EthIntfStatusDir>& statusIn) {
  Orv::Ptr<AllEthReactor> r = new AllEthReactor(activity, configOut, statusOut, configIn, statusIn);
  r->hasNotificationActiveIs(true);
  return r;
}

AllEthReactor::AllEthReactor(const Orv::Ptr<Orv::ActivityConfig>& activity,
                             const Orv::Ptr<Interface::EthIntfConfigDir>& configOut,
                             const Orv::Ptr<Interface::EthIntfStatusDir>& statusOut,
                             const Orv::Ptr<Interface::EthIntfConfigDir>& configIn,
                             const Orv::Ptr<Interface::EthIntfStatusDir>& statusIn)
    : Reactor(activity), configOut_(configOut), statusOut_(statusOut) {
  partIs(&configIn_);
  partIs(&statusIn_);
  // Creating the inner reactors resynchronises nothing; both sides are done once here.
  configIn_.is(configIn);
  statusIn_.is(statusIn);
  onIntfConfigorvImmediate();
  onIntfStatusorvImmediate();
}

AllEthReactor::~AllEthReactor() { orvRetire(); }

void AllEthReactor::onIntfConfig(const Pomix::IntfId& intfId) {
  mirrorOne<ConfigSide>(configIn_.get(), configOut_, intfId);
}

void AllEthReactor::onIntfConfigorvImmediate() {
  mirrorAll<ConfigSide>(configIn_.ptr(), configOut_);
}

void AllEthReactor::onIntfStatus(const Pomix::IntfId& intfId) {
  mirrorOne<StatusSide>(statusIn_.get(), statusOut_, intfId);
}

void AllEthReactor::onIntfStatusorvImmediate() {
  mirrorAll<StatusSide>(statusIn_.ptr(), statusOut_);
}

}  // namespace KorvoEthIntf
