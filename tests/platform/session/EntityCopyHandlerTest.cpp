/*
 * Checks the attributes of the copy handler and the lookup in the table of custom handlers. A
 * recording notifiee is attached to a handler, and each setter is judged by the events it causes:
 * a real change is announced, a repeated value is silent. The queue of postponed attribute copies
 * is covered with its metadata, including entries deleted while they wait. Further tests let one
 * notifiee throw, map attribute ids to names, and walk through the precedence of handlers
 * registered by destination, source and path.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Cli/Session/EntityCopyHandler.h"
#include "Orv/Dir.h"

namespace {

using Cli::Session::EntityCopyCustomHandlerTable;
using Cli::Session::EntityCopyGlobalSessionHandler;
using Cli::Session::EntityCopyHandler;
using Orv::Ptr;

// Logs each callback under the attribute's name, and can be told to fail in order to test how the
// handler treats a throwing notifiee.
class Recorder : public EntityCopyHandler::NotifieeConst {
 public:
  void onSessionStatus() override { log("sessionStatus"); }
  void onCopied() override { log("copied"); }
  void onHandlerTable() override { log("handlerTable"); }
  void onExternalDest() override { log("externalDest"); }
  void onPostAttributeCopyMetadata() override { log("postAttributeCopyMetadata"); }
  void onPostAttributeCopy(std::uint32_t i) override {
    log("postAttributeCopy(" + std::to_string(i) + ")");
  }
  // Does not go through log, so it does not throw even when throws is set.
  void onNotificationException(Orv::AttributeId id) override { failedIds.push_back(id); }
  void log(const std::string& what) {
    // Stored before the throw, so a failing callback still leaves a trace.
    events.push_back(what);
    if (throws) throw std::runtime_error("notifiee failed");
  }
  std::vector<std::string> events;
  std::vector<Orv::AttributeId> failedIds;
  bool throws = false;
};

class HandlerAttrs : public ::testing::Test {
 protected:
  void SetUp() override {
    rec->notifierIs(handler);
    rec->isRegisteredNotifieeIs(true);
  }
  // Hands over the events and leaves an empty list behind, so each step is compared with its own
  // events and not with those of earlier steps.
  std::vector<std::string> take() { return std::exchange(rec->events, {}); }

  Ptr<EntityCopyHandler> handler = new EntityCopyGlobalSessionHandler("handler");
  Ptr<Recorder> rec = new Recorder;
};

TEST_F(HandlerAttrs, SettersAnnounceOnlyRealChanges) {
  using V = std::vector<std::string>;
  Ptr<Cli::Session::Status> status = new Cli::Session::Status;
  Ptr<EntityCopyCustomHandlerTable> table = new EntityCopyCustomHandlerTable;
  Ptr<Orv::Dir> dir = new Orv::Dir("d");
  // One action on the handler with the exact events it must cause, in order.
  struct Step {
    const char* what;
    std::function<void()> run;
    V events;
  };
  // The steps share one handler and depend on their order: "same status" is silent because the
  // step before it set that status. Enqueue and dequeue each announce the entry first and the
  // metadata second, as both change. Replacing "x" by "y" in entry 0 leaves the metadata alone, so
  // one event follows, and removing the absent entry 7 causes none.
  const std::vector<Step> steps = {
      {"status", [&] { handler->sessionStatusIs(status); }, V{"sessionStatus"}},
      {"same status", [&] { handler->sessionStatusIs(status); }, V{}},
      {"copied", [&] { handler->copiedIs("a"); }, V{"copied"}},
      {"copied again", [&] { handler->copiedIs("a"); }, V{}},
      {"copied cleared", [&] { handler->copiedDel(); }, V{"copied"}},
      {"copied cleared again", [&] { handler->copiedDel(); }, V{}},
      {"table", [&] { handler->handlerTableIs(table); }, V{"handlerTable"}},
      {"same table", [&] { handler->handlerTableIs(table); }, V{}},
      {"external", [&] { handler->externalDestIs(dir); }, V{"externalDest"}},
      {"external cleared", [&] { handler->externalDestIs(nullptr); }, V{"externalDest"}},
      {"same metadata", [&] { handler->postAttributeCopyMetadataIs({}); }, V{}},
      {"enqueue", [&] { EXPECT_EQ(handler->postAttributeCopyEnq(dir, dir, "/d", "x"), 0u); },
       V{"postAttributeCopy(0)", "postAttributeCopyMetadata"}},
      {"same entry", [&] { handler->postAttributeCopyIs(0, dir, dir, "/d", "x"); }, V{}},
      {"changed entry", [&] { handler->postAttributeCopyIs(0, dir, dir, "/d", "y"); },
       V{"postAttributeCopy(0)"}},
      {"absent entry removed", [&] { handler->postAttributeCopyDel(7); }, V{}},
      {"dequeue",
       [&] {
         // The entry carries "y" because an earlier step replaced entry 0 while it was queued. A
         // failed ASSERT_TRUE leaves this lambda only, so the loop goes on with the next step.
         auto e = handler->postAttributeCopyDeq();
         ASSERT_TRUE(e);
         EXPECT_EQ(e->name, Orv::String8("y"));
       },
       V{"postAttributeCopy(0)", "postAttributeCopyMetadata"}},
      {"dequeue empty", [&] { EXPECT_FALSE(handler->postAttributeCopyDeq()); }, V{}},
  };
  for (const Step& s : steps) {
    s.run();
    EXPECT_EQ(take(), s.events) << s.what;
  }
  EXPECT_EQ(handler->sessionStatus(), status);
  EXPECT_EQ(handler->handlerTable(), table);
  EXPECT_FALSE(handler->externalDest());
  // One entry went in and one came out, and both numbers stand at 1: emptying the queue does not
  // set them back to 0.
  EXPECT_EQ(handler->postAttributeCopyMetadata(), (Cli::Session::PostAttributeCopyMetadata{1, 1}));
}

TEST_F(HandlerAttrs, DequeuePassesOverEntriesDeletedWhileQueued) {
  Ptr<Orv::Dir> dir = new Orv::Dir("d");
  handler->postAttributeCopyEnq(dir, dir, "/d", "first");
  handler->postAttributeCopyEnq(dir, dir, "/d", "second");
  // Entry 0 is removed by index and not by dequeuing, so the front of the queue now names an entry
  // that is gone. The dequeue must pass over it to entry 1 and must not report an empty queue.
  handler->postAttributeCopyDel(0);
  auto e = handler->postAttributeCopyDeq();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, Orv::String8("second"));
  EXPECT_TRUE(handler->postAttributeCopies().empty());
  EXPECT_FALSE(handler->postAttributeCopyDeq());
}

TEST_F(HandlerAttrs, ThrowingNotifieeGetsTheAttributeIdAndOthersAreStillCalled) {
  Ptr<Recorder> second = new Recorder;
  second->notifierIs(handler);
  second->isRegisteredNotifieeIs(true);
  // Set on the first recorder only; the second listens to the same handler and must not notice the
  // failure.
  rec->throws = true;
  handler->copiedIs("a");
  handler->handlerTableIs(new EntityCopyCustomHandlerTable);
  // 0x183 is copied and 0x184 is handlerTable, in the order the two changes were made.
  EXPECT_EQ(rec->failedIds, (std::vector<Orv::AttributeId>{0x183, 0x184}));
  EXPECT_EQ(second->events, (std::vector<std::string>{"copied", "handlerTable"}));
  EXPECT_TRUE(handler->copied("a")) << "a failing notifiee does not undo the change";
}

TEST(EntityCopyHandler, AttributeNames) {
  Ptr<EntityCopyHandler> h = new EntityCopyHandler("h");
  // Ids 0x182 to 0x187 are the handler's attributes and 258 is its function. 0x188, one past the
  // last, and 3, far below them, must both give "unknown".
  const std::pair<Orv::AttributeId, const char*> names[] = {
      {258, "handleEntity"},        {0x182, "sessionStatus"}, {0x183, "copied"},
      {0x184, "handlerTable"},      {0x185, "externalDest"},  {0x186, "postAttributeCopyMetadata"},
      {0x187, "postAttributeCopy"}, {0x188, "unknown"},       {3, "unknown"},
  };
  for (const auto& [id, name] : names) EXPECT_EQ(h->attributeString(id), Orv::String8(name)) << id;
}

TEST(EntityCopyCustomHandlerTable, HandlerOfACopyIsTheDestinationsThenTheSourcesThenThePaths) {
  Ptr<EntityCopyCustomHandlerTable> t = new EntityCopyCustomHandlerTable;
  Ptr<EntityCopyHandler> forDest = new EntityCopyHandler("forDest");
  Ptr<EntityCopyHandler> forSrc = new EntityCopyHandler("forSrc");
  Ptr<EntityCopyHandler> forPath = new EntityCopyHandler("forPath");
  Ptr<Orv::Dir> dest = new Orv::Dir("dest");
  Ptr<Orv::Dir> src = new Orv::Dir("src");
  // Handlers are added from the weakest claim to the strongest, and the earlier ones stay
  // registered. Each lookup therefore shows the new handler winning over those already there:
  // path, then source, then destination.
  t->pathHandlerIs("/p", forPath);
  EXPECT_EQ(t->handlerFor(dest.get(), src.get(), "/p"), forPath);
  EXPECT_FALSE(t->handlerFor(dest.get(), src.get(), "/p/x")) << "paths match exactly";
  t->entityHandlerIs(src, forSrc);
  EXPECT_EQ(t->handlerFor(dest.get(), src.get(), "/p"), forSrc);
  t->entityHandlerIs(dest, forDest);
  EXPECT_EQ(t->handlerFor(dest.get(), src.get(), "/p"), forDest);
  // A null handler for the destination has to end its claim just as the two deletions do, or the
  // last lookup would still find something.
  t->entityHandlerIs(dest, nullptr);
  t->entityHandlerDel(src.get());
  t->pathHandlerDel("/p");
  EXPECT_FALSE(t->handlerFor(dest.get(), src.get(), "/p"));
}

}  // namespace
