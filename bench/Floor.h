// The floor of every scenario: the keyed writes and erases the library makes
// into its directories, made into std::unordered_map with comparable keys
// (Pomix::IntfId, Interface::IntfConfigRequest, Orv::Name) and comparable
// values, and nothing else: no notification, no tracing, no reference counts.
// An owning directory becomes a map holding the value itself; a directory that
// shares entries becomes a map of raw pointers to them.
//
//   Bench::Floor::Chassis<false> f;
//   f.bringUp(Bench::layout(4, 48));
//   Bench::Floor::Chassis<true> g;   // also tallies which writes changed their map
//   g.bringUp(Bench::layout(4, 48));  g.tally().changed;
//
// How the writes are counted. Per interface (per slice where said):
//
//   bring-up, standby on: 8 writes
//     1  status into the slice's status directory (the platform's write)
//     3  status into AllEthPhyIntfStatusDir, the agent's "eth" status, AllIntfStatusDir
//     3  status-local entry into EthPhyIntfStatusLocalDir, EthIntfStatusLocalDir,
//        AllIntfStatusLocalDir
//     1  status into the host's Ethernet status directory (the mirror)
//   bring-up, standby off: 9 writes, 6 of which change something
//     1  the "Korvo" request into the slice's config directory
//     1  config into the slice's config directory, with its requestor
//     3  config into AllEthPhyIntfConfigDir, the agent's "eth" config, AllIntfConfigDir
//     1  config into the host's Ethernet config directory (the mirror)
//     3  status again into the three system-wide status directories: the library
//        sets it again once the config is linked; the map already holds it
//   bring-up, per slice: 3 writes (config, status and counter directory into
//     the three slice directories)
//   link flap: the 14 entries above that standby-off bring-up leaves per
//     interface (status, request, config, 3 + 1 config mirrors, 3 + 1 status
//     mirrors, 3 status-local entries) are erased, then written again: 28
//   linecard out: per interface 13 erases, those of a flap but the slice status,
//     which leaves with its slice's directory; per slice 2 erases (status and
//     counter directory out of their slice directories). Linecard in: per
//     interface the 14 writes of a flap; per slice 2 writes
//   teardown: every slice out as in a linecard out (the config directories
//     stay), then the floor destroyed as the library's directories are
//   session begin: the working and ancestor copies of the config slices (map
//     copies, not counted) and the session's entry into the session root
//   session commit: per interface the get-or-create of the config (present) with
//     the copy of its value attributes, and the erase of its absent "Cli"
//     request; per commit the erase of the session from the session root.
//     Not counted, as lookups: per interface the "Korvo" request looked up
//     (the config is held, so kept), per slice the check that the database
//     holds no config the working copy lacks.
//
// Lookups are not counted, and the floor makes only those it needs to know
// what to write (a status to link, a config to release, a request to carry).
// Not counted either, since they are exactly the overhead being measured: the
// reactors' own collections (child reactors, pending keys, notifier lists, the
// oper-status reactor's set). The benchmarks check the count: before timing,
// the library runs each scenario once with a counting notifiee on every
// directory it touches (see Census.h), and its announcements, one per write or
// erase that changed something, must equal the floor's tally of changing ones;
// and its final state must equal the floor's maps (see StateCheck.h).
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>

#include "Interface/Interface.h"
#include "Layout.h"
#include "Orv/InlineVector.h"

namespace Bench::Floor {

using Interface::IntfConfigRequest;
using Pomix::IntfId;

struct RequestHash {
  std::size_t operator()(const IntfConfigRequest& r) const noexcept { return r.hash(); }
};

// The value attributes of an interface config, with the data model's defaults.
struct ConfigAttrs {
  bool adminEnabled = true;
  Orv::String8 description;
  std::uint32_t speed = 0;
  std::uint32_t mtu = 1500;
  Orv::String8 loopbackMode = "none";
};

struct Config {
  ConfigAttrs attrs;
  // The first requestor inside the config, as the library keeps it: a config
  // costs no block of its own for its requestors.
  Orv::InlineVector<std::pair<Orv::String8, bool>, 1> requestors;
  const void* sharedRef = nullptr;
};

struct Status {
  Config* config = nullptr;
  const void* sharedRef = nullptr;
  bool linkUp = false;
};

struct Local {};

template <class V>
using ById = std::unordered_map<IntfId, V>;
template <class V>
using ByName = std::unordered_map<Orv::Name, V>;

struct ConfigSlice {
  ById<Config> configs;
  std::unordered_map<IntfConfigRequest, bool, RequestHash> requests;
};
struct StatusSlice {
  ById<Status> statuses;
};
struct CounterSlice {
  ById<const void*> counterDirs;
  std::unordered_map<Orv::String8, const void*> blocks;  // the slice's counter blocks
};

struct Tally {
  std::uint64_t changed = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t total() const noexcept { return changed + unchanged; }
};

// Copies the attributes that differ; returns whether any did.
inline bool copyAttrs(ConfigAttrs& d, const ConfigAttrs& s) {
  bool changed = false;
  auto one = [&changed](auto& dv, const auto& sv) {
    if (dv == sv) return;
    dv = sv;
    changed = true;
  };
  one(d.adminEnabled, s.adminEnabled);
  one(d.description, s.description);
  one(d.speed, s.speed);
  one(d.mtu, s.mtu);
  one(d.loopbackMode, s.loopbackMode);
  return changed;
}

// The three keyed operations. With kTally each also records whether it
// changed its map; timed runs use kTally = false and pay nothing for it.
template <bool kTally>
class Ops {
 public:
  const Tally& tally() const noexcept { return tally_; }
  void tallyDel() noexcept { tally_ = Tally(); }

 protected:
  // Insert or assign.
  template <class M, class K, class V>
  void put(M& m, const K& k, const V& v) {
    if constexpr (kTally) {
      auto it = m.find(k);
      if (it == m.end()) {
        m.emplace(k, v);
        count(true);
      } else {
        count(!(it->second == v));
        it->second = v;
      }
    } else {
      m.insert_or_assign(k, v);
    }
  }
  // Get or create.
  template <class M, class K>
  auto& make(M& m, const K& k) {
    auto [it, inserted] = m.try_emplace(k);
    count(inserted);
    return it->second;
  }
  template <class M, class K>
  void drop(M& m, const K& k) {
    count(m.erase(k) != 0);
  }
  void count(bool changed) noexcept {
    if constexpr (kTally) ++(changed ? tally_.changed : tally_.unchanged);
  }

 private:
  Tally tally_;
};

// Everything a floor chassis holds, apart from how its writes are counted:
// what the state check compares with the library's directories.
struct Maps {
  ByName<ConfigSlice> configSlices;
  ByName<StatusSlice> statusSlices;
  ByName<CounterSlice> counterSlices;
  ById<Status*> allEthPhyIntfStatus, ethIntfStatus, allIntfStatus, hostEthStatus;
  ById<Local> ethPhyIntfStatusLocal;
  ById<Local*> ethIntfStatusLocal, allIntfStatusLocal;
  ById<Config*> allEthPhyIntfConfig, ethIntfConfig, allIntfConfig, hostEthConfig;
  ById<const void*> counterPtrs;
};

template <bool kTally>
class Chassis : public Ops<kTally>, public Maps {
 public:
  void bringUp(const Layout& l) {
    slicesIn(l);
    standbyOff(l);
  }
  // Every slice's directories and statuses, published in standby.
  void slicesIn(const Layout& l) {
    for (std::size_t s = 0; s < l.slices.size(); ++s) sliceIn(l, s);
  }
  // Every interface requested, its config created, mirrored and linked.
  void standbyOff(const Layout& l) {
    for (std::size_t s = 0; s < l.slices.size(); ++s) {
      ConfigSlice& cs = configSlices.find(l.slices[s])->second;
      StatusSlice& ss = statusSlices.find(l.slices[s])->second;
      for (const IntfId& id : l.intfs[s]) {
        Status& st = ss.statuses.find(id)->second;
        link(cs, id, st);
        // Set again after the link; present already.
        this->put(allEthPhyIntfStatus, id, &st);
        this->put(ethIntfStatus, id, &st);
        this->put(allIntfStatus, id, &st);
      }
    }
  }

  void flap(const Orv::Name& slice, const IntfId& id) {
    ConfigSlice& cs = configSlices.find(slice)->second;
    StatusSlice& ss = statusSlices.find(slice)->second;
    this->drop(ss.statuses, id);
    withdraw(cs, id);
    Status& st = this->make(ss.statuses, id);
    link(cs, id, st);
    publish(id, st);
  }

  // The slice's status and counter directories leave; per interface the 13
  // erases of withdraw(). Its config directory stays.
  void sliceOut(const Orv::Name& name) {
    ConfigSlice& cs = configSlices.find(name)->second;
    // The slice's statuses leave with its directory and are walked from it.
    auto gone = statusSlices.extract(name);
    this->count(true);
    this->drop(counterSlices, name);
    for (auto& [id, st] : gone.mapped().statuses) withdraw(cs, id);
  }

  void linecardOutIn(const Layout& l, std::size_t s) {
    const Orv::Name& name = l.slices[s];
    sliceOut(name);
    ConfigSlice& cs = configSlices.find(name)->second;
    StatusSlice& ss = this->make(statusSlices, name);
    this->make(counterSlices, name);
    for (const IntfId& id : l.intfs[s]) this->make(ss.statuses, id);
    for (const IntfId& id : l.intfs[s]) {
      Status& st = ss.statuses.find(id)->second;
      link(cs, id, st);
      publish(id, st);
    }
  }

  // The first half of teardown: every slice out. The second is the floor's
  // destruction, as the library's is its directories'.
  void slicesOut(const Layout& l) {
    for (const Orv::Name& name : l.slices) sliceOut(name);
  }

 private:
  // A slice's directories and statuses, published in standby.
  void sliceIn(const Layout& l, std::size_t s) {
    const Orv::Name& name = l.slices[s];
    this->make(configSlices, name);
    StatusSlice& ss = this->make(statusSlices, name);
    this->make(counterSlices, name);
    for (const IntfId& id : l.intfs[s]) publish(id, this->make(ss.statuses, id));
  }

  // The status and its status-local entry, system-wide.
  void publish(const IntfId& id, Status& st) {
    this->put(allEthPhyIntfStatus, id, &st);
    this->put(ethIntfStatus, id, &st);
    this->put(allIntfStatus, id, &st);
    Local& local = this->make(ethPhyIntfStatusLocal, id);
    this->put(ethIntfStatusLocal, id, &local);
    this->put(allIntfStatusLocal, id, &local);
    this->put(hostEthStatus, id, &st);
  }

  // The "Korvo" request, the config it creates and its mirrors, and the link.
  void link(ConfigSlice& cs, const IntfId& id, Status& st) {
    this->put(cs.requests, IntfConfigRequest(id, "Korvo"), true);
    Config& c = this->make(cs.configs, id);
    c.requestors.emplaceBack("Korvo", true);
    this->put(allEthPhyIntfConfig, id, &c);
    this->put(allIntfConfig, id, &c);
    this->put(ethIntfConfig, id, &c);
    this->put(hostEthConfig, id, &c);
    st.config = &c;
    if (!c.sharedRef) c.sharedRef = st.sharedRef;
  }

  // Everything of one interface but its slice status: 13 erases.
  void withdraw(ConfigSlice& cs, const IntfId& id) {
    this->drop(allEthPhyIntfStatus, id);
    this->drop(allIntfStatus, id);
    this->drop(ethIntfStatus, id);
    if (auto c = allEthPhyIntfConfig.find(id); c != allEthPhyIntfConfig.end()) {
      Config& config = *c->second;
      config.sharedRef = nullptr;
      this->drop(cs.requests, IntfConfigRequest(id, "Korvo"));
      config.requestors.eraseIf([](const auto& r) { return r.first == "Korvo"; });
      this->drop(allEthPhyIntfConfig, id);
      this->drop(ethIntfConfig, id);
      this->drop(allIntfConfig, id);
      this->drop(hostEthConfig, id);
      this->drop(cs.configs, id);
    }
    this->drop(ethIntfStatusLocal, id);
    this->drop(allIntfStatusLocal, id);
    this->drop(ethPhyIntfStatusLocal, id);
    this->drop(hostEthStatus, id);
  }
};

// A configuration session on a floor chassis's config slices.
template <bool kTally>
class Session : public Ops<kTally> {
 public:
  explicit Session(ByName<ConfigSlice>& database) : database_(database) {}

  // The working and ancestor copies of the database, and the session's entry.
  void begin() {
    working_ = database_;
    ancestor_ = database_;
    this->make(root_, Orv::Name("session"));
  }
  ConfigSlice& working(const Orv::Name& slice) { return working_.find(slice)->second; }
  const ByName<ConfigSlice>& working() const noexcept { return working_; }
  const ByName<ConfigSlice>& ancestor() const noexcept { return ancestor_; }

  // Merges the working copy into the database and drops both copies. As the
  // library's commit does, a config that no requestor holds any more is
  // dropped, and one the working copy lacks is dropped, or reset to defaults
  // while the database holds it; a slice whose every config the working copy
  // kept is not walked for those.
  void commit() {
    for (auto& [name, src] : working_) {
      auto d = database_.find(name);
      ConfigSlice& dest = d != database_.end() ? d->second : this->make(database_, name);
      std::size_t kept = 0;
      for (auto& [id, config] : src.configs) {
        cli_.intfId = id;
        const auto r = src.requests.find(cli_);
        if (r != src.requests.end() && r->second) {
          this->put(dest.requests, cli_, true);
        } else {
          this->drop(dest.requests, cli_);
          if (!heldBeyondCli(dest, id)) {
            if (dest.configs.contains(id)) deleteOrReset(dest, id);
            continue;
          }
        }
        copyAttrs(this->make(dest.configs, id).attrs, config.attrs);
        ++kept;
      }
      if (dest.configs.size() != kept) dropAbsent(dest, &src);
    }
    for (auto& [name, dest] : database_)
      if (!working_.contains(name)) dropAbsent(dest, nullptr);
    abort();
  }
  // Every config of dest that src (may be null) lacks, dropped or reset.
  void dropAbsent(ConfigSlice& dest, const ConfigSlice* src) {
    for (auto c = dest.configs.begin(); c != dest.configs.end();) {
      const IntfId id = (c++)->first;  // deleteOrReset may erase the config
      if (!src || !src->configs.contains(id)) deleteOrReset(dest, id);
    }
  }
  // Whether a requestor other than "Cli" holds the interface: the "Korvo"
  // request first, then any other.
  bool heldBeyondCli(const ConfigSlice& slice, const IntfId& id) {
    korvo_.intfId = id;
    if (const auto k = slice.requests.find(korvo_); k != slice.requests.end() && k->second)
      return true;
    for (const auto& [r, on] : slice.requests)
      if (on && r.intfId == id && r.requestor != "Cli") return true;
    return false;
  }
  // Resets the config to defaults while the database holds it, erases it
  // otherwise; drops its "Cli" request.
  void deleteOrReset(ConfigSlice& dest, const IntfId& id) {
    if (heldBeyondCli(dest, id)) {
      copyAttrs(this->make(dest.configs, id).attrs, ConfigAttrs());
    } else {
      this->drop(dest.configs, id);
    }
    cli_.intfId = id;
    this->drop(dest.requests, cli_);
  }

  // Drops both copies and the session's entry.
  void abort() {
    this->drop(root_, Orv::Name("session"));
    working_.clear();
    ancestor_.clear();
  }

 private:
  ByName<ConfigSlice>& database_;
  ByName<ConfigSlice> working_;
  ByName<ConfigSlice> ancestor_;
  ByName<bool> root_;
  // The request keys of a commit, built once; each lookup sets the id.
  IntfConfigRequest cli_{IntfId(), "Cli"};
  IntfConfigRequest korvo_{IntfId(), "Korvo"};
};

// The announcement floor's listener: one plain virtual call per listener.
// Its one implementation, a counter, is made in Floor.cpp, out of the
// callers' sight, so no caller can devirtualize the call, as no notifier can
// devirtualize a notifiee's callback.
class Listener {
 public:
  virtual ~Listener() = default;
  virtual void onIntfConfigRequest(const Interface::IntfConfigRequest&) = 0;
};
std::unique_ptr<Listener> countingListener(std::uint64_t* hits);

}  // namespace Bench::Floor
