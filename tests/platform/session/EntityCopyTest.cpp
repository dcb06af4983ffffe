#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Cli/Session/EntityCopy.h"
#include "Interface/Interface.h"
#include "platform/session/TreeDump.h"

namespace {

using Cli::Session::AttributeFilter;
using Cli::Session::EntityCopy;
using Cli::Session::EntityCopyCustomHandlerTable;
using Cli::Session::EntityCopyGlobalSessionHandler;
using Interface::EthPhyIntfConfigDir;
using Orv::Dir;
using Orv::Ptr;
using TreeDump::dump;

// Creates an entity, enters it in the parent under the same name and returns it, so the caller can
// go on filling it.
template <class T>
Ptr<T> enter(const Ptr<Dir>& parent, const char* name) {
  Ptr<T> e = new T(name);
  parent->entityPtrIs(name, e);
  return e;
}

// Records each call; copies ordinarily when asked to, and answers `result`.
class RecordingHandler : public EntityCopyGlobalSessionHandler {
 public:
  RecordingHandler() : EntityCopyGlobalSessionHandler("recording") {}
  bool handleEntity(const Ptr<EntityCopy>& ec, const Ptr<Orv::Entity>& dest,
                    const Ptr<const Orv::Entity>& src, const Orv::String8& path) override {
    // Built before any copying, for example "/src/a -> /dest/a at /p/a". The full names come from
    // the trees, while the path is the one passed down from the caller.
    calls.push_back(src->fullName().stringValue() + " -> " + dest->fullName().stringValue() +
                    " at " + path.stringValue());
    // With copyToo set, the base class decides the answer and result is ignored.
    if (copyToo) return EntityCopyGlobalSessionHandler::handleEntity(ec, dest, src, path);
    return result;
  }
  std::vector<std::string> calls;
  bool copyToo = false;
  bool result = false;
};

// A source tree with nested directories and slices, and a destination that
// differs from it in every way a directory copy has to repair.
class DirCopy : public ::testing::Test {
 protected:
  // Three repairs are needed: "a" is missing and must be created with its nested slice, "stale"
  // must go, and "b" has the wrong type and must be replaced. The slice holds both a config and a
  // request, so its collections have to be copied too.
  void SetUp() override {
    auto a = enter<Dir>(src, "a");
    auto x = enter<EthPhyIntfConfigDir>(a, "x");
    x->intfConfigIs("Ethernet1")->mtuIs(9000);
    x->intfConfigRequestIs({"Ethernet1", "Korvo"}, true);
    enter<EthPhyIntfConfigDir>(src, "b");
    enter<Dir>(dest, "stale");
    enter<Dir>(dest, "b");  // a directory where the source has a slice
  }
  Ptr<Dir> src = new Dir("src");
  Ptr<Dir> dest = new Dir("dest");
  // Declared before ec, whose initializer uses it; members are initialized in the order of
  // declaration.
  Ptr<EntityCopyCustomHandlerTable> table = new EntityCopyCustomHandlerTable;
  Ptr<EntityCopy> ec = new EntityCopy(table);
};

TEST_F(DirCopy, MakesTheDestinationEqualAndReportsOnlyRealChanges) {
  EXPECT_TRUE(ec->doCopyEntity(dest, src, "/p"));
  EXPECT_EQ(dump(*dest), dump(*src));
  EXPECT_FALSE(dest->entityPtr("stale"));
  auto copied = dest->subdir("a")->entityRef<EthPhyIntfConfigDir>("x");
  ASSERT_TRUE(copied);
  EXPECT_NE(copied, src->subdir("a")->entityRef<EthPhyIntfConfigDir>("x")) << "a copy, not a link";
  EXPECT_EQ(copied->parent(), dest->subdir("a").get());

  // The trees are equal now, so a second copy must find nothing to change and answer false.
  EXPECT_FALSE(ec->doCopyEntity(dest, src, "/p"));

  // The held pointer comes from the first copy. Seeing 1500 through it proves that the slice was
  // updated in place; a replaced slice would leave this one at 9000.
  src->subdir("a")->entityRef<EthPhyIntfConfigDir>("x")->intfConfigIs("Ethernet1")->mtuIs(1500);
  EXPECT_TRUE(ec->doCopyEntity(dest, src, "/p"));
  EXPECT_EQ(copied->intfConfig("Ethernet1")->mtu(), 1500u) << "existing children are updated";
}

TEST_F(DirCopy, EntityWithoutAnObjectIsCopiedAsSuch) {
  // A name entered with no object behind it. The destination has a real directory there, which the
  // copy must turn into the same empty entry.
  src->entityPtrIs("empty", nullptr);
  enter<Dir>(dest, "empty");
  EXPECT_TRUE(ec->doCopyEntity(dest, src, "/p"));
  // entityPtr gives null for a missing name as well as for an empty entry, so the name's presence
  // is checked first.
  ASSERT_TRUE(dest->entityPtrs().contains("empty"));
  EXPECT_FALSE(dest->entityPtr("empty"));
  EXPECT_FALSE(ec->doCopyEntity(dest, src, "/p"));
}

TEST_F(DirCopy, RegisteredEntitiesGoToTheirHandlerInsteadOfBeingCopied) {
  // The same expectations are run for each of the three ways to register a handler.
  struct Case {
    const char* how;
    std::function<void(EntityCopyCustomHandlerTable&, const Ptr<RecordingHandler>&)> reg;
  };
  // The lambdas capture the fixture, not the directories, so they see the dest that is current
  // when they run. In the loop, dest must therefore be replaced before reg is called.
  const std::vector<Case> cases = {
      {"by source", [&](auto& t, auto& h) { t.entityHandlerIs(src->subdir("a"), h); }},
      {"by destination", [&](auto& t, auto& h) { t.entityHandlerIs(dest->subdir("a"), h); }},
      {"by path", [&](auto& t, auto& h) { t.pathHandlerIs("/p/a", h); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Ptr<Dir> d = new Dir("dest");
    // The entry has to exist beforehand, so that registering by destination has an entity to refer
    // to.
    enter<Dir>(d, "a");
    dest = d;
    Ptr<RecordingHandler> h = new RecordingHandler;
    table = new EntityCopyCustomHandlerTable;
    c.reg(*table, h);
    // The copier is made anew because the old one was built with the previous table.
    ec = new EntityCopy(table);

    // The handler answered false, yet the copy is a change, because the directory "b" was still
    // missing from the destination.
    EXPECT_TRUE(ec->copyEntity(dest, src, "/p")) << "entry b was created";
    EXPECT_EQ(h->calls, std::vector<std::string>{"/src/a -> /dest/a at /p/a"});
    EXPECT_EQ(dest->subdir("a")->entityPtrCount(), 0u) << "the handler did not copy";

    h->calls.clear();
    // Nothing else differs any more, so from here on the overall answer is the handler's own.
    h->result = true;
    EXPECT_TRUE(ec->copyEntity(dest, src, "/p")) << "the handler's answer counts";
    h->result = false;
    EXPECT_FALSE(ec->copyEntity(dest, src, "/p"));
  }
}

TEST_F(DirCopy, DefaultHandlerCopiesOrdinarilyAndAlwaysReportsAChange) {
  Ptr<RecordingHandler> h = new RecordingHandler;
  h->copyToo = true;
  table->entityHandlerIs(src, h);  // the top entity itself: no endless re-dispatch
  EXPECT_TRUE(ec->copyEntity(dest, src, "/p"));
  EXPECT_EQ(dump(*dest), dump(*src));
  // The trees are already equal, but the default handler still answers true, unlike doCopyEntity,
  // which reports real changes only.
  EXPECT_TRUE(ec->copyEntity(dest, src, "/p"));
  // One call for each copyEntity. A handler that copied by way of the table lookup would be handed
  // the top entity again and never finish.
  EXPECT_EQ(h->calls.size(), 2u);
}

TEST_F(DirCopy, TreesThatContainThemselvesAreRefused) {
  // The source now contains itself through "a/loop", so following its entries would have no end.
  src->subdir("a")->entityPtrIs("loop", src);
  EXPECT_THROW(ec->doCopyEntity(dest, src, "/p"), Orv::InternalException);
  // Removed so that the next check fails for its own reason. It also breaks the reference cycle
  // that would keep the tree alive.
  src->subdir("a")->entityPtrDel("loop");

  // Here the destination lies inside the source, so the copy would add to the very tree it is
  // reading.
  Ptr<Dir> inside = enter<Dir>(src->subdir("a"), "inside");
  EXPECT_THROW(ec->doCopyEntity(inside, src, "/p"), Orv::InternalException);
}

TEST_F(DirCopy, MismatchedOrMissingEntitiesRaise) {
  // A slice cannot be copied onto a directory. The two lines after it show that a null destination
  // or source is a range error, both with and without handler lookup.
  EXPECT_THROW(ec->doCopyEntity(dest, src->subdir("a")->entityRef("x"), "/p"), Orv::TypeException);
  EXPECT_THROW(ec->doCopyEntity(nullptr, src, "/p"), Orv::RangeException);
  EXPECT_THROW(ec->copyEntity(dest, nullptr, "/p"), Orv::RangeException);
}

TEST(DoCopyEntityAttrs, CopiesTheValueAttributesTheFilterLets) {
  struct Case {
    const char* excluded;  // null: no filter
    bool srcMtu9000;
    bool srcDescription;
    bool changed;
    std::uint32_t mtu;
    const char* description;
  };
  // Filtering out "mtu" with a source MTU of 9000 and no description leaves nothing to copy: the
  // MTU stays 1500 and the answer is false. With a description as well, the answer is true but the
  // MTU still stays. Excluding "speed" holds back neither of the two attributes set here.
  const Case cases[] = {
      {nullptr, true, false, true, 9000, ""},      {nullptr, false, false, false, 1500, ""},
      {"mtu", true, false, false, 1500, ""},       {"mtu", true, true, true, 1500, "uplink"},
      {"speed", true, true, true, 9000, "uplink"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.excluded ? c.excluded : "no filter") << " "
                                    << c.srcMtu9000 << c.srcDescription);
    Ptr<Interface::EthPhyIntfConfig> dest = new Interface::EthPhyIntfConfig("Ethernet1");
    Ptr<Interface::EthPhyIntfConfig> src = new Interface::EthPhyIntfConfig("Ethernet1");
    if (c.srcMtu9000) src->mtuIs(9000);
    if (c.srcDescription) src->descriptionIs("uplink");
    // Set in each case, including the one with no other difference, which must answer false: a
    // requestor is neither copied nor counted as a change.
    src->requestorIs("Cli", true);
    Ptr<AttributeFilter> filter;
    if (c.excluded) {
      filter = new AttributeFilter;
      filter->excludedIs(c.excluded);
    }
    Ptr<EntityCopy> ec = new EntityCopy;
    EXPECT_EQ(ec->doCopyEntityAttrs(dest, src, "/p/Ethernet1", filter), c.changed);
    EXPECT_EQ(dest->mtu(), c.mtu);
    EXPECT_EQ(dest->description(), Orv::String8(c.description));
    EXPECT_TRUE(dest->requestorsEmpty()) << "only value attributes";
  }
}

TEST(DoCopyEntityAttrs, RefusesAnotherType) {
  Ptr<EntityCopy> ec = new EntityCopy;
  Ptr<Interface::EthPhyIntfConfig> config = new Interface::EthPhyIntfConfig("Ethernet1");
  // The name matches the config's on purpose: the types decide, not the names.
  Ptr<Interface::EthPhyIntfStatus> status = new Interface::EthPhyIntfStatus("Ethernet1");
  EXPECT_THROW(ec->doCopyEntityAttrs(config, status, "/p", nullptr), Orv::TypeException);
}

// A path given as a base and a key is written out whole in the message.
TEST(DoCopyEntityAttrs, NamesTheWholePathOfARefusedCopy) {
  Ptr<EntityCopy> ec = new EntityCopy;
  Ptr<Interface::EthPhyIntfConfig> config = new Interface::EthPhyIntfConfig("Ethernet3/1");
  Ptr<Interface::EthPhyIntfStatus> status = new Interface::EthPhyIntfStatus("Ethernet3/1");
  const Orv::String8 base = "P/Linecard3.intfConfig/";
  const Pomix::IntfId id("Ethernet3/12");
  const Cli::Session::PathRef path(base, id);
  EXPECT_EQ(path.text(), "P/Linecard3.intfConfig/Ethernet3/12");
  struct Case {
    Ptr<Orv::Entity> dest;
    Ptr<const Orv::Entity> src;
    const char* message;
  };
  const Case cases[] = {
      {config, status,
       "EntityCopy::doCopyEntityAttrs: cannot copy a Interface::EthPhyIntfStatus onto a "
       "Interface::EthPhyIntfConfig at P/Linecard3.intfConfig/Ethernet3/12"},
      {nullptr, status,
       "EntityCopy::doCopyEntityAttrs: no destination at P/Linecard3.intfConfig/Ethernet3/12"},
      {config, nullptr,
       "EntityCopy::doCopyEntityAttrs: no source at P/Linecard3.intfConfig/Ethernet3/12"},
  };
  for (const Case& c : cases) {
    try {
      ec->doCopyEntityAttrs(c.dest, c.src, path, nullptr);
      ADD_FAILURE() << "no exception for " << c.message;
    } catch (const Orv::Exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // A path holding a NUL is shown whole.
  const Orv::String8 oddBase = std::string("P/Line\0card3.intfConfig/", 24);
  const Cli::Session::PathRef odd(oddBase, id);
  try {
    ec->doCopyEntityAttrs(config, nullptr, odd, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const Orv::Exception& e) {
    EXPECT_STREQ(
        e.what(),
        R"(EntityCopy::doCopyEntityAttrs: no source at P/Line\x00card3.intfConfig/Ethernet3/12)");
  }
}

}  // namespace
