// A session path handed to a copy that needs it only for its error messages:
// a text, or a text followed by a key that writes its own text
// (key.appendTo(Orv::String8&)). Nothing is built until text() is asked for,
// so a copy that succeeds never writes its path out.
//
//   ec->doCopyEntityAttrs(config, src, Cli::Session::PathRef(base, intfId), filter);
//   path.text();  // base followed by the id's text, built on this call
//
// It refers to its text and key without copying them: it lives no longer
// than the call it is passed to.
#pragma once

#include <string_view>

#include "Orv/String.h"

namespace Cli::Session {

class PathRef {
 public:
  PathRef(const Orv::String8& text) noexcept : base_(text) {}
  PathRef(const char* text) noexcept : base_(text ? text : "") {}
  template <class Key>
  PathRef(const Orv::String8& base, const Key& key) noexcept
      : base_(base),
        key_(&key),
        append_([](Orv::String8& s, const void* k) { static_cast<const Key*>(k)->appendTo(s); }) {}

  Orv::String8 text() const {
    Orv::String8 s(base_);
    if (append_) append_(s, key_);
    return s;
  }

 private:
  std::string_view base_;
  const void* key_ = nullptr;
  void (*append_)(Orv::String8&, const void*) = nullptr;
};

}  // namespace Cli::Session
