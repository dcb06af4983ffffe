// The type registry, built by a small fake module "Fake" that registers four
// types the way a model module does: an entity base type, a reactor, a reactor
// with a keyed collection of the first reactor, and an entity type that
// replaces an inherited attribute.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Orv/Orv.h"

namespace {

using Orv::AttrFlags;
using Orv::OrvAttr;
using Orv::OrvType;
using Lines = std::vector<std::string>;

// Entities made here report the name of the registered record, "Fake::Base", not the C++ class
// name. The TypeNameTable test compares this string with the type it asked a directory for, so it
// must match the record built in registerFake.
class Thing : public Orv::Entity {
 public:
  using Entity::Entity;
  const char* orvTypeName() const override { return "Fake::Base"; }
};

// Fake::Base's record creates its entities by name.
class BaseType : public OrvType {
 public:
  using OrvType::OrvType;
  // The directory argument is ignored. Entering the entity under its name and setting its parent
  // is left to the caller: in the TypeNameTable test, root->newEntity("b", "Fake::Base") comes
  // back with root as its parent although nothing here sets it.
  Orv::Ptr<Orv::Entity> newEntity(const Orv::Name& name, Orv::Dir*) override {
    return new Thing(name);
  }
};

// Installs a recorder for one scope.
class Recording {
 public:
  Recording() {
    // The lambda captures this and is kept by the process-wide reactor, so a Recording must stay
    // where it was built and must take its recorder out again before it dies.
    Orv::IntrospectionReactor::global()->recorderIs(
        [this](const Orv::String8& l) { lines.push_back(l.stringValue()); });
  }
  // The destructor body runs before the member lines is destroyed, so the reactor drops its
  // reference to the vector while the vector still exists.
  ~Recording() { Orv::IntrospectionReactor::global()->recorderIs(nullptr); }
  Lines lines;
};

// The module side, one helper per step of a type's registration.
struct Module {
  // Every Module works on the one global reactor, so they share its stack of open scopes. A scope
  // left open through one Module is still open for the next user.
  Orv::Ptr<Orv::IntrospectionReactor> ir = Orv::IntrospectionReactor::global();

  // Opens the scope of t and leaves it open: the caller adds the type's own attributes and then
  // calls handleScopeExit. A namespace scope should be open first, since the short name "Holder"
  // becomes "Fake::Holder" from it. The base must already have its attributes, because they are
  // copied from its directory as it stands now.
  void typeHead(OrvType* t, std::size_t size, bool entity,
                const std::vector<Orv::OrvParameter>& args) {
    // This comes before sizeIs and the other head calls because they act on the open type scope;
    // sizeIs without one throws. The base passed must equal the record's own base, or handleType
    // throws.
    ir->handleType(t, t->base());
    ir->sizeIs(size);
    if (entity) ir->isEntityIs(true);
    ir->hasGenericIfSupportIs(true);
    for (const Orv::OrvParameter& a : args) {
      // The name goes in before the type: constructorArgTypeQEnq throws when no argument name is
      // waiting for it.
      ir->constructorArgNameQEnq(a.name);
      ir->constructorArgTypeQEnq(a.typeName);
    }
    if (!t->base()) return;
    for (const Orv::Ptr<OrvAttr>& a : t->base()->attrDir()) {
      // rebound() makes a copy that belongs to t but does not enter it in t's directory; the
      // announcement that follows does that. For Fake::Derived this loop brings in name, parent
      // and handleThing, ahead of the type's own attributes.
      Orv::Ptr<OrvAttr> mine = a->rebound(t);
      announce(mine);
    }
  }
  // The three calls form a fixed sequence. handleAttr refuses an attribute that was not queued,
  // and handleScopeExit refuses to close a type while an attribute is still queued or its context
  // is still open, so leaving out a step makes a later call throw.
  void announce(const Orv::Ptr<OrvAttr>& a) {
    ir->attributeQEnq(a);
    ir->handleAttr(a);
    ir->handleAttrContextExit();
  }
  // Describes the key of a keyed collection: the record of the key's type, the name shared by the
  // element's key attribute and the constructor parameter that carries it, and that parameter's
  // index counted from 0.
  struct Key {
    OrvType* type;
    const char* name;
    std::uint32_t position;
  };
  // Registers an attribute in separate steps, where defNoninstantiatingAttr does it in one call.
  // Attributes made this way have a kind and parameters but no introspection flags, and their path
  // is Path::descriptor.
  Orv::Ptr<OrvAttr> descriptor(OrvType* t, const char* name, OrvType* valueType, AttrFlags flags,
                               Orv::AttributeId id, const std::vector<Orv::OrvParameter>& params,
                               std::uint32_t kind, const Key* key = nullptr) {
    // An inherited attribute of the same name must go first, because attrIs refuses a name or an
    // id the directory already holds. Derived's handleThing needs this: its rebound copy has the
    // same name and the same id, 258. With nothing to remove, as for elemSm, the call is still
    // made and recorded.
    t->attrDir().attrDel(name);
    // attr() throws for an unknown name, so the value type's key attribute has to be registered
    // before the collection is. That is why registerFake completes Element before Holder.
    OrvAttr* keyAttr = key ? valueType->attr(key->name) : nullptr;
    Orv::Ptr<OrvAttr> a = t->attrDir().attrIs(name, valueType, keyAttr, nullptr, flags, id);
    if (key) a->keyTypeIs(key->type);
    for (const Orv::OrvParameter& p : params) {
      a->parameterNameEnq(p.name);
      a->parameterTypeEnq(p.typeName);
    }
    // The key name and position come after the parameters because keyPositionIs checks the index
    // against the parameter list and the name found there. With orvFwkActivity and sliceName
    // queued, position 1 is accepted for the key sliceName.
    if (key) {
      a->keyNameIs(key->name);
      a->keyPositionIs(key->position);
    }
    a->kindIs(kind);
    announce(a);
    return a;
  }
};

struct Fake {
  OrvType* base;
  OrvType* element;
  OrvType* holder;
  OrvType* derived;
  Lines recorded;
};

// Prepares a record that the tests hold by raw pointer and that the registry goes on naming after
// the test ends. It also adds the record to its base's list of derived types, which is how
// f.base->derivedTypes() comes to hold f.derived.
OrvType* leaked(OrvType* t) {
  t->leakedIs();
  if (t->base()) t->base()->derivedTypeQEnq(t);
  return t;
}

// Registers the four types in dependency order: Base before Derived, which copies its attributes,
// and Element before Holder, which looks up its key. The records are built with short names; their
// qualified names appear once handleType runs inside the namespace "Fake".
Fake registerFake() {
  Fake f{};
  OrvType* entity = OrvType::type("Orv::Entity");
  f.base = leaked(new BaseType("Base", nullptr, entity, Orv::OrvTypeFlags()));
  f.element = leaked(new OrvType("Element", nullptr, nullptr, Orv::OrvTypeFlags()));
  f.holder = leaked(new OrvType("Holder", nullptr, nullptr, Orv::OrvTypeFlags()));
  f.derived = leaked(new OrvType("Derived", nullptr, f.base, Orv::OrvTypeFlags()));
  OrvType* boolType = Orv::Builtin<bool>::_fwkType();
  OrvType* voidType = Orv::Builtin<void*>::_fwkType();
  OrvType* stringType = Orv::Builtin<Orv::String8>::_fwkType();
  const std::uint32_t fn = OrvAttr::kindFunction;

  // The recorder is installed before the namespace is opened, so the first recorded line is
  // handleNameSpace(Fake).
  Recording rec;
  Module m;
  m.ir->handleNameSpace("Fake");

  // The size is simply a figure handed to the record, not a sizeof; the tests read back the
  // numbers given here.
  m.typeHead(f.base, 40, true, {{"name", "Orv::Name"}});
  m.descriptor(f.base, "handleThing", boolType, AttrFlags(0x22001, 0x400), 258,
               {{"x", "Orv::String"}}, fn);
  m.ir->handleScopeExit();

  m.typeHead(f.element, 24, false,
             {{"orvFwkActivity", "Orv::ActivityConfig"}, {"sliceName", "Orv::String"}});
  // The last two arguments are the introspection flags and the attribute id, here 2 and 0. This
  // one call also queues the attribute, announces it and leaves its context, so no announce()
  // follows.
  Orv::defNoninstantiatingAttr(f.element, "orvFwkActivity", OrvType::type("Orv::ActivityConfig"),
                               nullptr, AttrFlags(0x800210f, 0x400), 2, 0);
  Orv::defNoninstantiatingAttr(f.element, "sliceName", stringType, nullptr,
                               AttrFlags(0x220109, 0x40000400), 2, 130);
  m.ir->handleScopeExit();

  m.typeHead(f.holder, 32, false, {});
  // Id 130 is also used by Element's sliceName. Ids have to be unique within one type's directory,
  // not across types.
  Orv::defNoninstantiatingAttr(f.holder, "counterIn", OrvType::type("Orv::Dir"), nullptr,
                               AttrFlags(0x8220109, 0x400), 2, 130);
  const Module::Key key{stringType, "sliceName", 1};
  m.descriptor(f.holder, "elemSm", f.element, AttrFlags(0x9a20103, 0x10000400), 131,
               {{"orvFwkActivity", "Orv::ActivityConfig"}, {"sliceName", "Orv::String"}},
               OrvAttr::kindKeyedCollection, &key);
  m.ir->handleScopeExit();

  m.typeHead(f.derived, 48, true, {});
  Orv::defNoninstantiatingAttr(f.derived, "orvHasAttrLogInterface", boolType, nullptr,
                               AttrFlags(0x22001, 0x400), 8, 154);
  // Replaces the handleThing that typeHead has just copied from Base, keeping id 258 but taking
  // two parameters in place of one. Base's own record is a separate object and keeps its single
  // parameter.
  m.descriptor(f.derived, "handleThing", boolType, AttrFlags(0x22001, 0x400), 258,
               {{"ec", "Orv::Entity"}, {"path", "Orv::String"}}, fn);
  m.descriptor(f.derived, "doIt", voidType, AttrFlags(0x20001, 0x400), 259, {}, fn);
  m.ir->handleScopeExit();

  m.ir->handleScopeExit();  // the namespace
  // The lines are taken after the namespace is closed, so the final handleScopeExit is among them,
  // and before rec goes out of scope and removes the recorder.
  f.recorded = std::move(rec.lines);
  return f;
}

const Fake& fake() {
  // The function-local static registers the module on first use and once per process. Any test can
  // therefore call fake() first, and no second run meets the "registered twice" refusal.
  static const Fake f = registerFake();
  return f;
}

// The recorded lines from the one starting with `first` up to the next handleType.
Lines typeCalls(const std::string& first) {
  const Lines& all = fake().recorded;
  Lines out;
  bool in = false;
  for (const std::string& l : all) {
    // The start line is tested first because it is itself a handleType line and would otherwise
    // match the stop condition. Without a match the result is empty. The last type has no
    // handleType after it, so its lines run on through the closing of the namespace.
    if (l == first)
      in = true;
    else if (in && l.rfind("handleType(", 0) == 0)
      break;
    if (in) out.push_back(l);
  }
  return out;
}

// The expected lines show what the reactor adds by itself: typeNodeIs comes out of handleType, and
// the single defNoninstantiatingAttr call brings its own three announcement lines. The key's type
// is printed as Orv::Builtin<Orv::String8>, while the parameter keeps the text "Orv::String".
TEST(Registry, RecordsTheCallsOfAKeyedCollectionType) {
  EXPECT_EQ(
      typeCalls("handleType(Holder, null)"),
      (Lines{"handleType(Holder, null)",
             "typeNodeIs(Holder, Fake::Holder)",
             "sizeIs(32)",
             "hasGenericIfSupportIs(true)",
             "defNoninstantiatingAttr(Fake::Holder, counterIn, Orv::Dir, 0x8220109, 0x400, 2, 130)",
             "attributeQEnq(counterIn)",
             "handleAttr(counterIn)",
             "handleAttrContextExit()",
             "attrDel(elemSm)",
             "attrIs(elemSm, Fake::Element, sliceName, 0x9a20103, 0x10000400, 131)",
             "keyTypeIs(Orv::Builtin<Orv::String8>)",
             "parameterNameEnq(orvFwkActivity)",
             "parameterTypeEnq(Orv::ActivityConfig)",
             "parameterNameEnq(sliceName)",
             "parameterTypeEnq(Orv::String)",
             "keyNameIs(sliceName)",
             "keyPositionIs(1)",
             "kindIs(34)",
             "attributeQEnq(elemSm)",
             "handleAttr(elemSm)",
             "handleAttrContextExit()",
             "handleScopeExit()"}));
}

TEST(Registry, RecordsInheritedAttributesFirstAndTheReplacement) {
  const Lines calls = typeCalls("handleType(Derived, Fake::Base)");
  // Seventeen is five head lines plus four lines (rebound, attributeQEnq, handleAttr,
  // handleAttrContextExit) for each of the three inherited attributes: 5 + 3 * 4. Another
  // attribute on Orv::Entity or Fake::Base changes this number.
  const Lines head(calls.begin(), calls.begin() + 17);
  EXPECT_EQ(head, (Lines{"handleType(Derived, Fake::Base)", "typeNodeIs(Derived, Fake::Derived)",
                         "sizeIs(48)", "isEntityIs(true)", "hasGenericIfSupportIs(true)",
                         "rebound(name, Fake::Derived)", "attributeQEnq(name)", "handleAttr(name)",
                         "handleAttrContextExit()", "rebound(parent, Fake::Derived)",
                         "attributeQEnq(parent)", "handleAttr(parent)", "handleAttrContextExit()",
                         "rebound(handleThing, Fake::Derived)", "attributeQEnq(handleThing)",
                         "handleAttr(handleThing)", "handleAttrContextExit()"}));
  EXPECT_EQ(calls.back(), "handleScopeExit()");
  EXPECT_EQ(fake().recorded.front(), "handleNameSpace(Fake)");
  EXPECT_EQ(fake().recorded.back(), "handleScopeExit()");
}

TEST(Registry, BuildsTypesNamespacesAndDirectories) {
  const Fake& f = fake();
  const Orv::IntrospectionReactor::NameSpace* ns =
      Orv::IntrospectionReactor::global()->nameSpace("Fake");
  ASSERT_NE(ns, nullptr);
  // The namespace lists its types in the order in which they were registered.
  EXPECT_EQ(ns->types, (std::vector<OrvType*>{f.base, f.element, f.holder, f.derived}));
  EXPECT_EQ(OrvType::type("Fake::Holder"), f.holder);
  EXPECT_EQ(f.holder->qualifiedName(), "Fake::Holder");
  EXPECT_EQ(f.base->derivedTypes(), std::vector<OrvType*>{f.derived});
  // isKindOf follows the chain of bases: Derived leads to Base and from there to Orv::Entity.
  // Holder has no base, so the next check is false.
  EXPECT_TRUE(f.derived->isKindOf(OrvType::type("Orv::Entity")));
  EXPECT_FALSE(f.holder->isKindOf(f.base));
  EXPECT_TRUE(f.derived->isEntity());
  EXPECT_FALSE(f.element->isEntity());
  EXPECT_EQ(f.element->size(), 24u);
  EXPECT_EQ(f.element->constructorArgs(),
            (std::vector<Orv::OrvParameter>{{"orvFwkActivity", "Orv::ActivityConfig"},
                                            {"sliceName", "Orv::String"}}));

  // The keyed collection carries its element's own key record.
  const OrvAttr* sm = f.holder->attr("elemSm");
  EXPECT_EQ(sm->valueType(), f.element);
  EXPECT_EQ(sm->keyAttr(), f.element->attr("sliceName"));
  EXPECT_EQ(sm->keyType(), Orv::Builtin<Orv::String8>::_fwkType());
  EXPECT_EQ(sm->keyName(), "sliceName");
  EXPECT_EQ(sm->keyPosition(), 1u);
  EXPECT_EQ(sm->kind(), OrvAttr::kindKeyedCollection);
  // Introspection flags and kind tell the two ways of registering apart: elemSm, built step by
  // step, has a kind and no introspection flags, and counterIn below has flags 2 and no kind.
  EXPECT_EQ(sm->introspectionFlags(), std::nullopt);
  EXPECT_EQ(sm->flags(), AttrFlags(0x9a20103, 0x10000400));
  EXPECT_EQ(sm->path(), OrvAttr::Path::descriptor);
  EXPECT_EQ(f.holder->attrById(131), sm);
  const OrvAttr* in = f.holder->attr("counterIn");
  EXPECT_EQ(in->introspectionFlags(), 2u);
  EXPECT_EQ(in->kind(), std::nullopt);
  EXPECT_EQ(in->path(), OrvAttr::Path::plain);

  // Framework attributes (id 0) have no id to be found by.
  EXPECT_EQ(f.element->attrByIdIfAny(0), nullptr);
  EXPECT_EQ(f.element->attr("orvFwkActivity")->id(), 0u);
}

TEST(Registry, AReplacementKeepsTheInheritedIdAndComesAfterTheOwnPlainOnes) {
  const Fake& f = fake();
  std::vector<std::string> order;
  for (const Orv::Ptr<OrvAttr>& a : f.derived->attrDir()) order.push_back(a->name().stringValue());
  // handleThing arrives third, as a copy from Base, but is deleted and entered anew after
  // orvHasAttrLogInterface, so it ends up fourth. doIt is registered last and follows it.
  EXPECT_EQ(order, (Lines{"name", "parent", "orvHasAttrLogInterface", "handleThing", "doIt"}));
  // The lookup by id must find the replacement as well, which shows that deleting the inherited
  // copy freed its id along with its name.
  const OrvAttr* h = f.derived->attrById(258);
  EXPECT_EQ(h, f.derived->attr("handleThing"));
  EXPECT_EQ(h->type(), f.derived);
  EXPECT_EQ(h->path(), OrvAttr::Path::descriptor);
  EXPECT_EQ(h->parameters().size(), 2u);
  // The base keeps its own record.
  EXPECT_EQ(f.base->attr("handleThing")->parameters(),
            (std::vector<Orv::OrvParameter>{{"x", "Orv::String"}}));
  EXPECT_EQ(f.derived->attr("name")->path(), OrvAttr::Path::inherited);
  for (const Orv::Ptr<OrvAttr>& a : f.derived->attrDir()) EXPECT_TRUE(a->isAnnounced());
}

TEST(Registry, ReboundCopiesEveryFieldForADerivedTypeOnly) {
  const Fake& f = fake();
  const OrvAttr* sm = f.holder->attr("elemSm");
  // SubHolder is built but never passed to handleType, so it has an empty directory and opens no
  // scope. That lets the test look at rebound() apart from the announcement that would enter the
  // copy.
  OrvType* sub = leaked(new OrvType("SubHolder", nullptr, f.holder, Orv::OrvTypeFlags()));
  Orv::Ptr<OrvAttr> copy = sm->rebound(sub);
  EXPECT_EQ(copy->type(), sub);
  EXPECT_EQ(copy->path(), OrvAttr::Path::inherited);
  EXPECT_FALSE(copy->isAnnounced());
  EXPECT_EQ(copy->name(), sm->name());
  EXPECT_EQ(copy->id(), sm->id());
  EXPECT_EQ(copy->flags(), sm->flags());
  EXPECT_EQ(copy->valueType(), sm->valueType());
  EXPECT_EQ(copy->parameters(), sm->parameters());
  EXPECT_EQ(copy->keyAttr(), sm->keyAttr());
  EXPECT_EQ(copy->keyPosition(), sm->keyPosition());
  EXPECT_EQ(copy->kind(), sm->kind());
  EXPECT_EQ(sm->type(), f.holder);
  EXPECT_EQ(sub->attrIfAny("elemSm"), nullptr);  // not entered by the copy itself
  // Base is no kind of Holder, so the copy is refused; a null type is refused in the same way.
  EXPECT_THROW(sm->rebound(f.base), Orv::InternalException);
  EXPECT_THROW(sm->rebound(nullptr), Orv::InternalException);
}

// Runs `f` and returns the runtime exception's text; fails if none was thrown.
template <class E, class F>
std::string failure(F&& f) {
  // The exception type is the first template argument so that callers can name it and have the
  // callable deduced. Exceptions of other types pass through and fail the test. The text is copied
  // into the returned string before the exception object is gone.
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  // ADD_FAILURE does not end the test. The empty string returned next then also fails the caller's
  // comparison with the expected text.
  ADD_FAILURE() << "nothing thrown";
  return "";
}

TEST(Registry, LookupsOfWhatWasNeverRegisteredNameIt) {
  const Fake& f = fake();
  EXPECT_EQ(failure<Orv::RangeException>([] { OrvType::type("Fake::Nope"); }),
            "no type named \"Fake::Nope\"");
  EXPECT_EQ(OrvType::typeIfAny("Fake::Nope"), nullptr);
  EXPECT_EQ(failure<Orv::RangeException>([&] { f.holder->attr("nope"); }),
            "no attribute \"nope\" in Fake::Holder");
  EXPECT_EQ(f.holder->attrIfAny("nope"), nullptr);
  EXPECT_EQ(failure<Orv::RangeException>([&] { f.holder->attrById(999); }),
            "no attribute with id 999 in Fake::Holder");
}

TEST(Registry, NamesAndIdsRegisteredTwiceAreRefused) {
  const Fake& f = fake();
  // This record is held by a Ptr and not leaked: its name is refused, so the registry never gets
  // an entry for it and it can go when the test ends.
  Orv::Ptr<OrvType> other = new OrvType("Holder", nullptr, nullptr, Orv::OrvTypeFlags());
  EXPECT_EQ(failure<Orv::NameInUseException>([&] { other->typeNodeIs("Fake::Holder"); }),
            "type name \"Fake::Holder\" is already registered");
  f.holder->typeNodeIs("Fake::Holder");  // the same binding again is no second name
  EXPECT_EQ(f.holder->typeNodes(), std::vector<Orv::String8>{"Fake::Holder"});

  OrvType* t = leaked(new OrvType("Twice", nullptr, nullptr, Orv::OrvTypeFlags()));
  Module m;
  m.ir->handleNameSpace("Fake");
  m.typeHead(t, 8, false, {});
  // Gives "a" the id 130. The two attempts that follow each break one rule: "a" with the unused id
  // 131 clashes by name, and "b" with 130 clashes by id. The directory size of 1 checked
  // afterwards shows that neither left an entry behind.
  Orv::defNoninstantiatingAttr(t, "a", Orv::Builtin<bool>::_fwkType(), nullptr, AttrFlags(), 2,
                               130);
  EXPECT_EQ(failure<Orv::NameInUseException>([&] {
              Orv::defNoninstantiatingAttr(t, "a", Orv::Builtin<bool>::_fwkType(), nullptr,
                                           AttrFlags(), 2, 131);
            }),
            "attribute \"a\" already in Fake::Twice");
  EXPECT_EQ(failure<Orv::NameInUseException>([&] {
              t->attrDir().attrIs("b", Orv::Builtin<bool>::_fwkType(), nullptr, nullptr,
                                  AttrFlags(), 130);
            }),
            "attribute id 130 of \"b\" already belongs to \"a\" in Fake::Twice");
  m.ir->scopesDel();  // the failed calls left their scopes open
  EXPECT_EQ(t->attrDir().size(), 1u);
  // No namespace is open at this point, yet the message has the full name: the record kept it from
  // its first registration, and that is what makes a second handleType fail.
  EXPECT_EQ(failure<Orv::NameInUseException>([&] { m.ir->handleType(t, nullptr); }),
            "type Fake::Twice registered twice");
  m.ir->scopesDel();
}

// A module initialisation in the shape every module has: once-flag, and
// nothing done (flag clear) while introspection is off.
struct LateModule {
  bool done = false;
  int registrations = 0;
  OrvType* type = nullptr;
  void init() {
    if (done) return;
    Orv::Ptr<Orv::IntrospectionReactor> ir = Orv::IntrospectionReactor::global();
    if (!ir->isEnabled()) return;
    // The flag is set after the enabled check, so a call made while introspection is off leaves it
    // clear and a later call can still register. Set any earlier, it would shut the module out for
    // good.
    done = true;
    ++registrations;
    ir->handleNameSpace("Late");
    ir->handleType(type, nullptr);
    Orv::defNoninstantiatingAttr(type, "value", Orv::Builtin<bool>::_fwkType(), nullptr,
                                 AttrFlags(0x220103, 0x400), 2, 130);
    ir->handleScopeExit();
    ir->handleScopeExit();
  }
};

TEST(Introspection, ADisabledLoadRegistersNothingUntilEnabled) {
  Orv::Ptr<Orv::IntrospectionReactor> ir = Orv::IntrospectionReactor::global();
  ASSERT_TRUE(ir->isEnabled());  // the process starts enabled
  LateModule mod;
  mod.type = leaked(new OrvType("Thing", nullptr, nullptr, Orv::OrvTypeFlags()));

  ir->introspectionContext()->enabledIs(false);
  mod.init();
  EXPECT_FALSE(mod.done);
  // The Ptr keeps the context alive while the reactor has none. The reactor is shared by the whole
  // process, so the context has to be put back and enabled again or later registrations would do
  // nothing.
  const Orv::Ptr<Orv::IntrospectionContext> saved = ir->introspectionContext();
  ir->introspectionContextIs(nullptr);
  // A reactor without a context counts as disabled, the same as one whose context is switched off.
  EXPECT_FALSE(ir->isEnabled());
  mod.init();
  EXPECT_FALSE(mod.done);
  EXPECT_FALSE(mod.type->isAnnounced());
  EXPECT_EQ(mod.type->attrIfAny("value"), nullptr);
  EXPECT_EQ(OrvType::typeIfAny("Late::Thing"), nullptr);

  ir->introspectionContextIs(saved);
  // The context was saved while disabled, so putting it back is not enough to turn introspection
  // on.
  saved->enabledIs(true);
  mod.init();
  // The second call stops at the once-flag. Without it, handleType would refuse the type as
  // already registered.
  mod.init();
  EXPECT_EQ(mod.registrations, 1);
  EXPECT_EQ(OrvType::type("Late::Thing"), mod.type);
  EXPECT_TRUE(mod.type->attr("value")->isAnnounced());
  EXPECT_EQ(ir->nameSpace("Late")->types, std::vector<OrvType*>{mod.type});
}

TEST(Introspection, CallsOutOfOrderAreRefusedByName) {
  Orv::Ptr<Orv::IntrospectionReactor> ir = Orv::IntrospectionReactor::global();
  OrvType* boolType = Orv::Builtin<bool>::_fwkType();
  // Leaves both a namespace scope and a type scope open for the faulty call. The records stay
  // registered under "Fake", so every case needs a type name of its own.
  auto opened = [&](const char* name) {
    OrvType* t = leaked(new OrvType(name, nullptr, nullptr, Orv::OrvTypeFlags()));
    ir->handleNameSpace("Fake");
    ir->handleType(t, nullptr);
    return t;
  };
  struct Case {
    const char* what;
    std::function<void()> call;  // the faulty call, after what it needs
    const char* text;
  };
  const Case cases[] = {
      {"size without a type", [&] { ir->handleNameSpace("Fake"), ir->sizeIs(1); },
       "sizeIs outside a type scope"},
      {"exit without a scope", [&] { ir->handleScopeExit(); },
       "handleScopeExit without an open scope"},
      {"wrong base",
       [&] {
         Orv::Ptr<OrvType> based = new OrvType("Based", nullptr, nullptr, Orv::OrvTypeFlags());
         ir->handleType(based.get(), boolType);
       },
       "handleType(Based) with base Orv::Builtin<bool>, the record's base is null"},
      {"type name without argument name",
       [&] { opened("Args"), ir->constructorArgTypeQEnq("bool"); },
       "constructor argument type \"bool\" of Fake::Args has no argument name before it"},
      {"announce unqueued",
       [&] {
         OrvType* t = opened("Unqueued");
         // attrIs enters x in the directory but does not queue it, and handleAttr accepts only
         // what attributeQEnq has queued.
         ir->handleAttr(t->attrDir().attrIs("x", boolType, nullptr, nullptr, AttrFlags(), 0));
       },
       "handleAttr(x) without attributeQEnq"},
      {"foreign attribute",
       [&] {
         opened("Foreign");
         ir->attributeQEnq(
             new OrvAttr(boolType, "y", boolType, 0, AttrFlags(), OrvAttr::Path::descriptor));
       },
       "attributeQEnq(y): an attribute of Orv::Builtin<bool> in the scope of Fake::Foreign"},
      {"queued but never announced",
       [&] {
         OrvType* t = opened("Queued");
         ir->attributeQEnq(t->attrDir().attrIs("q", boolType, nullptr, nullptr, AttrFlags(), 0));
         ir->handleScopeExit();
       },
       "handleScopeExit with attribute q queued but not announced"},
      {"scope exit in an attribute context",
       [&] {
         OrvType* t = opened("Context");
         Orv::Ptr<OrvAttr> a = t->attrDir().attrIs("z", boolType, nullptr, nullptr, AttrFlags(), 0);
         ir->attributeQEnq(a);
         ir->handleAttr(a);
         ir->handleScopeExit();
       },
       "handleScopeExit inside the context of attribute z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(failure<Orv::InternalException>(c.call), c.text);
    // A refused call leaves its scopes open. Closing them here gives the next case an empty stack,
    // which "exit without a scope" depends on: the case before it leaves the namespace open.
    ir->scopesDel();
  }
  EXPECT_EQ(ir->scopeDepth(), 0u);
}

TEST(OrvAttr, KeyDataMustNameTheKeyParameter) {
  const Fake& f = fake();
  struct Case {
    const char* what;
    std::function<void(OrvAttr&)> call;
    const char* text;
  };
  const Case cases[] = {
      {"type before name", [](OrvAttr& a) { a.parameterTypeEnq("bool"); },
       "parameter type \"bool\" of k has no parameter name before it"},
      {"two names", [](OrvAttr& a) { a.parameterNameEnq("p"), a.parameterNameEnq("q"); },
       "parameter \"p\" of k has no type name"},
      {"key name not the key attribute", [](OrvAttr& a) { a.keyNameIs("intfId"); },
       "key name \"intfId\" of k differs from its key attribute \"sliceName\""},
      {"position past the parameters",
       [](OrvAttr& a) {
         a.parameterNameEnq("sliceName"), a.parameterTypeEnq("Orv::String");
         // Positions count from 0, so with one parameter the index 0 is the only valid one and 1
         // is already past the end.
         a.keyPositionIs(1);
       },
       "key position 1 of k is past its 1 parameters"},
      {"position on another parameter",
       [](OrvAttr& a) {
         a.parameterNameEnq("orvFwkActivity"), a.parameterTypeEnq("Orv::ActivityConfig");
         a.keyNameIs("sliceName");
         a.keyPositionIs(0);
       },
       "key position 0 of k names parameter \"orvFwkActivity\", not the key \"sliceName\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The attribute belongs to Holder but is never entered in its directory, so each case starts
    // from a fresh "k" without parameters and Holder stays as registered.
    Orv::Ptr<OrvAttr> a =
        new OrvAttr(f.holder, "k", f.element, 0, AttrFlags(), OrvAttr::Path::descriptor);
    // The key attribute is set up front because keyNameIs compares the given name with it:
    // "intfId" is refused since this attribute is called "sliceName".
    a->keyAttrIs(f.element->attr("sliceName"));
    EXPECT_EQ(failure<Orv::InternalException>([&] { c.call(*a); }), c.text);
  }
}

TEST(OrvType, DefaultHooksRefuseNamingTheType) {
  // Holder is a plain OrvType with no hooks overridden, so these calls reach the default versions.
  OrvType* t = fake().holder;
  // The stream type is not complete here, so no Ptr to it may be destroyed:
  // the null argument lives in raw storage. (The genericIf hooks, whose
  // results need Orv::GenericIf complete, refuse through the same path.)
  using InPtr = Orv::Ptr<Orv::NboAttrLog::In>;
  alignas(InPtr) unsigned char inSlot[sizeof(InPtr)];
  // Placement new builds a null Ptr in the raw storage. Nothing calls its destructor, so the
  // incomplete stream type is never needed.
  const InPtr& noStream = *::new (static_cast<void*>(inSlot)) InPtr();
  struct Case {
    std::function<void()> call;
    const char* text;
  };
  const Case cases[] = {
      {[&] { t->newEntity("n", nullptr); },
       "Fake::Holder does not support newEntity(const Orv::Name&, Orv::Dir*)"},
      {[&] { t->newEntity(noStream, 0, 1, nullptr); },
       "Fake::Holder does not support newEntity(const Orv::Ptr<Orv::NboAttrLog::In>&, Orv_BitSet, "
       "unsigned, Orv::PtrInterface*)"},
      {[&] { t->childAttrLogIs(t->attr("elemSm"), nullptr, nullptr); },
       "Fake::Holder does not support childAttrLogIs(elemSm)"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure<Orv::TypeException>(c.call), c.text);
}

TEST(TypeNameTable, DirectoriesCreateEntriesThroughTheRecords) {
  const Fake& f = fake();
  Orv::Ptr<Orv::Dir> root = new Orv::Dir("root");
  // A record's own hook.
  Orv::Ptr<Orv::Entity> made = root->newEntity("b", "Fake::Base");
  EXPECT_STREQ(made->orvTypeName(), "Fake::Base");
  EXPECT_EQ(root->entityPtr("b"), made);
  EXPECT_EQ(made->parent(), root.get());
  // A record without one refuses, and nothing is entered.
  EXPECT_THROW(root->newEntity("d", "Fake::Derived"), Orv::TypeException);
  EXPECT_EQ(root->entityPtr("d"), nullptr);
  EXPECT_EQ(failure<Orv::RangeException>([&] { root->newEntity("e", "Fake::Nope"); }),
            "no entity type named \"Fake::Nope\"");

  // entityTypeIs makes a record for a new name and gives an existing one its factory.
  Orv::EntityFactory thing = [](const Orv::Name& n) { return Orv::Ptr<Orv::Entity>(new Thing(n)); };
  Orv::entityTypeIs("Fake::Made", thing);
  OrvType* madeType = OrvType::type("Fake::Made");
  EXPECT_EQ(madeType->name(), "Made");
  EXPECT_EQ(madeType->base(), OrvType::type("Orv::Entity"));
  EXPECT_TRUE(madeType->isEntity());
  EXPECT_EQ(Orv::entityType("Fake::Made"), thing);
  EXPECT_NE(root->newEntity("m", "Fake::Made"), nullptr);
  // Derived already has a record, so it keeps that record and gains a factory. The name "d",
  // refused above, can now be created in the same directory.
  Orv::entityTypeIs("Fake::Derived", thing);
  EXPECT_EQ(OrvType::type("Fake::Derived"), f.derived);
  EXPECT_NE(root->newEntity("d", "Fake::Derived"), nullptr);
  EXPECT_EQ(Orv::entityType("Fake::Nope"), nullptr);
  // The record is shared by all tests through fake(), so the factory is taken off again; left in
  // place, newEntity would no longer refuse Fake::Derived.
  f.derived->entityFactoryIs(nullptr);
}

TEST(RuntimeRecords, BuiltinsAnswerToTheirParameterNamesAndEntityAttributesAreInherited) {
  EXPECT_EQ(OrvType::type("bool"), Orv::Builtin<bool>::_fwkType());
  EXPECT_EQ(OrvType::type("Orv::Builtin<void*>"), Orv::Builtin<void*>::_fwkType());
  OrvType* s = Orv::Builtin<Orv::String8>::_fwkType();
  // Four names lead to one record. The extra names are for lookup and do not change its qualified
  // name, which stays Orv::Builtin<Orv::String8>.
  for (const char* n : {"Orv::Builtin<Orv::String8>", "Orv::String", "Orv::Name", "Orv::String8"})
    EXPECT_EQ(OrvType::type(n), s) << n;
  EXPECT_EQ(s->qualifiedName(), "Orv::Builtin<Orv::String8>");
  EXPECT_EQ(s->name(), "Builtin<Orv::String8>");  // the scope inside the brackets is kept

  OrvType* dir = OrvType::type("Orv::Dir");
  EXPECT_EQ(dir->base(), OrvType::type("Orv::Entity"));
  // Dir has its own copy of name, bound to Dir and marked inherited, and not a reference to the
  // attribute of Orv::Entity.
  EXPECT_EQ(dir->attr("name")->type(), dir);
  EXPECT_EQ(dir->attr("name")->path(), OrvAttr::Path::inherited);
  EXPECT_EQ(dir->attrById(Orv::Dir::entityPtrAttrId)->name(), "entityPtr");
  OrvType* notifiee = OrvType::type("Orv::Entity::NotifieeConst");
  EXPECT_EQ(notifiee->attrById(261)->parameters(),
            (std::vector<Orv::OrvParameter>{{"notifier", "Orv::Entity"}}));
  EXPECT_TRUE(OrvType::type("Orv::ActivityConfig")->isLeaked());
}

}  // namespace

// A "::" counts only outside angle brackets. In "A::B<C::D<E::F>>::G" the last such one stands
// before G, giving "G"; in "Orv::Builtin<Orv::String8>" the one inside the brackets is passed
// over, giving "Builtin<Orv::String8>". A name without a scope, even an empty one, comes back
// unchanged.
TEST(OrvType, ShortNameIsTheLastScopeOutsideTemplateBrackets) {
  const struct {
    const char* qualified;
    const char* shortName;
  } cases[] = {
      {"KorvoEthIntf::Agent", "Agent"},
      {"Agent", "Agent"},
      {"Orv::Builtin<Orv::String8>", "Builtin<Orv::String8>"},
      {"Orv::Entity::NotifieeConst", "NotifieeConst"},
      {"A::B<C::D<E::F>>::G", "G"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Orv::shortTypeName(c.qualified), c.shortName) << c.qualified;
}
