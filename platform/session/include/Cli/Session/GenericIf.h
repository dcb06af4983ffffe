// Generic adapters of the session copy framework, entered when the library
// loads: Orv::GenericIfOf<T> for EntityCopy, AttributeFilter, Status and the
// handler table, and EntityCopyHandlerGenericIf for the two handler types,
// which answers the handler's own attributes:
//
//   | Id    | Attribute     | Operations                                          |
//   |-------|---------------|-----------------------------------------------------|
//   | 258   | handleEntity  | 0: invoke with (ec, dest, src, path), result a bool  |
//   | 0x182 | sessionStatus | 0                                                   |
//   | 0x184 | handlerTable  | 0                                                   |
//   | 0x185 | externalDest  | 0, 128 (an entity adapter, or null)                 |
//
// Other ids go to Orv::GenericIfEntity. A copy handler's own adapter hands the
// ids it inherits to baseGenericIf(), which is this adapter.
#pragma once

#include "Cli/Session/EntityCopy.h"
#include "Cli/Session/EntityCopyHandler.h"
#include "Orv/GenericIf.h"

namespace Cli::Session {

template <class T>
class EntityCopyHandlerGenericIf : public Orv::GenericIfOf<T> {
 public:
  using Orv::GenericIfOf<T>::GenericIfOf;
  static Orv::Ptr<Orv::GenericIf> make(Orv::PtrInterface* o, bool readOnly);
  Orv::Ptr<Orv::GenericIf> clone() const override { return make(this->obj(), this->isReadOnly()); }
  Orv::Ptr<Orv::GenericIf> attributeOp(const Orv::GenericIf::AttributeOp& op,
                                       const Orv::Ptr<const Orv::GenericIf>& index,
                                       const Orv::Ptr<Orv::GenericIf>& value) override;
};

// Enters the adapters; done when the library loads, later calls do nothing.
void orvInitGenericIf();

}  // namespace Cli::Session
