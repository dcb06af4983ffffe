// The type registry: one record per model type (Orv::OrvType) and per
// attribute (Orv::OrvAttr), looked up by qualified name, by attribute name and
// by attribute id. Records are filled by a module's registration through the
// introspection reactor (Orv/Registrar.h); directories create entries by
// type name through the same records (Dir::newEntity, entityTypeIs).
//
// A module registers one type like this (names from a small example module):
//
//   // The record: one per process, created on first demand, never freed.
//   Orv::OrvType* Agent::_fwkType() {
//     static Orv::OrvType* t = nullptr;
//     if (t) return t;
//     orvInitMyModule();                 // may have created it through a nested call
//     if (t) return t;
//     Orv::OrvType* base = Orv::OrvType::type("Orv::Entity");
//     t = new Agent::_Type("Agent", nullptr, base, Orv::OrvTypeFlags());
//     t->leakedIs();
//     base->derivedTypeQEnq(t);
//     return t;
//   }
//
//   // In orvInitMyModule(), once the global reactor's context is enabled:
//   Orv::Ptr<Orv::IntrospectionReactor> ir = Orv::IntrospectionReactor::global();
//   ir->handleNameSpace("MyModule");
//   Orv::OrvType* t = Agent::_fwkType();
//   ir->handleType(t, t->base());                   // null base for plain reactors
//   ir->sizeIs(sizeof(Agent));
//   ir->isEntityIs(true);                           // entity types only
//   ir->hasGenericIfSupportIs(true);
//   ir->constructorArgNameQEnq("name");
//   ir->constructorArgTypeQEnq("Orv::Name");
//   // Inherited attributes first, in the base's order:
//   for (const Orv::Ptr<Orv::OrvAttr>& a : t->base()->attrDir()) {
//     Orv::Ptr<Orv::OrvAttr> mine = a->rebound(t);
//     ir->attributeQEnq(mine);                      // enters it in t's directory
//     ir->handleAttr(mine);
//     ir->handleAttrContextExit();
//   }
//   // Plain path: created, entered and announced in one call.
//   Orv::defNoninstantiatingAttr(t, "standbyMode", Orv::Builtin<bool>::_fwkType(), nullptr,
//                                Orv::AttrFlags(0x220103, 0x400), 2, 142);
//   // Descriptor path; attrDel first lets it replace an inherited attribute.
//   t->attrDir().attrDel("allEthDir");
//   Orv::Ptr<Orv::OrvAttr> a = t->attrDir().attrIs(
//       "allEthDir", Orv::OrvType::type("MyModule::AllEthDir"), nullptr, nullptr,
//       Orv::AttrFlags(0x8220101, 0x10000400), 258);
//   a->parameterNameEnq("name");
//   a->parameterTypeEnq("Orv::Name");
//   a->kindIs(Orv::OrvAttr::kindInstantiating);
//   ir->attributeQEnq(a);
//   ir->handleAttr(a);
//   ir->handleAttrContextExit();
//   // Keyed collection: key attribute from the element type, then key data.
//   Orv::OrvType* elem = Orv::OrvType::type("MyModule::SliceReactor");
//   t->attrDir().attrDel("sliceSm");
//   Orv::Ptr<Orv::OrvAttr> c = t->attrDir().attrIs(
//       "sliceSm", elem, elem->attr("sliceName"), nullptr,
//       Orv::AttrFlags(0x9a20103, 0x10000400), 132);
//   c->keyTypeIs(Orv::Builtin<Orv::String8>::_fwkType());
//   c->parameterNameEnq("orvFwkActivity");  c->parameterTypeEnq("Orv::ActivityConfig");
//   c->parameterNameEnq("sliceName");       c->parameterTypeEnq("Orv::String");
//   c->keyNameIs("sliceName");
//   c->keyPositionIs(1);
//   c->kindIs(Orv::OrvAttr::kindKeyedCollection);
//   ir->attributeQEnq(c);  ir->handleAttr(c);  ir->handleAttrContextExit();
//   ir->handleScopeExit();                          // the type
//   ir->handleScopeExit();                          // the namespace, after the last type
//
//   // Then, whether introspection was enabled or not:
//   t->typeNodeIs("MyModule::Agent");
//   Orv::OrvAttr* h = t->attrIfAny("allEthDir");    // null when never registered
//
// Lookups that find nothing: OrvType::type(name), OrvType::attr(name) and
// attrById(id) raise Orv::RangeException naming what was asked for; the
// ...IfAny forms return null. A qualified name bound to a second record, a
// second attribute of one name or of one non-zero id in a type raise
// Orv::NameInUseException. Records are made and filled on the loading thread;
// the name table is locked, so lookups by name are safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "Orv/Notifiee.h"
#include "Orv/Ptr.h"
#include "Orv/String.h"

// Notification bit masks handed to the streaming hooks.
using Orv_BitSet = std::uint64_t;

namespace Orv {

class Dir;
class Entity;
class GenericIf;
class OrvType;
namespace NboAttrLog {
class In;
class Out;
}  // namespace NboAttrLog

// How a directory makes an entry of a type from a name alone.
using EntityFactory = Ptr<Entity> (*)(const Name& name);

// Two 32-bit flag words; Tag keeps type flags and attribute flags apart.
template <class Tag>
struct FlagWords {
  constexpr FlagWords() = default;
  constexpr FlagWords(std::uint32_t w0, std::uint32_t w1) : first(w0), second(w1) {}
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  friend constexpr bool operator==(const FlagWords&, const FlagWords&) = default;
};
using OrvTypeFlags = FlagWords<struct OrvTypeFlagsTag>;
using AttrFlags = FlagWords<struct AttrFlagsTag>;

// The attribute-flag bits, by word. Callers rely on the meaning of
// objectReference, fromConstructorArg, settable, instantiating and
// fixedAtConstruction; the registry keeps the others as given, and their
// names say where the model types set them.
namespace AttrFlag {
// First word.
inline constexpr std::uint32_t record = 0x1;    // every attribute record
inline constexpr std::uint32_t settable = 0x2;  // a generic client may write or instantiate it
inline constexpr std::uint32_t activityArgument =
    0x4;  // a reactor's activity, a constructor argument
inline constexpr std::uint32_t fromConstructorArg = 0x8;  // filled from the argument of its name
inline constexpr std::uint32_t entityLink = 0x40;    // an entity's link its tree or stream follows
inline constexpr std::uint32_t constructed = 0x100;  // set when the object is made
inline constexpr std::uint32_t runtimeManaged = 0x2000;  // kept current by the runtime's machinery
inline constexpr std::uint32_t modelDeclared = 0x20000;  // declared by the model, not the framework
inline constexpr std::uint32_t stored = 0x200000;        // holds a value (functions do not)
inline constexpr std::uint32_t keyedMembers = 0x800000;  // a keyed collection
inline constexpr std::uint32_t countedMembers = 0x1000000;    // whose members are counted objects
inline constexpr std::uint32_t objectReference = 0x08000000;  // its value is an object
inline constexpr std::uint32_t uncounted = 0x10000000;        // held by a raw back pointer
// Second word.
inline constexpr std::uint32_t present = 0x400;             // every attribute record
inline constexpr std::uint32_t streamed = 0x1000000;        // carried by its type's stream adapter
inline constexpr std::uint32_t instantiating = 0x10000000;  // holds what it instantiates
inline constexpr std::uint32_t fixedAtConstruction = 0x40000000;  // a reactor's, with no setter
}  // namespace AttrFlag

// A (name, type name) pair: a constructor argument or a function parameter.
struct OrvParameter {
  String8 name;
  String8 typeName;
  friend bool operator==(const OrvParameter&, const OrvParameter&) = default;
};

// One attribute of one type. A record belongs to one type record; a derived
// type gets its own copy of each inherited record (rebound).
class OrvAttr : public PtrInterface {
 public:
  // How the record came into its type's directory.
  enum class Path : std::uint8_t { plain, descriptor, inherited };
  static constexpr std::uint32_t kindInstantiating = 2;
  static constexpr std::uint32_t kindFunction = 8;
  static constexpr std::uint32_t kindKeyedCollection = 34;

  OrvAttr(OrvType* type, String8 name, OrvType* valueType, AttributeId id, AttrFlags flags,
          Path path, const void* descriptor = nullptr);

  OrvType* type() const noexcept { return type_; }
  const String8& name() const noexcept { return name_; }
  OrvType* valueType() const noexcept { return valueType_; }
  AttributeId id() const noexcept { return id_; }
  AttrFlags flags() const noexcept { return flags_; }
  Path path() const noexcept { return path_; }
  // Whatever the defining call passed as its descriptor (null from the module's
  // registration); carried over by rebound.
  const void* descriptor() const noexcept { return descriptor_; }
  // Set on plain-path records only.
  std::optional<std::uint32_t> introspectionFlags() const noexcept { return introspectionFlags_; }
  // Set on descriptor-path records only (kindFunction, kindInstantiating, kindKeyedCollection).
  std::optional<std::uint32_t> kind() const noexcept { return kind_; }
  const std::vector<OrvParameter>& parameters() const noexcept { return parameters_; }
  // Keyed collections: the key's type record, the element type's attribute of
  // the key's name, that name, and its position among the element's constructor arguments.
  OrvType* keyType() const noexcept { return keyType_; }
  OrvAttr* keyAttr() const noexcept { return keyAttr_.get(); }
  const String8& keyName() const noexcept { return keyName_; }
  std::optional<std::uint32_t> keyPosition() const noexcept { return keyPosition_; }
  // Handed to the introspection reactor (handleAttr).
  bool isAnnounced() const noexcept { return announced_; }

  // The setters, in the order a registration calls them: keyTypeIs, then per
  // parameter parameterNameEnq and parameterTypeEnq, then keyNameIs and
  // keyPositionIs, last kindIs. A parameter type without its name, a key
  // position past the parameters or naming another parameter than the key
  // raise Orv::InternalException.
  void introspectionFlagsIs(std::uint32_t f);
  void keyTypeIs(OrvType* t);
  void keyAttrIs(OrvAttr* a);
  void parameterNameEnq(const String8& name);
  void parameterTypeEnq(const String8& typeName);
  void keyNameIs(const String8& name);
  void keyPositionIs(std::uint32_t position);
  void kindIs(std::uint32_t kind);

  // A copy of this record for `derived`, a type derived from this record's
  // type (else Orv::InternalException); its path is inherited. Not entered
  // anywhere: attributeQEnq enters it in derived's directory.
  Ptr<OrvAttr> rebound(OrvType* derived) const;

  std::string orvStrep() const override;

 private:
  friend class IntrospectionReactor;
  OrvType* type_;
  String8 name_;
  OrvType* valueType_;
  AttributeId id_;
  AttrFlags flags_;
  Path path_;
  bool announced_ = false;
  bool parameterNamePending_ = false;
  const void* descriptor_;
  std::optional<std::uint32_t> introspectionFlags_;
  std::optional<std::uint32_t> kind_;
  std::vector<OrvParameter> parameters_;
  OrvType* keyType_ = nullptr;
  Ptr<OrvAttr> keyAttr_;
  String8 keyName_;
  std::optional<std::uint32_t> keyPosition_;
};

// The attributes of one type, in the order they were entered. Names are
// unique; non-zero ids are unique (id 0 marks framework attributes, which
// have no id of their own and are never found by id).
class OrvAttrDir {
 public:
  using const_iterator = std::vector<Ptr<OrvAttr>>::const_iterator;

  explicit OrvAttrDir(OrvType* owner) noexcept : owner_(owner) {}
  OrvAttrDir(const OrvAttrDir&) = delete;
  OrvAttrDir& operator=(const OrvAttrDir&) = delete;

  // Creates a descriptor-path record at the end of the directory and returns it.
  Ptr<OrvAttr> attrIs(const String8& name, OrvType* valueType, OrvAttr* keyAttr,
                      const void* descriptor, AttrFlags flags, AttributeId id);
  // Removes the record of that name and returns it; null (and nothing done) when absent.
  Ptr<OrvAttr> attrDel(const String8& name);
  // Enters a record made for this directory's type (by rebound or by hand) at
  // the end; entering the record already there does nothing.
  void attrEnq(const Ptr<OrvAttr>& a);

  OrvAttr* attr(const String8& name) const;
  OrvAttr* attrIfAny(const String8& name) const noexcept;
  OrvAttr* attrById(AttributeId id) const;
  OrvAttr* attrByIdIfAny(AttributeId id) const noexcept;

  std::size_t size() const noexcept { return attrs_.size(); }
  bool empty() const noexcept { return attrs_.empty(); }
  const_iterator begin() const noexcept { return attrs_.begin(); }
  const_iterator end() const noexcept { return attrs_.end(); }
  OrvType* owner() const noexcept { return owner_; }

 private:
  OrvType* owner_;
  std::vector<Ptr<OrvAttr>> attrs_;
};

// One type. Subclasses (X::_Type) override the creation hooks; every default
// refuses with an Orv::TypeException naming the type and the hook.
class OrvType : public PtrInterface {
 public:
  OrvType(String8 name, OrvType* scope, OrvType* base, OrvTypeFlags flags);
  OrvType(const OrvType&) = delete;
  OrvType& operator=(const OrvType&) = delete;

  const String8& name() const noexcept { return name_; }
  OrvType* scope() const noexcept { return scope_; }
  OrvType* base() const noexcept { return base_; }
  OrvTypeFlags flags() const noexcept { return flags_; }
  // The first type node; before one is set, the scope's qualified name and
  // "::" before the short name (or the short name alone).
  String8 qualifiedName() const;
  // True for this type and every type derived from it.
  bool isKindOf(const OrvType* t) const noexcept;

  // Binds a qualified name to this record in the registry. The same name again
  // does nothing; a name bound to another record raises Orv::NameInUseException.
  void typeNodeIs(const String8& qualifiedName);
  const std::vector<String8>& typeNodes() const noexcept { return typeNodes_; }
  // Records a type whose base this is; each derived type once.
  void derivedTypeQEnq(OrvType* derived);
  const std::vector<OrvType*>& derivedTypes() const noexcept { return derived_; }

  OrvAttrDir& attrDir() noexcept { return attrs_; }
  const OrvAttrDir& attrDir() const noexcept { return attrs_; }
  OrvAttr* attr(const String8& name) const { return attrs_.attr(name); }
  OrvAttr* attrIfAny(const String8& name) const noexcept { return attrs_.attrIfAny(name); }
  OrvAttr* attrById(AttributeId id) const { return attrs_.attrById(id); }
  OrvAttr* attrByIdIfAny(AttributeId id) const noexcept { return attrs_.attrByIdIfAny(id); }

  // Filled by the introspection reactor from a registration (or by a
  // platform library defining its own records).
  std::size_t size() const noexcept { return size_; }
  void sizeIs(std::size_t s) noexcept { size_ = s; }
  bool isEntity() const noexcept { return isEntity_; }
  void isEntityIs(bool e) noexcept { isEntity_ = e; }
  bool hasGenericIfSupport() const noexcept { return hasGenericIfSupport_; }
  void hasGenericIfSupportIs(bool s) noexcept { hasGenericIfSupport_ = s; }
  const std::vector<OrvParameter>& constructorArgs() const noexcept { return ctorArgs_; }
  void constructorArgNameQEnq(const String8& name);
  // Raises Orv::InternalException unless a name waits for its type.
  void constructorArgTypeQEnq(const String8& typeName);
  // Handed to the introspection reactor (handleType).
  bool isAnnounced() const noexcept { return announced_; }

  // Never freed: takes a reference that is never given back.
  void leakedIs() noexcept;
  bool isLeaked() const noexcept { return leaked_; }

  // The type-name table's view: the factory the default newEntity(name, dir)
  // uses. Null unless entityTypeIs gave one.
  EntityFactory entityFactory() const noexcept { return factory_; }
  void entityFactoryIs(EntityFactory f) noexcept { factory_ = f; }

  // Creation hooks.
  virtual Ptr<Entity> newEntity(const Name& name, Dir* dir);
  virtual Ptr<Entity> newEntity(const Ptr<NboAttrLog::In>& in, Orv_BitSet bits, unsigned count,
                                PtrInterface* parent);
  // Whether the record has a stream creation hook of its own; without one,
  // the receiver of an orphan announcement makes the entity through
  // newEntity(name, dir). A record gets a stream hook by deriving from
  // NboAttrLog::StreamTypeRecord, which answers true and takes the stream
  // newEntity, so the two cannot disagree.
  virtual bool hasStreamNewEntity() const noexcept { return false; }
  virtual void childAttrLogIs(OrvAttr* attr, PtrInterface* child, NboAttrLog::Out* out);
  virtual Ptr<GenericIf> genericIf(const GenericIf* args, bool readOnly);
  virtual Ptr<GenericIf> genericIf(const String8& text, bool readOnly);
  virtual Ptr<GenericIf> genericIf_(PtrInterface* object, bool readOnly);
  // The adapter on an object through its own type record (Orv/GenericIf.h);
  // null for a null object. Pass objects as Ptr (a bare nullptr is ambiguous).
  static Ptr<GenericIf> genericIf(const Ptr<const PtrInterface>& object, bool readOnly);

  // The record bound to a qualified name ("KorvoEthIntf::Agent",
  // "Orv::Builtin<bool>"); unknown names raise Orv::RangeException.
  static OrvType* type(const String8& qualifiedName);
  // Takes no lock and copies no name: the stream receiver resolves a
  // peer's type names through it.
  static OrvType* typeIfAny(std::string_view qualifiedName) noexcept;

  std::string orvStrep() const override;

 protected:
  ~OrvType() override;
  // Raises the refusal of a default hook.
  [[noreturn]] void refuse(const char* hook) const;

 private:
  friend class IntrospectionReactor;
  String8 name_;
  OrvType* scope_;
  OrvType* base_;
  OrvTypeFlags flags_;
  std::vector<String8> typeNodes_;
  std::vector<OrvType*> derived_;
  OrvAttrDir attrs_{this};
  std::size_t size_ = 0;
  std::vector<OrvParameter> ctorArgs_;
  EntityFactory factory_ = nullptr;
  bool isEntity_ = false;
  bool hasGenericIfSupport_ = false;
  bool announced_ = false;
  bool leaked_ = false;
  bool ctorArgNamePending_ = false;
};

// Plain path: creates the record (introspection flags set), enters it in the
// type's directory and announces it to the global introspection reactor
// (attributeQEnq, handleAttr, handleAttrContextExit). A name already in the
// directory raises Orv::NameInUseException.
Ptr<OrvAttr> defNoninstantiatingAttr(OrvType* type, const String8& name, OrvType* valueType,
                                     const void* descriptor, AttrFlags flags,
                                     std::uint32_t introspectionFlags, AttributeId id);

// Records of the built-in value types. Defined for bool, void*, unsigned int
// and Orv::String8 (which also answers to "Orv::String" and "Orv::Name").
template <class T>
class Builtin {
 public:
  static OrvType* _fwkType();
};
template <>
OrvType* Builtin<bool>::_fwkType();
template <>
OrvType* Builtin<void*>::_fwkType();
template <>
OrvType* Builtin<unsigned int>::_fwkType();
template <>
OrvType* Builtin<String8>::_fwkType();

// The name after the last scope outside template brackets: "Builtin<Orv::String8>"
// of "Orv::Builtin<Orv::String8>", "Agent" of "KorvoEthIntf::Agent".
String8 shortTypeName(const String8& qualifiedName);

// For platform libraries defining the records of their own types: a leaked
// record of the short name (shortTypeName), bound to `qualifiedName`,
// enqueued on its base (if any), with the base's attributes entered first
// (rebound). `attrs` rows then follow in order.
struct OrvAttrDef {
  const char* name;
  const char* valueType;  // qualified name of a registered record
  AttributeId id;
  AttrFlags flags;
  std::uint32_t kind;  // 0 for a plain attribute
  std::vector<OrvParameter> parameters = {};
};
OrvType* defPlatformType(const String8& qualifiedName, OrvType* base, std::size_t size,
                         bool isEntity, EntityFactory factory,
                         const std::vector<OrvAttrDef>& attrs = {});

}  // namespace Orv
