/*
 * Walks a chassis's slice directories and compares them with the system-wide directories,
 * collecting each mismatch as a kind, a place and an item. audit builds an Auditor for one run,
 * which makes four passes: statuses, configs, mirrors and counters. The passes share just the
 * output list and the progress count, so none depends on another's findings. Directory entries are
 * compared by object identity, so an equal copy under the right key is still a mismatch. Changes
 * still pending on the activity can show up as mismatches, so drain the chassis first.
 */
#include "tools/chassis/Audit.h"

#include <set>

namespace KorvoSim {

namespace {

using Pomix::IntfId;

// Keeps references to the chassis and the callback, so it must not outlive the audit call that
// made it. run moves the result out, so an instance serves for one run.
class Auditor {
 public:
  Auditor(const Chassis& c, const AuditProgress& progress) : c_(c), progress_(progress) {
    if (!progress_) return;
    // Must agree with the partDone calls in the four passes. Two slices with all three directories
    // give 3 + 2 + 2 = 7 parts; a config directory that outlived its slice still adds one.
    total_ = c_.slices().size() + 1;  // the mirrors count as one part
    for (const Orv::Dir* d : {c_.configSliceDir.get(), c_.counterSliceDir.get()})
      for (auto it = d->entityPtrs().begin(); it; ++it) ++total_;
  }

  std::vector<Discrepancy> run() {
    statuses();
    configs();
    mirrors();
    counters();
    return std::move(out_);
  }

 private:
  void note(const char* kind, const std::string& where, const std::string& what) {
    out_.push_back({kind, where, what});
  }
  static std::string id(const IntfId& i) { return i.stringValue().stringValue(); }
  void partDone() {
    if (progress_) progress_(++done_, total_);
  }

  // Exactly the statuses of present slices, as the same objects, with their local entries.
  void statuses() {
    const P<Interface::EthIntfStatusDir> eth = c_.ethStatus();
    // Filled across all slices before the stale checks at the end, since an entry of a later slice
    // would otherwise look stale.
    std::set<IntfId> present;
    const bool standby = c_.standby();
    for (const auto& slice : c_.slices()) {
      // Not null, because slices() lists just the names whose status directory resolves. The
      // config directory may be null and is tested before use.
      auto dir = c_.statusDir(slice);
      auto cfg = c_.configDir(slice);
      for (auto it = dir->intfStatuses().begin(); it; ++it) {
        const IntfId& i = it.key();
        const auto& s = it.value();
        present.insert(i);
        if (c_.allEthPhyIntfStatusDir->intfStatus(i) != s)
          note("missing", "allEthPhyIntfStatus", id(i));
        if (!eth || eth->intfStatus(i) != s) note("missing", "eth/status", id(i));
        if (c_.allIntfStatusDir->intfStatus(i) != s) note("missing", "allIntfStatus", id(i));
        auto local = c_.ethPhyIntfStatusLocalDir->intfStatusLocal(i);
        if (!local) {
          note("missing", "ethPhyIntfStatusLocal", id(i));
        } else {
          // Both remaining local directories are compared with the entry found above, so when that
          // one is absent a single note stands for all three.
          if (c_.ethIntfStatusLocalDir->intfStatusLocal(i) != local)
            note("missing", "ethIntfStatusLocal", id(i));
          if (c_.allIntfStatusLocalDir->intfStatusLocal(i) != local)
            note("missing", "allIntfStatusLocal", id(i));
        }
        // Requests and config links are not expected in standby. An agent without its status
        // reactor also reads as standby, so an unwired chassis skips these checks too.
        if (standby) continue;
        // An absent or false request ends the checks for this interface, so it is reported as
        // unrequested and not as unlinked as well.
        if (!cfg || !cfg->intfConfigRequest({i, "Korvo"})) {
          note("unrequested", slice, id(i));
          continue;
        }
        auto config = cfg->intfConfig(i);
        if (!config || s->ethPhyIntfConfig() != config) note("unlinked", slice, id(i));
      }
      partDone();
    }
    // With standby off, a "Korvo" request stands for a status of its slice.
    if (!standby) {
      // Walks the config directories instead of slices(), because a config directory can outlive
      // its slice. The status directory is then null and each true "Korvo" request left behind is
      // noted.
      for (auto s = c_.configSliceDir->entityPtrs().begin(); s; ++s) {
        auto cfg = c_.configSliceDir->entityRef<Interface::EthPhyIntfConfigDir>(s.key());
        if (!cfg) continue;
        const std::string slice = s.key().stringValue();
        auto dir = c_.statusDir(slice);
        for (auto it = cfg->intfConfigRequests().begin(); it; ++it)
          if (it.value() && it.key().requestor == "Korvo" &&
              (!dir || !dir->intfStatus(it.key().intfId)))
            note("stale", slice, id(it.key().intfId) + " for Korvo");
      }
    }
    // Compares keys alone; the identity of the entries was checked slice by slice above.
    auto stale = [&](const char* where, const auto& map) {
      for (auto it = map.begin(); it; ++it)
        if (!present.count(it.key())) note("stale", where, id(it.key()));
    };
    stale("allEthPhyIntfStatus", c_.allEthPhyIntfStatusDir->intfStatuses());
    if (eth) stale("eth/status", eth->intfStatuses());
    stale("allIntfStatus", c_.allIntfStatusDir->intfStatuses());
    stale("ethPhyIntfStatusLocal", c_.ethPhyIntfStatusLocalDir->intfStatusLocals());
    stale("ethIntfStatusLocal", c_.ethIntfStatusLocalDir->intfStatusLocals());
    stale("allIntfStatusLocal", c_.allIntfStatusLocalDir->intfStatusLocals());
  }

  // Every slice config is held by a request of its slice; every system-wide
  // config is its slice's own object and is held; every requested config
  // exists and is published.
  void configs() {
    for (auto s = c_.configSliceDir->entityPtrs().begin(); s; ++s) {
      partDone();
      auto dir = c_.configSliceDir->entityRef<Interface::EthPhyIntfConfigDir>(s.key());
      if (!dir) continue;
      const std::string slice = s.key().stringValue();
      // Interfaces with at least one true request. Requests set to false hold nothing, and several
      // requestors of one interface collapse into one entry.
      std::set<IntfId> held;
      for (auto it = dir->intfConfigRequests().begin(); it; ++it)
        if (it.value()) held.insert(it.key().intfId);
      for (auto it = dir->intfConfigs().begin(); it; ++it) {
        if (!held.count(it.key())) note("unheld", slice, id(it.key()));
        const auto& config = it.value();
        // A config nobody requests need not be published. If it is published all the same, the
        // system-wide loop below reports it as unheld.
        if (config->requestorsEmpty()) continue;
        if (c_.allEthPhyIntfConfigDir->intfConfig(it.key()) != config)
          note("missing", "allEthPhyIntfConfig", id(it.key()));
      }
      // Goes by requestor, not by interface: two true requests whose config is absent give two
      // notes.
      for (auto it = dir->intfConfigRequests().begin(); it; ++it) {
        if (!it.value()) continue;
        auto config = dir->intfConfig(it.key().intfId);
        if (!config || !config->requestor(it.key().requestor))
          note("missing", slice, id(it.key().intfId) + " for " + it.key().requestor.stringValue());
      }
    }
    for (auto it = c_.allEthPhyIntfConfigDir->intfConfigs().begin(); it; ++it) {
      const auto& config = it.value();
      auto* owner =
          config ? dynamic_cast<Interface::EthPhyIntfConfigDir*>(config->parent()) : nullptr;
      // The owner is tested for null before it is used. The last test looks up the owner's name
      // and compares addresses, which catches a config whose directory has been removed from the
      // slice directory or replaced under the same name.
      if (!owner || owner->intfConfig(it.key()) != config ||
          c_.configSliceDir->entityRef<Interface::EthPhyIntfConfigDir>(owner->name()).get() !=
              owner) {
        note("foreign", "allEthPhyIntfConfig", id(it.key()));
      } else if (config->requestorsEmpty()) {
        note("unheld", "allEthPhyIntfConfig", id(it.key()));
      }
    }
  }

  // Two-way comparison: the first loop finds absent or different objects, the second finds surplus
  // keys. Separate map types are allowed because the objects are compared by address.
  template <class A, class B>
  void same(const char* where, const A& expected, const B& actual) {
    for (auto it = expected.begin(); it; ++it) {
      const auto* v = actual.find(it.key());
      if (!v || v->get() != it.value().get()) note("missing", where, id(it.key()));
    }
    for (auto it = actual.begin(); it; ++it)
      if (!expected.contains(it.key())) note("stale", where, id(it.key()));
  }

  void mirrors() {
    partDone();
    const P<Interface::EthIntfConfigDir> config = c_.ethConfig();
    const P<Interface::EthIntfStatusDir> status = c_.ethStatus();
    if (!config || !status) {
      note("missing", "agent", "eth");
      return;
    }
    same("eth/config", c_.allEthPhyIntfConfigDir->intfConfigs(), config->intfConfigs());
    same("allIntfConfig", c_.allEthPhyIntfConfigDir->intfConfigs(),
         c_.allIntfConfigDir->intfConfigs());
    // The host side is judged against the agent's own directory, not the system-wide one. If an
    // interface is lost from eth/config but still in the host's copy, it is missing in the first
    // and stale in the second.
    same("ethConfig", config->intfConfigs(), c_.hostEthConfigDir->intfConfigs());
    same("ethStatus", status->intfStatuses(), c_.hostEthStatusDir->intfStatuses());
  }

  // Pointers cover exactly the interfaces of present slice counter directories;
  // every counter has its block.
  void counters() {
    std::set<IntfId> listed;
    for (auto s = c_.counterSliceDir->entityPtrs().begin(); s; ++s) {
      partDone();
      auto dir = c_.counterSliceDir->entityRef<Interface::AllEthIntfCounterDir>(s.key());
      if (!dir) continue;
      const std::string slice = s.key().stringValue();
      for (auto it = dir->intfCounterDirs().begin(); it; ++it) {
        // Listed even when the directory pointer is null, so that a matching null counter pointer
        // is not called stale.
        listed.insert(it.key());
        if (c_.counterPtrDir->intfCounterDir(it.key()) != it.value())
          note("missing", "counterPtr", id(it.key()));
        if (!it.value()) continue;
        for (auto ct = it.value()->intfCounters().begin(); ct; ++ct) {
          const Orv::String8 block = counterBlockName(it.key(), ct.key());
          // A directory without a shared-memory manager gives one note for each of its counters.
          if (!dir->shmemMan() || !dir->shmemMan()->counterBlock(block))
            note("block", slice, block.stringValue());
        }
      }
    }
    for (auto it = c_.counterPtrDir->intfCounterDirs().begin(); it; ++it)
      if (!listed.count(it.key())) note("stale", "counterPtr", id(it.key()));
  }

  const Chassis& c_;
  const AuditProgress& progress_;
  std::size_t done_ = 0, total_ = 0;
  std::vector<Discrepancy> out_;
};

}  // namespace

std::vector<Discrepancy> audit(const Chassis& c, const AuditProgress& progress) {
  return Auditor(c, progress).run();
}

}  // namespace KorvoSim
