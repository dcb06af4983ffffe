// The generic interface: throw helper texts, built-in and platform adapters,
// the two bases' handling of framework, inherited and unknown ids, argument lists.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>

#include "Orv/GenericIf.h"

namespace {

using Orv::GenericIf;
using Orv::Ptr;
using Orv::String8;
using Op = GenericIf::AttributeOp;

// What a call threw: the exception's dynamic type and text.
struct Thrown {
  // Stays null when nothing was thrown. Keeping a pointer is enough, because type_info objects
  // live until the program ends.
  const std::type_info* type = nullptr;
  std::string text;
};
// Runs the call and reports an Orv::Exception it throws. An exception of another kind passes
// through and fails the test that made the call.
Thrown thrownBy(const std::function<void()>& f) {
  try {
    f();
  } catch (const Orv::Exception& e) {
    // Catching by reference keeps the dynamic type, so typeid gives the derived class. The text is
    // copied because what() belongs to the exception, which is gone after the return.
    return {&typeid(e), e.what()};
  }
  return {};
}

TEST(GenericIfThrowHelpers, EachThrowsItsClassWithWhatItWasGiven) {
  // Declared outside the table because one of the lambdas captures it by reference and runs later,
  // in the loop.
  const std::string longText(100, 'x');
  struct Case {
    const char* name;
    std::function<void()> call;
    // A reference, since type_info cannot be copied.
    const std::type_info& type;
    std::string text;
  };
  const Case cases[] = {
      {"const default", [] { Orv::throwConstException(); }, typeid(Orv::ConstException),
       "attempting to modify a const instance"},
      {"const text", [] { Orv::throwConstException("frozen"); }, typeid(Orv::ConstException),
       "frozen"},
      {"bad index", [] { Orv::throwBadIndexAttrException("standbyMode"); },
       typeid(Orv::BadIndexAttrException),
       "index given to attribute standbyMode, which takes none"},
      {"op", [] { Orv::throwOpNotSupportedException("configIn", 128, false); },
       typeid(Orv::OpNotSupportedException), "operation 128 not supported by attribute configIn"},
      {"negative op", [] { Orv::throwOpNotSupportedException("x", -5, false); },
       typeid(Orv::OpNotSupportedException), "operation -5 not supported by attribute x"},
      {"iteration", [] { Orv::throwOpNotSupportedException("sliceSm", 0, true); },
       typeid(Orv::OpNotSupportedException), "iteration not supported by attribute sliceSm"},
      {"unknown arg", [] { Orv::throwUnknownArgException("handleIntfConfigRequest"); },
       typeid(Orv::UnknownArgException), "too many arguments for handleIntfConfigRequest"},
      {"type", [] { Orv::throwTypeException("key"); }, typeid(Orv::TypeException), "key"},
      {"cannot convert",
       [] {
         // Both iterators must come from the same string object, so the text needs a named
         // variable.
         const std::string s = "/r/a";
         Orv::cannotConvert(s.cbegin(), s.cend(), Orv::OrvType::type("Orv::Dir"));
       },
       typeid(Orv::TypeException), "cannot convert \"/r/a\" to Orv::Dir"},
      {"cannot convert, long text cut",
       [&] { Orv::cannotConvert(longText.cbegin(), longText.cend(), nullptr); },
       typeid(Orv::TypeException), "cannot convert \"" + std::string(64, 'x') + "...\" to null"},
      {"range", [] { Orv::throwRangeException("null ValidPtr"); }, typeid(Orv::RangeException),
       "null ValidPtr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Thrown t = thrownBy(c.call);
    // Checked first, because a call that threw nothing leaves a null pointer that the next line
    // would dereference.
    ASSERT_NE(t.type, nullptr);
    EXPECT_EQ(*t.type, c.type);
    EXPECT_EQ(t.text, c.text);
  }
  try {
    // The subject can be read on its own, without parsing it out of the message text.
    Orv::throwBadIndexAttrException("standbyMode");
  } catch (const Orv::GenericIfException& e) {
    EXPECT_EQ(e.subject(), "standbyMode");
  }
}

TEST(GenericIfFormat, KeepsTheJunkTextAndIsBounded) {
  EXPECT_EQ(Orv::format("junk at column %lld deserializing %s", 5LL, "@1 x").stringValue(),
            "junk at column 5 deserializing @1 x");
  // With the two brackets the full text would be formatMaxLength + 12 characters. The result has
  // exactly formatMaxLength and still starts with '<', so the cut is made at the end.
  const std::string huge(Orv::formatMaxLength + 10, 'y');
  const String8 s = Orv::format("<%s>", huge.c_str());
  EXPECT_EQ(s.size(), Orv::formatMaxLength);
  EXPECT_EQ(s.stringValue().front(), '<');
}

TEST(GenericIfBuiltins, ValuesRoundTripAndRefuseOtherTypes) {
  const Ptr<GenericIf> b = Orv::genericIfOfValue(true, false);
  // 4000000000 is above 2147483647, so it would not survive a trip through a signed 32-bit int.
  const Ptr<GenericIf> u = Orv::genericIfOfValue(4000000000u, true);
  const Ptr<GenericIf> s = Orv::genericIfOfValue(String8("Linecard3"), false);
  EXPECT_TRUE(Orv::valueOf<bool>(*b));
  EXPECT_EQ(Orv::valueOf<unsigned>(*u), 4000000000u);
  // Reading as Orv::Name works on an adapter made from a String8 because both names lead to the
  // same record.
  EXPECT_EQ(Orv::valueOf<Orv::Name>(*s), "Linecard3");
  EXPECT_EQ(b->type(), Orv::Builtin<bool>::_fwkType());
  EXPECT_TRUE(u->isReadOnly());
  EXPECT_TRUE(b->isActive());
  EXPECT_EQ(s->strRep(), "Linecard3");
  EXPECT_EQ(Orv::valueOf<String8>(*s->clone()), "Linecard3");
  // "Orv::Name" and "Orv::String" are the string record under other names.
  EXPECT_EQ(Orv::OrvType::type("Orv::Name"), s->type());

  // As with the interface values, the text names what is held: a string is asked of a bool
  // adapter, so "Builtin<bool>" comes back.
  const Thrown t = thrownBy([&] { Orv::valueOf<String8>(*b); });
  EXPECT_EQ(*t.type, typeid(Orv::TypeException));
  EXPECT_EQ(t.text, "Builtin<bool>");
  // A record without a value adapter is refused by name.
  const Thrown none =
      thrownBy([] { Orv::genericIf(Orv::OrvType::type("Orv::Dir"), nullptr, false); });
  EXPECT_EQ(none.text, "Orv::Dir has no value adapter");
  // Values have no attributes.
  EXPECT_EQ(thrownBy([&] { b->attributeOp(Op(1, 0), nullptr, nullptr); }).text,
            "operation 0 not supported by attribute id 1");
}

// Argument lists are decoded by position. The name passed along does not select the element; it
// appears in the error text when the argument is missing or null.
TEST(GenericIfList, DecodesArgumentsAndIsBounded) {
  Ptr<GenericIf::List_> l = new GenericIf::List_;
  l->elementEnq(Orv::genericIfOfValue(String8("Linecard3"), false));
  l->elementEnq(nullptr);
  l->elementEnq(Orv::genericIfOfValue(true, false));
  EXPECT_EQ(l->valueArg<String8>(0, "sliceName"), "Linecard3");
  // A null element is a valid object argument and stays null, whereas the "null value" case below
  // shows that a value argument may not be null.
  EXPECT_EQ(l->objectArg<Orv::Dir>(1, "dir", Orv::OrvType::type("Orv::Dir")), nullptr);
  EXPECT_TRUE(l->valueArg<bool>(2, "inKorvo"));
  EXPECT_EQ(l->strRep(), "(Linecard3, null, true)");

  struct Case {
    const char* name;
    std::function<void()> call;
    std::string text;
  };
  // The text depends on the failure. Index 3 is past the three elements and index 1 holds null, so
  // both report the argument's name; index 0 holds a string, so the wrong type reports the type
  // held. noMoreArgs(2, ...) fails because a third element is left over.
  const Case cases[] = {
      {"missing", [&] { l->valueArg<bool>(3, "on"); }, "on"},
      {"null value", [&] { l->valueArg<bool>(1, "inKorvo"); }, "inKorvo"},
      {"wrong type", [&] { l->valueArg<bool>(0, "inKorvo"); }, "Builtin<Orv::String8>"},
      {"object of a value", [&] { l->objectArg<Orv::Dir>(0, "d", Orv::OrvType::type("Orv::Dir")); },
       "Builtin<Orv::String8>"},
      {"too many", [&] { l->noMoreArgs(2, "handleCounter"); },
       "too many arguments for handleCounter"},
      {"not a list", [] { GenericIf::List_::argsOf(Orv::genericIfOfValue(true, false)); },
       "Orv::GenericIf::List_"},
      {"null list", [] { GenericIf::List_::argsOf(nullptr); }, "Orv::GenericIf::List_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(thrownBy(c.call).text, c.text);
  }
  // All three elements are accounted for, so this must not throw.
  l->noMoreArgs(3, "fine");

  Ptr<GenericIf::List_> full = new GenericIf::List_;
  // The list accepts exactly maxLength elements, nulls included. The next one throws
  // RangeException and leaves the size as it was.
  for (std::size_t i = 0; i < GenericIf::List_::maxLength; ++i) full->elementEnq(nullptr);
  const Thrown t = thrownBy([&] { full->elementEnq(nullptr); });
  EXPECT_EQ(*t.type, typeid(Orv::RangeException));
  EXPECT_EQ(full->size(), GenericIf::List_::maxLength);
}

// A platform record for T under the record named `base`, with no attributes
// of its own, answered by the platform adapter.
template <class T>
Orv::OrvType* recordWithoutAttributes(const char* name, const char* base) {
  // The false and the null factory describe a type that is no entity and cannot be created by
  // name.
  Orv::OrvType* r = Orv::defPlatformType(name, Orv::OrvType::type(base), sizeof(T), false, nullptr);
  // Enters T in the lookup table, which is how OrvType::genericIf later gets from an object to
  // this record and the platform adapter.
  Orv::genericIfTypeIs<T>(r);
  return r;
}

// A reactor-like platform object: a notifiee with a record and the platform adapter.
class Probe : public Orv::NotifieeBase {};
// The static local defines the record on the first call and returns the same pointer afterwards,
// so tests can compare against it.
Orv::OrvType* probeType() {
  static Orv::OrvType* t =
      recordWithoutAttributes<Probe>("Test::Probe", "Orv::PtrInterface::NotifieeConst");
  return t;
}

// Builds an argument list in the order given. A nullptr among the elements becomes a null
// argument, and an empty braced list gives a list without arguments.
Ptr<GenericIf::List_> listOf(std::initializer_list<Ptr<GenericIf>> elems) {
  Ptr<GenericIf::List_> l = new GenericIf::List_;
  for (const Ptr<GenericIf>& e : elems) l->elementEnq(e);
  return l;
}

TEST(GenericIfPtrInterface, FrameworkIdsByNameOthersRefused) {
  // Must come before the lookup two lines down, which finds a Probe by its registered record.
  probeType();
  Ptr<Probe> p = new Probe;
  const Ptr<GenericIf> g = Orv::OrvType::genericIf(p, false);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->type(), probeType());
  EXPECT_EQ(g->genericObject(), p.get());
  EXPECT_EQ(g->voidPtrIs(probeType()), p.get());
  // The same object seen as its base: the returned address must be that of the PtrInterface part.
  EXPECT_EQ(g->voidPtrIs(Orv::OrvType::type("Orv::PtrInterface")),
            static_cast<Orv::PtrInterface*>(p.get()));
  // Probe does not derive from Orv::Entity, so no address can be given and the refusal names
  // Probe.
  EXPECT_EQ(thrownBy([&] { g->voidPtrIs(Orv::OrvType::type("Orv::Entity")); }).text, "Probe");

  // Functions are called with operation 0 and their arguments in a list, so even a single bool is
  // wrapped.
  const Ptr<GenericIf> on = listOf({Orv::genericIfOfValue(true, false)});
  g->attributeOp(Op("hasNotificationActiveIs", 0), nullptr, on);
  EXPECT_TRUE(p->isActive());
  g->attributeOp(Op("orvDoZombieReactors", 0), nullptr, on);
  EXPECT_TRUE(p->orvMarkedForDeletion());

  Ptr<Orv::ActivityConfig> a = new Orv::ActivityConfig("agent");
  // Unlike the functions above, this is a plain attribute: 128 writes it, the value is the
  // object's adapter itself rather than a list, and 0 reads it back.
  g->attributeOp(Op("orvFwkActivity", 128), nullptr, Orv::genericIfOf(a.get(), false));
  EXPECT_EQ(p->orvFwkActivity(), a.get());
  const Ptr<GenericIf> read = g->attributeOp(Op("orvFwkActivity", 0), nullptr, nullptr);
  EXPECT_EQ(read->genericObject(), a.get());
  // A null value is accepted for an object attribute and clears it.
  g->attributeOp(Op("orvFwkActivity", 128), nullptr, nullptr);
  EXPECT_EQ(p->orvFwkActivity(), nullptr);

  struct Case {
    const char* name;
    Op op;
    Ptr<GenericIf> value;
    std::string text;
  };
  // One argument more than the function takes. The second is null, which still counts as an
  // argument.
  const Ptr<GenericIf> two = listOf({Orv::genericIfOfValue(true, false), nullptr});
  // An attribute asked for by name is reported by that name, known or not, and one asked for by
  // number without a record entry as "id" and the number. Functions refuse 128, and their
  // arguments are checked for being a list, for being present and for leaving none over. A written
  // object of the wrong type is reported by the type given.
  const Case cases[] = {
      {"unknown id", Op(263, 0), nullptr, "operation 0 not supported by attribute id 263"},
      {"unknown framework name", Op("orvNothing", 0), nullptr,
       "operation 0 not supported by attribute orvNothing"},
      {"unnamed id 0", Op(0, 0), nullptr, "operation 0 not supported by attribute id 0"},
      {"fwkKey without a collection", Op("fwkKey", 0), nullptr,
       "operation 0 not supported by attribute fwkKey"},
      {"function written", Op("orvDoZombieReactors", 128), on,
       "operation 128 not supported by attribute orvDoZombieReactors"},
      {"no argument list", Op("hasNotificationActiveIs", 0), Orv::genericIfOfValue(true, false),
       "Orv::GenericIf::List_"},
      {"missing argument", Op("orvDoZombieReactors", 0), listOf({}), "on"},
      {"extra argument", Op("orvDoZombieReactors", 0), two,
       "too many arguments for orvDoZombieReactors"},
      {"activity of another type", Op("orvFwkActivity", 128), Orv::genericIfOfValue(true, false),
       "Builtin<bool>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(thrownBy([&] { g->attributeOp(c.op, nullptr, c.value); }).text, c.text);
  }
  // The activity is a single value, so an index is refused instead of being ignored.
  EXPECT_EQ(thrownBy([&] { g->attributeOp(Op("orvFwkActivity", 0), on, nullptr); }).text,
            "index given to attribute orvFwkActivity, which takes none");
  EXPECT_EQ(thrownBy([&] { g->attributeIteratorConst(130); }).text,
            "iteration not supported by attribute id 130");

  // A read-only adapter refuses every write first, whatever the id.
  const Ptr<GenericIf> ro = Orv::OrvType::genericIf(p, true);
  // Id 999 is unknown and would otherwise be reported as unsupported, and an index is passed as
  // well, yet ConstException wins. Operation 200 shows that 128 is not the sole code treated as a
  // write.
  for (const Op& op : {Op(999, 128), Op("orvFwkActivity", 128), Op(0, 200)})
    EXPECT_EQ(*thrownBy([&] { ro->attributeOp(op, on, nullptr); }).type,
              typeid(Orv::ConstException));
  // The clone keeps the read-only flag and refers to the same Probe; the object is not copied.
  const Ptr<GenericIf> c = ro->clone();
  EXPECT_TRUE(c->isReadOnly());
  EXPECT_TRUE(c->isActive());
  EXPECT_EQ(c->genericObject(), p.get());

  // The adapter's own zombie state, apart from the object's.
  g->orvDoZombieReactors(true);
  EXPECT_TRUE(g->orvMarkedForDeletion());
  g->orvDoZombieReactors(false);
  EXPECT_FALSE(g->orvMarkedForDeletion());
}

// Goes through the operations of the keyed attribute entityPtr, id 3: 0 reads a member, 1 counts,
// 2 gives the version, 3 asks whether a key is present, 128 enters and 129 deletes.
TEST(GenericIfEntity, EntityAndDirectoryAttributes) {
  Ptr<Orv::Dir> root = new Orv::Dir("root");
  Ptr<Orv::Dir> child = new Orv::Dir("child");
  const Ptr<GenericIf> g = Orv::OrvType::genericIf(root, false);
  EXPECT_EQ(g->type(), Orv::OrvType::type("Orv::Dir"));
  EXPECT_EQ(g->voidPtrIs(Orv::OrvType::type("Orv::Entity")), static_cast<Orv::Entity*>(root.get()));
  EXPECT_EQ(g->attributeString(3), "entityPtr");
  // Name and id lead to each other; a name without an attribute gives 0 instead of throwing.
  EXPECT_EQ(g->attributeId("entityPtr"), 3u);
  EXPECT_EQ(g->attributeId("nothing"), 0u);

  const Ptr<GenericIf> key = Orv::genericIfOfValue(String8("child"), true);
  // Entering takes no index. The key travels in the argument list in front of the entity, and the
  // entered entity is returned.
  const Ptr<GenericIf> entered =
      g->attributeOp(Op(3, 128), nullptr, listOf({key, Orv::OrvType::genericIf(child, false)}));
  EXPECT_EQ(entered->genericObject(), child.get());
  EXPECT_EQ(root->entityPtr("child"), child);
  EXPECT_EQ(g->attributeOp(Op(3, 0), key, nullptr)->genericObject(), child.get());
  EXPECT_TRUE(Orv::valueOf<bool>(*g->attributeOp(Op(3, 3), key, nullptr)));
  EXPECT_EQ(Orv::valueOf<unsigned>(*g->attributeOp(Op(3, 1), nullptr, nullptr)), 1u);
  // Compared with the directory's own version rather than a fixed number, so the test does not
  // depend on how many steps one entry costs.
  EXPECT_EQ(Orv::valueOf<unsigned>(*g->attributeOp(Op(3, 2), nullptr, nullptr)), root->version());

  const Ptr<GenericIf> viaChild = Orv::OrvType::genericIf(child, true);
  EXPECT_EQ(Orv::valueOf<String8>(*viaChild->attributeOp(Op(1, 0), nullptr, nullptr)), "child");
  // The child got its parent when it was entered above, so reading attribute 2 leads back to root.
  const Ptr<GenericIf> parent = viaChild->attributeOp(Op(2, 0), nullptr, nullptr);
  EXPECT_EQ(parent->genericObject(), root.get());
  EXPECT_TRUE(parent->isReadOnly());  // the flag is passed on

  const Ptr<GenericIf> other = Orv::genericIfOfValue(String8("other"), true);
  // Reading an absent key gives null and is no error, so a caller has to test the result before
  // using it.
  EXPECT_EQ(g->attributeOp(Op(3, 0), other, nullptr), nullptr);
  EXPECT_FALSE(Orv::valueOf<bool>(*g->attributeOp(Op(3, 3), other, nullptr)));

  struct Case {
    const char* name;
    Ptr<GenericIf> adapter;
    Op op;
    Ptr<GenericIf> index;
    std::string text;
  };
  // Each request is sent with a null value, so these refusals come before the value matters. A
  // missing key is reported as "name", the key's argument name. The delete through viaChild is
  // refused for its read-only adapter, although the same operation on g succeeds further down.
  const Case cases[] = {
      {"no key", g, Op(3, 0), nullptr, "name"},
      {"index on a write", g, Op(3, 128), key,
       "index given to attribute entityPtr, which takes none"},
      {"index on name", g, Op(1, 0), key, "index given to attribute name, which takes none"},
      {"name written", g, Op(1, 128), nullptr, "operation 128 not supported by attribute name"},
      {"unknown op", g, Op(3, 7), key, "operation 7 not supported by attribute entityPtr"},
      {"unknown id", g, Op(258, 0), nullptr, "operation 0 not supported by attribute id 258"},
      {"read-only delete", viaChild, Op(3, 129), key, "attempting to modify a const instance"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(thrownBy([&] { c.adapter->attributeOp(c.op, c.index, nullptr); }).text, c.text);
  }
  EXPECT_EQ(root->entityPtr("child"), child);  // nothing was changed by a refused request

  // Deleting hands back the removed entity. It outlives the removal through the local reference,
  // and its parent is cleared.
  EXPECT_EQ(g->attributeOp(Op(3, 129), key, nullptr)->genericObject(), child.get());
  EXPECT_EQ(root->entityPtrCount(), 0u);
  EXPECT_EQ(child->parent(), nullptr);
}

TEST(GenericIfLookup, FindsTheObjectsOwnRecord) {
  // A null object yields a null adapter through either entry point, so callers need no check of
  // their own before asking.
  EXPECT_EQ(Orv::genericIfOf<Orv::Dir>(nullptr, false), nullptr);
  EXPECT_EQ(Orv::OrvType::genericIf(Ptr<const Orv::PtrInterface>(), false), nullptr);
  // An entity type not entered in the table is found by its type name.
  struct Plain : Orv::Entity {
    // Plain does not override orvTypeName, so the lookup by type name ends at the record of
    // Orv::Entity.
    Plain() : Entity("plain") {}
  };
  Ptr<Plain> e = new Plain;
  EXPECT_EQ(Orv::OrvType::genericIf(e, false)->type(), Orv::OrvType::type("Orv::Entity"));
  // Any other object without a record is refused, naming it.
  struct Bare : Orv::PtrInterface {};
  // Bare is neither an entity nor registered, which leaves no way to find a record for it.
  Ptr<Bare> b = new Bare;
  const Thrown t = thrownBy([&] { Orv::OrvType::genericIf(b, false); });
  EXPECT_EQ(*t.type, typeid(Orv::TypeException));
  // rfind starting at position 0 matches at the beginning of the text alone. The digits after 0x
  // vary from run to run, so they are not compared.
  EXPECT_EQ(t.text.rfind("no type record for 0x", 0), 0u) << t.text;
}

}  // namespace

namespace {

// The derived adapter of the header's example: one read-only attribute and one
// function of its own, everything else handed to the base.
class Counter : public Orv::NotifieeBase {
 public:
  unsigned count() const noexcept { return count_; }
  void add(unsigned n) noexcept { count_ += n; }
  // Gives the one record for Counter. The adapter compares type pointers with it, so each call has
  // to return the same pointer.
  static Orv::OrvType* _fwkType() {
    static Orv::OrvType* t = [] {
      // The ids 130 and 131 and the names count and add are repeated in GenericIf_::attributeOp; a
      // change here has to be made there too.
      Orv::OrvType* r = Orv::defPlatformType(
          "Test::Counter", nullptr, sizeof(Counter), false, nullptr,
          {{"count", "Orv::Builtin<unsigned int>", 130, Orv::AttrFlags(0x1, 0x400), 0},
           {"add",
            "Orv::Builtin<void*>",
            131,
            Orv::AttrFlags(0x20001, 0x400),
            Orv::OrvAttr::kindFunction,
            {{"n", "unsigned int"}}}});
      return r;
    }();
    return t;
  }
  class GenericIf_;

 private:
  unsigned count_ = 0;
};

// Answers for its own type and ids first and hands the rest to GenericIfPtrInterface, which knows
// the framework attributes and raises the usual refusals.
class Counter::GenericIf_ : public Orv::GenericIfPtrInterface {
 public:
  GenericIf_(Counter* c, bool readOnly) : GenericIfPtrInterface(readOnly), obj_(c) {}
  Orv::OrvType* type() const override { return Counter::_fwkType(); }
  Orv::PtrInterface* genericObject() const override { return obj_.get(); }
  // Returns the Counter's address for its own record. Other types go to the base, which finds the
  // PtrInterface part or throws TypeException.
  void* voidPtrIs(const Orv::OrvType* t) const override {
    if (t == Counter::_fwkType()) return obj_.get();
    return GenericIfPtrInterface::voidPtrIs(t);
  }
  // Copying the adapter copies the reference and the flag, so the clone works on the same Counter.
  Orv::Ptr<Orv::GenericIf> clone() const override { return activated(new GenericIf_(*this)); }
  Orv::Ptr<Orv::GenericIf> attributeOp(const AttributeOp& op,
                                       const Orv::Ptr<const Orv::GenericIf>& index,
                                       const Orv::Ptr<Orv::GenericIf>& value) override {
    // Comes before the switch so that a read-only adapter refuses a write whatever the id, the
    // same rule the base keeps.
    checkWritable(op);
    switch (op.id) {
      case 130:
        checkNoIndex(op, index);
        // Count can be read and nothing else: operation 128 on a writable adapter passes
        // checkWritable and ends here as "operation 128 not supported by attribute count".
        if (op.op != 0) Orv::throwOpNotSupportedException("count", op.op, false);
        return Orv::genericIfOfValue(obj_->count(), isReadOnly());
      case 131: {
        checkNoIndex(op, index);
        if (op.op != 0) Orv::throwOpNotSupportedException("add", op.op, false);
        // Throws TypeException if the value is null or not a list, so args can be used without a
        // further check.
        const List_& args = List_::argsOf(value);
        const unsigned n = args.valueArg<unsigned>(0, "n");
        // Must stay before add(): a call with an extra argument is then refused while the count is
        // still unchanged.
        args.noMoreArgs(1, "add");
        obj_->add(n);
        // The function has no result, which is expressed as a null adapter.
        return nullptr;
      }
    }
    // Reached for ids other than 130 and 131, including framework attributes asked for by name.
    return GenericIfPtrInterface::attributeOp(op, index, value);
  }

 private:
  // A counted reference, so the Counter lives at least as long as an adapter on it.
  Orv::Ptr<Counter> obj_;
};

TEST(GenericIfDerived, OwnIdsAnsweredTheRestByTheBase) {
  Ptr<Counter> c = new Counter;
  // The adapter is constructed directly, since Counter's record is not entered with
  // genericIfTypeIs as Probe's is.
  const Ptr<GenericIf> g = new Counter::GenericIf_(c.get(), false);
  // The count starts at 0; the list holds 5, which becomes n and is added, so the read that
  // follows gives 5.
  g->attributeOp(Op(131, 0), nullptr, listOf({Orv::genericIfOfValue(5u, false)}));
  EXPECT_EQ(Orv::valueOf<unsigned>(*g->attributeOp(Op(130, 0), nullptr, nullptr)), 5u);
  EXPECT_EQ(g->attributeId("add"), 131u);
  EXPECT_EQ(g->attributeString(130), "count");
  EXPECT_EQ(thrownBy([&] { g->attributeOp(Op(130, 128), nullptr, nullptr); }).text,
            "operation 128 not supported by attribute count");
  // An empty list has no element 0, so the error carries the argument's name, n.
  EXPECT_EQ(thrownBy([&] { g->attributeOp(Op(131, 0), nullptr, listOf({})); }).text, "n");
  // 132 is in neither the switch nor the record, so the base refuses it by number.
  EXPECT_EQ(thrownBy([&] { g->attributeOp(Op(132, 0), nullptr, nullptr); }).text,
            "operation 0 not supported by attribute id 132");
  // A framework function reaches the base through the derived adapter and changes the Counter
  // itself.
  g->attributeOp(Op("hasNotificationActiveIs", 0), nullptr,
                 listOf({Orv::genericIfOfValue(true, false)}));
  EXPECT_TRUE(c->isActive());
  const Ptr<GenericIf> copy = g->clone();
  EXPECT_EQ(copy->voidPtrIs(Counter::_fwkType()), c.get());
  EXPECT_EQ(thrownBy([&] { copy->voidPtrIs(Orv::Builtin<bool>::_fwkType()); }).text, "Counter");
}

}  // namespace

namespace {

// Iteration runs on a state object that the caller owns: each state obtained from the adapter,
// clones included, goes back through attributeIterator_iterDel.
TEST(GenericIfIteration, DirectoryEntriesInOrderAcrossChanges) {
  Ptr<Orv::Dir> d = new Orv::Dir("d");
  for (const char* n : {"a", "b", "c", "e"}) d->entityPtrIs(n, new Orv::Dir(n));
  const Ptr<GenericIf> g = Orv::OrvType::genericIf(d, false);

  // All members once, keys read-only, members with the adapter's flag.
  std::vector<std::string> seen;
  // The state is a bare pointer and knows nothing about its own cleanup; the loop leaves it at the
  // end, still allocated.
  GenericIf::IterState* s = g->attributeIterator(3);
  for (; g->attributeIterator_nonNull(s); g->attributeIterator_iterInc(s)) {
    const Ptr<GenericIf> key = g->attributeIterator_iterKey(s);
    EXPECT_TRUE(key->isReadOnly());
    const Ptr<GenericIf> member = g->attributeIterator_iterObj(s);
    EXPECT_FALSE(member->isReadOnly());
    // Looks the member up again under the key just read, which shows that key and object come from
    // the same position.
    EXPECT_EQ(member->genericObject(), d->entityPtr(Orv::valueOf<String8>(*key)).get());
    seen.push_back(Orv::valueOf<String8>(*key).stringValue());
  }
  // Past the last member the object reads as null instead of throwing.
  EXPECT_EQ(g->attributeIterator_iterObj(s), nullptr);
  g->attributeIterator_iterDel(s);
  std::vector<std::string> inOrder;
  for (auto it = d->entityPtrs().begin(); it; ++it) inOrder.push_back(it.key().stringValue());
  // The order is the directory's own, not the order of entry, so it is compared with a direct
  // walk.
  EXPECT_EQ(seen, inOrder);
  // A fatal check, because seen[1] to seen[3] are indexed below.
  ASSERT_EQ(seen.size(), 4u);

  // From a key; a clone keeps its own place; an iterator whose member is
  // removed goes on with the member after it.
  s = g->attributeIteratorKey(3, Orv::genericIfOfValue(String8(seen[1]), true));
  ASSERT_TRUE(g->attributeIterator_nonNull(s));
  GenericIf::IterState* copy = g->attributeIterator_iterClone(s);
  g->attributeIterator_iterInc(copy);
  d->entityPtrDel(seen[1]);
  // A removed member makes the state read as null although it is not at the end, so a null here
  // does not mean the walk is over; incrementing goes on.
  EXPECT_FALSE(g->attributeIterator_nonNull(s));  // its member is gone
  EXPECT_EQ(g->attributeIterator_iterKey(s), nullptr);
  // For s this removes the next member, so its increment has to skip over seen[2] as well.
  d->entityPtrDel(seen[2]);  // where the clone stands: it goes on after it too
  g->attributeIterator_iterInc(s);
  g->attributeIterator_iterInc(copy);
  ASSERT_TRUE(g->attributeIterator_nonNull(s));
  EXPECT_EQ(Orv::valueOf<String8>(*g->attributeIterator_iterKey(s)), seen[3]);
  EXPECT_EQ(Orv::valueOf<String8>(*g->attributeIterator_iterKey(copy)), seen[3]);
  g->attributeIterator_iterInc(s);
  // seen[3] was the last member, so one more step reaches the end.
  EXPECT_FALSE(g->attributeIterator_nonNull(s));
  g->attributeIterator_iterInc(s);  // at the end it stays there
  EXPECT_FALSE(g->attributeIterator_nonNull(s));
  g->attributeIterator_iterDel(copy);
  g->attributeIterator_iterDel(s);

  // The state keeps the directory alive after everything else let go.
  s = g->attributeIterator(3);
  // A plain pointer holds no reference, so once d is let go, reading the count relies on a
  // reference held elsewhere.
  Orv::Dir* raw = d.get();
  d = nullptr;
  EXPECT_GE(raw->references(), 1u);
  EXPECT_TRUE(g->attributeIterator_nonNull(s));
  g->attributeIterator_iterDel(s);

  // Starting at an absent key gives a state already at the end, not an error and not the nearest
  // member. It still has to be released.
  s = g->attributeIteratorKey(3, Orv::genericIfOfValue(String8("absent"), true));
  EXPECT_FALSE(g->attributeIterator_nonNull(s));
  EXPECT_EQ(g->attributeIterator_iterKey(s), nullptr);
  g->attributeIterator_iterDel(s);
  // These calls throw before returning a state, so there is nothing to release afterwards.
  EXPECT_EQ(thrownBy([&] { g->attributeIteratorKey(3, nullptr); }).text, "name");
  EXPECT_EQ(thrownBy([&] { g->attributeIterator(1); }).text,
            "iteration not supported by attribute name");
  EXPECT_EQ(thrownBy([&] { g->attributeIterator_nonNull(nullptr); }).text, "null iterator state");
}

}  // namespace

namespace {

// A notifiee type whose record derives from Orv::Entity::NotifieeConst, with
// no attributes of its own: the inherited ids reach the base's adapter.
class Watcher : public Orv::Entity::NotifieeConst {};

TEST(GenericIfInherited, NotifieeIdsGoToTheBaseRecordsAdapter) {
  // Static, so that running the test again in the same process does not define the record twice.
  static Orv::OrvType* type =
      recordWithoutAttributes<Watcher>("Test::Watcher", "Orv::Entity::NotifieeConst");
  Ptr<Watcher> w = new Watcher;
  Ptr<Orv::Dir> d = new Orv::Dir("watched");
  w->notifierIs(d);
  const Ptr<GenericIf> g = Orv::OrvType::genericIf(w, false);
  ASSERT_EQ(g->type(), type);
  // Watcher's record has no attributes of its own, so the name is found through its base record.
  EXPECT_EQ(g->attributeString(258), "notifier");

  const Ptr<GenericIf> n = g->attributeOp(Op(258, 0), nullptr, nullptr);
  EXPECT_EQ(n->genericObject(), d.get());
  // The flag comes from the attribute, not from the adapter: g is writable, yet the notifier it
  // hands out is read-only.
  EXPECT_TRUE(n->isReadOnly());  // a constant entity
  EXPECT_EQ(Orv::valueOf<String8>(*g->attributeOp(Op(259, 0), nullptr, nullptr)), "watched");
  struct Case {
    Op op;
    std::string text;
  };
  // The first two ids are known but do not support the operation, so the text gives their names.
  // 263 has no record, so it is reported by number.
  const Case cases[] = {
      {Op(258, 128), "operation 128 not supported by attribute notifier"},
      {Op(260, 0), "operation 0 not supported by attribute onZeroReferences"},
      {Op(263, 0), "operation 0 not supported by attribute id 263"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(thrownBy([&] { g->attributeOp(c.op, nullptr, nullptr); }).text, c.text);
  }
  EXPECT_EQ(*thrownBy([&] {
               // The write that a writable adapter refuses as unsupported is refused here for
               // being a write, since the read-only check comes first.
               Orv::OrvType::genericIf(w, true)->attributeOp(Op(258, 128), nullptr, nullptr);
             }).type,
            typeid(Orv::ConstException));
  // After detaching, the attribute reads as a null adapter rather than as an adapter on a null
  // object.
  w->notifierIs(nullptr);
  EXPECT_EQ(g->attributeOp(Op(258, 0), nullptr, nullptr), nullptr);
}

}  // namespace
