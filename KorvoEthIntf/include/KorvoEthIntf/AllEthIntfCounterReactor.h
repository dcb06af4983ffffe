// Counter-directory aggregation, a tree of three reactors:
//   AllEthIntfCounterReactor watches the counter slice directory (slice name to
//     Interface::AllEthIntfCounterDir) and keeps one slice reactor per slice (sliceSm);
//   AllEthIntfCounterSliceReactor publishes a pointer to each interface's counter
//     directory in the system-wide Interface::AllEthIntfCounterPtrDir and keeps
//     one interface reactor per interface (intfCounterSm);
//   AllEthIntfCounterSliceIntfCounterReactor makes sure that every counter of its
//     interface has a counter block named "<interface id>-<counter>" in the
//     slice's shared-memory manager.
//
//   auto r = AllEthIntfCounterReactor::AllEthIntfCounterReactorIs(activity, ptrDir, sliceDir);
//
// Only the top reactor has an activity; the slice and interface reactors run
// inside the call that changed what they watch.
//
// Invariants: a sliceSm member exists for a name while the counter slice
// directory holds an Interface::AllEthIntfCounterDir under it, and serves that
// object; an intfCounterSm member exists for an id while the slice lists it.
// Pointers of interfaces that no slice lists are swept only at construction of
// the top reactor; counter blocks are never removed. A missing directory (null
// input, output or shared-memory manager) makes the handlers leave alone what
// they cannot reach.
#pragma once

#include "Interface/Interface.h"
#include "glue/GenericIfFwd.h"
#include "glue/Reactor.h"

namespace KorvoEthIntf {

class AllEthIntfCounterSliceIntfCounterReactor : public Glue::Reactor {
 public:
  // The runtime's record of this type: made on first call, never freed.
  using _Type = Glue::TypeRecordOf<AllEthIntfCounterSliceIntfCounterReactor>;
  static Orv::OrvType* _fwkType();
  // The reflective adapter on one object of this type (glue/GenericIf.h).
  using GenericIf_ = Glue::GenericIfOfModel<AllEthIntfCounterSliceIntfCounterReactor>;
  Orv::OrvType* fwkType() const { return _fwkType(); }

  static Orv::Ptr<AllEthIntfCounterSliceIntfCounterReactor>
  AllEthIntfCounterSliceIntfCounterReactorIs(
      const Orv::Ptr<Orv::ActivityConfig>& activity, const Pomix::IntfId& intfId,
      const Orv::Ptr<const Interface::EthIntfCounterDir>& intfCounterDir,
      const Orv::Ptr<Interface::AllEthIntfCounterDir>& allIntfCounterDir);

  const Pomix::IntfId& intfId() const noexcept { return intfId_; }
  const Pomix::IntfId& fwkKey() const noexcept { return intfId_; }
  Orv::Ptr<const Interface::EthIntfCounterDir> intfCounterDir() const {
    return intfCounterDir_.ptr();
  }
  const Orv::Ptr<Interface::AllEthIntfCounterDir>& allIntfCounterDir() const noexcept {
    return allIntfCounterDir_;
  }
  void intfCounterDirIs(const Orv::Ptr<const Interface::EthIntfCounterDir>& dir) {
    intfCounterDir_.is(dir);
  }
  Orv::Ptr<const Interface::EthIntfCounterDir> intfCounterDirDel() { return intfCounterDir_.del(); }

  // Creates the counter's block when the shared-memory manager lacks it.
  void handleCounter(const Orv::String8& name);
  void handleCounter();

  class OrvIntfCounterDir
      : public Glue::KeyedInner<AllEthIntfCounterSliceIntfCounterReactor,
                                Interface::EthIntfCounterDir::NotifieeConst, Orv::String8> {
   public:
    using KeyedInner::KeyedInner;
    void onIntfCounter(const Orv::String8& name) override { deliver(name); }
    void onIntfCounter() override {}

   private:
    void dispatch(AllEthIntfCounterSliceIntfCounterReactor& o, const Orv::String8& name) override {
      o.handleCounter(name);
    }
  };

 private:
  AllEthIntfCounterSliceIntfCounterReactor(
      const Orv::Ptr<Orv::ActivityConfig>& activity, const Pomix::IntfId& intfId,
      const Orv::Ptr<const Interface::EthIntfCounterDir>& intfCounterDir,
      const Orv::Ptr<Interface::AllEthIntfCounterDir>& allIntfCounterDir);
  ~AllEthIntfCounterSliceIntfCounterReactor() override;

  Pomix::IntfId intfId_;
  Glue::WatchedInput<OrvIntfCounterDir, const Interface::EthIntfCounterDir> intfCounterDir_{this};
  Orv::Ptr<Interface::AllEthIntfCounterDir> allIntfCounterDir_;
};

class AllEthIntfCounterSliceReactor : public Glue::Reactor {
 public:
  // The runtime's record of this type: made on first call, never freed.
  using _Type = Glue::TypeRecordOf<AllEthIntfCounterSliceReactor>;
  static Orv::OrvType* _fwkType();
  // The reflective adapter on one object of this type (glue/GenericIf.h).
  using GenericIf_ = Glue::GenericIfOfModel<AllEthIntfCounterSliceReactor>;
  Orv::OrvType* fwkType() const { return _fwkType(); }

  using IntfCounterSm =
      Glue::InstantiatingMap<Pomix::IntfId, AllEthIntfCounterSliceIntfCounterReactor>;

  static Orv::Ptr<AllEthIntfCounterSliceReactor> AllEthIntfCounterSliceReactorIs(
      const Orv::Ptr<Orv::ActivityConfig>& activity, const Orv::String8& sliceName,
      const Orv::Ptr<Interface::AllEthIntfCounterPtrDir>& counterOut,
      const Orv::Ptr<Interface::AllEthIntfCounterDir>& counterIn);

  const Orv::String8& sliceName() const noexcept { return sliceName_; }
  const Orv::String8& fwkKey() const noexcept { return sliceName_; }
  const Orv::Ptr<Interface::AllEthIntfCounterPtrDir>& counterOut() const noexcept {
    return counterOut_;
  }
  Orv::Ptr<Interface::AllEthIntfCounterDir> counterIn() const { return counterIn_.ptr(); }
  void counterInIs(const Orv::Ptr<Interface::AllEthIntfCounterDir>& dir) { counterIn_.is(dir); }
  Orv::Ptr<Interface::AllEthIntfCounterDir> counterInDel() { return counterIn_.del(); }

  // Instantiating insert: the member for intfId, created when absent; raises the
  // name-in-use exception when it exists with other arguments.
  Orv::Ptr<AllEthIntfCounterSliceIntfCounterReactor> intfCounterSmIs(
      const Orv::Ptr<Orv::ActivityConfig>& activity, const Pomix::IntfId& intfId,
      const Orv::Ptr<const Interface::EthIntfCounterDir>& intfCounterDir,
      const Orv::Ptr<Interface::AllEthIntfCounterDir>& allIntfCounterDir);
  Orv::Ptr<AllEthIntfCounterSliceIntfCounterReactor> intfCounterSm(
      const Pomix::IntfId& intfId) const {
    return intfCounterSm_.find(intfId);
  }
  const IntfCounterSm::Map& intfCounterSms() const noexcept { return intfCounterSm_.map(); }
  Orv::Ptr<AllEthIntfCounterSliceIntfCounterReactor> intfCounterSmDel(const Pomix::IntfId& id) {
    return intfCounterSm_.del(id);
  }
  Orv::Ptr<AllEthIntfCounterSliceIntfCounterReactor> intfCounterSmDel(
      const IntfCounterSm::iterator& it) {
    return intfCounterSm_.del(it);
  }
  void intfCounterSmDelAll() { intfCounterSm_.delAll(); }

  // Publishes or withdraws one interface's pointer and interface reactor.
  void handleCounterDir(const Pomix::IntfId& intfId);
  void handleCounterDir();
  // Withdraws the pointers of every interface the slice still lists.
  void doPrepareToDie();

  class OrvCounterIn
      : public Glue::KeyedInner<AllEthIntfCounterSliceReactor,
                                Interface::AllEthIntfCounterDir::Notifiee, Pomix::IntfId> {
   public:
    using KeyedInner::KeyedInner;
    void onIntfCounterDir(const Pomix::IntfId& intfId) override { deliver(intfId); }
    void onIntfCounterDir() override {}

   private:
    void dispatch(AllEthIntfCounterSliceReactor& o, const Pomix::IntfId& intfId) override {
      o.handleCounterDir(intfId);
    }
  };

 private:
  AllEthIntfCounterSliceReactor(const Orv::Ptr<Orv::ActivityConfig>& activity,
                                const Orv::String8& sliceName,
                                const Orv::Ptr<Interface::AllEthIntfCounterPtrDir>& counterOut,
                                const Orv::Ptr<Interface::AllEthIntfCounterDir>& counterIn);
  ~AllEthIntfCounterSliceReactor() override;

  Orv::String8 sliceName_;
  Orv::Ptr<Interface::AllEthIntfCounterPtrDir> counterOut_;
  Glue::WatchedInput<OrvCounterIn, Interface::AllEthIntfCounterDir> counterIn_{this};
  IntfCounterSm intfCounterSm_;
};

class AllEthIntfCounterReactor : public Glue::Reactor {
 public:
  // The runtime's record of this type: made on first call, never freed.
  using _Type = Glue::TypeRecordOf<AllEthIntfCounterReactor>;
  static Orv::OrvType* _fwkType();
  // The reflective adapter on one object of this type (glue/GenericIf.h).
  using GenericIf_ = Glue::GenericIfOfModel<AllEthIntfCounterReactor>;
  Orv::OrvType* fwkType() const { return _fwkType(); }

  using SliceSm = Glue::InstantiatingMap<Orv::String8, AllEthIntfCounterSliceReactor>;

  static Orv::Ptr<AllEthIntfCounterReactor> AllEthIntfCounterReactorIs(
      const Orv::Ptr<Orv::ActivityConfig>& activity,
      const Orv::Ptr<Interface::AllEthIntfCounterPtrDir>& counterOut,
      const Orv::Ptr<Orv::Dir>& counterIn);

  const Orv::Ptr<Interface::AllEthIntfCounterPtrDir>& counterOut() const noexcept {
    return counterOut_;
  }
  Orv::Ptr<Orv::Dir> counterIn() const { return counterIn_.ptr(); }
  void counterInIs(const Orv::Ptr<Orv::Dir>& dir) { counterIn_.is(dir); }
  Orv::Ptr<Orv::Dir> counterInDel() { return counterIn_.del(); }

  // Instantiating insert: the member for sliceName, created when absent; an
  // existing one takes the activity, then must match the other arguments or the
  // name-in-use exception is raised.
  Orv::Ptr<AllEthIntfCounterSliceReactor> sliceSmIs(
      const Orv::Ptr<Orv::ActivityConfig>& activity, const Orv::String8& sliceName,
      const Orv::Ptr<Interface::AllEthIntfCounterPtrDir>& counterOut,
      const Orv::Ptr<Interface::AllEthIntfCounterDir>& counterIn);
  Orv::Ptr<AllEthIntfCounterSliceReactor> sliceSm(const Orv::String8& sliceName) const {
    return sliceSm_.find(sliceName);
  }
  const SliceSm::Map& sliceSms() const noexcept { return sliceSm_.map(); }
  Orv::Ptr<AllEthIntfCounterSliceReactor> sliceSmDel(const Orv::String8& sliceName) {
    return sliceSm_.del(sliceName);
  }
  Orv::Ptr<AllEthIntfCounterSliceReactor> sliceSmDel(const SliceSm::iterator& it) {
    return sliceSm_.del(it);
  }
  void sliceSmDelAll() { sliceSm_.delAll(); }

  // Creates, keeps or withdraws the slice reactor of one slice name; another
  // directory object under a served name replaces the slice reactor.
  void handleCounterDir(const Orv::String8& name);
  // Sweeps pointers that no slice lists, then reconciles every slice.
  void handleCounterDir();

  class OrvCounterIn : public Glue::DirEntryInner<AllEthIntfCounterReactor,
                                                  &AllEthIntfCounterReactor::handleCounterDir> {
   public:
    using DirEntryInner::DirEntryInner;
  };

 private:
  AllEthIntfCounterReactor(const Orv::Ptr<Orv::ActivityConfig>& activity,
                           const Orv::Ptr<Interface::AllEthIntfCounterPtrDir>& counterOut,
                           const Orv::Ptr<Orv::Dir>& counterIn);
  ~AllEthIntfCounterReactor() override;

  Orv::Ptr<Interface::AllEthIntfCounterPtrDir> counterOut_;
  Glue::WatchedInput<OrvCounterIn, Orv::Dir> counterIn_{this};
  SliceSm sliceSm_;
};

// The exported factories: the creation operations themselves.
inline constexpr auto allEthIntfCounterReactorFactory =
    &AllEthIntfCounterReactor::AllEthIntfCounterReactorIs;
inline constexpr auto allEthIntfCounterSliceReactorFactory =
    &AllEthIntfCounterSliceReactor::AllEthIntfCounterSliceReactorIs;
inline constexpr auto allEthIntfCounterSliceIntfCounterReactorFactory =
    &AllEthIntfCounterSliceIntfCounterReactor::AllEthIntfCounterSliceIntfCounterReactorIs;

// The name of the shared-memory block kept for one counter of an interface.
inline Orv::String8 counterBlockName(const Pomix::IntfId& intf, const Orv::String8& counter) {
  return intf.stringValue() + "-" + counter;
}

}  // namespace KorvoEthIntf
