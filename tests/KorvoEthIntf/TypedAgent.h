// The chassis's agent as the aggregation module's own class, for tests that
// link the module (the chassis itself knows it by name alone), and the
// chassis wired through the typed setters rather than the generic interface.
//
//   KorvoSim::Chassis c(true, wireDirectly);
//   agentOf(c)->ethPhyInfStatusSliceDirReactor()->standbyMode();
#pragma once

#include "KorvoEthIntf/Agent.h"
#include "tools/chassis/Chassis.h"

inline Orv::Ptr<KorvoEthIntf::Agent> agentOf(const KorvoSim::Chassis& c) {
  auto* a = dynamic_cast<KorvoEthIntf::Agent*>(c.agent.get());
  if (!a) Orv::throwTypeException("the chassis's agent is no KorvoEthIntf::Agent");
  return Orv::Ptr<KorvoEthIntf::Agent>(a);
}

inline void wireDirectly(KorvoSim::Chassis& c) {
  const auto agent = agentOf(c);
  const auto& eth = agent->allEthDir();
  agent->allEthReactorIs(c.activity, c.hostEthConfigDir, c.hostEthStatusDir);
  agent->ethConfigReactorIs(c.allEthPhyIntfConfigDir, eth->config(), c.allIntfConfigDir);
  agent->ethPhyInfConfigSliceDirReactorIs(c.activity, c.configSliceDir, c.allEthPhyIntfConfigDir);
  agent->ethPhyInfStatusSliceDirReactorIs(
      c.activity, c.statusSliceDir, c.configSliceDir, c.allEthPhyIntfStatusDir,
      c.allEthPhyIntfConfigDir, c.ethPhyIntfStatusLocalDir, eth->status(), c.allIntfStatusDir,
      c.ethIntfStatusLocalDir, c.allIntfStatusLocalDir);
  agent->ethOperStatusReactorIs(c.allEthPhyIntfStatusDir, true);
  agent->allIntfCounterReactorIs(c.activity, c.counterPtrDir, c.counterSliceDir);
}
