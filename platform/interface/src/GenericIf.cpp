// The interface data model's generic adapters, entered when the library loads.
#include "Interface/GenericIf.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <type_traits>

#include "EthIntf/EthPhyIntfStatusDirOperStatusReactor.h"
#include "Interface/Types.h"
#include "Sablo/ShmemMan.h"

namespace Interface {

namespace {

using Orv::AttributeId;
using Orv::GenericIf;
using Orv::Ptr;
using Op = GenericIf::AttributeOp;

// An entry's adapter: the key it sits under in its directory is its id.
template <class T>
class EntryGenericIf : public Orv::GenericIfOf<T> {
  using Base = Orv::GenericIfOf<T>;

 public:
  using Base::Base;
  // The dynamic_cast gives null when o is null or not a T, and the adapter is then built around no
  // object. That is why the methods below test obj() before they use it and otherwise leave the
  // answer to Base.
  static Ptr<GenericIf> make(Orv::PtrInterface* o, bool readOnly) {
    return GenericIf::activated(new EntryGenericIf(dynamic_cast<T*>(o), readOnly));
  }
  // Goes through make, so the clone is activated like the first adapter. It adapts the same object
  // with the same read-only flag; the object itself is not copied.
  Ptr<GenericIf> clone() const override { return make(this->obj(), this->isReadOnly()); }
  // The key is handed out read-only whatever the adapter's own flag says, since the directory
  // files the entry under this id.
  Ptr<GenericIf> fwkKeyGenericIf() const override {
    if (!this->obj()) return Base::fwkKeyGenericIf();
    return Orv::genericIfOfValue(this->obj()->intfId(), true);
  }
};

// A config's requestors (name to bool), in their order, by position.
struct RequestorIterState : GenericIf::IterState {
  // The position is an index, not a pointer into the list, so it stays usable when the list grows.
  // Each access compares it with the current size, so a list that shrinks to i entries or fewer
  // simply ends the iteration.
  RequestorIterState(const EthPhyIntfConfig* c, std::size_t at) : config(c), i(at) {}
  bool nonNull() const override { return i < config->requestors().size(); }
  // Stops at the end instead of running past it: with two requestors i goes 0, 1, 2 and then stays
  // at 2.
  void inc() override {
    if (nonNull()) ++i;
  }
  Ptr<GenericIf> obj(bool readOnly) const override {
    return nonNull() ? Orv::genericIfOfValue(config->requestors()[i].second, readOnly) : nullptr;
  }
  Ptr<GenericIf> key() const override {
    return nonNull() ? Orv::genericIfOfValue(config->requestors()[i].first, true) : nullptr;
  }
  IterState* clone() const override { return new RequestorIterState(*this); }
  Ptr<const EthPhyIntfConfig> config;
  std::size_t i;
};

// A config's adapter: its key, and its requestors as a collection keyed by name.
class ConfigGenericIf : public EntryGenericIf<EthPhyIntfConfig> {
  using Base = EntryGenericIf<EthPhyIntfConfig>;
  static constexpr AttributeId id = EthPhyIntfConfig::requestorAttrId;

 public:
  using Base::Base;
  // Static, so it hides the make of EntryGenericIf rather than overriding it. The clone below must
  // therefore be overridden too: the inherited one would call the other make and return an adapter
  // that knows nothing of requestors.
  static Ptr<GenericIf> make(Orv::PtrInterface* o, bool readOnly) {
    return GenericIf::activated(new ConfigGenericIf(dynamic_cast<EthPhyIntfConfig*>(o), readOnly));
  }
  Ptr<GenericIf> clone() const override { return make(obj(), isReadOnly()); }
  IterState* attributeIteratorConst(AttributeId a) const override {
    if (obj() && a == id) return new RequestorIterState(obj(), 0);
    return Base::attributeIteratorConst(a);
  }
  // Starts the iteration at the requestor with the given name. The search leaves i at the list's
  // size when no name matches, so the result is an iterator that is already at its end, not an
  // error. With requestors a and b, key b gives position 1 and key x gives position 2, the end.
  IterState* attributeIteratorKeyConst(AttributeId a,
                                       const Ptr<const GenericIf>& key) const override {
    if (!obj() || a != id) return Base::attributeIteratorKeyConst(a, key);
    if (!key) Orv::throwTypeException("name");
    const Orv::String8 name = Orv::valueOf<Orv::String8>(*key);
    std::size_t i = 0;
    while (i < obj()->requestors().size() && obj()->requestors()[i].first != name) ++i;
    return new RequestorIterState(obj(), i);
  }
  // Count, version and write are answered inside the switch. Read, exists and delete all need a
  // requestor's name, so they break out of it and share the lookup below.
  Ptr<GenericIf> attributeOp(const Op& op, const Ptr<const GenericIf>& index,
                             const Ptr<GenericIf>& value) override {
    EthPhyIntfConfig* c = obj();
    if (!c || op.id != id) return Base::attributeOp(op, index, value);
    // Comes before every branch, so an operation refused here has not yet touched the config.
    checkWritable(op);
    const bool ro = isReadOnly();
    const Orv::String8 name = opName(op);
    switch (op.op) {
      case opCount:
        return Orv::genericIfOfValue(static_cast<unsigned>(c->requestorCount()), ro);
      case opVersion: {
        // The requestors keep no counter of their own: their contents stand for one.
        std::uint32_t h = 2166136261u;
        // Each step is an exclusive or followed by multiplication with an odd number, which maps
        // different values of h to different results. So flipping one requestor between true and
        // false always changes the version. Unlike a counter it also returns to its old value when
        // the contents do, and an empty list gives the starting value.
        for (const auto& [n, v] : c->requestors()) h = (h ^ n.hash() ^ (v ? 1u : 2u)) * 16777619u;
        return Orv::genericIfOfValue(static_cast<unsigned>(h), ro);
      }
      case opWrite: {
        // A write carries its name in the argument list as (name, value), so an index beside it is
        // refused.
        checkNoIndex(op, index);
        const List_& args = List_::argsOf(value);
        const auto who = args.valueArg<Orv::String8>(0, "name");
        const bool v = args.valueArg<bool>(1, "value");
        // Checked before requestorIs, so a call with too many arguments leaves the config as it
        // was.
        args.noMoreArgs(2, name);
        c->requestorIs(who, v);
        return Orv::genericIfOfValue(v, ro);
      }
      case opRead:
      case opExists:
      case opDelete:
        break;
      default:
        Orv::throwOpNotSupportedException(name, op.op, false);
    }
    if (!index) Orv::throwTypeException("name");
    const auto who = Orv::valueOf<Orv::String8>(*index);
    const auto& rs = c->requestors();
    const auto* it =
        std::find_if(rs.begin(), rs.end(), [&](const auto& r) { return r.first == who; });
    // Exists is answered before the test for a missing requestor, so it yields false for an absent
    // name, where read and delete yield null. A requestor held with the value false still exists.
    if (op.op == opExists) return Orv::genericIfOfValue(it != rs.end(), ro);
    if (it == rs.end()) return nullptr;
    // Copied first, because requestorDel erases the element that it points to. Delete thus returns
    // the value the requestor had.
    const bool held = it->second;
    if (op.op == opDelete) c->requestorDel(who);
    return Orv::genericIfOfValue(held, ro);
  }
};

// The entries of a directory, by the names its collection gives them.
#define INTERFACE_ENTRY_NAMES(Names, coll, colls)   \
  struct Names {                                    \
    template <class D>                              \
    static const auto& map(const D& d) {            \
      return d.colls();                             \
    }                                               \
    template <class D, class K, class E>            \
    static void set(D& d, const K& k, const E& e) { \
      STORE;                                        \
    }                                               \
    template <class D, class K>                     \
    static void del(D& d, const K& k) {             \
      d.coll##Del(k);                               \
    }                                               \
  }
// Entries stored under their own id; counters and counter directories under the key given.
#define STORE d.intfStatusIs(e), (void)k
// STORE is replaced where INTERFACE_ENTRY_NAMES is used, not where it is defined, so each use
// picks up the STORE defined just above it. The #undef after each use lets the next one define it
// anew. The (void)k only marks the key as used where the entry brings its own id.
INTERFACE_ENTRY_NAMES(Statuses, intfStatus, intfStatuses);
#undef STORE
#define STORE d.intfConfigIs(e), (void)k
INTERFACE_ENTRY_NAMES(Configs, intfConfig, intfConfigs);
#undef STORE
#define STORE d.intfStatusLocalIs(e), (void)k
INTERFACE_ENTRY_NAMES(StatusLocals, intfStatusLocal, intfStatusLocals);
#undef STORE
// Here the key does matter: these directories are entered with OwnKeys false, so entryOp neither
// compares the key with the entry nor refuses a null entry before it gets here.
#define STORE d.intfCounterDirIs(k, e)
INTERFACE_ENTRY_NAMES(CounterDirs, intfCounterDir, intfCounterDirs);
#undef STORE
#define STORE d.intfCounterIs(k, e)
INTERFACE_ENTRY_NAMES(Counters, intfCounter, intfCounters);
#undef STORE
#undef INTERFACE_ENTRY_NAMES

// A directory of entries V keyed by their interface ids (attribute Id, the
// directory's own names in C), and with Requests a slice's config requests:
// iterated, read, counted, written and deleted through the generic interface.
// A write takes an entity of type A (V itself, or the one entry type a
// directory of a base type holds).
template <class D, class V, AttributeId Id, class C, bool Requests = false, class K = IntfId,
          bool OwnKeys = true, class A = V>
class EntryDirGenericIf : public Orv::GenericIfOf<D> {
  using Base = Orv::GenericIfOf<D>;
  static constexpr AttributeId requestId = 13;
  // Names the key in error messages and in the argument list of a write: "intfId" for directories
  // keyed by interface id, "name" for the others.
  static constexpr const char* keyName = std::is_same_v<K, IntfId> ? "intfId" : "name";

 public:
  using Base::Base;
  static Ptr<GenericIf> make(Orv::PtrInterface* o, bool readOnly) {
    return GenericIf::activated(new EntryDirGenericIf(dynamic_cast<D*>(o), readOnly));
  }
  Ptr<GenericIf> clone() const override { return make(this->obj(), this->isReadOnly()); }

  GenericIf::IterState* attributeIteratorConst(AttributeId id) const override {
    if (const D* d = this->obj()) {
      if (id == Id) return Orv::keyedIterState(d, C::map(*d));
      // The branch is discarded at compile time when Requests is false, so a directory type
      // without intfConfigRequests can still use this template.
      if constexpr (Requests)
        if (id == requestId) return Orv::keyedIterState(d, d->intfConfigRequests());
    }
    return Base::attributeIteratorConst(id);
  }
  // The key and its name are passed on to keyedIterState, which places the iterator; the attribute
  // ids are told apart just as in attributeIteratorConst.
  GenericIf::IterState* attributeIteratorKeyConst(AttributeId id,
                                                  const Ptr<const GenericIf>& key) const override {
    if (const D* d = this->obj()) {
      if (id == Id) return Orv::keyedIterState(d, C::map(*d), key, keyName);
      if constexpr (Requests)
        if (id == requestId) return Orv::keyedIterState(d, d->intfConfigRequests(), key, "request");
    }
    return Base::attributeIteratorKeyConst(id, key);
  }

  // Sends an operation to entryOp or requestOp by its attribute id, after checkWritable. Other
  // attributes, and an adapter without an object, go to Base.
  Ptr<GenericIf> attributeOp(const Op& op, const Ptr<const GenericIf>& index,
                             const Ptr<GenericIf>& value) override {
    D* d = this->obj();
    if (d && op.id == Id) {
      this->checkWritable(op);
      return entryOp(*d, op, index, value);
    }
    if constexpr (Requests) {
      if (d && op.id == requestId) {
        this->checkWritable(op);
        return requestOp(*d, op, index, value);
      }
    }
    return Base::attributeOp(op, index, value);
  }

 private:
  Ptr<GenericIf> counted(std::size_t n) const {
    return Orv::genericIfOfValue(static_cast<unsigned>(n), this->isReadOnly());
  }

  // Same shape as the requestors' attributeOp: count, version and write finish in the switch, and
  // the three operations that need a key break out to the lookup after it.
  Ptr<GenericIf> entryOp(D& d, const Op& op, const Ptr<const GenericIf>& index,
                         const Ptr<GenericIf>& value) {
    const bool ro = this->isReadOnly();
    const Orv::String8 name = this->opName(op);
    switch (op.op) {
      case GenericIf::opCount:
        return counted(C::map(d).size());
      case GenericIf::opVersion:
        // The map keeps its own modification count, so no hash of the contents is needed here.
        return counted(C::map(d).modCount());
      case GenericIf::opWrite: {
        this->checkNoIndex(op, index);
        const GenericIf::List_& args = GenericIf::List_::argsOf(value);
        const K k = args.template valueArg<K>(0, keyName);
        // The argument is asked for as an A, not a V: a directory of IntfConfig, for example, is
        // entered with A as EthPhyIntfConfig, the type a write must supply.
        const Ptr<A> e = args.template objectArg<A>(1, "entity", Orv::recordOf<A>());
        args.noMoreArgs(2, name);
        // The null test must come first, as the comparison reads the entry's id. Writing the entry
        // of Ethernet3/1 under the key Ethernet4/1 throws here, before the directory is changed.
        // With OwnKeys false the whole block drops out, and a null entry reaches C::set.
        if constexpr (OwnKeys) {
          if (!e) Orv::throwRangeException("no entity for " + k.stringValue() + " of " + name);
          // An entry sits under its own id.
          if (!(e->intfId() == k))
            Orv::throwRangeException("the entry of " + e->intfId().stringValue() + " stored as " +
                                     k.stringValue() + " of " + name);
        }
        // Turns the Ptr to the concrete entry type into one to the type the directory holds; the
        // two are the same unless A was given.
        C::set(d, k, Ptr<V>(e.get()));
        return Orv::genericIfOf(e.get(), ro);
      }
      case GenericIf::opRead:
      case GenericIf::opExists:
      case GenericIf::opDelete:
        break;
      default:
        Orv::throwOpNotSupportedException(name, op.op, false);
    }
    if (!index) Orv::throwTypeException(keyName);
    const K k = Orv::valueOf<K>(*index);
    // Asks only whether the key is there, so a key stored with a null entry exists, although
    // reading it finds no object.
    if (op.op == GenericIf::opExists) return Orv::genericIfOfValue(C::map(d).contains(k), ro);
    const Ptr<V>* e = C::map(d).find(k);
    // The find result points into the map and must not be used once C::del has run. This copied
    // Ptr still holds the entry, so delete can return an adapter for what it removed. For a
    // missing key held is null.
    const Ptr<V> held = e ? *e : Ptr<V>();
    if (op.op == GenericIf::opDelete) C::del(d, k);
    return Orv::genericIfOf(held.get(), ro);
  }

  // Works like entryOp, but a request maps to a bool instead of an entity, so there is no id to
  // compare and the result is a plain value.
  Ptr<GenericIf> requestOp(D& d, const Op& op, const Ptr<const GenericIf>& index,
                           const Ptr<GenericIf>& value) {
    const bool ro = this->isReadOnly();
    const Orv::String8 name = this->opName(op);
    switch (op.op) {
      case GenericIf::opCount:
        return counted(d.intfConfigRequests().size());
      case GenericIf::opVersion:
        return counted(d.intfConfigRequests().modCount());
      case GenericIf::opWrite: {
        this->checkNoIndex(op, index);
        const GenericIf::List_& args = GenericIf::List_::argsOf(value);
        const auto r = args.template valueArg<IntfConfigRequest>(0, "request");
        const bool v = args.template valueArg<bool>(1, "value");
        args.noMoreArgs(2, name);
        d.intfConfigRequestIs(r, v);
        return Orv::genericIfOfValue(v, ro);
      }
      case GenericIf::opRead:
      case GenericIf::opExists:
      case GenericIf::opDelete:
        break;
      default:
        Orv::throwOpNotSupportedException(name, op.op, false);
    }
    if (!index) Orv::throwTypeException("request");
    const auto r = Orv::valueOf<IntfConfigRequest>(*index);
    const bool* v = d.intfConfigRequests().find(r);
    if (op.op == GenericIf::opExists) return Orv::genericIfOfValue(v != nullptr, ro);
    // A missing request gives null, which keeps it apart from a request that is held with the
    // value false.
    if (!v) return nullptr;
    // Read before the deletion, since v points into the map that intfConfigRequestDel is about to
    // change.
    const bool held = *v;
    if (op.op == GenericIf::opDelete) d.intfConfigRequestDel(r);
    return Orv::genericIfOfValue(held, ro);
  }
};

// Ties the C++ type, its model type found by name, and the factory that builds its adapter. The
// factory must be the make of an adapter for T: given another one, its dynamic_cast would fail and
// the adapter would have no object.
template <class T>
void enterAs(const char* name, Orv::GenericIfFactory f) {
  Orv::genericIfTypeIs(typeid(T), Orv::OrvType::type(name), f);
}

// An interface id in its text form, as written ("Ethernet3/1", never "Ethernet03/1").
std::optional<IntfId> idOfText(std::string_view s) {
  // Only a RangeException means that the text is no id; any other exception passes through to the
  // caller.
  try {
    IntfId id(s);
    // Printing the parsed id and comparing it with the input turns away every spelling but the one
    // that stringValue() writes, so one id has one text.
    if (std::string_view(id.stringValue()) != s) return std::nullopt;
    return id;
  } catch (const Orv::RangeException&) {
    return std::nullopt;
  }
}

Ptr<GenericIf> intfIdOfText(std::string_view s) {
  const std::optional<IntfId> id = idOfText(s);
  return id ? Orv::genericIfOfValue(*id, true) : nullptr;
}

// "(Ethernet3/1, Korvo)": the id, ", ", and a requestor name that is not empty.
Ptr<GenericIf> requestOfText(std::string_view s) {
  // The length test comes first because front() and back() need a non-empty view, and it keeps
  // s.size() - 2 from wrapping around.
  if (s.size() < 2 || s.front() != '(' || s.back() != ')') return nullptr;
  const std::string_view inner = s.substr(1, s.size() - 2);
  const std::size_t comma = inner.find(", ");
  // For "(Ethernet3/1, Korvo)" inner has 18 characters, the comma is at 11 and the name starts at
  // 13. For "(Ethernet3/1, )" inner ends at 13, so the name is empty and the text is refused. Only
  // the first ", " splits, so a later one belongs to the name.
  if (comma == std::string_view::npos || comma + 2 == inner.size()) return nullptr;
  const std::optional<IntfId> id = idOfText(inner.substr(0, comma));
  if (!id) return nullptr;
  return Orv::genericIfOfValue(IntfConfigRequest(*id, Orv::String8(inner.substr(comma + 2))), true);
}

// The fold over the comma operator runs from left to right, so names[i++] pairs the first name
// with the first type, and so on. Names and types must be listed in the same order.
template <class... T>
void enter(const char* const (&names)[sizeof...(T)]) {
  std::size_t i = 0;
  (Orv::genericIfTypeIs<T>(Orv::OrvType::type(names[i++])), ...);
}

bool enterAdapters() {
  // Has to stay first: the calls after it ask for model types, many of them by name.
  orvInitTypes();
  Orv::genericIfValueTypeIs<Pomix::IntfId>();
  Orv::genericIfValueTypeIs<IntfConfigRequest>();
  Orv::genericIfTextParserIs(Orv::ValueTraits<IntfId>::type(), &intfIdOfText);
  Orv::genericIfTextParserIs(Orv::ValueTraits<IntfConfigRequest>::type(), &requestOfText);
  enter<Sablo::ShmemMan, EthIntf::EthPhyIntfStatusDirOperStatusReactor>(
      {"Sablo::ShmemMan", "EthIntf::EthPhyIntfStatusDirOperStatusReactor"});
  // The entries, and the directories whose collections the generic interface reaches.
  enterAs<EthPhyIntfConfig>("Interface::EthPhyIntfConfig", &ConfigGenericIf::make);
  enterAs<EthPhyIntfStatus>("Interface::EthPhyIntfStatus", &EntryGenericIf<EthPhyIntfStatus>::make);
  // The only directory entered with Requests true, so its adapter also answers for the config
  // requests. AllEthPhyIntfConfigDir below keeps the default and offers its configs alone.
  enterAs<EthPhyIntfConfigDir>(
      "Interface::EthPhyIntfConfigDir",
      &EntryDirGenericIf<EthPhyIntfConfigDir, EthPhyIntfConfig,
                         EthPhyIntfConfigDir::intfConfigAttrId, Configs, true>::make);
  enterAs<AllEthPhyIntfConfigDir>(
      "Interface::AllEthPhyIntfConfigDir",
      &EntryDirGenericIf<AllEthPhyIntfConfigDir, EthPhyIntfConfig,
                         AllEthPhyIntfConfigDir::intfConfigAttrId, Configs>::make);
  // Counters sit under a String8 name, not an interface id, so they take the plain adapter instead
  // of EntryGenericIf, whose key comes from intfId().
  enterAs<IntfCounter>("Interface::IntfCounter", &Orv::GenericIfOf<IntfCounter>::make);
  // String8 as K makes the key a counter's name, and the final false turns off the check of the
  // key against the entry's own id.
  enterAs<EthIntfCounterDir>(
      "Interface::EthIntfCounterDir",
      &EntryDirGenericIf<EthIntfCounterDir, IntfCounter, EthIntfCounterDir::intfCounterAttrId,
                         Counters, false, Orv::String8, false>::make);
  enterAs<AllEthIntfCounterDir>("Interface::AllEthIntfCounterDir",
                                &EntryDirGenericIf<AllEthIntfCounterDir, EthIntfCounterDir,
                                                   AllEthIntfCounterDir::intfCounterDirAttrId,
                                                   CounterDirs, false, IntfId, false>::make);
  enterAs<AllEthIntfCounterPtrDir>("Interface::AllEthIntfCounterPtrDir",
                                   &EntryDirGenericIf<AllEthIntfCounterPtrDir, EthIntfCounterDir,
                                                      AllEthIntfCounterPtrDir::intfCounterDirAttrId,
                                                      CounterDirs, false, IntfId, false>::make);
  enterAs<EthPhyIntfStatusDir>(
      "Interface::EthPhyIntfStatusDir",
      &EntryDirGenericIf<EthPhyIntfStatusDir, EthPhyIntfStatus,
                         EthPhyIntfStatusDir::intfStatusAttrId, Statuses>::make);
  enterAs<AllEthPhyIntfStatusDir>(
      "Interface::AllEthPhyIntfStatusDir",
      &EntryDirGenericIf<AllEthPhyIntfStatusDir, EthPhyIntfStatus,
                         AllEthPhyIntfStatusDir::intfStatusAttrId, Statuses>::make);
  // The broad directories hold entries of the base types; the one entry type
  // of each is what a write takes.
  enterAs<EthIntfConfigDir>(
      "Interface::EthIntfConfigDir",
      &EntryDirGenericIf<EthIntfConfigDir, IntfConfig, EthIntfConfigDir::intfConfigAttrId, Configs,
                         false, IntfId, true, EthPhyIntfConfig>::make);
  enterAs<AllIntfConfigDir>(
      "Interface::AllIntfConfigDir",
      &EntryDirGenericIf<AllIntfConfigDir, IntfConfig, AllIntfConfigDir::intfConfigAttrId, Configs,
                         false, IntfId, true, EthPhyIntfConfig>::make);
  enterAs<EthIntfStatusDir>(
      "Interface::EthIntfStatusDir",
      &EntryDirGenericIf<EthIntfStatusDir, IntfStatus, EthIntfStatusDir::intfStatusAttrId, Statuses,
                         false, IntfId, true, EthPhyIntfStatus>::make);
  enterAs<AllIntfStatusDir>(
      "Interface::AllIntfStatusDir",
      &EntryDirGenericIf<AllIntfStatusDir, IntfStatus, AllIntfStatusDir::intfStatusAttrId, Statuses,
                         false, IntfId, true, EthPhyIntfStatus>::make);
  enterAs<EthPhyIntfStatusLocal>("Interface::EthPhyIntfStatusLocal",
                                 &EntryGenericIf<EthPhyIntfStatusLocal>::make);
  enterAs<EthPhyIntfStatusLocalDir>(
      "Interface::EthPhyIntfStatusLocalDir",
      &EntryDirGenericIf<EthPhyIntfStatusLocalDir, EthPhyIntfStatusLocal,
                         EthPhyIntfStatusLocalDir::intfStatusLocalAttrId, StatusLocals>::make);
  enterAs<EthIntfStatusLocalDir>(
      "Interface::EthIntfStatusLocalDir",
      &EntryDirGenericIf<EthIntfStatusLocalDir, IntfStatusLocal,
                         EthIntfStatusLocalDir::intfStatusLocalAttrId, StatusLocals, false, IntfId,
                         true, EthPhyIntfStatusLocal>::make);
  enterAs<AllIntfStatusLocalDir>(
      "Interface::AllIntfStatusLocalDir",
      &EntryDirGenericIf<AllIntfStatusLocalDir, IntfStatusLocal,
                         AllIntfStatusLocalDir::intfStatusLocalAttrId, StatusLocals, false, IntfId,
                         true, EthPhyIntfStatusLocal>::make);
  return true;
}

// Initialised when the library loads, which is what triggers the registration. Nothing reads the
// value; the comma expression only gives the call a result to store.
[[maybe_unused]] const bool adaptersEntered = (orvInitGenericIf(), true);

}  // namespace

// The function-local static makes the registration run once, even if another static initialiser
// calls this before adaptersEntered is set up, or if threads race. Should enterAdapters throw, the
// next call tries again. Nothing that enterAdapters calls may call back into this function, as
// re-entering the initialisation is undefined.
void orvInitGenericIf() { [[maybe_unused]] static const bool once = enterAdapters(); }

}  // namespace Interface
