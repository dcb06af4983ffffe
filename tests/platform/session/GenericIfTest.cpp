// The copy handler's platform adapter: handleEntity invoked through an
// argument list, externalDest read and written, the rest handed to the base.
#include <gtest/gtest.h>

#include "Cli/Session/AttributeFilter.h"
#include "Cli/Session/GenericIf.h"

namespace {

using Orv::GenericIf;
using Orv::Ptr;
using Op = GenericIf::AttributeOp;

// Stands in for a real handler: it copies nothing, but keeps the destination and path it was given
// and answers true, so the test can see what came through the adapter.
class Handler : public Cli::Session::EntityCopyGlobalSessionHandler {
 public:
  using EntityCopyGlobalSessionHandler::EntityCopyGlobalSessionHandler;
  bool handleEntity(const Ptr<Cli::Session::EntityCopy>&, const Ptr<Orv::Entity>& dest,
                    const Ptr<const Orv::Entity>&, const Orv::String8& path) override {
    lastDest = dest;
    lastPath = path;
    return true;
  }
  Ptr<Orv::Entity> lastDest;
  Orv::String8 lastPath;
};

// Turns a refusal into its message, so that tests can compare texts. If nothing is thrown, the
// result is "(accepted)", which matches no expected message. Exceptions of other kinds pass
// through and fail the test.
std::string refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const Orv::Exception& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(SessionGenericIf, HandlerAttributesThroughTheGlobalHandlersAdapter) {
  Ptr<Handler> h = new Handler("handler");
  // Handler has no record of its own: its type name leads to the global handler's.
  const Ptr<GenericIf> g = Orv::OrvType::genericIf(h, false);
  ASSERT_TRUE(g);
  // The adapter reports the type whose record was found, not the C++ class Handler.
  EXPECT_EQ(g->type(), Orv::OrvType::type("Cli::Session::EntityCopyGlobalSessionHandler"));
  EXPECT_EQ(g->attributeString(258), "handleEntity");

  Ptr<Orv::Dir> dest = new Orv::Dir("dest");
  Ptr<Cli::Session::EntityCopy> ec = new Cli::Session::EntityCopy;
  // Arguments are matched by position: copier, destination, source, path. The same list grows
  // through the test, so the order of the checks matters.
  Ptr<GenericIf::List_> args = new GenericIf::List_;
  args->elementEnq(Orv::OrvType::genericIf(ec, false));
  args->elementEnq(Orv::OrvType::genericIf(dest, false));
  // A null source is accepted by the adapter and passed on.
  args->elementEnq(nullptr);
  // With three arguments given, the fourth is missing, and the refusal is just that parameter's
  // name.
  EXPECT_EQ(refusal([&] { g->attributeOp(Op(258, 0), nullptr, args); }), "path");
  args->elementEnq(Orv::genericIfOfValue(Orv::String8("/slice"), false));
  const Ptr<GenericIf> r = g->attributeOp(Op(258, 0), nullptr, args);
  // The stub's true comes back wrapped as a generic value.
  EXPECT_TRUE(Orv::valueOf<bool>(*r));
  EXPECT_EQ(h->lastDest, dest);
  EXPECT_EQ(h->lastPath, "/slice");
  args->elementEnq(nullptr);
  // Cleared so that a call made in spite of the fifth argument would show.
  h->lastDest = nullptr;
  EXPECT_EQ(refusal([&] { g->attributeOp(Op(258, 0), nullptr, args); }),
            "too many arguments for handleEntity");
  EXPECT_EQ(h->lastDest, nullptr);  // refused before the call

  // Operation 128 writes the attribute and operation 0 reads it.
  g->attributeOp(Op(0x185, 128), nullptr, Orv::OrvType::genericIf(dest, false));
  EXPECT_EQ(h->externalDest(), dest);
  // The read gives an adapter for the very same directory, not for a copy.
  EXPECT_EQ(g->attributeOp(Op(0x185, 0), nullptr, nullptr)->genericObject(), dest.get());
  EXPECT_EQ(g->attributeOp(Op(0x182, 0), nullptr, nullptr), nullptr);  // no session status

  // Cloning keeps the adapter writable; asking for a read-only one takes the flag, as on the next
  // line.
  const Ptr<GenericIf> ro = g->clone();
  EXPECT_FALSE(ro->isReadOnly());
  const Ptr<GenericIf> frozen = Orv::OrvType::genericIf(h, true);
  EXPECT_EQ(refusal([&] { frozen->attributeOp(Op(0x185, 128), nullptr, nullptr); }),
            "attempting to modify a const instance");
  // handlerTable is refused by attribute and operation, although this adapter is writable.
  EXPECT_EQ(refusal([&] { g->attributeOp(Op(0x184, 128), nullptr, nullptr); }),
            "operation 128 not supported by attribute handlerTable");
  // The list still holds five arguments, so this message also shows that the index is checked
  // before the argument count.
  EXPECT_EQ(refusal([&] { g->attributeOp(Op(258, 0), Orv::genericIfOfValue(true, true), args); }),
            "index given to attribute handleEntity, which takes none");
  // Ids the handler does not answer go to the entity base: its name, then refusal.
  EXPECT_EQ(Orv::valueOf<Orv::String8>(*g->attributeOp(Op(1, 0), nullptr, nullptr)), "handler");
  EXPECT_EQ(refusal([&] { g->attributeOp(Op(0x183, 0), nullptr, nullptr); }),
            "operation 0 not supported by attribute copied");

  Ptr<Cli::Session::AttributeFilter> f = new Cli::Session::AttributeFilter("filter");
  EXPECT_EQ(Orv::OrvType::genericIf(f, false)->type(),
            Orv::OrvType::type("Cli::Session::AttributeFilter"));
}

// A copy handler with a record of its own derived from the global handler's,
// as a module registers one: the inherited ids reach the framework's adapter.
class OwnHandler : public Handler {
 public:
  using Handler::Handler;
  // This name leads to the class's own type record, where Handler keeps the inherited name and
  // ends at the global handler's.
  const char* orvTypeName() const override { return "Test::OwnHandler"; }
};

TEST(SessionGenericIf, InheritedIdsOfADerivedHandlerReachTheFrameworksAdapter) {
  // A static initializer runs once per process, so repeating the test does not register the type a
  // second time.
  static Orv::OrvType* type = [] {
    Orv::OrvType* t = Orv::defPlatformType(
        "Test::OwnHandler", Orv::OrvType::type("Cli::Session::EntityCopyGlobalSessionHandler"),
        sizeof(OwnHandler), true, nullptr);
    // Ties the C++ class to the new record, so that adapters can be made for its objects.
    Orv::genericIfTypeIs<OwnHandler>(t);
    return t;
  }();
  Ptr<OwnHandler> h = new OwnHandler("own");
  const Ptr<GenericIf> g = Orv::OrvType::genericIf(h, false);
  // The adapter carries the derived type, though the attributes used below are declared further
  // up.
  ASSERT_EQ(g->type(), type);
  Ptr<Orv::Dir> dest = new Orv::Dir("dest");
  g->attributeOp(Op(0x185, 128), nullptr, Orv::OrvType::genericIf(dest, false));
  EXPECT_EQ(h->externalDest(), dest);
  Ptr<GenericIf::List_> args = new GenericIf::List_;
  // Nulls for copier, destination and source; the stub only stores the destination and does not
  // look into it.
  for (int i = 0; i < 3; ++i) args->elementEnq(nullptr);
  args->elementEnq(Orv::genericIfOfValue(Orv::String8("/p"), false));
  EXPECT_TRUE(Orv::valueOf<bool>(*g->attributeOp(Op(258, 0), nullptr, args)));
  EXPECT_EQ(h->lastPath, "/p");
  EXPECT_EQ(refusal([&] { g->attributeOp(Op(0x186, 0), nullptr, nullptr); }),
            "operation 0 not supported by attribute postAttributeCopyMetadata");
}

}  // namespace
