// The interface data model's generic adapters, entered when the library loads.
#include "Interface/GenericIf.h"

#include "EthIntf/EthPhyIntfStatusDirOperStatusReactor.h"
#include "Interface/Types.h"
#include "Sablo/ShmemMan.h"

namespace Interface {

namespace {

// Enters the generic adapters of the interface data model while the library loads. Initializing a
// namespace-scope constant calls orvInitGenericIf(), whose static local runs enterAdapters() a
// single time, however often it is called. That creates the type records first, then registers the
// two value types and pairs each entity class with the record looked up under its qualified name.
template <class... T>
void enter(const char* const (&names)[sizeof...(T)]) {
  // The comma fold runs left to right, so the first class takes names[0], the second names[1]. The
  // two lists must therefore keep the same order; a swapped pair would still compile and bind a
  // class to another's record.
  std::size_t i = 0;
  (Orv::genericIfTypeIs<T>(Orv::OrvType::type(names[i++])), ...);
}

bool enterAdapters() {
  // Must come first: the lookups by name in enter() need the type records to exist.
  orvInitTypes();
  Orv::genericIfValueTypeIs<Pomix::IntfId>();
  Orv::genericIfValueTypeIs<IntfConfigRequest>();
  enter<EthPhyIntfConfig, EthPhyIntfStatus, EthPhyIntfStatusLocal, Sablo::ShmemMan,
        EthPhyIntfConfigDir, EthPhyIntfStatusDir, EthPhyIntfStatusLocalDir, AllEthIntfCounterDir,
        EthIntfCounterDir, AllEthPhyIntfConfigDir, EthIntfConfigDir, AllIntfConfigDir,
        AllEthPhyIntfStatusDir, EthIntfStatusDir, AllIntfStatusDir, EthIntfStatusLocalDir,
        AllIntfStatusLocalDir, AllEthIntfCounterPtrDir,
        EthIntf::EthPhyIntfStatusDirOperStatusReactor>(
      {"Interface::EthPhyIntfConfig", "Interface::EthPhyIntfStatus",
       "Interface::EthPhyIntfStatusLocal", "Sablo::ShmemMan", "Interface::EthPhyIntfConfigDir",
       "Interface::EthPhyIntfStatusDir", "Interface::EthPhyIntfStatusLocalDir",
       "Interface::AllEthIntfCounterDir", "Interface::EthIntfCounterDir",
       "Interface::AllEthPhyIntfConfigDir", "Interface::EthIntfConfigDir",
       "Interface::AllIntfConfigDir", "Interface::AllEthPhyIntfStatusDir",
       "Interface::EthIntfStatusDir", "Interface::AllIntfStatusDir",
       "Interface::EthIntfStatusLocalDir", "Interface::AllIntfStatusLocalDir",
       "Interface::AllEthIntfCounterPtrDir", "EthIntf::EthPhyIntfStatusDirOperStatusReactor"});
  return true;
}

[[maybe_unused]] const bool adaptersEntered = (orvInitGenericIf(), true);

}  // namespace

void orvInitGenericIf() { [[maybe_unused]] static const bool once = enterAdapters(); }

}  // namespace Interface
