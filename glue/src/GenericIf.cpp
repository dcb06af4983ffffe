// The parameter records of the reflective adapters.
#include "glue/GenericIf.h"

namespace Glue::generic {

Orv::OrvType* paramRecord(const char* typeName) { return Orv::OrvType::type(typeName); }

}  // namespace Glue::generic
