// A chassis as the database server sees it: the per-slice status, config and
// counter directories, the system-wide Interface:: directories, the host's
// Ethernet directories, and an agent wired to all of them on one activity.
// Tests, the simulator and the benchmarks drive the library through it.
//
// The host knows the agent by name alone: it loads the modules
// (tools/chassis/Modules.h), creates the agent through the registry
// ("KorvoEthIntf::Agent") and by default wires it through the generic
// interface (wireByName); a caller that links the module may pass its own
// wiring. What the chassis reads of the agent goes through the agent's
// adapter or the platform's own types.
//
//   KorvoSim::Chassis c;                       // agent created, six reactors instantiated
//   c.sliceIs("Linecard3");  c.statusIs("Linecard3", "Ethernet3/1");
//   c.drain();                                 // run the activity until nothing is pending
//   c.standbyIs(false);  c.drain();
#pragma once

#include <string>
#include <vector>

#include "Interface/Interface.h"
#include "Orv/Activity.h"
#include "tools/chassis/Reflect.h"

namespace KorvoSim {

template <class T>
using P = Orv::Ptr<T>;

class Chassis;
// Instantiates (or refreshes) the agent's six reactor attributes.
using Wiring = void (*)(Chassis&);
// Through the agent's adapter: op 128 on each reactor attribute with an
// argument list of the chassis's directories and its activity.
void wireByName(Chassis& c);
// The same for one of the six reactor attributes, named by attr.
void wireReactorByName(Chassis& c, const std::string& attr);
// The agent's six reactor attributes, in the order wireByName instantiates them.
extern const char* const kReactorAttrs[6];

class Chassis {
 public:
  // With wire = false the agent exists but no reactor is instantiated (wire() later).
  explicit Chassis(bool wire = true, Wiring wiring = wireByName);
  ~Chassis();
  Chassis(const Chassis&) = delete;
  Chassis& operator=(const Chassis&) = delete;

  void wire();

  // A slice's config, status and counter directories enter the slice directories
  // in that order. A slice that goes away takes its status and counter
  // directories along; its config directory stays unless `withConfig`.
  void sliceIs(const std::string& slice);
  void sliceDel(const std::string& slice, bool withConfig = false);
  bool hasSlice(const std::string& slice) const;
  std::vector<std::string> slices() const;  // slices with a status directory, sorted

  P<Interface::EthPhyIntfStatus> statusIs(const std::string& slice, const std::string& intf);
  void statusDel(const std::string& slice, const std::string& intf);
  void linkIs(const std::string& slice, const std::string& intf, bool up);
  void counterIs(const std::string& slice, const std::string& intf, const std::string& counter);
  void counterDel(const std::string& slice, const std::string& intf, const std::string& counter);
  void intfCountersDel(const std::string& slice, const std::string& intf);
  void requestIs(const std::string& slice, const std::string& intf, const std::string& who, bool v);
  void requestDel(const std::string& slice, const std::string& intf, const std::string& who);
  // The status slice-directory reactor's standbyMode, through its adapter
  // (op 128); true while that reactor does not exist.
  void standbyIs(bool on);
  bool standby() const;
  // Runs the activity until nothing is pending; returns the deliveries made.
  std::size_t drain();

  // Per-slice directories; null when the slice has none.
  P<Interface::EthPhyIntfStatusDir> statusDir(const std::string& slice) const;
  P<Interface::EthPhyIntfConfigDir> configDir(const std::string& slice) const;
  P<Interface::AllEthIntfCounterDir> counterDir(const std::string& slice) const;

  // The database tree.
  P<Orv::Dir> root = new Orv::Dir("sysdb");
  P<Orv::Dir> statusSliceDir = new Orv::Dir("statusSlice");
  P<Orv::Dir> configSliceDir = new Orv::Dir("configSlice");
  P<Orv::Dir> counterSliceDir = new Orv::Dir("counterSlice");
  P<Interface::AllEthPhyIntfConfigDir> allEthPhyIntfConfigDir =
      new Interface::AllEthPhyIntfConfigDir;
  P<Interface::AllEthPhyIntfStatusDir> allEthPhyIntfStatusDir =
      new Interface::AllEthPhyIntfStatusDir;
  P<Interface::AllIntfConfigDir> allIntfConfigDir = new Interface::AllIntfConfigDir;
  P<Interface::AllIntfStatusDir> allIntfStatusDir = new Interface::AllIntfStatusDir;
  P<Interface::EthPhyIntfStatusLocalDir> ethPhyIntfStatusLocalDir =
      new Interface::EthPhyIntfStatusLocalDir;
  P<Interface::EthIntfStatusLocalDir> ethIntfStatusLocalDir = new Interface::EthIntfStatusLocalDir;
  P<Interface::AllIntfStatusLocalDir> allIntfStatusLocalDir = new Interface::AllIntfStatusLocalDir;
  P<Interface::AllEthIntfCounterPtrDir> counterPtrDir = new Interface::AllEthIntfCounterPtrDir;
  // The host's Ethernet directories, mirrored from the agent's own "eth" directories.
  P<Interface::EthIntfConfigDir> hostEthConfigDir = new Interface::EthIntfConfigDir("ethConfig");
  P<Interface::EthIntfStatusDir> hostEthStatusDir = new Interface::EthIntfStatusDir("ethStatus");
  P<Orv::ActivityConfig> activity = new Orv::ActivityConfig("korvo");
  // The agent, created by type name, and its adapter.
  P<Orv::Entity> agent;
  Reflected agentView() const { return Reflected(agentIf_); }
  // The agent's reactor attribute of that name (empty when not instantiated).
  Reflected reactor(const char* attr) const { return agentView().attr(attr); }
  // The agent's own "eth" directories (the mirror reactor's inputs); null without allEthDir.
  P<Interface::EthIntfConfigDir> ethConfig() const;
  P<Interface::EthIntfStatusDir> ethStatus() const;

 private:
  Wiring wiring_;
  P<Orv::GenericIf> agentIf_;
};

// The name of the shared-memory block of one counter of an interface: the
// interface id's text, "-" and the counter's name.
inline Orv::String8 counterBlockName(const Pomix::IntfId& intf, const Orv::String8& counter) {
  return intf.stringValue() + "-" + counter;
}

// Summary figures of one slice and of the whole system.
struct SliceSummary {
  std::string name;
  std::size_t statuses = 0, configs = 0, requests = 0, korvoRequests = 0, counters = 0;
};
struct Summary {
  std::vector<SliceSummary> slices;
  std::size_t allEthPhyIntfStatus = 0, allEthPhyIntfConfig = 0, allIntfConfig = 0,
              allIntfStatus = 0, statusLocal = 0, hostEthConfig = 0, hostEthStatus = 0,
              counterPtrs = 0, counterBlocks = 0;
  bool standby = true;
};
Summary summarize(const Chassis& c);

}  // namespace KorvoSim
