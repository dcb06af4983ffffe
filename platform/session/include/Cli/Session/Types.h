// Type records of the session copy framework (Cli::Session::EntityCopy,
// EntityCopyHandler, EntityCopyGlobalSessionHandler, AttributeFilter, Status,
// EntityCopyCustomHandlerTable) with their attributes, under their qualified
// names. EntityCopyGlobalSessionHandler's attributes are what a copy handler
// inherits: handleEntity (id 258) and orvNboAttrLogSaForMsgChannel among them.
//
//   Cli::Session::orvInitTypes();   // done when the library loads; later calls do nothing
//   Orv::OrvType::type("Cli::Session::EntityCopyGlobalSessionHandler")->attr("handleEntity");
#pragma once

namespace Cli::Session {

void orvInitTypes();

}  // namespace Cli::Session
