// The reflective adapters of the aggregation module's eleven types: what each
// type adds to its catalogue rows (the accessors and removers of its
// instantiating attributes and collections, the setter of standbyMode, its
// list constructor's factory, the runtime types it is accepted as) and its
// X::GenericIf_. Hosts reach them through the registry only:
//
//   Orv::Ptr<Orv::GenericIf> g =
//       Orv::OrvType::genericIf(Orv::Ptr<const Orv::PtrInterface>(agent), false);
#pragma once

#include "Interface/GenericIf.h"
#include "KorvoEthIntf/Catalogue.h"
#include "glue/GenericIf.h"

namespace Glue {

// Accepts spells out three runtime types for this reactor. The factory beside it is a compile-time
// constant, so this table needs no initialisation at load.
template <>
struct Reflect<KorvoEthIntf::AllEthPhyIntfConfigDirReactor> {
  using Accepts = TypeList<Orv::Entity::NotifieeConst, Orv::NotifieeBase, Orv::PtrInterface>;
  static constexpr auto factory = KorvoEthIntf::allEthPhyIntfConfigDirReactorFactory;
};

template <>
struct Reflect<KorvoEthIntf::EthPhyIntfConfigDirRequestReactor> {
  static constexpr auto factory = KorvoEthIntf::ethPhyIntfConfigDirRequestReactorFactory;
};

template <>
struct Reflect<KorvoEthIntf::AllEthDir> {
  using X = KorvoEthIntf::AllEthDir;
  // Both directories are listed with an accessor and no remover, so this table offers a host
  // nothing to detach them with. Agent's list below shows the form with a remover.
  static constexpr auto members =
      std::tuple{held("config", &X::config), held("status", &X::status)};
};

template <>
struct Reflect<KorvoEthIntf::AllEthIntfCounterSliceReactor> {
  using X = KorvoEthIntf::AllEthIntfCounterSliceReactor;
  // keyed states the key type the remover is called with, Pomix::IntfId here and a slice name in
  // the tables below. It has to agree with the map that intfCounterSms returns.
  static constexpr auto members = std::tuple{Glue::members(
      "intfCounterSm", &X::intfCounterSms, keyed<Pomix::IntfId>(&X::intfCounterSmDel))};
};

template <>
struct Reflect<KorvoEthIntf::AllEthIntfCounterReactor> {
  using X = KorvoEthIntf::AllEthIntfCounterReactor;
  static constexpr auto members =
      std::tuple{Glue::members("sliceSm", &X::sliceSms, keyed<Orv::String8>(&X::sliceSmDel))};
};

template <>
struct Reflect<KorvoEthIntf::EthPhyIntfStatusDirReactor> {
  static constexpr auto factory = KorvoEthIntf::ethPhyIntfStatusDirReactorFactory;
};

template <>
struct Reflect<KorvoEthIntf::EthPhyIntfStatusSliceDirReactor> {
  using X = KorvoEthIntf::EthPhyIntfStatusSliceDirReactor;
  static constexpr auto factory = KorvoEthIntf::ethPhyIntfStatusSliceDirReactorFactory;
  // statusDirSmDel is overloaded for a slice name and for an iterator, so a bare member pointer
  // would be ambiguous; keyed<Orv::String8> picks the overload by name. That overload withdraws
  // nothing, so the interfaces a removed member published stay published. The standbyMode row goes
  // through standbyModeIs and not to the field, so a change made by reflection re-runs every slice
  // too.
  static constexpr auto members = std::tuple{
      Glue::members("statusDirSm", &X::statusDirSms, keyed<Orv::String8>(&X::statusDirSmDel)),
      setter("standbyMode", &X::standbyModeIs)};
};

template <>
struct Reflect<KorvoEthIntf::EthPhyIntfConfigSliceDirReactor> {
  using X = KorvoEthIntf::EthPhyIntfConfigSliceDirReactor;
  static constexpr auto factory = KorvoEthIntf::ethPhyIntfConfigSliceDirReactorFactory;
  static constexpr auto members =
      std::tuple{Glue::members("reqSm", &X::reqSms, keyed<Orv::String8>(&X::reqSmDel))};
};

template <>
struct Reflect<KorvoEthIntf::Agent> {
  using X = KorvoEthIntf::Agent;
  // The address is taken here, whereas the other tables pass their factory constants as they
  // stand: ethPhyIntfStatusSliceDirReactorFactory, for one, is already a pointer to its creation
  // operation.
  static constexpr auto factory = &KorvoEthIntf::agentFactory;
  // Each string repeats its accessor's spelling exactly, including "Inf" in the two slice
  // directory reactors, so a host has to ask for that spelling. allEthDir has no remover; the six
  // reactors after it each have one.
  static constexpr auto members = std::tuple{
      held("allEthDir", &X::allEthDir),
      held("allEthReactor", &X::allEthReactor, &X::allEthReactorDel),
      held("ethConfigReactor", &X::ethConfigReactor, &X::ethConfigReactorDel),
      held("ethPhyInfStatusSliceDirReactor", &X::ethPhyInfStatusSliceDirReactor,
           &X::ethPhyInfStatusSliceDirReactorDel),
      held("ethPhyInfConfigSliceDirReactor", &X::ethPhyInfConfigSliceDirReactor,
           &X::ethPhyInfConfigSliceDirReactorDel),
      held("ethOperStatusReactor", &X::ethOperStatusReactor, &X::ethOperStatusReactorDel),
      held("allIntfCounterReactor", &X::allIntfCounterReactor, &X::allIntfCounterReactorDel)};
};

// Turns the two callbacks of AllEthDir into attribute ids: a change of config arrives in onConfig,
// which looks up the id of the row named "config" and forwards it, and status goes the same way.
// The strings must stay equal to the row names, so renaming a row means changing it here and in
// the Reflect table above.
template <>
class NotificationAdapterOf<KorvoEthIntf::AllEthDir>
    : public NotificationAdapter<KorvoEthIntf::AllEthDir> {
  using X = KorvoEthIntf::AllEthDir;

 public:
  using NotificationAdapter::NotificationAdapter;
  void onConfig() override { forward(attrId<X>("config")); }
  void onStatus() override { forward(attrId<X>("status")); }
};

}  // namespace Glue
