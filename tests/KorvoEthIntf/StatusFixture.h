// A hand-built chassis for the slice reactors: the status and config slice
// directories, the seven system-wide directories and the agent's activity,
// whose run() delivers the deferred slice-directory notifications. Traces are
// captured (all levels on) from the start of every test.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "Interface/Interface.h"
#include "KorvoEthIntf/EthPhyIntfConfigSliceDirReactor.h"
#include "KorvoEthIntf/EthPhyIntfStatusSliceDirReactor.h"
#include "Orv/Trace.h"

namespace KorvoEthIntfTest {

using Interface::IntfConfigRequest;
using Pomix::IntfId;

class StatusFixture : public ::testing::Test {
 protected:
  // A slice status directory holding a status for each id, entered under name.
  Orv::Ptr<Interface::EthPhyIntfStatusDir> addStatusSlice(const char* name,
                                                          std::initializer_list<const char*> ids) {
    Orv::Ptr<Interface::EthPhyIntfStatusDir> dir = new Interface::EthPhyIntfStatusDir(name);
    for (const char* id : ids) dir->intfStatusIs(IntfId(id));
    statusSliceDir->entityPtrIs(name, dir);
    return dir;
  }
  Orv::Ptr<Interface::EthPhyIntfConfigDir> addConfigSlice(const char* name) {
    Orv::Ptr<Interface::EthPhyIntfConfigDir> dir = new Interface::EthPhyIntfConfigDir(name);
    configSliceDir->entityPtrIs(name, dir);
    return dir;
  }
  Orv::Ptr<Interface::EthPhyIntfConfigDir> configSlice(const char* name) const {
    return configSliceDir->entityRef<Interface::EthPhyIntfConfigDir>(name);
  }

  // on: the activity the reactor delivers through (the agent's by default).
  Orv::Ptr<KorvoEthIntf::EthPhyIntfStatusSliceDirReactor> makeStatusSliceReactor(
      const Orv::Ptr<Orv::ActivityConfig>& on) {
    return KorvoEthIntf::EthPhyIntfStatusSliceDirReactor::EthPhyIntfStatusSliceDirReactorIs(
        on, statusSliceDir, configSliceDir, allEthPhyStatus, allEthPhyConfig, statusLocal,
        ethStatus, allStatus, ethStatusLocal, allStatusLocal);
  }
  Orv::Ptr<KorvoEthIntf::EthPhyIntfStatusSliceDirReactor> makeStatusSliceReactor() {
    return KorvoEthIntf::EthPhyIntfStatusSliceDirReactor::EthPhyIntfStatusSliceDirReactorIs(
        activity, statusSliceDir, configSliceDir, allEthPhyStatus, allEthPhyConfig, statusLocal,
        ethStatus, allStatus, ethStatusLocal, allStatusLocal);
  }
  Orv::Ptr<KorvoEthIntf::EthPhyIntfConfigSliceDirReactor> makeConfigSliceReactor() {
    return KorvoEthIntf::EthPhyIntfConfigSliceDirReactor::EthPhyIntfConfigSliceDirReactorIs(
        activity, configSliceDir, allEthPhyConfig);
  }

  // Whether the three system-wide status directories hold this very status.
  bool published(const Orv::Ptr<Interface::EthPhyIntfStatus>& s) const {
    const IntfId& id = s->intfId();
    return allEthPhyStatus->intfStatus(id) == s && ethStatus->intfStatus(id) == s &&
           allStatus->intfStatus(id) == s;
  }
  bool inAnyStatusDir(const char* id) const {
    return allEthPhyStatus->intfStatus(IntfId(id)) || ethStatus->intfStatus(IntfId(id)) ||
           allStatus->intfStatus(IntfId(id));
  }
  // Whether the interface has one status-local entry shared by the three local directories.
  bool hasLocal(const char* id) const {
    auto local = statusLocal->intfStatusLocal(IntfId(id));
    return local && ethStatusLocal->intfStatusLocal(IntfId(id)) == local &&
           allStatusLocal->intfStatusLocal(IntfId(id)) == local;
  }
  bool inAnyLocalDir(const char* id) const {
    return statusLocal->intfStatusLocal(IntfId(id)) ||
           ethStatusLocal->intfStatusLocal(IntfId(id)) ||
           allStatusLocal->intfStatusLocal(IntfId(id));
  }
  static bool korvoRequest(const Orv::Ptr<Interface::EthPhyIntfConfigDir>& dir, const char* id) {
    return dir->hasIntfConfigRequest(IntfConfigRequest(IntfId(id), "Korvo"));
  }

  // The message of the exception f raises as an E; empty when it raises none.
  template <class E, class F>
  static std::string messageOf(F&& f) {
    try {
      f();
    } catch (const E& e) {
      return e.what();
    }
    return {};
  }
  static std::string strep(const Orv::PtrInterface* p) {
    return Orv::valueToStrepOfRawPtr(p).stringValue();
  }
  // The name-in-use message for a keyed-collection member asked again with another argument.
  static std::string reinstantiation(const char* arg, const Orv::PtrInterface* proposed,
                                     const Orv::PtrInterface* current) {
    return std::string(
               "Reinstantiating the pointer interface where constructor parameter attribute _") +
           arg + " has a different value of " + strep(proposed) + " than the current value of " +
           strep(current) + " not allowed";
  }

  Orv::TraceCapture traces;
  Orv::Ptr<Orv::ActivityConfig> activity = new Orv::ActivityConfig("agent");
  Orv::Ptr<Orv::Dir> statusSliceDir = new Orv::Dir("statusSlice");
  Orv::Ptr<Orv::Dir> configSliceDir = new Orv::Dir("configSlice");
  Orv::Ptr<Interface::AllEthPhyIntfStatusDir> allEthPhyStatus =
      new Interface::AllEthPhyIntfStatusDir;
  Orv::Ptr<Interface::AllEthPhyIntfConfigDir> allEthPhyConfig =
      new Interface::AllEthPhyIntfConfigDir;
  Orv::Ptr<Interface::EthPhyIntfStatusLocalDir> statusLocal =
      new Interface::EthPhyIntfStatusLocalDir;
  Orv::Ptr<Interface::EthIntfStatusDir> ethStatus = new Interface::EthIntfStatusDir;
  Orv::Ptr<Interface::AllIntfStatusDir> allStatus = new Interface::AllIntfStatusDir;
  Orv::Ptr<Interface::EthIntfStatusLocalDir> ethStatusLocal = new Interface::EthIntfStatusLocalDir;
  Orv::Ptr<Interface::AllIntfStatusLocalDir> allStatusLocal = new Interface::AllIntfStatusLocalDir;
};

}  // namespace KorvoEthIntfTest
