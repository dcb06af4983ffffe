// The names a model header needs to declare its reflective adapter
// (X::GenericIf_) without the whole of glue/GenericIf.h:
//
//   class Agent : public Orv::Entity {
//     using GenericIf_ = Glue::GenericIfOfModel<Agent>;
//   };
#pragma once

namespace Glue {

template <class X>
class GenericIfOfModel;
template <class X>
class NotifyingGenericIfOfModel;

}  // namespace Glue
