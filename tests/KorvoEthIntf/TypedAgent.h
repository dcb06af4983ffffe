// The chassis's agent as the aggregation module's own class, for tests that
// link the module (the chassis itself knows it by name alone), and the
// chassis wired through the typed setters rather than the generic interface,
// all at once or one reactor attribute at a time.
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

// One reactor attribute, named as the agent names it, through its typed setter.
inline void wireReactorDirectly(KorvoSim::Chassis& c, const std::string& attr) {
  const auto agent = agentOf(c);
  const auto& eth = agent->allEthDir();
  if (attr == "allEthReactor")
    agent->allEthReactorIs(c.activity, c.hostEthConfigDir, c.hostEthStatusDir);
  else if (attr == "ethConfigReactor")
    agent->ethConfigReactorIs(c.allEthPhyIntfConfigDir, eth->config(), c.allIntfConfigDir);
  else if (attr == "ethPhyInfConfigSliceDirReactor")
    agent->ethPhyInfConfigSliceDirReactorIs(c.activity, c.configSliceDir, c.allEthPhyIntfConfigDir);
  else if (attr == "ethPhyInfStatusSliceDirReactor")
    agent->ethPhyInfStatusSliceDirReactorIs(
        c.activity, c.statusSliceDir, c.configSliceDir, c.allEthPhyIntfStatusDir,
        c.allEthPhyIntfConfigDir, c.ethPhyIntfStatusLocalDir, eth->status(), c.allIntfStatusDir,
        c.ethIntfStatusLocalDir, c.allIntfStatusLocalDir);
  else if (attr == "ethOperStatusReactor")
    agent->ethOperStatusReactorIs(c.allEthPhyIntfStatusDir, true);
  else if (attr == "allIntfCounterReactor")
    agent->allIntfCounterReactorIs(c.activity, c.counterPtrDir, c.counterSliceDir);
  else
    Orv::throwRangeException("the agent has no reactor attribute " + attr);
}

// Removes one reactor attribute through its typed remover; returns what it held.
inline Orv::Ptr<Orv::PtrInterface> unwireReactorDirectly(KorvoSim::Chassis& c,
                                                         const std::string& attr) {
  const auto agent = agentOf(c);
  if (attr == "allEthReactor") return agent->allEthReactorDel();
  if (attr == "ethConfigReactor") return agent->ethConfigReactorDel();
  if (attr == "ethPhyInfConfigSliceDirReactor") return agent->ethPhyInfConfigSliceDirReactorDel();
  if (attr == "ethPhyInfStatusSliceDirReactor") return agent->ethPhyInfStatusSliceDirReactorDel();
  if (attr == "ethOperStatusReactor") return agent->ethOperStatusReactorDel();
  if (attr == "allIntfCounterReactor") return agent->allIntfCounterReactorDel();
  Orv::throwRangeException("the agent has no reactor attribute " + attr);
}

inline void wireDirectly(KorvoSim::Chassis& c) {
  for (const char* attr : KorvoSim::kReactorAttrs) wireReactorDirectly(c, attr);
}
