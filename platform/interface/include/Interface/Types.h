// Type records of the interface data model: the Interface:: directories and
// entries, Pomix::IntfId, Interface::IntfConfigRequest, Sablo::ShmemMan and
// EthIntf::EthPhyIntfStatusDirOperStatusReactor, under their qualified names.
//
//   Interface::orvInitTypes();   // done when the library loads; later calls do nothing
//   Orv::OrvType::type("Interface::EthIntfConfigDir")->newEntity("eth", nullptr);
#pragma once

namespace Interface {

void orvInitTypes();

}  // namespace Interface
