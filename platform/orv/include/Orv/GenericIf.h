// The runtime's generic interface: counted adapters that expose one object's
// attributes by id to clients that do not know its class (scripting, tools,
// introspection), argument lists, the adapters of built-in values and of
// platform objects, and the texts that name objects (Orv/GenericRef.h).
//
// A request is an AttributeOp (attribute id, operation id) with an index (the
// key of a keyed collection, else null) and a value (the new value or an
// argument list); the result is an adapter, null when there is nothing to
// return. Operation ids:
//
//   | OpId | Meaning                                                          |
//   |------|------------------------------------------------------------------|
//   | 0    | read; look up a collection member by key; invoke a function      |
//   | 1    | collection: its member count, as unsigned int                    |
//   | 2    | collection: its modification counter, as unsigned int            |
//   | 3    | collection: whether a member with the key exists, as bool        |
//   | 128  | write; instantiate an attribute or a collection member           |
//   | 129  | delete an instantiated attribute or collection member            |
//
// Every id of 128 or more is a write, refused by a read-only adapter before
// anything else is looked at.
//
// What the two bases answer for the ids a derived adapter hands them:
//   - id 0, the framework attributes, named by AttributeOp::name (they share
//     the id): "orvFwkActivity" (0 reads the activity, 128 sets it from an
//     ActivityConfig adapter), "hasNotificationActiveIs" and
//     "orvDoZombieReactors" (0 invokes them with a one-bool argument list on the
//     object, if it is a notifiee) and "fwkKey" (0 reads fwkKeyGenericIf(),
//     which a keyed collection member overrides). Other names are refused.
//   - GenericIfEntity: the attributes of Orv::Entity, "name" (1) and "parent"
//     (2), read only, and on a directory "entityPtr" (3), a collection keyed
//     by name (0, 1, 2, 3; 128 enters the value adapter's entity, 129 removes).
//   - an id the type record lists as inherited: handed to baseGenericIf(),
//     the adapter of the nearest base record that has one (the copy
//     framework's handler adapters, Orv::Entity::NotifieeConst's "notifier"
//     (258) and "name" (259), read only). It runs up the base records, so it ends.
//   - every other id: throwOpNotSupportedException(name, op, false), the name
//     being the type record's attribute of that id or "id N".
//
// A derived adapter answers its own ids and hands the rest to its base:
//
//   class Counter::GenericIf_ : public Orv::GenericIfPtrInterface {
//    public:
//     GenericIf_(Counter* c, bool readOnly) : GenericIfPtrInterface(readOnly), obj_(c) {}
//     Orv::OrvType* type() const override { return Counter::_fwkType(); }
//     Orv::PtrInterface* genericObject() const override { return obj_.get(); }
//     void* voidPtrIs(const Orv::OrvType* t) const override {
//       if (t == Counter::_fwkType()) return obj_.get();
//       return GenericIfPtrInterface::voidPtrIs(t);   // PtrInterface, or the type exception
//     }
//     Orv::Ptr<Orv::GenericIf> clone() const override { return activated(new GenericIf_(*this)); }
//     Orv::Ptr<Orv::GenericIf> attributeOp(const AttributeOp& op,
//                                          const Orv::Ptr<const Orv::GenericIf>& index,
//                                          const Orv::Ptr<Orv::GenericIf>& value) override {
//       checkWritable(op);
//       switch (op.id) {
//         case 130:                                           // count, read only
//           checkNoIndex(op, index);
//           if (op.op != 0) throwOpNotSupportedException("count", op.op, false);
//           return Orv::genericIfOfValue(obj_->count(), isReadOnly());
//         case 131: {                                         // add(unsigned int n)
//           checkNoIndex(op, index);
//           if (op.op != 0) throwOpNotSupportedException("add", op.op, false);
//           const List_& args = List_::argsOf(value);
//           const unsigned n = args.valueArg<unsigned>(0, "n");
//           args.noMoreArgs(1, "add");
//           obj_->add(n);
//           return nullptr;
//         }
//       }
//       return GenericIfPtrInterface::attributeOp(op, index, value);
//     }
//    private:
//     Orv::Ptr<Counter> obj_;
//   };
//
// Wrapping an object: Orv::OrvType::genericIf(object, readOnly) looks the
// object's C++ type up in the adapter table (below), then, for an entity, its
// orvTypeName(); it calls the factory entered for that record, else the
// record's own genericIf_. A module makes its types found with
//   Orv::genericIfTypeIs(typeid(Counter), Counter::_fwkType(), nullptr);  // -> _Type::genericIf_
// Values: Orv::genericIfOfValue(v, readOnly) and Orv::valueOf<V>(adapter);
// Orv::genericIf(record, const void* value, readOnly) is the value hook of a
// built-in record (a free function: as an OrvType overload next to
// genericIf(const String8&, bool), a string literal would pick it).
//
// Invariants: the read-only flag never changes after construction and every
// adapter returned is read-only when this one is; an argument list never
// holds more than List_::maxLength elements.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Orv/Activity.h"
#include "Orv/Dir.h"
#include "Orv/Exception.h"
#include "Orv/HashMap.h"
#include "Orv/Type.h"

namespace Orv {

// The exceptions of the generic interface. Each keeps what it was given
// (subject) next to its text.
class GenericIfException : public Exception {
 public:
  GenericIfException(const String8& text, String8 subject)
      : Exception(text.stringValue()), subject_(std::move(subject)) {}
  const String8& subject() const noexcept { return subject_; }

 private:
  String8 subject_;
};
class ConstException : public GenericIfException {
 public:
  using GenericIfException::GenericIfException;
};
class BadIndexAttrException : public GenericIfException {
 public:
  using GenericIfException::GenericIfException;
};
class OpNotSupportedException : public GenericIfException {
 public:
  using GenericIfException::GenericIfException;
};
class UnknownArgException : public GenericIfException {
 public:
  using GenericIfException::GenericIfException;
};

// Text: the given text ("attempting to modify a const instance").
[[noreturn]] void throwConstException(
    const String8& text = "attempting to modify a const instance");
// Text: "index given to attribute NAME, which takes none".
[[noreturn]] void throwBadIndexAttrException(const String8& attributeName);
// Text: "operation OP not supported by attribute NAME", or with iteration set
// "iteration not supported by attribute NAME".
[[noreturn]] void throwOpNotSupportedException(const String8& attributeName, std::int64_t op,
                                               bool iteration);
// Text: "too many arguments for NAME".
[[noreturn]] void throwUnknownArgException(const String8& name);
// (throwTypeException(text) of Orv/Exception.h raises a TypeException whose text is the name
// given.) A TypeException: "cannot convert \"TEXT\" to TYPE", TEXT being what lies between the
// iterators (at most 64 characters of it, then "...").
[[noreturn]] void cannotConvert(std::string::const_iterator it, std::string::const_iterator end,
                                const OrvType* type);

class GenericIf : public NotifieeBase {
 public:
  using OpId = std::int32_t;
  static constexpr OpId opRead = 0;
  static constexpr OpId opCount = 1;
  static constexpr OpId opVersion = 2;
  static constexpr OpId opExists = 3;
  static constexpr OpId opWrite = 128;
  static constexpr OpId opDelete = 129;

  struct AttributeOp {
    AttributeOp(AttributeId i, OpId o) : id(i), op(o) {}
    // A framework attribute (id 0), named.
    AttributeOp(const String8& n, OpId o) : id(0), op(o), name(n) {}
    bool isWrite() const noexcept { return op >= opWrite; }
    AttributeId id;
    OpId op;
    String8 name;  // framework attributes only
  };

  class List_;

  // The position of an attribute iterator; owned by the iterator, freed by
  // attributeIterator_iterDel. The attributeIterator_ operations call these.
  struct IterState {
    virtual ~IterState() = default;
    virtual bool nonNull() const = 0;
    virtual void inc() = 0;
    // The current member, wrapped with the flag given; null at the end.
    virtual Ptr<GenericIf> obj(bool readOnly) const = 0;
    // The current member's key, always read-only; null at the end.
    virtual Ptr<GenericIf> key() const = 0;
    virtual IterState* clone() const = 0;
  };
  // The state over a keyed collection held in an Orv::HashMap (keyedIterState below).
  template <class K, class V>
  struct KeyedIterState;

  bool isReadOnly() const noexcept { return readOnly_; }

  // The record of the wrapped object's type.
  virtual OrvType* type() const = 0;
  // The wrapped object (null for values and lists).
  virtual PtrInterface* genericObject() const = 0;
  // The wrapped object or value as the type `t` asks for (a static_cast to the
  // C++ type of t), or throwTypeException with this adapter's short type name.
  virtual void* voidPtrIs(const OrvType* t) const;
  // The attribute's name: the type record's, else the entity's own, else "unknown".
  virtual String8 attributeString(AttributeId id) const;
  // The id of the attribute of that name in the type record; 0 when none.
  virtual AttributeId attributeId(const String8& name) const;
  virtual Ptr<GenericIf> attributeOp(const AttributeOp& op, const Ptr<const GenericIf>& index,
                                     const Ptr<GenericIf>& value);
  // A short text of the wrapped thing (an object's orvStrep, a value's text).
  virtual String8 strRep() const;
  // A new adapter on the same thing with the same flag, already activated.
  virtual Ptr<GenericIf> clone() const = 0;
  // Marks or clears the adapter's own zombie state (when it differs).
  void orvDoZombieReactors(bool on) override;

  // Attribute changes of the wrapped object, on adapters of types that
  // announce them: onAttribute(id) runs the observer, if one is set, with this
  // adapter and the changed attribute's id (0 when the object's last
  // reference went).
  using AttributeObserver = std::function<void(GenericIf&, AttributeId)>;
  void attributeObserverIs(AttributeObserver o) { observer_ = std::move(o); }
  virtual void onAttribute(AttributeId id) {
    if (observer_) observer_(*this, id);
  }

  // Iterators over a keyed collection attribute, in the collection's order;
  // the defaults refuse every id with throwOpNotSupportedException(name, 0,
  // true). An adapter with a collection returns a KeyedIterState from these
  // two; the state operations below then need no override.
  virtual IterState* attributeIteratorConst(AttributeId id) const;
  virtual IterState* attributeIteratorKeyConst(AttributeId id,
                                               const Ptr<const GenericIf>& key) const;
  // The current member wrapped with this adapter's flag (or as readOnly asks).
  virtual Ptr<GenericIf> attributeIterator_iterObj(IterState* s) const;
  virtual Ptr<GenericIf> attributeIterator_iterObj(IterState* s, bool readOnly) const;
  virtual void attributeIterator_iterInc(IterState* s) const;
  virtual Ptr<GenericIf> attributeIterator_iterKey(IterState* s) const;
  virtual IterState* attributeIterator_iterClone(IterState* s) const;
  virtual bool attributeIterator_nonNull(IterState* s) const;
  virtual void attributeIterator_iterDel(IterState* s) const;
  IterState* attributeIterator(AttributeId id) { return attributeIteratorConst(id); }
  IterState* attributeIteratorKey(AttributeId id, const Ptr<const GenericIf>& key) {
    return attributeIteratorKeyConst(id, key);
  }

 protected:
  explicit GenericIf(bool readOnly) noexcept : readOnly_(readOnly) {}
  GenericIf(const GenericIf& o) noexcept : NotifieeBase(), readOnly_(o.readOnly_) {}

  // throwConstException for a write on a read-only adapter.
  void checkWritable(const AttributeOp& op) const;
  // throwBadIndexAttrException for an index given where none is taken.
  void checkNoIndex(const AttributeOp& op, const Ptr<const GenericIf>& index) const;
  // The name exception texts use for id: the attribute's name or "id N".
  String8 opName(const AttributeOp& op) const;
  // Activates a new adapter and hands it out (for clone and factories).
  static Ptr<GenericIf> activated(GenericIf* g);

 private:
  bool readOnly_;
  AttributeObserver observer_;
};

// An argument list: one adapter per parameter, in order. Null elements stand
// for null references.
class GenericIf::List_ : public GenericIf {
 public:
  static constexpr std::size_t maxLength = 64;

  explicit List_(bool readOnly = false) noexcept : GenericIf(readOnly) {}
  // Raises Orv::RangeException past maxLength elements.
  void elementEnq(const Ptr<GenericIf>& e);
  std::size_t size() const noexcept { return elements_.size(); }
  const Ptr<GenericIf>& element(std::size_t i) const;

  // The value as an argument list, else throwTypeException("Orv::GenericIf::List_").
  static const List_& argsOf(const Ptr<GenericIf>& value);
  // Argument decoding: element i converted to T (a value) or to Ptr<T> (an
  // object; a null element is a null reference). A missing element or a null
  // value element raises throwTypeException(parameterName).
  template <class V>
  V valueArg(std::size_t i, const String8& parameterName) const;
  template <class T>
  Ptr<T> objectArg(std::size_t i, const String8& parameterName, const OrvType* t) const;
  // throwUnknownArgException(name) when elements remain after `count`.
  void noMoreArgs(std::size_t count, const String8& name) const;

  OrvType* type() const override;
  PtrInterface* genericObject() const override { return nullptr; }
  void* voidPtrIs(const OrvType* t) const override;
  Ptr<GenericIf> clone() const override;
  String8 strRep() const override;

 private:
  const GenericIf* present(std::size_t i, const String8& parameterName) const;
  std::vector<Ptr<GenericIf>> elements_;
};

// The base of reactor adapters: framework ids by name, everything else refused.
class GenericIfPtrInterface : public GenericIf {
 public:
  void* voidPtrIs(const OrvType* t) const override;
  Ptr<GenericIf> attributeOp(const AttributeOp& op, const Ptr<const GenericIf>& index,
                             const Ptr<GenericIf>& value) override;
  // The key under which the object sits in its owner's collection; refused by default.
  virtual Ptr<GenericIf> fwkKeyGenericIf() const;
  // An adapter on the same object as the nearest base record with an adapter
  // (for the ids inherited from it); null when none has one.
  Ptr<GenericIf> baseGenericIf() const;

 protected:
  using GenericIf::GenericIf;
};

// The base of entity adapters: adds the attributes of Orv::Entity and Orv::Dir.
class GenericIfEntity : public GenericIfPtrInterface {
 public:
  void* voidPtrIs(const OrvType* t) const override;
  String8 attributeString(AttributeId id) const override;
  Ptr<GenericIf> attributeOp(const AttributeOp& op, const Ptr<const GenericIf>& index,
                             const Ptr<GenericIf>& value) override;
  // A directory's entityPtr (3), in the directory's order.
  IterState* attributeIteratorConst(AttributeId id) const override;
  IterState* attributeIteratorKeyConst(AttributeId id,
                                       const Ptr<const GenericIf>& key) const override;

 protected:
  using GenericIfPtrInterface::GenericIfPtrInterface;
  Entity* entity() const noexcept { return dynamic_cast<Entity*>(genericObject()); }
};

// --- The adapter table ----------------------------------------------------
//
// Which record and which adapter belong to a C++ type. Platform libraries
// enter their types (genericIfTypeIs<T>(record)); a module may enter its own
// types with a null factory, so that OrvType::genericIf goes to the record's
// genericIf_. Entities not entered are found by their orvTypeName().

using GenericIfFactory = Ptr<GenericIf> (*)(PtrInterface* object, bool readOnly);
void genericIfTypeIs(const std::type_info& t, OrvType* record, GenericIfFactory f);
// The record entered for that C++ type, or null.
OrvType* genericIfRecordOf(const std::type_info& t) noexcept;
// The factory entered for that record, or null.
GenericIfFactory genericIfFactoryOf(const OrvType* record) noexcept;

template <class T>
OrvType* recordOf() noexcept {
  return genericIfRecordOf(typeid(T));
}

// The adapter on a platform object of type T: its record is the one entered
// for T, it converts to T and to each runtime base T derives from, and its
// attributes are its base class's (Entity, Dir or framework ids).
template <class T>
class GenericIfOf : public std::conditional_t<std::is_base_of_v<Entity, T>, GenericIfEntity,
                                              GenericIfPtrInterface> {
  using Base =
      std::conditional_t<std::is_base_of_v<Entity, T>, GenericIfEntity, GenericIfPtrInterface>;

 public:
  GenericIfOf(T* obj, bool readOnly) : Base(readOnly), obj_(obj) {}
  static Ptr<GenericIf> make(PtrInterface* o, bool readOnly) {
    return GenericIf::activated(new GenericIfOf(dynamic_cast<T*>(o), readOnly));
  }

  T* obj() const noexcept { return obj_.get(); }
  void objIs(T* o) { obj_ = o; }

  OrvType* type() const override {
    OrvType* t = recordOf<T>();
    if (!t) throwInternalException(String8("no type record entered for ") + typeid(T).name());
    return t;
  }
  PtrInterface* genericObject() const override { return obj_.get(); }
  void* voidPtrIs(const OrvType* t) const override {
    if (t && t == recordOf<T>()) return obj_.get();
    return Base::voidPtrIs(t);
  }
  Ptr<GenericIf> clone() const override {
    return GenericIf::activated(new GenericIfOf(obj_.get(), this->isReadOnly()));
  }

 private:
  Ptr<T> obj_;
};

// Enters T with the adapter above.
template <class T>
void genericIfTypeIs(OrvType* record) {
  genericIfTypeIs(typeid(T), record, &GenericIfOf<T>::make);
}

// An adapter on an object of static type T (null for a null object).
template <class T>
Ptr<GenericIf> genericIfOf(T* object, bool readOnly) {
  return object ? OrvType::genericIf(Ptr<const PtrInterface>(object), readOnly) : nullptr;
}

// --- Built-in values --------------------------------------------------------
//
// ValueTraits<V> names V's record and its text; specialised for bool,
// unsigned int and Orv::String8 (also Orv::Name) here, for Pomix::IntfId and
// Interface::IntfConfigRequest in Interface/GenericIf.h.
template <class V>
struct ValueTraits;
template <>
struct ValueTraits<bool> {
  static OrvType* type() { return Builtin<bool>::_fwkType(); }
  static String8 text(bool v) { return v ? "true" : "false"; }
};
template <>
struct ValueTraits<unsigned int> {
  static OrvType* type() { return Builtin<unsigned int>::_fwkType(); }
  static String8 text(unsigned int v) { return String8(std::to_string(v)); }
};
template <>
struct ValueTraits<String8> {
  static OrvType* type() { return Builtin<String8>::_fwkType(); }
  static String8 text(const String8& v) { return v; }
};

// An adapter holding a copy of a value.
template <class V>
class GenericIfValue : public GenericIf {
 public:
  GenericIfValue(V v, bool readOnly) : GenericIf(readOnly), v_(std::move(v)) {}
  const V& value() const noexcept { return v_; }
  OrvType* type() const override { return ValueTraits<V>::type(); }
  PtrInterface* genericObject() const override { return nullptr; }
  void* voidPtrIs(const OrvType* t) const override {
    if (t == type()) return const_cast<V*>(&v_);
    return GenericIf::voidPtrIs(t);
  }
  Ptr<GenericIf> clone() const override { return activated(new GenericIfValue(v_, isReadOnly())); }
  String8 strRep() const override { return ValueTraits<V>::text(v_); }

  // The built-in record's hook: wraps *static_cast<const V*>(value).
  static Ptr<GenericIf> wrap(const void* value, bool readOnly) {
    return activated(new GenericIfValue(*static_cast<const V*>(value), readOnly));
  }

 private:
  V v_;
};

// The value hook of a built-in record: wraps the value at `value`, which must
// be of the record's C++ type. A record without a value adapter raises
// Orv::TypeException naming it.
using GenericIfValueFactory = Ptr<GenericIf> (*)(const void* value, bool readOnly);
void genericIfValueTypeIs(OrvType* record, GenericIfValueFactory f);
Ptr<GenericIf> genericIf(const OrvType* record, const void* value, bool readOnly);

// The text parsers of value records: a value's text form back into an
// adapter holding it (read-only), null when the text is no value of the
// type. Entered for bool ("true", "false"), unsigned int (decimal) and
// Orv::String8 (any text); a library enters its own value types. The text a
// parser takes is the value adapter's strRep, so a value goes out as text
// and comes back equal.
//
//   Orv::GenericIfTextParser p = Orv::genericIfTextParserOf(Orv::Builtin<bool>::_fwkType());
//   Orv::Ptr<Orv::GenericIf> v = p("true");   // null for "maybe"
using GenericIfTextParser = Ptr<GenericIf> (*)(std::string_view text);
void genericIfTextParserIs(const OrvType* record, GenericIfTextParser f);
// The parser entered for that record, or null.
GenericIfTextParser genericIfTextParserOf(const OrvType* record) noexcept;

template <class V>
void genericIfValueTypeIs() {
  genericIfValueTypeIs(ValueTraits<V>::type(), &GenericIfValue<V>::wrap);
}
template <class V>
Ptr<GenericIf> genericIfOfValue(const V& v, bool readOnly) {
  return genericIf(ValueTraits<V>::type(), &v, readOnly);
}
// The value of an adapter converted to V (through voidPtrIs).
template <class V>
V valueOf(const GenericIf& g) {
  return *static_cast<const V*>(g.voidPtrIs(ValueTraits<V>::type()));
}

// --- Keyed iteration ---------------------------------------------------------

// The state over a HashMap<K, V> member of `owner`, which it keeps alive (and
// with it the map). The map's own iterator resumes after the member it stood
// on when the collection changed meanwhile. V is a counted pointer to the
// member, or a value with a value adapter (a value-valued collection); K has
// a value adapter.
template <class K, class V>
struct GenericIf::KeyedIterState : GenericIf::IterState {
  using Map = HashMap<K, V>;
  KeyedIterState(const PtrInterface* o, typename Map::iterator i)
      : owner(o), it(std::move(i)), atEnd(!it) {}
  // False also while the member it stands on was removed; inc then goes on
  // with the member after it.
  bool nonNull() const override { return static_cast<bool>(it); }
  void inc() override {
    if (atEnd) return;
    ++it;
    atEnd = !it;
  }
  Ptr<GenericIf> obj(bool readOnly) const override {
    if (!it) return nullptr;
    if constexpr (requires { it.value().get(); })
      return genericIfOf(it.value().get(), readOnly);
    else
      return genericIfOfValue(it.value(), readOnly);
  }
  Ptr<GenericIf> key() const override { return it ? genericIfOfValue(it.key(), true) : nullptr; }
  IterState* clone() const override { return new KeyedIterState(*this); }

  Ptr<const PtrInterface> owner;
  typename Map::iterator it;
  bool atEnd;  // past the last member (the map's iterator stands on no node)
};

// A state on the first member of `map`, or with `key` on that key's member
// (at the end when absent); a null key raises throwTypeException(keyName).
template <class K, class V>
GenericIf::IterState* keyedIterState(const PtrInterface* owner, const HashMap<K, V>& map) {
  return new GenericIf::KeyedIterState<K, V>(owner, map.begin());
}
template <class K, class V>
GenericIf::IterState* keyedIterState(const PtrInterface* owner, const HashMap<K, V>& map,
                                     const Ptr<const GenericIf>& key, const String8& keyName) {
  if (!key) throwTypeException(keyName);
  return new GenericIf::KeyedIterState<K, V>(owner, map.at(valueOf<K>(*key)));
}

// --- List_ templates --------------------------------------------------------

template <class V>
V GenericIf::List_::valueArg(std::size_t i, const String8& parameterName) const {
  const GenericIf* e = present(i, parameterName);
  if (!e) throwTypeException(parameterName);
  return valueOf<V>(*e);
}

template <class T>
Ptr<T> GenericIf::List_::objectArg(std::size_t i, const String8& parameterName,
                                   const OrvType* t) const {
  const GenericIf* e = present(i, parameterName);
  if (!e) return nullptr;
  return Ptr<T>(static_cast<T*>(e->voidPtrIs(t)));
}

}  // namespace Orv
