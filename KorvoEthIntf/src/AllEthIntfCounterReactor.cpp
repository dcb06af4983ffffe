/*
 * Publishes each interface's counter directory in one output directory and makes a shared-memory
 * block for each of its counters. Three reactors are nested: the top one keeps a reactor per
 * slice, which sets the output pointers and keeps a reactor per interface, which creates the
 * blocks. Each constructor attaches its input and serves what is already there, then the factory
 * turns notifications on. Pointers are withdrawn when an interface or slice leaves, but stay when
 * the reactors are merely destroyed; no level removes blocks.
 */
#include "KorvoEthIntf/AllEthIntfCounterReactor.h"

#include <array>

#include "KorvoEthIntf/Trace.h"

namespace KorvoEthIntf {

namespace {

// The top and the slice reactor share this tag, so the signature text in the message is what tells
// their traces apart.
constexpr const char* kDirTag = "handleCounterDir";
constexpr const char* kDieTag = "doPrepareToDie";
constexpr const char* kCounterTag = "handleCounter";

// These signatures are plain literals: renaming a method or changing its parameters does not
// update the trace text.
constexpr const char* kTopOne =
    "void KorvoEthIntf::AllEthIntfCounterReactor::handleCounterDir(Orv::String)";
constexpr const char* kTopAll = "void KorvoEthIntf::AllEthIntfCounterReactor::handleCounterDir()";
constexpr const char* kSliceOne =
    "void KorvoEthIntf::AllEthIntfCounterSliceReactor::handleCounterDir(Pomix::IntfId)";
constexpr const char* kSliceAll =
    "void KorvoEthIntf::AllEthIntfCounterSliceReactor::handleCounterDir()";
constexpr const char* kSliceDie =
    "void KorvoEthIntf::AllEthIntfCounterSliceReactor::doPrepareToDie()";
constexpr const char* kIntfOne =
    "void KorvoEthIntf::AllEthIntfCounterSliceIntfCounterReactor::handleCounter(Orv::String)";
constexpr const char* kIntfAll =
    "void KorvoEthIntf::AllEthIntfCounterSliceIntfCounterReactor::handleCounter()";

// Whether some slice counter directory below sliceDir lists the interface.
bool listedBySomeSlice(const Orv::Dir& sliceDir, const Pomix::IntfId& intfId) {
  // It does not matter which slice published the pointer; one slice that lists the interface is
  // enough. Entries that yield no counter directory are passed over.
  for (auto it = sliceDir.entityPtrs().begin(); it; ++it) {
    Orv::Ptr<Interface::AllEthIntfCounterDir> slice =
        sliceDir.entityRef<Interface::AllEthIntfCounterDir>(it.key());
    if (slice && slice->intfCounterDir(intfId)) return true;
  }
  // With no slices at all the answer is false for any interface, so the caller then withdraws
  // every published pointer.
  return false;
}

}  // namespace

// --- Interface reactor -------------------------------------------------------------

Orv::Ptr<AllEthIntfCounterSliceIntfCounterReactor>
AllEthIntfCounterSliceIntfCounterReactor::AllEthIntfCounterSliceIntfCounterReactorIs(
    const Orv::Ptr<Orv::ActivityConfig>& activity, const Pomix::IntfId& intfId,
    const Orv::Ptr<const Interface::EthIntfCounterDir>& intfCounterDir,
    const Orv::Ptr<Interface::AllEthIntfCounterDir>& allIntfCounterDir) {
  Orv::Ptr<AllEthIntfCounterSliceIntfCounterReactor> r =
      new AllEthIntfCounterSliceIntfCounterReactor(activity, intfId, intfCounterDir,
                                                   allIntfCounterDir);
  // Notifications go on after the constructor's full pass, so counters that already exist do not
  // depend on a change to be served.
  r->hasNotificationActiveIs(true);
  return r;
}

AllEthIntfCounterSliceIntfCounterReactor::AllEthIntfCounterSliceIntfCounterReactor(
    const Orv::Ptr<Orv::ActivityConfig>& activity, const Pomix::IntfId& intfId,
    const Orv::Ptr<const Interface::EthIntfCounterDir>& intfCounterDir,
    const Orv::Ptr<Interface::AllEthIntfCounterDir>& allIntfCounterDir)
    : Reactor(activity), intfId_(intfId), allIntfCounterDir_(allIntfCounterDir) {
  partIs(&intfCounterDir_);
  // The input must be in place before handleCounter runs, since that returns at once on a null
  // directory and the counters already present would get no block.
  intfCounterDir_.is(intfCounterDir);
  handleCounter();
}

AllEthIntfCounterSliceIntfCounterReactor::~AllEthIntfCounterSliceIntfCounterReactor() {
  orvRetire();
}

// Ensures that one counter has its block. It can be repeated for the same name without effect,
// which lets the full pass and later single changes share it.
void AllEthIntfCounterSliceIntfCounterReactor::handleCounter(const Orv::String8& name) {
  KORVO_TRACE(8, kCounterTag, kIntfOne);
  const Orv::Ptr<const Interface::EthIntfCounterDir> dir = intfCounterDir_.ptr();
  if (!dir) return;
  if (!dir->intfCounter(name)) {
    // The block outlives its counter.
    KORVO_TRACE(8, kCounterTag, kIntfOne << " " << name << " delete");
    return;
  }
  KORVO_TRACE(8, kCounterTag, kIntfOne << " " << name << " add");
  const Orv::Ptr<Sablo::ShmemMan> shmem =
      allIntfCounterDir_ ? allIntfCounterDir_->shmemMan() : Orv::Ptr<Sablo::ShmemMan>();
  // The manager is fetched on each call. Without one no block is made, and a later call for the
  // same name tries again.
  if (!shmem) return;
  // Both parts are needed because the manager belongs to the slice's directory and serves all its
  // interfaces: the same counter on Ethernet3/1 and Ethernet3/2 is asked for under two different
  // pairs.
  const Orv::String8 blockName = counterBlockName(intfId_, name);
  // Since blocks outlive counters and reactors, a returning counter or a new reactor can find its
  // block already there; the lookup keeps that block in use.
  if (!shmem->counterBlock(blockName)) shmem->newCounterBlock(blockName);
}

void AllEthIntfCounterSliceIntfCounterReactor::handleCounter() {
  KORVO_TRACE(8, kCounterTag, kIntfAll);
  const Orv::Ptr<const Interface::EthIntfCounterDir> dir = intfCounterDir_.ptr();
  if (!dir) return;
  for (auto it = dir->intfCounters().begin(); it; ++it) {
    const Orv::String8 name = it.key();
    handleCounter(name);
  }
}

// --- Slice reactor -----------------------------------------------------------------

Orv::Ptr<AllEthIntfCounterSliceReactor>
AllEthIntfCounterSliceReactor::AllEthIntfCounterSliceReactorIs(
    const Orv::Ptr<Orv::ActivityConfig>& activity, const Orv::String8& sliceName,
    const Orv::Ptr<Interface::AllEthIntfCounterPtrDir>& counterOut,
    const Orv::Ptr<Interface::AllEthIntfCounterDir>& counterIn) {
  Orv::Ptr<AllEthIntfCounterSliceReactor> r =
      new AllEthIntfCounterSliceReactor(activity, sliceName, counterOut, counterIn);
  r->hasNotificationActiveIs(true);
  return r;
}

AllEthIntfCounterSliceReactor::AllEthIntfCounterSliceReactor(
    const Orv::Ptr<Orv::ActivityConfig>& activity, const Orv::String8& sliceName,
    const Orv::Ptr<Interface::AllEthIntfCounterPtrDir>& counterOut,
    const Orv::Ptr<Interface::AllEthIntfCounterDir>& counterIn)
    : Reactor(activity), sliceName_(sliceName), counterOut_(counterOut) {
  partIs(&counterIn_);
  partIs(&intfCounterSm_);
  // counterOut_ was set in the initializer list and the input is set here, so the pass below can
  // already publish pointers and create interface reactors.
  counterIn_.is(counterIn);
  handleCounterDir();
}

AllEthIntfCounterSliceReactor::~AllEthIntfCounterSliceReactor() { orvRetire(); }

Orv::Ptr<AllEthIntfCounterSliceIntfCounterReactor> AllEthIntfCounterSliceReactor::intfCounterSmIs(
    const Orv::Ptr<Orv::ActivityConfig>& activity, const Pomix::IntfId& intfId,
    const Orv::Ptr<const Interface::EthIntfCounterDir>& intfCounterDir,
    const Orv::Ptr<Interface::AllEthIntfCounterDir>& allIntfCounterDir) {
  // Creates a missing member with the first callback. For a present one the second sets the
  // activity and pairs each directory asked for with the one held; the pairs compare object
  // identity, so an equal-looking but different directory is a mismatch. The interface id is the
  // key and needs no check.
  return intfCounterSm_.is(
      intfId,
      [&] {
        return AllEthIntfCounterSliceIntfCounterReactor::AllEthIntfCounterSliceIntfCounterReactorIs(
            activity, intfId, intfCounterDir, allIntfCounterDir);
      },
      [&](AllEthIntfCounterSliceIntfCounterReactor& m) {
        m.orvFwkActivityIs(activity);
        return std::array<Glue::ArgCheck, 2>{{
            {"intfCounterDir", intfCounterDir.get(), m.intfCounterDir().get()},
            {"allIntfCounterDir", allIntfCounterDir.get(), m.allIntfCounterDir().get()},
        }};
      });
}

// Brings one interface in line with the input: present means pointer and member, absent means
// neither. A null output skips just the pointers, and the members still create their blocks.
void AllEthIntfCounterSliceReactor::handleCounterDir(const Pomix::IntfId& intfId) {
  KORVO_TRACE(8, kDirTag, kSliceOne << " " << intfId);
  const Orv::Ptr<Interface::AllEthIntfCounterDir> in = counterIn_.ptr();
  if (!in) return;
  const Orv::Ptr<Interface::AllEthIntfCounterPtrDir> out = counterOut_;
  if (Orv::Ptr<Interface::EthIntfCounterDir> dir = in->intfCounterDir(intfId)) {
    KORVO_TRACE(8, kDirTag, kSliceOne << " " << intfId << " add");
    // The pointer follows a replaced directory even when the member then refuses it.
    if (out) out->intfCounterDirIs(intfId, dir);
    // The slice directory goes along because the member gets the shared-memory manager from it.
    intfCounterSmIs(nullptr, intfId, dir, in);
    return;
  }
  KORVO_TRACE(8, kDirTag, kSliceOne << " " << intfId << " delete");
  // The member goes before its pointer is withdrawn. The interface's blocks stay in shared memory.
  intfCounterSm_.del(intfId);
  if (out) out->intfCounterDirDel(intfId);
}

void AllEthIntfCounterSliceReactor::handleCounterDir() {
  KORVO_TRACE(8, kDirTag, kSliceAll);
  const Orv::Ptr<Interface::AllEthIntfCounterDir> in = counterIn_.ptr();
  if (!in) return;
  // This visits just the interfaces listed now. One that has left is dealt with by the keyed
  // handler, or by the top reactor's purge if it left while nobody watched.
  for (auto it = in->intfCounterDirs().begin(); it; ++it) {
    const Pomix::IntfId intfId = it.key();
    handleCounterDir(intfId);
  }
}

// Withdraws the pointers of all interfaces the slice's input lists at this moment. It goes by
// interface id and does not look at which directory a pointer names, so it must run before a
// successor slice publishes: if both list Ethernet3/1, running it afterwards would remove the new
// pointer. The destructor does not call it.
void AllEthIntfCounterSliceReactor::doPrepareToDie() {
  KORVO_TRACE(8, kDieTag, kSliceDie);
  const Orv::Ptr<Interface::AllEthIntfCounterDir> in = counterIn_.ptr();
  const Orv::Ptr<Interface::AllEthIntfCounterPtrDir> out = counterOut_;
  if (!in || !out) return;
  for (auto it = in->intfCounterDirs().begin(); it; ++it) {
    const Pomix::IntfId intfId = it.key();
    out->intfCounterDirDel(intfId);
  }
}

// --- Top reactor -------------------------------------------------------------------

Orv::Ptr<AllEthIntfCounterReactor> AllEthIntfCounterReactor::AllEthIntfCounterReactorIs(
    const Orv::Ptr<Orv::ActivityConfig>& activity,
    const Orv::Ptr<Interface::AllEthIntfCounterPtrDir>& counterOut,
    const Orv::Ptr<Orv::Dir>& counterIn) {
  Orv::Ptr<AllEthIntfCounterReactor> r =
      new AllEthIntfCounterReactor(activity, counterOut, counterIn);
  r->hasNotificationActiveIs(true);
  return r;
}

AllEthIntfCounterReactor::AllEthIntfCounterReactor(
    const Orv::Ptr<Orv::ActivityConfig>& activity,
    const Orv::Ptr<Interface::AllEthIntfCounterPtrDir>& counterOut,
    const Orv::Ptr<Orv::Dir>& counterIn)
    : Reactor(activity), counterOut_(counterOut) {
  partIs(&counterIn_);
  partIs(&sliceSm_);
  // Both directories are set before the pass below, which compares the output with the input to
  // find stale pointers.
  counterIn_.is(counterIn);
  handleCounterDir();
}

// Slice reactors go without doPrepareToDie: the pointers stay published.
AllEthIntfCounterReactor::~AllEthIntfCounterReactor() { orvRetire(); }

Orv::Ptr<AllEthIntfCounterSliceReactor> AllEthIntfCounterReactor::sliceSmIs(
    const Orv::Ptr<Orv::ActivityConfig>& activity, const Orv::String8& sliceName,
    const Orv::Ptr<Interface::AllEthIntfCounterPtrDir>& counterOut,
    const Orv::Ptr<Interface::AllEthIntfCounterDir>& counterIn) {
  // Slice members are matched like interface members, by object identity. handleCounterDir removes
  // a member on another input directory beforehand, so on that route the counterIn pair matches.
  return sliceSm_.is(
      sliceName,
      [&] {
        return AllEthIntfCounterSliceReactor::AllEthIntfCounterSliceReactorIs(
            activity, sliceName, counterOut, counterIn);
      },
      [&](AllEthIntfCounterSliceReactor& m) {
        m.orvFwkActivityIs(activity);
        return std::array<Glue::ArgCheck, 2>{{
            {"counterOut", counterOut.get(), m.counterOut().get()},
            {"counterIn", counterIn.get(), m.counterIn().get()},
        }};
      });
}

// Reconciles one slice by comparing the directory its member holds with the one now under the
// name. Same object: the member stays. Another object: the old member is withdrawn and a new one
// made. None: the member is withdrawn and the work ends.
void AllEthIntfCounterReactor::handleCounterDir(const Orv::String8& name) {
  KORVO_TRACE(8, kDirTag, kTopOne << " " << name);
  const Orv::Ptr<Orv::Dir> in = counterIn_.ptr();
  if (!in) return;
  const Orv::Ptr<Interface::AllEthIntfCounterDir> slice =
      in->entityRef<Interface::AllEthIntfCounterDir>(name);
  if (!slice) KORVO_TRACE(8, kDirTag, kTopOne << " " << name << " does not exist");
  // Keys are delivered later and one at a time, so a slice that went away and
  // came back (a card restart) arrives as one change to another directory
  // object: the old slice is withdrawn before the new one is served.
  if (const Orv::Ptr<AllEthIntfCounterSliceReactor> member = sliceSm_.find(name);
      member && member->counterIn() != slice) {
    KORVO_TRACE(8, kDirTag, kTopOne << " " << name << " delete");
    // The pointers have to be withdrawn while the member still holds its old input, since that
    // input is the list of what to withdraw; deleting the member alone would leave them published.
    member->doPrepareToDie();
    sliceSm_.del(name);
  }
  if (!slice) return;
  KORVO_TRACE(8, kDirTag, kTopOne << " " << name << " add");
  sliceSmIs(nullptr, name, counterOut_, slice);
}

// Purges first, then serves each slice. The purge clears what an earlier reactor left behind: if
// the output holds Ethernet3/1 and Ethernet4/1 and the slices list just Ethernet3/1, the pointer
// for Ethernet4/1 goes.
void AllEthIntfCounterReactor::handleCounterDir() {
  KORVO_TRACE(8, kDirTag, kTopAll);
  const Orv::Ptr<Orv::Dir> in = counterIn_.ptr();
  if (!in) return;
  // Only here are pointers of interfaces that no slice lists any more withdrawn.
  if (const Orv::Ptr<Interface::AllEthIntfCounterPtrDir> out = counterOut_) {
    for (auto it = out->intfCounterDirs().begin(); it; ++it) {
      const Pomix::IntfId intfId = it.key();
      // Only the listing is checked. A pointer to an outdated directory of a listed interface
      // survives here and is overwritten when its slice publishes.
      if (listedBySomeSlice(*in, intfId)) continue;
      KORVO_TRACE(8, kDirTag, kTopAll << " " << intfId << " delete");
      // Removal goes through the iterator that then steps on, so the loop relies on it staying
      // usable after its current entry is gone.
      out->intfCounterDirDel(it);
    }
  }
  for (auto it = in->entityPtrs().begin(); it; ++it) {
    const Orv::Name name = it.key();
    // Entries that are not subdirectories are skipped. Slices missing from the input are not
    // visited; their members leave through the keyed handler.
    if (in->subdir(name)) handleCounterDir(name);
  }
}

}  // namespace KorvoEthIntf
