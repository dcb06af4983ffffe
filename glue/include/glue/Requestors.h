// The requestor names the library itself writes into a slice's
// intfConfigRequest collection. Each is built on first use, so that code
// running while a module loads can name it too.
//
//   slice->intfConfigRequestIs({intfId, Glue::korvoRequestor()}, true);
#pragma once

#include "Orv/String.h"

namespace Glue {

// The database's own request: held for every interface that has a status.
inline const Orv::String8& korvoRequestor() {
  static const Orv::String8 name("Korvo");
  return name;
}

// The command line's request, carried by a configuration session.
inline const Orv::String8& cliRequestor() {
  static const Orv::String8 name("Cli");
  return name;
}

}  // namespace Glue
