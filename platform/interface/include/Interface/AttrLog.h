// The interface data model on the attribute log: the slice and system-wide
// status, status-local, config and counter directories and their entries
// stream through the runtime's record-driven adapter
// (Orv/NboAttrLog/Record.h), with a change watch per directory type built from
// its collection hooks. Entered when the library loads.
//
//   Orv::Ptr<Interface::EthPhyIntfStatusDir> slice = new
//   Interface::EthPhyIntfStatusDir("Linecard3"); auto sa =
//   Orv::NboAttrLog::adapterIs<Orv::NboAttrLog::RecordSa>(
//       slice.get(), Orv::NboAttrLog::kNotificationMask, 0, conn->out(), nullptr);
//   slice->intfStatusIs("Ethernet3/1")->linkUpIs(true);   // the entry goes out
//   // a value announces no change: tell its adapter
//   Orv::NboAttrLog::adapterOf(slice->intfStatus("Ethernet3/1").get(), conn->out())
//       ->doNotification(Interface::EthPhyIntfStatus::linkUpAttrId);
#pragma once

namespace Interface {

// Enters the adapters and watches; done when the library loads, later calls do nothing.
void orvInitAttrLog();

}  // namespace Interface
