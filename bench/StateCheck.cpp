/*
 * Compares the chassis's live directories with the floor's maps, or the floor's maps with what a
 * layout and phase call for, and turns mismatches into lines of text. A Checker gathers the lines:
 * keyed walks two keyed containers in both directions, and pointers builds on it to test entries
 * by address. Tables from interface id to the address of the object a slice holds serve as the
 * reference for the shared directories, so they have to be filled before those directories are
 * checked. The walk over slices nests one keyed call inside another on the same Checker, which
 * keeps a single list and a single limit for the whole run.
 */
#include "StateCheck.h"

#include <algorithm>
#include <sstream>
#include <unordered_map>

namespace Bench {

namespace {

using Pomix::IntfId;

// Goes through operator<<, so key types and values compared with Checker::same need one. A bool
// prints as 1 or 0.
template <class K>
std::string text(const K& k) {
  std::ostringstream os;
  os << k;
  return os.str();
}

// Each side's objects by interface id: what a pointer directory's entry must be.
using Owners = std::unordered_map<IntfId, const void*>;

// Collects the differences of one run. Its checks may be nested: an inner check notes its own
// lines, and the outer callback then returns an empty string so that the slice gets no second
// line.
class Checker {
 public:
  // Call once, at the end: the list is moved out. With 23 differences and a limit of 20, the
  // caller gets 20 lines and then "... and 3 more", so the result can be one longer than the
  // limit.
  std::vector<std::string> result() {
    if (more_) out_.push_back("... and " + std::to_string(more_) + " more");
    return std::move(out_);
  }

  // Both sides hold the same keys; same(key, libValue, floorValue) says what
  // differs between the two values of a key, or nothing.
  template <class L, class F, class Same>
  void keyed(const std::string& where, const L& lib, const F& floor, Same&& same) {
    // The first pass compares the values of shared keys and finds the keys the floor lacks.
    for (auto it = lib.begin(); it; ++it) {
      const auto f = floor.find(it.key());
      if (f == floor.end()) {
        note(where, text(it.key()), "only in the library");
        continue;
      }
      const std::string d = same(it.key(), it.value(), f->second);
      if (!d.empty()) note(where, text(it.key()), d);
    }
    // The second pass looks only for keys the library lacks, since shared keys were compared
    // above.
    for (const auto& [k, v] : floor)
      if (!lib.contains(k)) note(where, text(k), "only in the floor");
  }

  // A directory that shares its entries: same keys, and each side's entry is
  // that side's owner object of the key.
  template <class L, class F>
  void pointers(const std::string& where, const L& lib, const F& floor, const Owners& libOwners,
                const Owners& floorOwners) {
    keyed(where, lib, floor, [&](const IntfId& id, const auto& l, const auto& f) -> std::string {
      // The test for null comes first because owner returns null for an unknown id; without it, a
      // null entry with no owner would count as a match. Addresses are compared as const void*, so
      // the entry's pointer type must give the same address for the object as the type the table
      // was filled from.
      const bool libOwned = l && owner(libOwners, id) == l.get();
      const bool floorOwned = f && owner(floorOwners, id) == static_cast<const void*>(f);
      if (libOwned && floorOwned) return "";
      // When both entries are wrong, only the library's is reported.
      return !libOwned ? "the library's entry is not the owner's object"
                       : "the floor's entry is not the owner's object";
    });
  }

  // Appends to d, so several attributes of one key share a line, such as "mtu 1500 against 9000,
  // linkUp 1 against 0". Both values must have the same type V, which is why callers turn shared
  // references into bools on both sides.
  template <class V>
  void same(std::string& d, const char* what, const V& lib, const V& floor) {
    if (lib == floor) return;
    d += (d.empty() ? "" : ", ") + std::string(what) + " " + text(lib) + " against " + text(floor);
  }

  void configSlices(const std::string& where, const Orv::Dir& lib,
                    const Floor::ByName<Floor::ConfigSlice>& floor) {
    keyed(where, lib.entityPtrs(), floor,
          [&](const Orv::Name& name, const Orv::Ptr<Orv::Entity>& e,
              const Floor::ConfigSlice& f) -> std::string {
            // A dynamic_cast of a null pointer yields null, so an empty slice entry is reported
            // here too and never dereferenced.
            const auto* dir = dynamic_cast<const Interface::EthPhyIntfConfigDir*>(e.get());
            if (!dir) return "not a config directory";
            configSlice(where + "/" + name.stringValue(), *dir, f);
            return "";
          });
  }

  // Checks one slice in two walks, its configs and then its requests; the suffix on the second
  // name tells their lines apart.
  void configSlice(const std::string& where, const Interface::EthPhyIntfConfigDir& lib,
                   const Floor::ConfigSlice& floor) {
    keyed(
        where, lib.intfConfigs(), floor.configs,
        [&](const IntfId&, const Orv::Ptr<Interface::EthPhyIntfConfig>& c, const Floor::Config& f) {
          std::string d;
          // Returned before c is dereferenced below. The lambda declares no return type, so this
          // has to be a std::string like d.
          if (!c) return std::string("a null config");
          same(d, "adminEnabled", c->adminEnabled(), f.attrs.adminEnabled);
          same(d, "description", c->description(), f.attrs.description);
          same(d, "speed", c->speed(), f.attrs.speed);
          same(d, "mtu", c->mtu(), f.attrs.mtu);
          same(d, "loopbackMode", c->loopbackMode(), f.attrs.loopbackMode);
          // Both sides are rendered to sorted text first, so their containers need neither the
          // same type nor the same order.
          same(d, "requestors", requestors(c->requestors()), requestors(f.requestors));
          // Only the presence of the reference is compared, as the two sides hold different
          // objects.
          same(d, "sharedRef", bool(c->sharedRef()), f.sharedRef != nullptr);
          return d;
        });
    keyed(where + " requests", lib.intfConfigRequests(), floor.requests,
          [&](const Interface::IntfConfigRequest&, bool l, bool f) {
            std::string d;
            same(d, "value", l, f);
            return d;
          });
  }

  // Config objects by id, filled by the chassis comparison before it checks status links and
  // config directories. The other entry points leave them empty and do not read them.
  Owners libConfigs, floorConfigs;

  // Beyond the limit a difference is only counted, which bounds the output when two states have
  // little in common.
  void note(const std::string& where, const std::string& key, const std::string& what) {
    if (out_.size() < kDifferencesListed) {
      out_.push_back(where + " " + key + ": " + what);
    } else {
      ++more_;
    }
  }

 private:
  // Gives null for an id without an owner, so a caller must rule out a null entry itself.
  static const void* owner(const Owners& owners, const IntfId& id) {
    const auto it = owners.find(id);
    return it == owners.end() ? nullptr : it->second;
  }

  // "Korvo=1 Cli=0", sorted: the order requestors came in is not state.
  template <class R>
  static std::string requestors(const R& r) {
    std::vector<std::string> all;
    // A requestor whose value is false stays in the text as "=0", so it differs from one that is
    // absent.
    for (const auto& [name, v] : r) all.push_back(name.stringValue() + (v ? "=1" : "=0"));
    std::sort(all.begin(), all.end());
    std::string s;
    for (const std::string& one : all) s += (s.empty() ? "" : " ") + one;
    return s;
  }

  std::vector<std::string> out_;
  std::size_t more_ = 0;
};

// The library's slice entries by id, each slice's directory found by its name in `slices`.
template <class D, class Entries>
Owners libOwners(const Orv::Dir& slices, Entries entries) {
  // Holds plain addresses and owns nothing, so the slices must keep their objects while the table
  // is in use. Entries of another type than D are passed over here; the slice comparison reports
  // them. If two slices hold the same id, emplace keeps the first one met.
  Owners o;
  for (auto s = slices.entityPtrs().begin(); s; ++s)
    if (const auto* d = dynamic_cast<const D*>(s.value().get()))
      for (auto it = entries(*d).begin(); it; ++it) o.emplace(it.key(), it.value().get());
  return o;
}

template <class Slices, class Entries>
Owners floorOwners(const Slices& slices, Entries entries) {
  // Takes the address of each value inside the floor's own map, so entries must return a
  // reference; with a copy, the table would point into a temporary.
  Owners o;
  for (const auto& [name, slice] : slices)
    for (const auto& [id, v] : entries(slice)) o.emplace(id, &v);
  return o;
}

}  // namespace

// Runs in a fixed order: owner tables, then the slices that hold the objects, then the directories
// that share them. Status links are looked up in the config tables, so those are filled before the
// status slices are walked.
std::vector<std::string> differences(const KorvoSim::Chassis& c, const Floor::Maps& f) {
  using namespace Interface;
  Checker k;
  k.libConfigs = libOwners<EthPhyIntfConfigDir>(
      *c.configSliceDir, [](const EthPhyIntfConfigDir& d) -> auto& { return d.intfConfigs(); });
  k.floorConfigs = floorOwners(
      f.configSlices, [](const auto& s) -> auto& { return s.configs; });
  const Owners libStatuses = libOwners<EthPhyIntfStatusDir>(
      *c.statusSliceDir, [](const EthPhyIntfStatusDir& d) -> auto& { return d.intfStatuses(); });
  const Owners floorStatuses = floorOwners(
      f.statusSlices, [](const auto& s) -> auto& { return s.statuses; });
  const Owners libCounterDirs = libOwners<AllEthIntfCounterDir>(
      *c.counterSliceDir,
      [](const AllEthIntfCounterDir& d) -> auto& { return d.intfCounterDirs(); });
  const Owners floorCounterDirs = floorOwners(
      f.counterSlices, [](const auto& s) -> auto& { return s.counterDirs; });

  k.configSlices("configSlice", *c.configSliceDir, f.configSlices);
  k.keyed(
      "statusSlice", c.statusSliceDir->entityPtrs(), f.statusSlices,
      [&](const Orv::Name& name, const Orv::Ptr<Orv::Entity>& e,
          const Floor::StatusSlice& fs) -> std::string {
        const auto* dir = dynamic_cast<const EthPhyIntfStatusDir*>(e.get());
        if (!dir) return "not a status directory";
        k.keyed(
            "statusSlice/" + name.stringValue(), dir->intfStatuses(), fs.statuses,
            [&](const IntfId& id, const Orv::Ptr<EthPhyIntfStatus>& s, const Floor::Status& st) {
              std::string d;
              if (!s) return std::string("a null status");
              // Addresses on the two sides can't be equal, so each link is reduced to its relation
              // to the slice's config for the id. A library status without a config, where the
              // floor's has one, reads "config none against its slice's".
              const auto linked = [&id](const void* config,
                                        const Owners& configs) -> std::string_view {
                if (!config) return "none";
                const auto it = configs.find(id);
                return it != configs.end() && it->second == config ? "its slice's" : "another";
              };
              k.same(d, "config", linked(s->ethPhyIntfConfig().get(), k.libConfigs),
                     linked(st.config, k.floorConfigs));
              k.same(d, "linkUp", s->linkUp(), st.linkUp);
              k.same(d, "sharedRef", bool(s->sharedRef()), st.sharedRef != nullptr);
              return d;
            });
        return "";
      });
  k.keyed("counterSlice", c.counterSliceDir->entityPtrs(), f.counterSlices,
          [&](const Orv::Name& name, const Orv::Ptr<Orv::Entity>& e,
              const Floor::CounterSlice& fs) -> std::string {
            const auto* dir = dynamic_cast<const AllEthIntfCounterDir*>(e.get());
            if (!dir) return "not a counter directory";
            const std::string where = "counterSlice/" + name.stringValue();
            // The callback finds no difference in any value, so only the sets of ids are compared
            // here.
            k.keyed(where, dir->intfCounterDirs(), fs.counterDirs,
                    [](const IntfId&, const auto&, const auto&) { return std::string(); });
            // Without a manager there are no blocks to walk, which agrees with the floor only if
            // its map is empty too.
            if (!dir->shmemMan()) return fs.blocks.empty() ? "" : "no shared-memory manager";
            k.keyed(where + " blocks", dir->shmemMan()->counterBlocks(), fs.blocks,
                    [](const Orv::String8&, const Orv::Ptr<Sablo::CounterBlock>& b, const void*) {
                      // Block contents are not compared; an entry only has to be non-null.
                      return b ? std::string() : std::string("an empty block entry");
                    });
            return "";
          });

  const auto ethStatus = c.ethStatus();
  const auto ethConfig = c.ethConfig();
  // A missing directory is noted once here, and the checks of eth/status and eth/config below are
  // skipped for whichever pointer is null.
  if (!ethStatus || !ethConfig) k.note("agent", "eth", "no eth directories");
  k.pointers("allEthPhyIntfStatusDir", c.allEthPhyIntfStatusDir->intfStatuses(),
             f.allEthPhyIntfStatus, libStatuses, floorStatuses);
  if (ethStatus)
    k.pointers("eth/status", ethStatus->intfStatuses(), f.ethIntfStatus, libStatuses,
               floorStatuses);
  k.pointers("allIntfStatusDir", c.allIntfStatusDir->intfStatuses(), f.allIntfStatus, libStatuses,
             floorStatuses);
  k.pointers("ethStatus", c.hostEthStatusDir->intfStatuses(), f.hostEthStatus, libStatuses,
             floorStatuses);

  // Local statuses have no slices; this directory is their owner. The callback fills both tables
  // while comparing, so this walk must come before the two pointers calls that use them. Only ids
  // present on both sides enter the tables.
  Owners libLocals, floorLocals;
  const auto& locals = c.ethPhyIntfStatusLocalDir->intfStatusLocals();
  k.keyed("ethPhyIntfStatusLocalDir", locals, f.ethPhyIntfStatusLocal,
          [&](const IntfId& id, const Orv::Ptr<EthPhyIntfStatusLocal>& l, const Floor::Local& fl) {
            libLocals.emplace(id, l.get());
            floorLocals.emplace(id, &fl);
            return l ? std::string() : std::string("a null entry");
          });
  k.pointers("ethIntfStatusLocalDir", c.ethIntfStatusLocalDir->intfStatusLocals(),
             f.ethIntfStatusLocal, libLocals, floorLocals);
  k.pointers("allIntfStatusLocalDir", c.allIntfStatusLocalDir->intfStatusLocals(),
             f.allIntfStatusLocal, libLocals, floorLocals);

  k.pointers("allEthPhyIntfConfigDir", c.allEthPhyIntfConfigDir->intfConfigs(),
             f.allEthPhyIntfConfig, k.libConfigs, k.floorConfigs);
  if (ethConfig)
    k.pointers("eth/config", ethConfig->intfConfigs(), f.ethIntfConfig, k.libConfigs,
               k.floorConfigs);
  k.pointers("allIntfConfigDir", c.allIntfConfigDir->intfConfigs(), f.allIntfConfig, k.libConfigs,
             k.floorConfigs);
  k.pointers("ethConfig", c.hostEthConfigDir->intfConfigs(), f.hostEthConfig, k.libConfigs,
             k.floorConfigs);

  k.pointers("counterPtrDir", c.counterPtrDir->intfCounterDirs(), f.counterPtrs, libCounterDirs,
             floorCounterDirs);
  return k.result();
}

// Checks sizes first and then looks up every expected id. Keys are unique, so a map of the right
// size that holds all expected ids can hold no stray one.
std::vector<std::string> expectedDifferences(const Floor::Maps& f, const Layout& l, Phase phase) {
  Checker k;
  const bool up = phase == Phase::up;
  // Zero when down, which makes the size checks below require empty shared maps.
  const std::size_t n = up ? l.interfaces() : 0;
  // Passes an empty key, so a line reads "configSlice : 3 entries, not 4".
  const auto sized = [&k](const std::string& where, std::size_t size, std::size_t want) {
    if (size != want)
      k.note(where, "", std::to_string(size) + " entries, not " + std::to_string(want));
  };
  // Config slices are expected in both phases, status and counter slices only when up.
  sized("configSlice", f.configSlices.size(), l.slices.size());
  sized("statusSlice", f.statusSlices.size(), up ? l.slices.size() : 0);
  sized("counterSlice", f.counterSlices.size(), up ? l.slices.size() : 0);
  sized("allEthPhyIntfStatusDir", f.allEthPhyIntfStatus.size(), n);
  sized("eth/status", f.ethIntfStatus.size(), n);
  sized("allIntfStatusDir", f.allIntfStatus.size(), n);
  sized("ethStatus", f.hostEthStatus.size(), n);
  sized("ethPhyIntfStatusLocalDir", f.ethPhyIntfStatusLocal.size(), n);
  sized("ethIntfStatusLocalDir", f.ethIntfStatusLocal.size(), n);
  sized("allIntfStatusLocalDir", f.allIntfStatusLocal.size(), n);
  sized("allEthPhyIntfConfigDir", f.allEthPhyIntfConfig.size(), n);
  sized("eth/config", f.ethIntfConfig.size(), n);
  sized("allIntfConfigDir", f.allIntfConfig.size(), n);
  sized("ethConfig", f.hostEthConfig.size(), n);
  // No counter pointers are expected in either phase.
  sized("counterPtrDir", f.counterPtrs.size(), 0);
  // The entry of the id in a shared map, which must be `owner`.
  const auto shared = [&k](const char* where, const auto& map, const IntfId& id,
                           const void* owner) {
    const auto it = map.find(id);
    if (it == map.end()) {
      k.note(where, text(id), "missing");
    } else if (static_cast<const void*>(it->second) != owner) {
      k.note(where, text(id), "not the owner's object");
    }
  };
  // A default-constructed set of attributes is the expected value for every interface.
  const Floor::ConfigAttrs defaults;
  // A template for the request key: the loop copies it and fills in the interface id.
  const Floor::IntfConfigRequest korvo(IntfId(), "Korvo");
  for (std::size_t s = 0; s < l.slices.size(); ++s) {
    const std::string slice = l.slices[s].stringValue();  // per slice, not per interface
    const auto cs = f.configSlices.find(l.slices[s]);
    if (cs == f.configSlices.end()) {
      k.note("configSlice", slice, "missing");
      continue;
    }
    sized("configSlice/" + slice, cs->second.configs.size(), up ? l.perSlice() : 0);
    sized("configSlice/" + slice + " requests", cs->second.requests.size(), up ? l.perSlice() : 0);
    // When down, an existing and empty config slice is all there is to check.
    if (!up) continue;
    const auto ss = f.statusSlices.find(l.slices[s]);
    const auto cnt = f.counterSlices.find(l.slices[s]);
    if (ss == f.statusSlices.end() || cnt == f.counterSlices.end()) {
      k.note("statusSlice", slice, "missing, or its counter slice");
      continue;
    }
    sized("statusSlice/" + slice, ss->second.statuses.size(), l.perSlice());
    // Sizes can't be negative, so a sum of zero means both maps are empty.
    sized("counterSlice/" + slice, cnt->second.counterDirs.size() + cnt->second.blocks.size(), 0);
    for (const IntfId& id : l.intfs[s]) {
      const auto c = cs->second.configs.find(id);
      const auto st = ss->second.statuses.find(id);
      if (c == cs->second.configs.end() || st == ss->second.statuses.end()) {
        k.note("configSlice/" + slice, text(id), "no config or no status");
        // Without both objects there is no address to hold the shared maps to.
        continue;
      }
      const Floor::Config& config = c->second;
      const Floor::Status& status = st->second;
      std::string d;
      // The actual value goes first and the expected one second, so here a line reads actual
      // against expected.
      k.same(d, "adminEnabled", config.attrs.adminEnabled, defaults.adminEnabled);
      k.same(d, "description", config.attrs.description, defaults.description);
      k.same(d, "speed", config.attrs.speed, defaults.speed);
      k.same(d, "mtu", config.attrs.mtu, defaults.mtu);
      k.same(d, "loopbackMode", config.attrs.loopbackMode, defaults.loopbackMode);
      // The size is tested before begin() is dereferenced. A single "Korvo" requestor with the
      // value false fails as well.
      const bool byKorvo = config.requestors.size() == 1 &&
                           config.requestors.begin()->first == "Korvo" &&
                           config.requestors.begin()->second;
      k.same(d, "requested by Korvo alone", byKorvo, true);
      // Compares addresses: the status must point to the very config in this slice's map, not to
      // an equal one.
      k.same(d, "linked", status.config == &config, true);
      k.same(d, "linkUp", status.linkUp, false);
      Floor::IntfConfigRequest req = korvo;
      req.intfId = id;
      const auto r = cs->second.requests.find(req);
      // An absent request and one whose value is false both read "requested 0 against 1".
      k.same(d, "requested", r != cs->second.requests.end() && r->second, true);
      if (!d.empty()) k.note("configSlice/" + slice, text(id), d);
      // From here on, each shared map must hold the address of this slice's own status or config.
      shared("allEthPhyIntfStatusDir", f.allEthPhyIntfStatus, id, &status);
      shared("eth/status", f.ethIntfStatus, id, &status);
      shared("allIntfStatusDir", f.allIntfStatus, id, &status);
      shared("ethStatus", f.hostEthStatus, id, &status);
      shared("allEthPhyIntfConfigDir", f.allEthPhyIntfConfig, id, &config);
      shared("eth/config", f.ethIntfConfig, id, &config);
      shared("allIntfConfigDir", f.allIntfConfig, id, &config);
      shared("ethConfig", f.hostEthConfig, id, &config);
      const auto local = f.ethPhyIntfStatusLocal.find(id);
      if (local == f.ethPhyIntfStatusLocal.end()) {
        k.note("ethPhyIntfStatusLocalDir", text(id), "missing");
      } else {
        // The owner is the entry inside ethPhyIntfStatusLocal, so it has to be found before the
        // other two maps can be checked.
        shared("ethIntfStatusLocalDir", f.ethIntfStatusLocal, id, &local->second);
        shared("allIntfStatusLocalDir", f.allIntfStatusLocal, id, &local->second);
      }
    }
  }
  return k.result();
}

// Needs no owner tables, since config slices are compared by value alone.
std::vector<std::string> differences(const Orv::Dir& configSlices,
                                     const Floor::ByName<Floor::ConfigSlice>& f,
                                     const std::string& where) {
  Checker k;
  k.configSlices(where, configSlices, f);
  return k.result();
}

}  // namespace Bench
