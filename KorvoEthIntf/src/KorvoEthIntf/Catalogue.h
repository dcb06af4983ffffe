// The attribute catalogue of the aggregation module's eleven types, in
// registration order: ids, flags, parameters and keys as the runtime's records
// hold them, each row bound to the member it stands for.
//
//   constexpr Orv::AttributeId id = Glue::attrId<KorvoEthIntf::Agent>("allEthDir");
//   for (const Glue::AttrRow& r : Glue::rows<KorvoEthIntf::Agent>()) ...
//
// An instantiating attribute's parameters are its element type's constructor
// arguments, taken from that type's catalogue; allEthReactor takes only the
// first three (the agent supplies the inputs from its own "eth" directory).
// Framework attributes (orvFwkActivity, fwkKey, hasNotificationActiveIs,
// orvDoZombieReactors) have id 0; a few ids are skipped and belong to no
// attribute (263, 135, 133, 139 and 141 of the types that skip them). The
// seven status output directories' arguments and rows are expanded from their
// one list, KORVO_STATUS_OUTPUT_DIRS. The oper-status reactor of the interface
// library is described too, but not registered here.
#pragma once

#include <array>
#include <cstddef>
#include <tuple>
#include <utility>

#include "EthIntf/EthPhyIntfStatusDirOperStatusReactor.h"
#include "KorvoEthIntf/Agent.h"
#include "KorvoEthIntf/AllEthIntfCounterReactor.h"
#include "KorvoEthIntf/AllEthPhyIntfConfigDirReactor.h"
#include "KorvoEthIntf/AllEthReactor.h"
#include "KorvoEthIntf/EthPhyIntfConfigDirRequestReactor.h"
#include "KorvoEthIntf/EthPhyIntfConfigSliceDirReactor.h"
#include "KorvoEthIntf/EthPhyIntfStatusDirReactor.h"
#include "KorvoEthIntf/EthPhyIntfStatusSliceDirReactor.h"
#include "glue/Catalogue.h"

namespace KorvoEthIntf::detail {

// One constructor argument per status output directory, for a CtorArgs list.
#define KORVO_STATUS_OUTPUT_CTOR_ARG(T, n) {#n, "Interface::" #T},

// The rows of the status output directories First to Last (exclusive, in
// argument order) of reactor X, which holds them fixed from construction,
// with the ids given.
template <class X, std::size_t First, std::size_t Last>
consteval auto statusOutputRows(std::array<Orv::AttributeId, Last - First> ids) {
  using namespace Glue;
// The row is built with id 0 as a placeholder, because the list macro passes only a type and a
// name; the real id is filled in below. Stringizing both keeps the row's text in step with the
// member it points to, and the trailing comma lets the expansions sit side by side in one
// initializer. The macro uses the function's own X, so it is defined here and undefined right
// after its single use.
#define KORVO_STATUS_OUTPUT_ROW(T, n) plain(&X::n, 0, #n, "Interface::" #T, Flags::output, 2),
  // Rows of the whole list are built first, whatever First and Last are, since a macro expansion
  // cannot stop partway. A tuple holds them because plain receives a different member pointer type
  // for each directory type, so the rows need not share one type.
  auto all = std::tuple{KORVO_STATUS_OUTPUT_DIRS(KORVO_STATUS_OUTPUT_ROW)};
#undef KORVO_STATUS_OUTPUT_ROW
  // The ids of the rows kept; the others are dropped.
  std::size_t i = 0;
  // The comma fold runs left to right, so i is the row's position in the list. With First 5, Last
  // 7 and ids {140, 141}, rows 0 to 4 keep id 0, row 5 gets ids[0] = 140 and row 6 gets ids[1] =
  // 141. The range test has to come before the subtraction: for row 0, 0 - 5 would wrap to a huge
  // unsigned index, which compile-time evaluation rejects.
  std::apply(
      [&](auto&... row) { ((row.id = i >= First && i < Last ? ids[i - First] : 0, ++i), ...); },
      all);
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::tuple{std::get<First + I>(all)...};
  }
  (std::make_index_sequence<Last - First>{});
}

}  // namespace KorvoEthIntf::detail

namespace Glue {

// This reactor has a named base, and its ids start at 262, whereas the reactors below whose base
// is null number theirs from 130. Its activity is flagged frameworkActivity and is not a
// constructor argument, in contrast to the reactors flagged ownActivity, which list orvFwkActivity
// first.
template <>
struct Catalogue<KorvoEthIntf::AllEthPhyIntfConfigDirReactor> {
  using X = KorvoEthIntf::AllEthPhyIntfConfigDirReactor;
  // Unqualified here, but rows that refer to the type spell it with its namespace, as the agent's
  // ethConfigReactor row does. Both are plain string literals, so renaming the class means
  // changing each by hand.
  static constexpr const char* name = "AllEthPhyIntfConfigDirReactor";
  static constexpr const char* base = "Orv::Entity::NotifieeConst";
  using Accepts = TypeList<Orv::Entity::NotifieeConst, Orv::NotifieeBase, Orv::PtrInterface>;
  static constexpr auto factory = KorvoEthIntf::allEthPhyIntfConfigDirReactorFactory;
  // The first argument is called notifier, while the row holding the same directory is called
  // configDir. Nothing can pair the two by name, unlike allEthConfigDir and allIntfConfigDir,
  // whose names agree in both lists.
  static constexpr CtorArgs ctorArgs{{"notifier", "Interface::AllEthPhyIntfConfigDir"},
                                     {"allEthConfigDir", "Interface::EthIntfConfigDir"},
                                     {"allIntfConfigDir", "Interface::AllIntfConfigDir"}};
  // Rows have differing types, so the table is joined from tuples: the type's own rows first, then
  // the framework rows that reactorFrameworkRows supplies for X. This is the one reactor here that
  // passes that helper a type string of its own.
  static constexpr auto attrs = std::tuple_cat(
      std::tuple{
          plain(&X::orvFwkActivity, 0, "orvFwkActivity", "Orv::ActivityConfig",
                Flags::frameworkActivity, 0),
          plain(&X::configDir, 262, "configDir", "Interface::AllEthPhyIntfConfigDir",
                {Flags::objectReference | Flags::modelValue, Flags::present}, 0),
          plain(&X::allEthConfigDir, 264, "allEthConfigDir", "Interface::EthIntfConfigDir",
                Flags::output, 2),
          plain(&X::allIntfConfigDir, 265, "allIntfConfigDir", "Interface::AllIntfConfigDir",
                Flags::output, 2),
          function(handler<Pomix::IntfId>(&X::handleIntfConfig), 266, "handleIntfConfig",
                   "Orv::Builtin<void*>", Flags::handler, {{"key", "Pomix::IntfId"}}),
      },
      reactorFrameworkRows<X>("Orv::Builtin<bool>"));
};
// Evaluated while compiling, so a table that catalogueIsSound rejects stops the build instead of
// failing when the agent runs. It follows the specialization because it needs the finished table.
static_assert(catalogueIsSound<KorvoEthIntf::AllEthPhyIntfConfigDirReactor>());

// One of these serves one slice: EthPhyIntfConfigSliceDirReactor holds them in its reqSm
// collection, keyed by sliceName. That collection reads ctorArgs from here, so this specialization
// has to come before the one for the slice directory reactor.
template <>
struct Catalogue<KorvoEthIntf::EthPhyIntfConfigDirRequestReactor> {
  using X = KorvoEthIntf::EthPhyIntfConfigDirRequestReactor;
  static constexpr const char* name = "EthPhyIntfConfigDirRequestReactor";
  static constexpr const char* base = nullptr;
  static constexpr auto factory = KorvoEthIntf::ethPhyIntfConfigDirRequestReactorFactory;
  // No activity is listed, although the table has an orvFwkActivity row; that row is flagged
  // frameworkActivity, not ownActivity. The slice name must stay first, because the reqSm
  // collection gives its key's position as 0.
  static constexpr CtorArgs ctorArgs{
      {"sliceName", "Orv::String"},
      {"ethPhyIntfConfigDir", "Interface::EthPhyIntfConfigDir"},
      {"allEthPhyIntfConfigDir", "Interface::AllEthPhyIntfConfigDir"}};
  // sliceName and fwkKey carry the same type, matching the String8 key of the collection that
  // holds this reactor. The constructor list spells the slice name's type Orv::String instead, so
  // the two spellings are not interchangeable when editing.
  static constexpr auto attrs = std::tuple_cat(
      std::tuple{
          plain(&X::orvFwkActivity, 0, "orvFwkActivity", "Orv::ActivityConfig",
                Flags::frameworkActivity, 0),
          plain(&X::sliceName, 130, "sliceName", "Orv::Builtin<Orv::String8>", Flags::fixedValue,
                2),
          plain(&X::ethPhyIntfConfigDir, 131, "ethPhyIntfConfigDir",
                "Interface::EthPhyIntfConfigDir", Flags::watchedInput, 2),
          plain(&X::allEthPhyIntfConfigDir, 132, "allEthPhyIntfConfigDir",
                "Interface::AllEthPhyIntfConfigDir", Flags::output, 2),
          function(handler<Interface::IntfConfigRequest>(&X::handleIntfConfigRequest), 133,
                   "handleIntfConfigRequest", "Orv::Builtin<void*>", Flags::handler,
                   {{"key", "Interface::IntfConfigRequest"}}),
          plain(&X::fwkKey, 0, "fwkKey", "Orv::Builtin<Orv::String8>", Flags::frameworkKey, 0),
      },
      reactorFrameworkRows<X>());
};
static_assert(catalogueIsSound<KorvoEthIntf::EthPhyIntfConfigDirRequestReactor>());

// The ids 258 and 259 are looked up by name in the Notifies specialization that follows, so
// renaming a row here means changing the string there as well.
template <>
struct Catalogue<KorvoEthIntf::AllEthDir> {
  using X = KorvoEthIntf::AllEthDir;
  static constexpr const char* name = "AllEthDir";
  static constexpr const char* base = "Orv::Entity";
  static constexpr CtorArgs ctorArgs{{"name", "Orv::Name"}};
  // Flags::ownedDirectory is a pair, so entityLink is merged into its first half while the second
  // half is passed on unchanged. Only an accessor is given to held, with no deleting method,
  // whereas the agent's reactor rows give both. This type is not a reactor, so no framework rows
  // are appended.
  static constexpr auto attrs = std::tuple{
      instantiating(&X::configIs, 258, "config", "Interface::EthIntfConfigDir",
                    {Flags::ownedDirectory.first | Flags::entityLink, Flags::ownedDirectory.second},
                    {{"name", "Orv::Name"}})
          .held(&X::config),
      instantiating(&X::statusIs, 259, "status", "Interface::EthIntfStatusDir",
                    {Flags::ownedDirectory.first | Flags::entityLink, Flags::ownedDirectory.second},
                    {{"name", "Orv::Name"}})
          .held(&X::status),
  };
};
static_assert(catalogueIsSound<KorvoEthIntf::AllEthDir>());

// Turns the typed callbacks of AllEthDir into one generic call that carries an attribute id. It
// stands after the type's catalogue because the ids are resolved from the rows there.
template <>
struct Notifies<KorvoEthIntf::AllEthDir> {
  using X = KorvoEthIntf::AllEthDir;
  // The caller chooses the base class. Sink must declare virtual onConfig and onStatus, or the
  // overrides below do not compile, and its constructors are inherited so that Of can be built
  // with the same arguments. The call goes through this-> because attrNotified belongs to a base
  // that depends on the template parameter, where an unqualified name would not be looked up.
  template <class Sink>
  struct Of : Sink {
    using Sink::Sink;
    // The name resolves to the config row, so this passes on id 258.
    void onConfig() override { this->attrNotified(attrId<X>("config")); }
    // The name resolves to the status row, so this passes on id 259.
    void onStatus() override { this->attrNotified(attrId<X>("status")); }
  };
};

// Unlike the reactors made through a factory, this one has no factory entry; the agent's
// allEthReactor row names its accessors directly.
template <>
struct Catalogue<KorvoEthIntf::AllEthReactor> {
  using X = KorvoEthIntf::AllEthReactor;
  static constexpr const char* name = "AllEthReactor";
  static constexpr const char* base = nullptr;
  // Both outputs come before both inputs. The agent's row repeats the first three entries by hand
  // instead of reusing this list, so a change to any of those three has to be made in both places.
  static constexpr CtorArgs ctorArgs{{"orvFwkActivity", "Orv::ActivityConfig"},
                                     {"configOut", "Interface::EthIntfConfigDir"},
                                     {"statusOut", "Interface::EthIntfStatusDir"},
                                     {"configIn", "Interface::EthIntfConfigDir"},
                                     {"statusIn", "Interface::EthIntfStatusDir"}};
  // Ids 130 to 133 follow the constructor order after the activity. The outputs and inputs share
  // the same two directory types, so the flags and names are what tells configOut from configIn
  // and statusOut from statusIn.
  static constexpr auto attrs = std::tuple_cat(
      std::tuple{
          plain(&X::orvFwkActivity, 0, "orvFwkActivity", "Orv::ActivityConfig", Flags::ownActivity,
                2),
          plain(&X::configOut, 130, "configOut", "Interface::EthIntfConfigDir", Flags::output, 2),
          plain(&X::statusOut, 131, "statusOut", "Interface::EthIntfStatusDir", Flags::output, 2),
          plain(&X::configIn, 132, "configIn", "Interface::EthIntfConfigDir", Flags::watchedInput,
                2),
          plain(&X::statusIn, 133, "statusIn", "Interface::EthIntfStatusDir", Flags::watchedInput,
                2),
      },
      reactorFrameworkRows<X>());
};
static_assert(catalogueIsSound<KorvoEthIntf::AllEthReactor>());

// The innermost of three nested counter reactors: one per interface, held by a slice reactor,
// which is itself held by AllEthIntfCounterReactor. The catalogues are written from the inside
// out, since each outer one reads the ctorArgs of the one it holds.
template <>
struct Catalogue<KorvoEthIntf::AllEthIntfCounterSliceIntfCounterReactor> {
  using X = KorvoEthIntf::AllEthIntfCounterSliceIntfCounterReactor;
  static constexpr const char* name = "AllEthIntfCounterSliceIntfCounterReactor";
  static constexpr const char* base = nullptr;
  static constexpr CtorArgs ctorArgs{{"orvFwkActivity", "Orv::ActivityConfig"},
                                     {"intfId", "Pomix::IntfId"},
                                     {"intfCounterDir", "Interface::EthIntfCounterDir"},
                                     {"allIntfCounterDir", "Interface::AllEthIntfCounterDir"}};
  // fwkKey has the type Pomix::IntfId here, not a string, because the collection holding this
  // reactor is keyed by intfId. The handler's key is a counter name, so one call concerns a single
  // counter of this one interface.
  static constexpr auto attrs = std::tuple_cat(
      std::tuple{
          plain(&X::orvFwkActivity, 0, "orvFwkActivity", "Orv::ActivityConfig", Flags::ownActivity,
                2),
          plain(&X::intfId, 130, "intfId", "Pomix::IntfId", Flags::fixedValue, 2),
          plain(&X::intfCounterDir, 131, "intfCounterDir", "Interface::EthIntfCounterDir",
                Flags::watchedInput, 2),
          plain(&X::allIntfCounterDir, 132, "allIntfCounterDir", "Interface::AllEthIntfCounterDir",
                Flags::output, 2),
          function(handler<Orv::String8>(&X::handleCounter), 133, "handleCounter",
                   "Orv::Builtin<void*>", Flags::handler, {{"name", "Orv::String"}}),
          plain(&X::fwkKey, 0, "fwkKey", "Pomix::IntfId", Flags::frameworkKey, 0),
      },
      reactorFrameworkRows<X>());
};
static_assert(catalogueIsSound<KorvoEthIntf::AllEthIntfCounterSliceIntfCounterReactor>());

// The middle level: it is keyed by slice name in its owner and holds one member per interface.
// Both roles show in the table, as fwkKey for the first and intfCounterSm for the second.
template <>
struct Catalogue<KorvoEthIntf::AllEthIntfCounterSliceReactor> {
  using X = KorvoEthIntf::AllEthIntfCounterSliceReactor;
  static constexpr const char* name = "AllEthIntfCounterSliceReactor";
  static constexpr const char* base = nullptr;
  static constexpr CtorArgs ctorArgs{{"orvFwkActivity", "Orv::ActivityConfig"},
                                     {"sliceName", "Orv::String"},
                                     {"counterOut", "Interface::AllEthIntfCounterPtrDir"},
                                     {"counterIn", "Interface::AllEthIntfCounterDir"}};
  // The collection's key description ends in 1, which agrees with the place of intfId in the
  // member's ctorArgs counted from 0: orvFwkActivity is 0 and intfId is 1. Moving that argument
  // means changing this number too. The keyed wrapper states the key type with which
  // intfCounterSmDel is called.
  static constexpr auto attrs = std::tuple_cat(
      std::tuple{
          plain(&X::orvFwkActivity, 0, "orvFwkActivity", "Orv::ActivityConfig", Flags::ownActivity,
                2),
          plain(&X::sliceName, 130, "sliceName", "Orv::Builtin<Orv::String8>", Flags::fixedValue,
                2),
          plain(&X::counterOut, 131, "counterOut", "Interface::AllEthIntfCounterPtrDir",
                Flags::output, 2),
          plain(&X::counterIn, 132, "counterIn", "Interface::AllEthIntfCounterDir",
                Flags::watchedInput, 2),
          keyedCollection(
              &X::intfCounterSmIs, 133, "intfCounterSm",
              "KorvoEthIntf::AllEthIntfCounterSliceIntfCounterReactor", Flags::reactorCollection,
              Catalogue<KorvoEthIntf::AllEthIntfCounterSliceIntfCounterReactor>::ctorArgs,
              {"Pomix::IntfId", "intfId", 1})
              .members(&X::intfCounterSms, keyed<Pomix::IntfId>(&X::intfCounterSmDel)),
          function(handler<Pomix::IntfId>(&X::handleCounterDir), 134, "handleCounterDir",
                   "Orv::Builtin<void*>", Flags::handler, {{"key", "Pomix::IntfId"}}),
          plain(&X::doPrepareToDie, 136, "doPrepareToDie", "Orv::Builtin<void*>", Flags::handler,
                8),
          plain(&X::fwkKey, 0, "fwkKey", "Orv::Builtin<Orv::String8>", Flags::frameworkKey, 0),
      },
      reactorFrameworkRows<X>());
};
static_assert(catalogueIsSound<KorvoEthIntf::AllEthIntfCounterSliceReactor>());

// The outermost counter level. Its input is a plain Orv::Dir of slices, while the members it
// creates take a typed AllEthIntfCounterDir, so the typed view of a slice begins one level down.
template <>
struct Catalogue<KorvoEthIntf::AllEthIntfCounterReactor> {
  using X = KorvoEthIntf::AllEthIntfCounterReactor;
  static constexpr const char* name = "AllEthIntfCounterReactor";
  static constexpr const char* base = nullptr;
  static constexpr CtorArgs ctorArgs{{"orvFwkActivity", "Orv::ActivityConfig"},
                                     {"counterOut", "Interface::AllEthIntfCounterPtrDir"},
                                     {"counterIn", "Orv::Dir"}};
  // sliceSm is keyed by a String8 at position 1 of the slice reactor's arguments, after its
  // activity. The output directory is passed down under the same name, counterOut, which is why
  // both levels describe it with the same type.
  static constexpr auto attrs = std::tuple_cat(
      std::tuple{
          plain(&X::orvFwkActivity, 0, "orvFwkActivity", "Orv::ActivityConfig", Flags::ownActivity,
                2),
          plain(&X::counterOut, 130, "counterOut", "Interface::AllEthIntfCounterPtrDir",
                Flags::output, 2),
          plain(&X::counterIn, 131, "counterIn", "Orv::Dir", Flags::watchedInput, 2),
          keyedCollection(&X::sliceSmIs, 132, "sliceSm",
                          "KorvoEthIntf::AllEthIntfCounterSliceReactor", Flags::reactorCollection,
                          Catalogue<KorvoEthIntf::AllEthIntfCounterSliceReactor>::ctorArgs,
                          {"Orv::Builtin<Orv::String8>", "sliceName", 1})
              .members(&X::sliceSms, keyed<Orv::String8>(&X::sliceSmDel)),
          function(handler<Orv::String8>(&X::handleCounterDir), 133, "handleCounterDir",
                   "Orv::Builtin<void*>", Flags::handler, {{"key", "Orv::String"}}),
      },
      reactorFrameworkRows<X>());
};
static_assert(catalogueIsSound<KorvoEthIntf::AllEthIntfCounterReactor>());

// Describes the per-slice member that EthPhyIntfStatusSliceDirReactor creates in newStatusDirSm
// and keeps in statusDirSm_. When that reactor asks for a member again, its memberIs compares the
// existing one with the wanted arguments, so these rows take part in deciding whether the member
// is kept.
template <>
struct Catalogue<KorvoEthIntf::EthPhyIntfStatusDirReactor> {
  using X = KorvoEthIntf::EthPhyIntfStatusDirReactor;
  static constexpr const char* name = "EthPhyIntfStatusDirReactor";
  static constexpr const char* base = nullptr;
  static constexpr auto factory = KorvoEthIntf::ethPhyIntfStatusDirReactorFactory;
  // The list macro is followed directly by a brace because each expanded argument already ends in
  // a comma. With seven directories this makes 3 + 7 + 1 = 11 arguments, the owner last. memberIs
  // passes its values to firstChangedArg in the same order, so a reordering here has to be matched
  // there and in the constructor.
  static constexpr CtorArgs ctorArgs{
      {"sliceName", "Orv::String"},
      {"ethPhyIntfStatusDir", "Interface::EthPhyIntfStatusDir"},
      {"ethPhyIntfConfigDir", "Interface::EthPhyIntfConfigDir"},
      KORVO_STATUS_OUTPUT_DIRS(KORVO_STATUS_OUTPUT_CTOR_ARG){
          "ethPhyInfStatusSliceDirReactor", "KorvoEthIntf::EthPhyIntfStatusSliceDirReactor"}};
  // The status directories are split in two because the handler's id, 138, falls between theirs:
  // positions 0 to 4 take 133 to 137, and positions 5 and 6 take 140 and 141. Adding a directory
  // to the list extends ctorArgs by itself, but these ranges and ids are fixed by hand. The owner
  // is flagged uncounted: it is a back reference, which the slice directory reactor clears in
  // statusDirSmDel when it drops the member.
  static constexpr auto attrs = std::tuple_cat(
      std::tuple{
          plain(&X::orvFwkActivity, 0, "orvFwkActivity", "Orv::ActivityConfig",
                Flags::frameworkActivity, 0),
          plain(&X::sliceName, 130, "sliceName", "Orv::Builtin<Orv::String8>", Flags::fixedValue,
                2),
          plain(&X::ethPhyIntfStatusDir, 131, "ethPhyIntfStatusDir",
                "Interface::EthPhyIntfStatusDir", Flags::watchedInput, 2),
          plain(&X::ethPhyIntfConfigDir, 132, "ethPhyIntfConfigDir",
                "Interface::EthPhyIntfConfigDir", Flags::output, 2),
      },
      KorvoEthIntf::detail::statusOutputRows<X, 0, 5>({133, 134, 135, 136, 137}),
      std::tuple{
          function(handler<Pomix::IntfId>(&X::handleIntfStatus), 138, "handleIntfStatus",
                   "Orv::Builtin<void*>", Flags::handler, {{"key", "Pomix::IntfId"}}),
      },
      KorvoEthIntf::detail::statusOutputRows<X, 5, 7>({140, 141}),
      std::tuple{
          plain(&X::ethPhyInfStatusSliceDirReactor, 142, "ethPhyInfStatusSliceDirReactor",
                "KorvoEthIntf::EthPhyIntfStatusSliceDirReactor",
                {Flags::output.first | Flags::uncounted, Flags::output.second}, 2),
          plain(&X::doPrepareToDie, 143, "doPrepareToDie", "Orv::Builtin<void*>", Flags::handler,
                8),
          function(&X::doDeleteIntfStatus, 144, "doDeleteIntfStatus", "Orv::Builtin<void*>",
                   Flags::handler, {{"intfId", "Pomix::IntfId"}}),
          plain(&X::fwkKey, 0, "fwkKey", "Orv::Builtin<Orv::String8>", Flags::frameworkKey, 0),
      },
      reactorFrameworkRows<X>());
};
static_assert(catalogueIsSound<KorvoEthIntf::EthPhyIntfStatusDirReactor>());

// The table for the reactor that watches the slices and owns one EthPhyIntfStatusDirReactor for
// each slice it serves. It must follow that member's catalogue, whose ctorArgs the statusDirSm row
// reads.
template <>
struct Catalogue<KorvoEthIntf::EthPhyIntfStatusSliceDirReactor> {
  using X = KorvoEthIntf::EthPhyIntfStatusSliceDirReactor;
  static constexpr const char* name = "EthPhyIntfStatusSliceDirReactor";
  static constexpr const char* base = nullptr;
  static constexpr auto factory = KorvoEthIntf::ethPhyIntfStatusSliceDirReactorFactory;
  // The expansion ends in a comma, which an initializer list allows, so nothing has to follow it.
  // With seven directories there are 3 + 7 = 10 arguments.
  static constexpr CtorArgs ctorArgs{{"orvFwkActivity", "Orv::ActivityConfig"},
                                     {"ethPhyIntfStatusSliceDir", "Orv::Dir"},
                                     {"ethPhyIntfConfigSliceDir", "Orv::Dir"},
                                     KORVO_STATUS_OUTPUT_DIRS(KORVO_STATUS_OUTPUT_CTOR_ARG)};
  // All seven status directories fit in one run here, position 0 getting id 132 and position 6
  // getting 138. The templates handler and keyed name a parameter type because both methods are
  // overloaded: handleEthPhyIntfStatusDir also has a form without arguments, and statusDirSmDel
  // one that takes an iterator. Writing standbyMode goes through standbyModeIs, which ignores an
  // unchanged value and otherwise calls handleStandbyMode, so setting the attribute has immediate
  // effects on the members and, when standby ends, on requests of slices that are gone.
  static constexpr auto attrs = std::tuple_cat(
      std::tuple{
          plain(&X::orvFwkActivity, 0, "orvFwkActivity", "Orv::ActivityConfig", Flags::ownActivity,
                2),
          plain(&X::ethPhyIntfStatusSliceDir, 130, "ethPhyIntfStatusSliceDir", "Orv::Dir",
                Flags::watchedInput, 2),
          plain(&X::ethPhyIntfConfigSliceDir, 131, "ethPhyIntfConfigSliceDir", "Orv::Dir",
                Flags::output, 2),
      },
      KorvoEthIntf::detail::statusOutputRows<X, 0, 7>({132, 133, 134, 135, 136, 137, 138}),
      std::tuple{
          keyedCollection(&X::statusDirSmIs, 139, "statusDirSm",
                          "KorvoEthIntf::EthPhyIntfStatusDirReactor", Flags::reactorCollection,
                          Catalogue<KorvoEthIntf::EthPhyIntfStatusDirReactor>::ctorArgs,
                          {"Orv::Builtin<Orv::String8>", "sliceName", 0})
              .members(&X::statusDirSms, keyed<Orv::String8>(&X::statusDirSmDel)),
          function(handler<Orv::Name>(&X::handleEthPhyIntfStatusDir), 140,
                   "handleEthPhyIntfStatusDir", "Orv::Builtin<void*>", Flags::handler,
                   {{"key", "Orv::Name"}}),
          plain(&X::standbyMode, 142, "standbyMode", "Orv::Builtin<bool>",
                {Flags::modelValue | Flags::constructed | Flags::settable, Flags::present}, 2)
              .setter(&X::standbyModeIs),
          plain(&X::handleStandbyMode, 143, "handleStandbyMode", "Orv::Builtin<void*>",
                Flags::handler, 8),
      },
      reactorFrameworkRows<X>());
};
// Checked after the status rows have been expanded and numbered, so the ids handed to
// statusOutputRows are part of what is examined.
static_assert(catalogueIsSound<KorvoEthIntf::EthPhyIntfStatusSliceDirReactor>());

// The config-side counterpart of the reactor above: it watches the slice directory in which that
// one creates missing config directories. Here the directory is flagged as a watched input, there
// as an output.
template <>
struct Catalogue<KorvoEthIntf::EthPhyIntfConfigSliceDirReactor> {
  using X = KorvoEthIntf::EthPhyIntfConfigSliceDirReactor;
  static constexpr const char* name = "EthPhyIntfConfigSliceDirReactor";
  static constexpr const char* base = nullptr;
  static constexpr auto factory = KorvoEthIntf::ethPhyIntfConfigSliceDirReactorFactory;
  static constexpr CtorArgs ctorArgs{
      {"orvFwkActivity", "Orv::ActivityConfig"},
      {"ethPhyIntfConfigSliceDir", "Orv::Dir"},
      {"allEthPhyIntfConfigDir", "Interface::AllEthPhyIntfConfigDir"}};
  // The reqSm key description ends in 0, since sliceName is the first argument of the request
  // reactor, which takes no activity. In the counter collections the same number is 1, because an
  // activity comes first there.
  static constexpr auto attrs = std::tuple_cat(
      std::tuple{
          plain(&X::orvFwkActivity, 0, "orvFwkActivity", "Orv::ActivityConfig", Flags::ownActivity,
                2),
          plain(&X::ethPhyIntfConfigSliceDir, 130, "ethPhyIntfConfigSliceDir", "Orv::Dir",
                Flags::watchedInput, 2),
          plain(&X::allEthPhyIntfConfigDir, 131, "allEthPhyIntfConfigDir",
                "Interface::AllEthPhyIntfConfigDir", Flags::output, 2),
          function(handler<Orv::Name>(&X::handleEthPhyIntfConfigDir), 132,
                   "handleEthPhyIntfConfigDir", "Orv::Builtin<void*>", Flags::handler,
                   {{"key", "Orv::Name"}}),
          keyedCollection(&X::reqSmIs, 134, "reqSm",
                          "KorvoEthIntf::EthPhyIntfConfigDirRequestReactor",
                          Flags::reactorCollection,
                          Catalogue<KorvoEthIntf::EthPhyIntfConfigDirRequestReactor>::ctorArgs,
                          {"Orv::Builtin<Orv::String8>", "sliceName", 0})
              .members(&X::reqSms, keyed<Orv::String8>(&X::reqSmDel)),
      },
      reactorFrameworkRows<X>());
};
static_assert(catalogueIsSound<KorvoEthIntf::EthPhyIntfConfigSliceDirReactor>());

// The interface library's oper-status reactor, which that library registers
// itself: only what the agent reads of it, its constructor arguments and the
// accessor that keep-or-replace compares (glue/ArgsMatch.h). The notifier is
// re-pointed in place and has no row.
template <>
struct Catalogue<EthIntf::EthPhyIntfStatusDirOperStatusReactor> {
  using X = EthIntf::EthPhyIntfStatusDirOperStatusReactor;
  // The agent's ethOperStatusReactor row reads this list. There is no name, base or factory in
  // this specialization, so code that uses those members for a catalogue does not compile for this
  // type.
  static constexpr CtorArgs ctorArgs{{"notifier", "Interface::AllEthPhyIntfStatusDir"},
                                     {"inKorvo", "bool"}};
  // Only inKorvo has a row, so a changed value can be noticed when the agent asks for the reactor
  // again. Its id is 0, so this row cannot be told from others by id, only by name.
  static constexpr auto attrs =
      std::tuple{plain(&X::inKorvo, 0, "inKorvo", "Orv::Builtin<bool>", Flags::fixedValue, 2)};
};
static_assert(catalogueIsSound<EthIntf::EthPhyIntfStatusDirOperStatusReactor>());

// The root of the table, placed last because its rows read the ctorArgs of five reactor catalogues
// above. A specialization that came after its first use here would be ill-formed.
template <>
struct Catalogue<KorvoEthIntf::Agent> {
  using X = KorvoEthIntf::Agent;
  static constexpr const char* name = "Agent";
  static constexpr const char* base = "Orv::Entity";
  // The same function serves as both factory and create, so the two ways of making an agent cannot
  // drift apart as long as both entries name it.
  static constexpr auto factory = &KorvoEthIntf::agentFactory;
  // By type name: made as agentFactory makes it, without parent.
  static constexpr auto create = &KorvoEthIntf::agentFactory;
  static constexpr CtorArgs ctorArgs{{"name", "Orv::Name"}};
  // Each row pairs the method that creates the object with the accessor that returns it, and the
  // reactor rows add the method that deletes it; allEthDir has no deleting method. Taking the
  // parameters from the element's own catalogue means that a changed constructor list reaches the
  // agent's row without an edit here, except for allEthReactor, whose shortened list is written
  // out. Ids run without a gap from 258 to 264.
  static constexpr auto attrs = std::tuple{
      instantiating(&X::allEthDirIs, 258, "allEthDir", "KorvoEthIntf::AllEthDir",
                    Flags::ownedDirectory, {{"name", "Orv::Name"}})
          .held(&X::allEthDir),
      instantiating(&X::allEthReactorIs, 259, "allEthReactor", "KorvoEthIntf::AllEthReactor",
                    Flags::instantiatedReactor,
                    {{"orvFwkActivity", "Orv::ActivityConfig"},
                     {"configOut", "Interface::EthIntfConfigDir"},
                     {"statusOut", "Interface::EthIntfStatusDir"}})
          .held(&X::allEthReactor, &X::allEthReactorDel),
      instantiating(&X::ethConfigReactorIs, 260, "ethConfigReactor",
                    "KorvoEthIntf::AllEthPhyIntfConfigDirReactor", Flags::instantiatedReactor,
                    Catalogue<KorvoEthIntf::AllEthPhyIntfConfigDirReactor>::ctorArgs)
          .held(&X::ethConfigReactor, &X::ethConfigReactorDel),
      instantiating(&X::ethPhyInfStatusSliceDirReactorIs, 261, "ethPhyInfStatusSliceDirReactor",
                    "KorvoEthIntf::EthPhyIntfStatusSliceDirReactor", Flags::instantiatedReactor,
                    Catalogue<KorvoEthIntf::EthPhyIntfStatusSliceDirReactor>::ctorArgs)
          .held(&X::ethPhyInfStatusSliceDirReactor, &X::ethPhyInfStatusSliceDirReactorDel),
      instantiating(&X::ethPhyInfConfigSliceDirReactorIs, 262, "ethPhyInfConfigSliceDirReactor",
                    "KorvoEthIntf::EthPhyIntfConfigSliceDirReactor", Flags::instantiatedReactor,
                    Catalogue<KorvoEthIntf::EthPhyIntfConfigSliceDirReactor>::ctorArgs)
          .held(&X::ethPhyInfConfigSliceDirReactor, &X::ethPhyInfConfigSliceDirReactorDel),
      instantiating(&X::ethOperStatusReactorIs, 263, "ethOperStatusReactor",
                    "EthIntf::EthPhyIntfStatusDirOperStatusReactor", Flags::instantiatedReactor,
                    Catalogue<EthIntf::EthPhyIntfStatusDirOperStatusReactor>::ctorArgs)
          .held(&X::ethOperStatusReactor, &X::ethOperStatusReactorDel),
      instantiating(&X::allIntfCounterReactorIs, 264, "allIntfCounterReactor",
                    "KorvoEthIntf::AllEthIntfCounterReactor", Flags::instantiatedReactor,
                    Catalogue<KorvoEthIntf::AllEthIntfCounterReactor>::ctorArgs)
          .held(&X::allIntfCounterReactor, &X::allIntfCounterReactorDel),
  };
};
// Because the agent's rows copy the argument lists of its reactors, a change to one of those lists
// is checked again here as part of the agent's table.
static_assert(catalogueIsSound<KorvoEthIntf::Agent>());

}  // namespace Glue
