// Compiled by the catalogue_row_* tests, once per case: GOOD must compile,
// each BAD_* case must stop the compilation at the row that does not fit.
#include "Orv/Dir.h"
#include "glue/Catalogue.h"

namespace {

// Describes a small class to the catalogue in four rows and lets static_assert judge them during
// compilation. R only supplies member signatures for the rows to be matched against; nothing here
// runs. Each BAD_* macro swaps a row, a part of one or a final lookup for a variant, and the rest
// stays as in GOOD.
struct R {
  void handle(const Orv::String8&) {}
  void handle() {}
  Orv::Ptr<Orv::Dir> dir() const { return nullptr; }
  bool on() const { return true; }
  Orv::Ptr<Orv::Dir> childIs(const Orv::String8&, const Orv::Ptr<Orv::Dir>&) { return nullptr; }
};

}  // namespace

template <>
struct Glue::Catalogue<R> {
  static constexpr const char* name = "R";
  static constexpr const char* base = nullptr;
  static constexpr CtorArgs ctorArgs{};
  // Ids rise row by row, 130 to 133. BAD_ID_ORDER gives the first row 140, ahead of 131, and
  // BAD_REFERENCE_BIT takes 0x8000000 out of that row's first number in braces.
  static constexpr auto attrs = std::tuple {
#if defined(BAD_REFERENCE_BIT)
    plain(&R::dir, 130, "dir", "Orv::Dir", {0x220109, 0x400}, 2),
#elif defined(BAD_ID_ORDER)
    plain(&R::dir, 140, "dir", "Orv::Dir", {0x8220109, 0x400}, 2),
#else
    plain(&R::dir, 130, "dir", "Orv::Dir", {0x8220109, 0x400}, 2),
#endif
#ifdef BAD_RESULT
        plain(&R::on, 131, "on", "Orv::Builtin<Orv::String8>", {0x220103, 0x400}, 2),
#else
        plain(&R::on, 131, "on", "Orv::Builtin<bool>", {0x220103, 0x400}, 2),
#endif
#if defined(BAD_ARITY)
        function(handler<Orv::String8>(&R::handle), 132, "handle", "Orv::Builtin<void*>",
                 {0x20001, 0x400},
                 {{"key", "Orv::String"},
                  { "more",
                    "bool" }}),
#elif defined(BAD_PARAM_TYPE)
        function(handler<Orv::String8>(&R::handle), 132, "handle", "Orv::Builtin<void*>",
                 {0x20001, 0x400},
                 {{ "key",
                    "bool" }}),
#else
        function(handler<Orv::String8>(&R::handle), 132, "handle", "Orv::Builtin<void*>",
                 {0x20001, 0x400}, {{"key", "Orv::String"}}),
#endif
#ifdef BAD_INSTANTIATING_BIT
        keyedCollection(&R::childIs, 133, "childSm", "Orv::Dir", {0x9a20103, 0x400},
#else
        keyedCollection(&R::childIs, 133, "childSm", "Orv::Dir", {0x9a20103, 0x10000400},
#endif
                        {{"sliceName", "Orv::String"}, {"dir", "Orv::Dir"}},
#ifdef BAD_KEY
                        {"Orv::Builtin<Orv::String8>", "sliceName", 1}),
#else
                        {"Orv::Builtin<Orv::String8>", "sliceName", 0}),
#endif
  };
};

static_assert(Glue::catalogueIsSound<R>());
// The lookup goes by the name in the row, childSm, and not by that of the method, childIs.
static_assert(Glue::attrId<R>("childSm") == 133);
#ifdef BAD_NAME
// A leading part of childSm is no match: the whole name has to be equal.
static_assert(Glue::attrId<R>("child") == 133);
#endif
