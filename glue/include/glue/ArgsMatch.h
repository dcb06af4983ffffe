// Keep-or-replace for instantiated reactors, read off the catalogue: whether a
// held reactor was built with the arguments a setter is asked with again.
// Each argument, taken as R's constructor argument at its position, is
// compared with what the accessor that R's row of the same name binds returns
// now: objects by identity, values by equality.
//
//   if (Glue::sameArgs(*held, activity, configOut, statusOut)) ...  // keep it
//   const Glue::ArgCheck c = Glue::firstChangedArg(*member, sliceName, statusDir, ...);
//   if (c.name) Glue::throwReinstantiation(c);
//
// Not compared, since the setter hands them over in place: the activity (its
// row carries the activity-argument bit) and the notifier (the runtime's own
// attribute, without a row in the catalogue). Any other argument without a
// row of its name does not compile.
#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "glue/Catalogue.h"
#include "glue/Reactor.h"

namespace Glue {

namespace detail {

// The position among R's rows of the row named `name`; the row count when none is.
template <class R>
consteval std::size_t rowNamed(std::string_view name) {
  const auto& rs = catalogueRows<R>;
  for (std::size_t i = 0; i < rs.size(); ++i)
    if (rs[i].name == name) return i;
  return rs.size();
}

// The object of a counted or raw pointer, for identity comparisons.
template <class T>
const Orv::PtrInterface* asObject(const Orv::Ptr<T>& p) noexcept {
  return p.get();
}
template <class T>
const Orv::PtrInterface* asObject(T* p) noexcept {
  return p;
}

// Argument I of R against the held reactor: a check with a null name when it
// matches (or is handed over in place), else the argument's name and, for
// objects, both objects.
template <class R, std::size_t I, class A>
ArgCheck argCheck(const R& held, const A& arg) {
  constexpr const char* name = Catalogue<R>::ctorArgs[I].name;
  constexpr std::size_t k = rowNamed<R>(name);
  if constexpr (k == catalogueRows<R>.size()) {
    static_assert(std::string_view(name) == "notifier",
                  "a constructor argument without a row of its name (only the notifier has none)");
    return {};
  } else if constexpr ((catalogueRows<R>[k].flags.first & Orv::AttrFlag::activityArgument) != 0) {
    return {};
  } else {
    decltype(auto) current = (held.*std::get<k>(Catalogue<R>::attrs).member)();
    if constexpr (isObject<std::remove_cvref_t<decltype(current)>>) {
      const Orv::PtrInterface* now = asObject(current);
      const Orv::PtrInterface* proposed = asObject(arg);
      if (now == proposed) return {};
      return {name, proposed, now};
    } else {
      if (current == arg) return {};
      return {name, nullptr, nullptr};
    }
  }
}

}  // namespace detail

// The first of args (R's leading constructor arguments, in order) that differs
// from what `held` holds; its name is null when none does.
template <class R, class... A>
ArgCheck firstChangedArg(const R& held, const A&... args) {
  static_assert(sizeof...(A) <= Catalogue<R>::ctorArgs.size(),
                "more arguments than the type has constructor arguments");
  ArgCheck changed{};
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    // Stops at the first argument that differs.
    (void)((changed = detail::argCheck<R, I>(held, args), changed.name == nullptr) && ...);
  }
  (std::index_sequence_for<A...>{});
  return changed;
}

// Whether `held` was built with args, up to what the setter hands over in place.
template <class R, class... A>
bool sameArgs(const R& held, const A&... args) {
  return firstChangedArg(held, args...).name == nullptr;
}

}  // namespace Glue
