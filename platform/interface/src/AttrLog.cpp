// The interface data model's stream adapters and change watches.
#include "Interface/AttrLog.h"

#include "Interface/GenericIf.h"
#include "Interface/Interface.h"
#include "Interface/Types.h"
#include "Orv/NboAttrLog/Record.h"

namespace Interface {

namespace {

namespace Log = Orv::NboAttrLog;

// The status directories' entries (every directory of statuses shares the hooks).
template <class N>
struct StatusDirWatch : Log::DirRecordWatch<N> {
  using Log::DirRecordWatch<N>::DirRecordWatch;
  // The hooks are called with the entry's key. They name the base through this-> because it
  // depends on N, and an unqualified call would not be looked up there. The attribute id comes
  // from EthPhyIntfStatusDir for every N, so a directory type given to this template must use the
  // same id for its statuses.
  void onIntfStatus(const IntfId& k) override {
    this->entryChanged(EthPhyIntfStatusDir::intfStatusAttrId, k.stringValue());
  }
  // The overload without a key names no entry and reports the attribute as a whole.
  void onIntfStatus() override { this->changed(EthPhyIntfStatusDir::intfStatusAttrId); }
};

// The status-local entries of a slice's or a system-wide directory.
template <class N>
struct StatusLocalDirWatch : Log::DirRecordWatch<N> {
  using Log::DirRecordWatch<N>::DirRecordWatch;
  // Same pattern as the status watch, with the id taken from the slice's directory even when N is
  // a system-wide one.
  void onIntfStatusLocal(const IntfId& k) override {
    this->entryChanged(EthPhyIntfStatusLocalDir::intfStatusLocalAttrId, k.stringValue());
  }
  void onIntfStatusLocal() override {
    this->changed(EthPhyIntfStatusLocalDir::intfStatusLocalAttrId);
  }
};

// The configs of a directory that holds no requests.
template <class N>
struct AllConfigDirWatch : Log::DirRecordWatch<N> {
  using Log::DirRecordWatch<N>::DirRecordWatch;
  // Here the id is that of the system-wide directory, and EthIntfConfigDir and AllIntfConfigDir
  // are watched through it too.
  void onIntfConfig(const IntfId& k) override {
    this->entryChanged(AllEthPhyIntfConfigDir::intfConfigAttrId, k.stringValue());
  }
  void onIntfConfig() override { this->changed(AllEthPhyIntfConfigDir::intfConfigAttrId); }
};

// A slice's configs and the requests for them.
struct ConfigDirWatch : Log::DirRecordWatch<EthPhyIntfConfigDir::NotifieeConst> {
  using DirRecordWatch::DirRecordWatch;
  // The base is a concrete type here, so the calls need no this->.
  void onIntfConfig(const IntfId& k) override {
    entryChanged(EthPhyIntfConfigDir::intfConfigAttrId, k.stringValue());
  }
  void onIntfConfig() override { changed(EthPhyIntfConfigDir::intfConfigAttrId); }
  // A request is a value rather than an interface id, so its key text comes from its ValueTraits.
  // Both attributes of the directory report through one watch and differ by attribute id.
  void onIntfConfigRequest(const IntfConfigRequest& r) override {
    entryChanged(EthPhyIntfConfigDir::intfConfigRequestAttrId,
                 Orv::ValueTraits<IntfConfigRequest>::text(r));
  }
  void onIntfConfigRequest() override { changed(EthPhyIntfConfigDir::intfConfigRequestAttrId); }
};

// A slice's counter directories and the system-wide pointers to them.
template <class N>
struct CounterDirsWatch : Log::DirRecordWatch<N> {
  using Log::DirRecordWatch<N>::DirRecordWatch;
  void onIntfCounterDir(const IntfId& k) override {
    this->entryChanged(AllEthIntfCounterDir::intfCounterDirAttrId, k.stringValue());
  }
  void onIntfCounterDir() override { this->changed(AllEthIntfCounterDir::intfCounterDirAttrId); }
};

struct CountersWatch : Log::DirRecordWatch<EthIntfCounterDir::NotifieeConst> {
  using DirRecordWatch::DirRecordWatch;
  // Counters are keyed by name, so the key is passed on without conversion.
  void onIntfCounter(const Orv::String8& k) override {
    entryChanged(EthIntfCounterDir::intfCounterAttrId, k);
  }
  void onIntfCounter() override { changed(EthIntfCounterDir::intfCounterAttrId); }
};

// Ties a watch class to a type name and enters the type's adapter as well. W cannot be deduced, so
// callers spell it out; the lambda captures nothing because W is fixed at compile time.
template <class W>
void watched(const char* typeName) {
  Log::recordWatchIs(typeName, [](Log::RecordSa& sa) { sa.watchIs<W>(); });
  Log::recordAdapterTypeIs(typeName);
}

// Type records are set up first because everything after them refers to types by name. Directories
// go through watched(), while the entry types, such as EthPhyIntfStatus, get an adapter without a
// watch from this function.
bool enterAttrLog() {
  orvInitTypes();
  orvInitGenericIf();
  Log::recordAdapterTypeIs("Interface::EthPhyIntfStatus");
  Log::recordAdapterTypeIs("Interface::EthPhyIntfConfig");
  watched<StatusDirWatch<EthPhyIntfStatusDir::NotifieeConst>>("Interface::EthPhyIntfStatusDir");
  watched<StatusDirWatch<AllEthPhyIntfStatusDir::NotifieeConst>>(
      "Interface::AllEthPhyIntfStatusDir");
  watched<StatusDirWatch<EthIntfStatusDir::NotifieeConst>>("Interface::EthIntfStatusDir");
  watched<StatusDirWatch<AllIntfStatusDir::NotifieeConst>>("Interface::AllIntfStatusDir");
  Log::recordAdapterTypeIs("Interface::EthPhyIntfStatusLocal");
  watched<StatusLocalDirWatch<EthPhyIntfStatusLocalDir::NotifieeConst>>(
      "Interface::EthPhyIntfStatusLocalDir");
  watched<StatusLocalDirWatch<EthIntfStatusLocalDir::NotifieeConst>>(
      "Interface::EthIntfStatusLocalDir");
  watched<StatusLocalDirWatch<AllIntfStatusLocalDir::NotifieeConst>>(
      "Interface::AllIntfStatusLocalDir");
  watched<ConfigDirWatch>("Interface::EthPhyIntfConfigDir");
  watched<AllConfigDirWatch<AllEthPhyIntfConfigDir::NotifieeConst>>(
      "Interface::AllEthPhyIntfConfigDir");
  watched<AllConfigDirWatch<EthIntfConfigDir::NotifieeConst>>("Interface::EthIntfConfigDir");
  watched<AllConfigDirWatch<AllIntfConfigDir::NotifieeConst>>("Interface::AllIntfConfigDir");
  Log::recordAdapterTypeIs("Interface::IntfCounter");
  watched<CountersWatch>("Interface::EthIntfCounterDir");
  watched<CounterDirsWatch<AllEthIntfCounterDir::NotifieeConst>>("Interface::AllEthIntfCounterDir");
  watched<CounterDirsWatch<AllEthIntfCounterPtrDir::NotifieeConst>>(
      "Interface::AllEthIntfCounterPtrDir");
  // The result carries no information; it lets the caller run this as the initializer of a static.
  return true;
}

// Runs the registration during static initialization, so loading the library is enough. The comma
// expression turns the void call into a value for the constant.
[[maybe_unused]] const bool attrLogEntered = (orvInitAttrLog(), true);

}  // namespace

// The function-local static makes the first call do the work and later calls return at once, also
// when threads race. Another static initializer may therefore call this before attrLogEntered is
// set up, whichever order the loader picks.
void orvInitAttrLog() { [[maybe_unused]] static const bool once = enterAttrLog(); }

}  // namespace Interface
