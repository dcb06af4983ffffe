/*
 * Checks the directory that holds the copy handler, and the handler itself, through their setters
 * and the notifications those setters cause. Recorder notifiees log the callbacks, and a test
 * compares the log with the sequence it expects, so a missing, extra or early notification fails
 * it. The watch helper ties a recorder to its notifier and registers it; where destruction is
 * tested, a recorder is linked into the notifiee list by hand, because there the last reference
 * must really go.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KorvoEthIntfCopy/Catalogue.h"
#include "KorvoEthIntfCopy/CopyHandlerDir.h"

namespace {

using KorvoEthIntf::CopyHandlerDir;
using KorvoEthIntf::EthPhyIntfConfigDirCopyHandler;
using Orv::Ptr;
constexpr Orv::AttributeId kConfigDirCopyHandler =
    Glue::attrId<CopyHandlerDir>("configDirCopyHandler");

// Logs what it can see inside the callback and not just the fact of the call, so the log shows
// that the handler is already stored, or already gone, when a notifiee is told. The entry is
// written before the optional throw.
class DirRecorder : public CopyHandlerDir::NotifieeConst {
 public:
  void onConfigDirCopyHandler() override {
    // What a notifiee sees at the time of the call.
    const auto* dir = static_cast<const CopyHandlerDir*>(watched ? watched : notifier());
    events.push_back(dir && dir->configDirCopyHandler() ? "handler held" : "handler gone");
    if (throws) throw std::runtime_error("notifiee failed");
  }
  void onZeroReferences() override { events.push_back("zero references"); }
  void onNotificationException(Orv::AttributeId id) override { failedIds.push_back(id); }
  std::vector<std::string> events;
  std::vector<Orv::AttributeId> failedIds;
  // For a recorder that is linked by hand and so has no notifier to ask; null means that
  // notifier() is used. It is a bare pointer and keeps nothing alive.
  const CopyHandlerDir* watched = nullptr;
  bool throws = false;
};

class HandlerRecorder : public EthPhyIntfConfigDirCopyHandler::NotifieeConst {
 public:
  void onIntfConfigSliceDir() override { events.push_back("intfConfigSliceDir"); }
  void onFilteredAttribute() override { events.push_back("filteredAttribute"); }
  std::vector<std::string> events;
};

// A notifiee of the base handler type only: it must not hear the handler's own attributes.
class BaseRecorder : public Cli::Session::EntityCopyHandler::NotifieeConst {
 public:
  void onCopied() override { ++copied; }
  int copied = 0;
};

// The caller names N and the argument gives E, so a recorder of the base type, such as
// BaseRecorder, can watch the derived handler.
template <class N, class E>
Ptr<N> watch(const Ptr<E>& e) {
  Ptr<N> n = new N;
  n->notifierIs(e);
  n->isRegisteredNotifieeIs(true);
  return n;
}

using V = std::vector<std::string>;

TEST(CopyHandlerDir, FactoryMakesAnEmptyDetachedContainer) {
  Ptr<CopyHandlerDir> dir = KorvoEthIntf::copyHandlerDirFactory("ethIntfCopy");
  EXPECT_EQ(dir->name(), Orv::String8("ethIntfCopy"));
  EXPECT_FALSE(dir->parent());
  EXPECT_FALSE(dir->configDirCopyHandler());
  EXPECT_TRUE(dir->orvHasAttrLogInterface());

  Ptr<EthPhyIntfConfigDirCopyHandler> h = KorvoEthIntf::ethPhyIntfConfigDirCopyHandlerFactory();
  EXPECT_FALSE(h->parent());
  EXPECT_FALSE(h->intfConfigSliceDir());
  EXPECT_FALSE(h->filteredAttribute());
}

TEST(CopyHandlerDir, HandlerIsCreatedOnceAndRemovedOnce) {
  Ptr<CopyHandlerDir> dir = KorvoEthIntf::copyHandlerDirFactory("ethIntfCopy");
  auto rec = watch<DirRecorder>(dir);

  Ptr<EthPhyIntfConfigDirCopyHandler> h = dir->configDirCopyHandlerIs();
  ASSERT_TRUE(h);
  // The second call finds the handler already stored, so it returns the same object and adds no
  // entry to the log.
  EXPECT_EQ(dir->configDirCopyHandlerIs(), h);
  EXPECT_EQ(rec->events, V{"handler held"}) << "notified once, after storing";
  EXPECT_EQ(h->parent(), dir.get());
  EXPECT_EQ(h->parentAttrId(), kConfigDirCopyHandler);
  EXPECT_EQ(h->fullName(), Orv::String8("/ethIntfCopy/configDirCopyHandler"));

  // h still holds the handler after its removal, so the cleared parent can be read. The second
  // removal finds nothing, returns null and is not announced.
  EXPECT_EQ(dir->configDirCopyHandlerDel(), h);
  EXPECT_FALSE(h->parent());
  EXPECT_FALSE(dir->configDirCopyHandlerDel());
  EXPECT_EQ(rec->events, (V{"handler held", "handler gone"}));
}

TEST(CopyHandlerDir, ThrowingNotifieeDoesNotStopTheOthersOrTheChange) {
  Ptr<CopyHandlerDir> dir = KorvoEthIntf::copyHandlerDirFactory("ethIntfCopy");
  auto first = watch<DirRecorder>(dir);
  auto second = watch<DirRecorder>(dir);
  // The exception ends up in this recorder's own onNotificationException with the attribute id,
  // while the setter still returns the handler and the second recorder is still told.
  first->throws = true;
  EXPECT_TRUE(dir->configDirCopyHandlerIs());
  EXPECT_EQ(first->failedIds, std::vector<Orv::AttributeId>{kConfigDirCopyHandler});
  EXPECT_EQ(second->events, V{"handler held"});
}

TEST(CopyHandlerDir, DestructionAnnouncesTheHandlersRemovalAndDetachesIt) {
  // A counted notifier would keep the container alive, so this notifiee is
  // linked into the list directly, as a runtime-side watcher would be.
  Ptr<DirRecorder> rec = new DirRecorder;
  Ptr<EthPhyIntfConfigDirCopyHandler> h;
  {
    Ptr<CopyHandlerDir> dir = KorvoEthIntf::copyHandlerDirFactory("ethIntfCopy");
    h = dir->configDirCopyHandlerIs();
    rec->watched = dir.get();
    dir->orvNotifiees().link(rec.get());
  }
  // The zero reference callback comes first, and only then is the handler taken out, while the
  // container can still be read through watched.
  EXPECT_EQ(rec->events, (V{"zero references", "handler gone"}));
  EXPECT_FALSE(h->parent()) << "no dangling parent";
}

TEST(EthPhyIntfConfigDirCopyHandler, SliceDirNotifiesOnlyWhenItChanges) {
  auto h = EthPhyIntfConfigDirCopyHandler::EthPhyIntfConfigDirCopyHandlerIs();
  auto rec = watch<HandlerRecorder>(h);
  auto base = watch<BaseRecorder>(h);
  Ptr<Orv::Dir> a = new Orv::Dir("a");
  Ptr<Orv::Dir> b = new Orv::Dir("b");
  // Five calls, three changes: null to a, a to b and b to null. Setting a over a and null over
  // null is silent.
  h->intfConfigSliceDirIs(a);
  h->intfConfigSliceDirIs(a);
  h->intfConfigSliceDirIs(b);
  h->intfConfigSliceDirIs(nullptr);
  h->intfConfigSliceDirIs(nullptr);
  EXPECT_EQ(rec->events, V(3, "intfConfigSliceDir"));
  EXPECT_FALSE(h->intfConfigSliceDir());

  h->copiedIs("x");
  EXPECT_EQ(base->copied, 1) << "base notifiees still hear the base's attributes";
}

TEST(EthPhyIntfConfigDirCopyHandler, FilterIsAnInstantiatingChild) {
  auto h = EthPhyIntfConfigDirCopyHandler::EthPhyIntfConfigDirCopyHandlerIs();
  auto rec = watch<HandlerRecorder>(h);
  Ptr<Cli::Session::AttributeFilter> f = h->filteredAttributeIs();
  ASSERT_TRUE(f);
  EXPECT_EQ(h->filteredAttributeIs(), f);
  EXPECT_EQ(f->parent(), h.get());
  EXPECT_EQ(f->parentAttrId(), Glue::attrId<EthPhyIntfConfigDirCopyHandler>("filteredAttribute"));
  EXPECT_EQ(f->excludedCount(), 0u);

  EXPECT_EQ(h->filteredAttributeDel(), f);
  EXPECT_FALSE(f->parent());
  EXPECT_FALSE(h->filteredAttributeDel());
  EXPECT_EQ(rec->events, V(2, "filteredAttribute"));

  // Destroying the handler lets its filter go the same way, announced to a
  // watcher linked directly (a counted notifier would keep the handler alive).
  h->filteredAttributeIs();
  f = h->filteredAttribute();
  // The registered recorder has to go before h does, or its counted notifier would hold the
  // handler past h = nullptr. f keeps the filter alive so that its parent can be checked.
  rec = nullptr;
  Ptr<HandlerRecorder> last = new HandlerRecorder;
  h->orvNotifiees().link(last.get());
  h = nullptr;
  EXPECT_FALSE(f->parent());
  EXPECT_EQ(last->events, V{"filteredAttribute"});
}

// Each notifiee class takes only its own notifier type: pointed at the other
// entity of the pair (the handler instead of its container, or the reverse), it
// joins no list and has no name; re-pointed there from its own notifier, it
// leaves that notifier's list.
template <class N, class Own>
void expectForeignCountsAsNone(const Ptr<Own>& own, const Ptr<const Orv::Entity>& foreign) {
  Ptr<N> n = watch<N>(foreign);
  EXPECT_EQ(n->notifier(), nullptr);
  EXPECT_EQ(n->name(), Orv::Name());
  EXPECT_EQ(foreign->orvNotifiees().count(), 0u);
  // watch asked for registration while there was no valid notifier; setting the right one now is
  // enough to join its list.
  n->notifierIs(own);
  EXPECT_EQ(n->notifier(), own.get());
  EXPECT_EQ(n->name(), own->name());
  EXPECT_EQ(own->orvNotifiees().count(), 1u);
  n->notifierIs(foreign);
  EXPECT_EQ(n->notifier(), nullptr);
  // Both lists must be empty again at the end, because the test below calls this a second time
  // with the two entities swapped and counts from zero.
  EXPECT_EQ(own->orvNotifiees().count(), 0u);
  EXPECT_EQ(foreign->orvNotifiees().count(), 0u);
}

TEST(CopyTypes, ForeignNotifierCountsAsNone) {
  Ptr<CopyHandlerDir> dir = KorvoEthIntf::copyHandlerDirFactory("ethIntfCopy");
  Ptr<EthPhyIntfConfigDirCopyHandler> h = dir->configDirCopyHandlerIs();
  {
    SCOPED_TRACE("CopyHandlerDir::NotifieeConst");
    expectForeignCountsAsNone<DirRecorder>(dir, h);
  }
  {
    SCOPED_TRACE("EthPhyIntfConfigDirCopyHandler::NotifieeConst");
    expectForeignCountsAsNone<HandlerRecorder>(h, dir);
  }
}

// Every id the type registered of its own answers that attribute's name, ids
// of the base are the base's, and ids of no attribute answer "unknown".
TEST(CopyTypes, AttributeNamesFollowTheRegistry) {
  Ptr<CopyHandlerDir> dir = KorvoEthIntf::copyHandlerDirFactory("d");
  auto h = EthPhyIntfConfigDirCopyHandler::EthPhyIntfConfigDirCopyHandlerIs();
  const std::pair<const Orv::Entity*, const Orv::OrvType*> types[] = {
      {dir.get(), CopyHandlerDir::_fwkType()},
      {h.get(), EthPhyIntfConfigDirCopyHandler::_fwkType()}};
  for (const auto& [e, t] : types) {
    ASSERT_FALSE(t->attrDir().empty()) << t->name();
    for (const Ptr<Orv::OrvAttr>& a : t->attrDir()) {
      if (a->id() == 0 || a->path() == Orv::OrvAttr::Path::inherited) continue;
      EXPECT_EQ(e->attributeString(a->id()), a->name()) << t->name();
    }
    for (Orv::AttributeId unknown : {0u, 0xfffeu, 0xffffu}) {
      // Makes sure first that the record really lacks the id, since a registered one would answer
      // with its name.
      ASSERT_FALSE(t->attrByIdIfAny(unknown));
      EXPECT_EQ(e->attributeString(unknown), "unknown") << unknown;
    }
  }
  EXPECT_EQ(h->attributeString(Cli::Session::EntityCopyHandler::sessionStatusAttrId),
            "sessionStatus");
}

}  // namespace
