// The names a model header needs to declare its reflective adapter
// (X::GenericIf_) and its type record (X::_Type) without the whole of
// glue/GenericIf.h and glue/Registration.h:
//
//   class Agent : public Orv::Entity {
//     using _Type = Glue::TypeRecordOf<Agent>;
//     using GenericIf_ = Glue::GenericIfOfModel<Agent>;
//   };
#pragma once

namespace Glue {

template <class X>
class GenericIfOfModel;
template <class X>
class NotifyingGenericIfOfModel;
template <class X>
class TypeRecordOf;

}  // namespace Glue
