// Follows the interface statuses of one slice: publishes each status in the
// system-wide status directories with a status-local entry and, unless the
// owner is in standby, asks the slice's config directory for the interface's
// config ("Korvo" request) and links status and config. Withdraws all of this
// when a status, or the whole slice, goes away. An interface whose config is
// not served yet (no request reactor serves the slice, for now) is not
// published: it waits, and is reconciled again when a config for it reaches
// the system-wide config directory.
//
//   auto r = EthPhyIntfStatusDirReactor::EthPhyIntfStatusDirReactorIs(
//       "Linecard3", statusDir, configDir, allEthPhyStatus, allEthPhyConfig, statusLocal,
//       ethStatus, allStatus, ethStatusLocal, allStatusLocal, owner);  // already reconciled
//   r->doPrepareToDie();  // withdraw the slice before letting the reactor go
//
// Invariants: the config directory and the seven output directories never
// change after construction; the owner pointer is null or points at a live owner (the
// owner clears it when it lets this reactor go). Without an owner the reactor
// acts as in standby, since nobody could turn standby off. The system-wide
// config directory is watched exactly while some interface waits for its
// config; a waiting interface has a status, and its last reconcile published
// nothing of it.
#pragma once

#include <cstdint>

#include "Interface/Interface.h"
#include "glue/GenericIfFwd.h"
#include "glue/Reactor.h"

namespace KorvoEthIntf {

class EthPhyIntfStatusSliceDirReactor;

// The seven system-wide directories that every per-slice status reactor writes
// and that the status slice-directory reactor hands to each of them, in
// argument order, as X(type in namespace Interface, name). The one list that
// the group's members, accessors, flat parameter and argument lists and
// catalogue rows are expanded from.
#define KORVO_STATUS_OUTPUT_DIRS(X)                     \
  X(AllEthPhyIntfStatusDir, allEthPhyIntfStatusDir)     \
  X(AllEthPhyIntfConfigDir, allEthPhyIntfConfigDir)     \
  X(EthPhyIntfStatusLocalDir, ethPhyIntfStatusLocalDir) \
  X(EthIntfStatusDir, allEthIntfStatusDir)              \
  X(AllIntfStatusDir, allIntfStatusDir)                 \
  X(EthIntfStatusLocalDir, allEthIntfStatusLocalDir)    \
  X(AllIntfStatusLocalDir, allIntfStatusLocalDir)

// The flat forms, for the signatures that the registry sees:
//   f(const Orv::Ptr<Orv::Dir>& in KORVO_STATUS_OUTPUT_PARAMS);   // ", const Ptr<T>& name" each
//   f(in KORVO_STATUS_OUTPUT_ARGS);                               // ", name" each
//   EthPhyIntfStatusOutputs{KORVO_STATUS_OUTPUT_VALUES}           // "name," each
//   f(in KORVO_STATUS_OUTPUT_FIELDS);         // ", outputs.name" each, of a group named outputs
#define KORVO_STATUS_OUTPUT_PARAM(T, n) , const Orv::Ptr<Interface::T>& n
#define KORVO_STATUS_OUTPUT_ARG(T, n) , n
#define KORVO_STATUS_OUTPUT_VALUE(T, n) n,
#define KORVO_STATUS_OUTPUT_FIELD(T, n) , outputs.n
#define KORVO_STATUS_OUTPUT_PARAMS KORVO_STATUS_OUTPUT_DIRS(KORVO_STATUS_OUTPUT_PARAM)
#define KORVO_STATUS_OUTPUT_ARGS KORVO_STATUS_OUTPUT_DIRS(KORVO_STATUS_OUTPUT_ARG)
#define KORVO_STATUS_OUTPUT_VALUES KORVO_STATUS_OUTPUT_DIRS(KORVO_STATUS_OUTPUT_VALUE)
#define KORVO_STATUS_OUTPUT_FIELDS KORVO_STATUS_OUTPUT_DIRS(KORVO_STATUS_OUTPUT_FIELD)

// The group as one value, passed whole inside the library.
struct EthPhyIntfStatusOutputs {
#define KORVO_STATUS_OUTPUT_MEMBER(T, n) Orv::Ptr<Interface::T> n;
  KORVO_STATUS_OUTPUT_DIRS(KORVO_STATUS_OUTPUT_MEMBER)
#undef KORVO_STATUS_OUTPUT_MEMBER
};

// What a reactor writing the group carries: the group, fixed at
// construction, and one accessor per directory.
class EthPhyIntfStatusOutputDirs {
 public:
  explicit EthPhyIntfStatusOutputDirs(const EthPhyIntfStatusOutputs& outputs) : outputs_(outputs) {}

  const EthPhyIntfStatusOutputs& statusOutputs() const noexcept { return outputs_; }
#define KORVO_STATUS_OUTPUT_ACCESSOR(T, n) \
  const Orv::Ptr<Interface::T>& n() const noexcept { return outputs_.n; }
  KORVO_STATUS_OUTPUT_DIRS(KORVO_STATUS_OUTPUT_ACCESSOR)
#undef KORVO_STATUS_OUTPUT_ACCESSOR

 protected:
  const EthPhyIntfStatusOutputs outputs_;
};

class EthPhyIntfStatusDirReactor : public Glue::Reactor, public EthPhyIntfStatusOutputDirs {
 public:
  // The runtime's record of this type: made on first call, never freed.
  using _Type = Glue::TypeRecordOf<EthPhyIntfStatusDirReactor>;
  static Orv::OrvType* _fwkType();
  // The reflective adapter on one object of this type (glue/GenericIf.h).
  using GenericIf_ = Glue::GenericIfOfModel<EthPhyIntfStatusDirReactor>;
  Orv::OrvType* fwkType() const { return _fwkType(); }

  static Orv::Ptr<EthPhyIntfStatusDirReactor> EthPhyIntfStatusDirReactorIs(
      const Orv::String8& sliceName, const Orv::Ptr<Interface::EthPhyIntfStatusDir>& statusDir,
      const Orv::Ptr<Interface::EthPhyIntfConfigDir>& configDir KORVO_STATUS_OUTPUT_PARAMS,
      EthPhyIntfStatusSliceDirReactor* owner);
  // The same, with the output directories as one group.
  static Orv::Ptr<EthPhyIntfStatusDirReactor> create(
      const Orv::String8& sliceName, const Orv::Ptr<Interface::EthPhyIntfStatusDir>& statusDir,
      const Orv::Ptr<Interface::EthPhyIntfConfigDir>& configDir,
      const EthPhyIntfStatusOutputs& outputs, EthPhyIntfStatusSliceDirReactor* owner);

  const Orv::String8& sliceName() const noexcept { return sliceName_; }
  const Orv::String8& fwkKey() const noexcept { return sliceName_; }
  Orv::Ptr<Interface::EthPhyIntfStatusDir> ethPhyIntfStatusDir() const { return statusDir_.ptr(); }
  // Re-points, creates or (null) drops the inner reactor; runs no pass.
  void ethPhyIntfStatusDirIs(const Orv::Ptr<Interface::EthPhyIntfStatusDir>& dir) {
    published_ = {};
    statusDir_.is(dir);
  }
  Orv::Ptr<Interface::EthPhyIntfStatusDir> ethPhyIntfStatusDirDel() {
    published_ = {};
    return statusDir_.del();
  }
  const Orv::Ptr<Interface::EthPhyIntfConfigDir>& ethPhyIntfConfigDir() const noexcept {
    return configDir_;
  }
  EthPhyIntfStatusSliceDirReactor* ethPhyInfStatusSliceDirReactor() const noexcept {
    return owner_;
  }
  void ethPhyInfStatusSliceDirReactorIs(EthPhyIntfStatusSliceDirReactor* owner) noexcept {
    owner_ = owner;
  }

  // Reconciles one interface: publishes its status, or withdraws it when gone.
  void handleIntfStatus(const Pomix::IntfId& intfId);
  // Reconciles the whole slice, and drops "Korvo" requests of interfaces without a status.
  void handleIntfStatus();
  // A config for the interface reached the system-wide config directory:
  // reconciles it if it waits for its config, and does nothing otherwise.
  void handleIntfConfig(const Pomix::IntfId& intfId);
  // Whether the interface waits for its config.
  bool awaitsIntfConfig(const Pomix::IntfId& intfId) const noexcept {
    return awaiting_.contains(intfId);
  }
  std::size_t awaitingIntfConfigCount() const noexcept { return awaiting_.size(); }
  // Withdraws one interface from the system-wide directories.
  void doDeleteIntfStatus(const Pomix::IntfId& intfId);
  // Withdraws every interface of the slice; the owner runs it before letting go.
  void doPrepareToDie();

  class OrvEthPhyIntfStatusDir
      : public Glue::KeyedInner<EthPhyIntfStatusDirReactor,
                                Interface::EthPhyIntfStatusDir::Notifiee, Pomix::IntfId> {
   public:
    using KeyedInner::KeyedInner;
    void onIntfStatus(const Pomix::IntfId& intfId) override { deliver(intfId); }
    // A change reported without a key runs no handler.
    void onIntfStatus() override {}

   private:
    void dispatch(EthPhyIntfStatusDirReactor& o, const Pomix::IntfId& intfId) override {
      o.handleIntfStatus(intfId);
    }
  };

  // Watches the system-wide config directory while interfaces wait for their configs.
  class OrvAllEthPhyIntfConfigDir
      : public Glue::KeyedInner<EthPhyIntfStatusDirReactor,
                                Interface::AllEthPhyIntfConfigDir::Notifiee, Pomix::IntfId> {
   public:
    using KeyedInner::KeyedInner;
    void onIntfConfig(const Pomix::IntfId& intfId) override { deliver(intfId); }
    void onIntfConfig() override {}

   private:
    void dispatch(EthPhyIntfStatusDirReactor& o, const Pomix::IntfId& intfId) override {
      o.handleIntfConfig(intfId);
    }
  };

 private:
  EthPhyIntfStatusDirReactor(const Orv::String8& sliceName,
                             const Orv::Ptr<Interface::EthPhyIntfStatusDir>& statusDir,
                             const Orv::Ptr<Interface::EthPhyIntfConfigDir>& configDir,
                             const EthPhyIntfStatusOutputs& outputs,
                             EthPhyIntfStatusSliceDirReactor* owner);
  ~EthPhyIntfStatusDirReactor() override;
  // Reconciles one interface with its status as the slice holds it now (null
  // when gone); false when the status waits for its config, unpublished.
  bool reconcile(const Pomix::IntfId& intfId, const Orv::Ptr<Interface::EthPhyIntfStatus>& status);
  // Where the slice's directory and the directories a status is published in
  // stand: the slice's changes, and the members each output directory lost
  // or had replaced. A pass that published every status and saw none of
  // them move leaves this as published_; while it stays the same, every
  // status of the slice is published still, and is not written again.
  struct PublishedMark {
    bool held = false;
    const void* slice = nullptr;
    std::uint64_t sliceMods = 0;
    std::uint64_t sliceRemovals = 0;
    std::uint64_t removals[4] = {};
    bool operator==(const PublishedMark&) const = default;
  };
  PublishedMark publishedMark() const;
  bool publishedStill() const { return published_.held && publishedMark() == published_; }
  // Standby as the owner sees it; on without an owner.
  bool standby() const;
  // Requests, finds and links the interface's config; false, with nothing
  // linked, when the slice's config directory has not served it yet.
  bool doLinkIntfConfig(const Pomix::IntfId& intfId, Interface::EthPhyIntfStatus& status);
  // The interface waits for its config from now on / no longer does.
  void doAwaitIntfConfig(const Pomix::IntfId& intfId);
  void doStopAwaitingIntfConfig(const Pomix::IntfId& intfId);
  // Clears the config's sharedRef and withdraws the "Korvo" request for it.
  void doReleaseIntfConfig(const Pomix::IntfId& intfId, Interface::EthPhyIntfConfig& config);

  Orv::String8 sliceName_;
  Glue::WatchedInput<OrvEthPhyIntfStatusDir, Interface::EthPhyIntfStatusDir> statusDir_{this};
  Glue::WatchedInput<OrvAllEthPhyIntfConfigDir, Interface::AllEthPhyIntfConfigDir> configArrival_{
      this};
  Orv::Ptr<Interface::EthPhyIntfConfigDir> configDir_;
  EthPhyIntfStatusSliceDirReactor* owner_;
  // Interfaces that wait for their configs.
  Orv::HashMap<Pomix::IntfId, bool> awaiting_;
  PublishedMark published_;
};

// The exported factory: the creation operation itself.
inline constexpr auto ethPhyIntfStatusDirReactorFactory =
    &EthPhyIntfStatusDirReactor::EthPhyIntfStatusDirReactorIs;

}  // namespace KorvoEthIntf
