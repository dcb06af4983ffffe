/*
 * Turns directory announcements into one running total. watchChassis and watchSlice choose a
 * watcher type for each directory; watch then creates the watcher, points it at the directory,
 * registers it and keeps it in watchers_. The watchers add to the census's own count_ through a
 * pointer, so the census must stay at one address while they are registered.
 */
#include "Census.h"

namespace Bench {

namespace {

// Every directory is an Orv::Dir, so every watcher counts its entries too.
template <class Base>
class Counting : public Base {
 public:
  explicit Counting(std::uint64_t* n) : n_(n) {}
  void onEntityPtr(const Orv::Name&) override { ++*n_; }

 protected:
  // Points into the census, which owns the number; its watchers all share it.
  std::uint64_t* n_;
};

template <class V>
class ConfigWatcher : public Counting<typename Interface::IntfConfigDirBase<V>::NotifieeConst> {
 public:
  using Counting<typename Interface::IntfConfigDirBase<V>::NotifieeConst>::Counting;
  // The base class depends on V, so a bare n_ would not be looked up there; this-> makes the name
  // dependent.
  void onIntfConfig(const Pomix::IntfId&) override { ++*this->n_; }
};

// A slice's config directory announces requests as well as configs, so both handlers count. One
// watcher for both keeps the directory to a single registration.
class SliceConfigWatcher : public Counting<Interface::EthPhyIntfConfigDir::NotifieeConst> {
 public:
  using Counting::Counting;
  void onIntfConfig(const Pomix::IntfId&) override { ++*n_; }
  void onIntfConfigRequest(const Interface::IntfConfigRequest&) override { ++*n_; }
};

template <class V>
class StatusWatcher : public Counting<typename Interface::IntfStatusDirBase<V>::NotifieeConst> {
 public:
  using Counting<typename Interface::IntfStatusDirBase<V>::NotifieeConst>::Counting;
  void onIntfStatus(const Pomix::IntfId&) override { ++*this->n_; }
};

template <class V>
class LocalWatcher : public Counting<typename Interface::IntfStatusLocalDirBase<V>::NotifieeConst> {
 public:
  using Counting<typename Interface::IntfStatusLocalDirBase<V>::NotifieeConst>::Counting;
  void onIntfStatusLocal(const Pomix::IntfId&) override { ++*this->n_; }
};

class CounterDirWatcher : public Counting<Interface::AllEthIntfCounterDir::NotifieeConst> {
 public:
  using Counting::Counting;
  void onIntfCounterDir(const Pomix::IntfId&) override { ++*n_; }
  void onShmemMan() override { ++*n_; }
};

class CounterPtrWatcher : public Counting<Interface::AllEthIntfCounterPtrDir::NotifieeConst> {
 public:
  using Counting::Counting;
  void onIntfCounterDir(const Pomix::IntfId&) override { ++*n_; }
};

}  // namespace

Census::Census() = default;
// Unregistered first: a watcher may hold the last reference to its directory,
// whose zero-references announcement must not reach the watcher as it goes.
Census::~Census() {
  for (const Orv::Ptr<Orv::NotifieeBase>& w : watchers_) w->isRegisteredNotifieeIs(false);
}

template <class W, class D>
void Census::watch(const Orv::Ptr<D>& d) {
  // A null directory is skipped, so callers may pass one that does not exist. The address is
  // recorded before the watcher is made, so a second call for the same directory stops here and
  // its announcements are not counted twice. The first call therefore also fixes the watcher type:
  // after watchDir, a directory counts by its entries alone.
  if (!d || !watched_.insert(d.get()).second) return;
  Orv::Ptr<W> w = new W(&count_);
  w->notifierIs(d);
  w->isRegisteredNotifieeIs(true);
  watchers_.emplace_back(std::move(w));
}

void Census::watchDir(const Orv::Ptr<Orv::Dir>& d) { watch<Counting<Orv::Dir::NotifieeConst>>(d); }

void Census::watchChassis(const KorvoSim::Chassis& c) {
  using namespace Interface;
  watchDir(c.statusSliceDir);
  watchDir(c.configSliceDir);
  watchDir(c.counterSliceDir);
  watch<ConfigWatcher<EthPhyIntfConfig>>(c.allEthPhyIntfConfigDir);
  watch<StatusWatcher<EthPhyIntfStatus>>(c.allEthPhyIntfStatusDir);
  watch<ConfigWatcher<IntfConfig>>(c.allIntfConfigDir);
  watch<StatusWatcher<IntfStatus>>(c.allIntfStatusDir);
  watch<LocalWatcher<EthPhyIntfStatusLocal>>(c.ethPhyIntfStatusLocalDir);
  watch<LocalWatcher<IntfStatusLocal>>(c.ethIntfStatusLocalDir);
  watch<LocalWatcher<IntfStatusLocal>>(c.allIntfStatusLocalDir);
  watch<CounterPtrWatcher>(c.counterPtrDir);
  watch<ConfigWatcher<IntfConfig>>(c.hostEthConfigDir);
  watch<StatusWatcher<IntfStatus>>(c.hostEthStatusDir);
  if (const auto config = c.ethConfig()) watch<ConfigWatcher<IntfConfig>>(config);
  if (const auto status = c.ethStatus()) watch<StatusWatcher<IntfStatus>>(status);
  // Covers the slices present at this moment; a slice added later needs its own watchSlice call
  // before its directories count.
  for (const std::string& s : c.slices()) watchSlice(c, s);
}

void Census::watchSlice(const KorvoSim::Chassis& c, const Orv::Name& slice) {
  const std::string& s = slice.stringValue();
  watch<StatusWatcher<Interface::EthPhyIntfStatus>>(c.statusDir(s));
  watch<SliceConfigWatcher>(c.configDir(s));
  watch<CounterDirWatcher>(c.counterDir(s));
}

}  // namespace Bench
