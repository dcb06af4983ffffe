// The session framework's stream adapters: a global session handler and an
// attribute filter streamed over a socket pair and rebuilt by type name.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Cli/Session/AttrLog.h"
#include "Orv/Dir.h"
#include "Orv/Type.h"
#include "support/AttrLogSupport.h"

namespace {

using attrlogsupport::pump;

using namespace Cli::Session;
using Orv::Ptr;
namespace Log = Orv::NboAttrLog;
using HandlerSa = EntityCopyGlobalSessionHandler::OrvNboAttrLogSa;

// A handler with one own reference, derived as a module derives its handler.
class SliceHandler : public EntityCopyGlobalSessionHandler {
 public:
  static constexpr Orv::AttributeId sliceDirId = 0x202;
  class NotifieeConst : public EntityCopyHandler::NotifieeConst {
   public:
    virtual void onSliceDir() {}
  };
  class OrvNboAttrLogSa;
  using EntityCopyGlobalSessionHandler::EntityCopyGlobalSessionHandler;
  const char* orvTypeName() const override { return "Test::SliceHandler"; }
  const Ptr<Orv::Dir>& sliceDir() const noexcept { return sliceDir_; }
  void sliceDirIs(const Ptr<Orv::Dir>& d) {
    if (d == sliceDir_) return;
    sliceDir_ = d;
    announce<NotifieeConst>(sliceDirId, [](NotifieeConst& n) { n.onSliceDir(); });
  }

 private:
  Ptr<Orv::Dir> sliceDir_;
};

class SliceHandler::OrvNboAttrLogSa : public HandlerSa {
 public:
  static constexpr auto kAttrs = withSessionAttrs<1>({{{sliceDirId, 0, false}}});
  OrvNboAttrLogSa(Orv_BitSet b, Orv::Entity* e, unsigned c, Out* o, Base* p)
      : HandlerSa(b, e, c, o, p) {
    notifieeIs<Watch>();
  }
  SliceHandler* slice() const { return static_cast<SliceHandler*>(notifier()); }
  std::span<const StreamedAttr> orvAttrs() const override { return kAttrs; }
  void orvWriteAttr(Orv::AttributeId id) override {
    if (id != sliceDirId) return SessionSa::orvWriteAttr(id);
    writeRef(id, slice()->sliceDir().get());
  }
  bool orvStageAttr(Orv::AttributeId id, In& in, Staged& s) override {
    if (id != sliceDirId) return SessionSa::orvStageAttr(id, in, s);
    s.ref[0] = in.entity<Orv::Dir>();
    return true;
  }
  void orvApplyStaged(const Staged& s) override {
    if (s.id != sliceDirId) return SessionSa::orvApplyStaged(s);
    slice()->sliceDirIs(stagedAs<Orv::Dir>(s.ref[0]));
  }

 private:
  struct Watch : SessionNotifiee<SliceHandler::NotifieeConst> {
    using SessionNotifiee::SessionNotifiee;
    void onSliceDir() override { changed(sliceDirId); }
  };
};

class SessionAttrLog : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::Connection::socketPair(a, b);
    b->demux()->orphanHandlerIs(
        [this](const Ptr<Orv::Entity>& e, const Ptr<Orv::Entity::OrvNboAttrLogSa>&) {
          roots.push_back(e);
        });
  }
  // Streams e with an SaT adapter on a and returns what b rebuilt of it.
  template <class SaT, class E>
  Ptr<E> streamAndRebuild(const Ptr<E>& e) {
    adapters.push_back(Log::adapterIs<SaT>(e.get(), Log::kNotificationMask, 0, a->out(), nullptr));
    pump(*a, *b);
    EXPECT_EQ(b->frameErrors(), 0u) << b->lastFrameError();
    return rebuilt<E>(e->name().c_str());
  }
  template <class T>
  Ptr<T> rebuilt(const char* name) const {
    for (const auto& e : roots)
      if (e->name() == name) return Orv::ptrCast<T>(e);
    return nullptr;
  }
  Ptr<Log::Connection> a, b;
  std::vector<Ptr<Orv::Entity>> roots;
  std::vector<Ptr<Orv::Entity::OrvNboAttrLogSa>> adapters;
};

TEST_F(SessionAttrLog, HandlerAttributesStreamAndRebuild) {
  Ptr<EntityCopyGlobalSessionHandler> h = new EntityCopyGlobalSessionHandler("handler");
  Ptr<Status> status = new Status("status");
  Ptr<EntityCopyCustomHandlerTable> table = new EntityCopyCustomHandlerTable("table");
  Ptr<Orv::Dir> dest = new Orv::Dir("dest");
  h->sessionStatusIs(status);
  h->copiedIs("Linecard3");
  h->copiedIs("Linecard4");
  h->handlerTableIs(table);
  h->externalDestIs(dest);
  h->postAttributeCopyEnq(dest, dest, "/Sysdb/x", "description");
  // Two entities the peer has not seen, in one message.
  h->postAttributeCopyEnq(new Orv::Dir("dest2"), new Orv::Dir("src2"), "/Sysdb/y", "mtu");
  Ptr<EntityCopyGlobalSessionHandler> m = streamAndRebuild<HandlerSa>(h);
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->sessionStatus());
  EXPECT_EQ(m->sessionStatus()->name(), "status");
  ASSERT_TRUE(m->handlerTable());
  EXPECT_EQ(m->handlerTable()->name(), "table");
  ASSERT_TRUE(m->externalDest());
  EXPECT_EQ(m->externalDest()->name(), "dest");
  EXPECT_TRUE(m->copied("Linecard3"));
  EXPECT_TRUE(m->copied("Linecard4"));
  EXPECT_EQ(m->copiedCount(), 2u);
  EXPECT_EQ(m->postAttributeCopyMetadata(), h->postAttributeCopyMetadata());
  ASSERT_EQ(m->postAttributeCopies().size(), 2u);
  const PostAttributeCopy* p1 = m->postAttributeCopy(1);
  ASSERT_TRUE(p1);
  EXPECT_EQ(p1->path, "/Sysdb/y");
  EXPECT_EQ(p1->name, "mtu");
  ASSERT_TRUE(p1->dest);
  ASSERT_TRUE(p1->src);
  EXPECT_EQ(p1->dest->name(), "dest2");
  EXPECT_EQ(p1->src->name(), "src2");
  const PostAttributeCopy* p0 = m->postAttributeCopy(0);
  ASSERT_TRUE(p0);
  EXPECT_EQ(p0->dest, m->externalDest());  // one entity, one id

  // One index removed, the set forgotten, the status dropped: the removal messages.
  h->postAttributeCopyDeq();
  h->copiedDel();
  h->sessionStatusIs(nullptr);
  pump(*a, *b);
  EXPECT_FALSE(m->postAttributeCopy(0));
  EXPECT_TRUE(m->postAttributeCopy(1));
  EXPECT_EQ(m->copiedCount(), 0u);
  EXPECT_FALSE(m->sessionStatus());
  EXPECT_EQ(m->postAttributeCopyMetadata(), h->postAttributeCopyMetadata());

  // The mirror's own change comes back.
  m->copiedIs("Linecard9");
  pump(*a, *b);
  EXPECT_TRUE(h->copied("Linecard9"));
  EXPECT_EQ(a->frameErrors(), 0u) << a->lastFrameError();
  EXPECT_EQ(b->frameErrors(), 0u) << b->lastFrameError();
}

TEST_F(SessionAttrLog, DerivedHandlerStreamsItsOwnAttributeAfterTheInheritedOnes) {
  static const bool registered = [] {
    Orv::defPlatformType("Test::SliceHandler",
                         Orv::OrvType::type("Cli::Session::EntityCopyGlobalSessionHandler"),
                         sizeof(SliceHandler), true,
                         [](const Orv::Name& n) { return Ptr<Orv::Entity>(new SliceHandler(n)); });
    Log::adapterTypeIs("Test::SliceHandler",
                       &Log::makeAdapter<SliceHandler, SliceHandler::OrvNboAttrLogSa>);
    return true;
  }();
  ASSERT_TRUE(registered);
  Ptr<SliceHandler> h = new SliceHandler("slices");
  Ptr<Orv::Dir> dir = new Orv::Dir("configSlices");
  h->sliceDirIs(dir);
  h->copiedIs("Linecard3");
  Ptr<SliceHandler> m = streamAndRebuild<SliceHandler::OrvNboAttrLogSa>(h);
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->sliceDir());
  EXPECT_EQ(m->sliceDir()->name(), "configSlices");
  EXPECT_TRUE(m->copied("Linecard3"));

  // The mirror drops the directory; the session side applies it.
  m->sliceDirIs(nullptr);
  pump(*a, *b);
  EXPECT_FALSE(h->sliceDir());
  EXPECT_EQ(a->frameErrors(), 0u) << a->lastFrameError();
  EXPECT_EQ(b->frameErrors(), 0u) << b->lastFrameError();
}

TEST(SessionAttrLogFlowOut, CollectionsThatDoNotFitBlockAndAreSentWholeLater) {
  Ptr<Log::Connection> a, b;
  Log::Connection::socketPair(a, b, 2 * Log::kMaxFrame);
  std::vector<Ptr<Orv::Entity>> roots;
  b->demux()->orphanHandlerIs(
      [&](const Ptr<Orv::Entity>& e, const Ptr<Orv::Entity::OrvNboAttrLogSa>&) {
        roots.push_back(e);
      });
  Ptr<EntityCopyGlobalSessionHandler> h = new EntityCopyGlobalSessionHandler("handler");
  const std::string longPath(Log::kMaxString, 'p');
  // Entries of about 4 KiB each: more than the output takes.
  for (int i = 0; i < 80; ++i) {
    h->postAttributeCopyEnq(nullptr, nullptr, longPath, "mtu");
    h->copiedIs(Orv::format("%03d", i) + longPath.substr(3));
  }
  auto sa = Log::adapterIs<HandlerSa>(h.get(), Log::kNotificationMask, 0, a->out(), nullptr);
  // The names do not fit: the flow-out stopped at them, which stay dirty.
  ASSERT_TRUE(sa->flowOut());
  EXPECT_EQ(sa->flowOut()->resumeAttrId(), EntityCopyHandler::copiedAttrId);
  EXPECT_TRUE(sa->flowOut()->dirty(EntityCopyHandler::copiedAttrId));
  EXPECT_TRUE(sa->flowOut()->dirty(EntityCopyHandler::postAttributeCopyAttrId));
  pump(*a, *b);
  EXPECT_FALSE(sa->flowOut());
  ASSERT_EQ(roots.size(), 1u);
  auto m = Orv::ptrCast<EntityCopyGlobalSessionHandler>(roots[0]);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->postAttributeCopies().size(), 80u);
  EXPECT_EQ(m->copiedCount(), 80u);
  EXPECT_EQ(m->postAttributeCopyMetadata(), h->postAttributeCopyMetadata());
  EXPECT_EQ(b->frameErrors(), 0u) << b->lastFrameError();
}

TEST_F(SessionAttrLog, FilterNamesFollowBothWays) {
  Ptr<AttributeFilter> f = new AttributeFilter("filter");
  f->excludedIs("description");
  f->excludedIs("mtu");
  Ptr<AttributeFilter> m = streamAndRebuild<AttributeFilter::OrvNboAttrLogSa>(f);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->excluded("description"));
  EXPECT_TRUE(m->excluded("mtu"));

  f->excludedDel("mtu");
  f->excludedIs("speed");
  pump(*a, *b);
  EXPECT_FALSE(m->excluded("mtu"));
  EXPECT_TRUE(m->excluded("speed"));
  EXPECT_EQ(m->excludedCount(), 2u);

  m->excludedDel("description");
  pump(*a, *b);
  EXPECT_FALSE(f->excluded("description"));
  EXPECT_EQ(f->excludedCount(), 1u);
}

TEST(SessionAttrLogFlowOut, ANameSetWhoseFirstFrameFailedIsSentAgainAsAReplacement) {
  // An output that holds one frame at a time: a change made while one waits is left dirty.
  Ptr<Log::Connection> a, b;
  Log::Connection::socketPair(a, b, Log::kMaxFrame + 4);
  Ptr<Orv::Entity> root;
  b->demux()->orphanHandlerIs(
      [&](const Ptr<Orv::Entity>& e, const Ptr<Orv::Entity::OrvNboAttrLogSa>&) { root = e; });
  Ptr<AttributeFilter> f = new AttributeFilter("filter");
  f->excludedIs("description");
  f->excludedIs("mtu");
  auto sa = Log::adapterIs<AttributeFilter::OrvNboAttrLogSa>(f.get(), Log::kNotificationMask, 0,
                                                             a->out(), nullptr);
  pump(*a, *b);
  auto m = Orv::ptrCast<AttributeFilter>(root);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->excludedCount(), 2u);

  f->excludedIs("speed");  // goes out; the output is then full
  ASSERT_FALSE(a->out()->hasBufferSpace());
  f->excludedDel("mtu");  // left to the whole set's write
  const std::string huge(Log::kMaxString + 1, 'x');
  f->excludedIs(huge);  // no name may be that long: the set's write fails on it
  pump(*a, *b);
  ASSERT_TRUE(sa->flowOut());
  EXPECT_TRUE(m->excluded("mtu"));
  f->excludedDel(huge);
  pump(*a, *b);
  // The set replaces the mirror's, instead of being added to it.
  EXPECT_FALSE(sa->flowOut());
  EXPECT_FALSE(m->excluded("mtu"));
  EXPECT_TRUE(m->excluded("description"));
  EXPECT_TRUE(m->excluded("speed"));
  EXPECT_EQ(m->excludedCount(), 2u);
  EXPECT_EQ(b->frameErrors(), 0u) << b->lastFrameError();
}

TEST_F(SessionAttrLog, ReferenceOfTheWrongTypeLeavesTheAttribute) {
  Ptr<EntityCopyGlobalSessionHandler> h = new EntityCopyGlobalSessionHandler("handler");
  Ptr<EntityCopyGlobalSessionHandler> m = streamAndRebuild<HandlerSa>(h);
  ASSERT_TRUE(m);
  Ptr<Status> status = new Status("status");
  m->sessionStatusIs(status);
  pump(*a, *b);
  ASSERT_TRUE(h->sessionStatus());
  // The mirror names a directory where a status belongs.
  Ptr<Orv::Dir> notStatus = new Orv::Dir("dir");
  b->out()->msgBegin({b->demux()->entityId(m.get()), EntityCopyHandler::sessionStatusAttrId});
  b->out()->entityRef(notStatus.get());
  b->out()->msgEnd();
  pump(*a, *b);
  EXPECT_EQ(a->frameErrors(), 1u);
  EXPECT_EQ(a->lastFrameError(), "Entity is the wrong type");
  ASSERT_TRUE(h->sessionStatus());
  EXPECT_EQ(h->sessionStatus()->name(), "status");
}

// A peer's announcement of a filter makes it through the record's stream hook,
// under the name of its creation data (the type's name without one).
// A filter the peer announces is made by its type name, under the name its
// creation data carries, or the type's name when it carries none.
TEST_F(SessionAttrLog, AnnouncedFilterTakesTheNameItsCreationDataCarries) {
  struct Case {
    std::uint64_t id;  // one of the peer's (even) ids
    const char* name;  // null: no creation data
    const char* made;
  } cases[] = {{2, "filter", "filter"}, {4, nullptr, "Cli::Session::AttributeFilter"}};
  for (const Case& c : cases) {
    Ptr<Log::Out> o = new Log::Out;
    o->msgBegin({Log::kRuntimeEntityId, Log::kOrphanAttrId});
    o->section(Log::tokenTypeSection);
    o->string("Cli::Session::AttributeFilter");
    o->section(Log::tokenSection3);
    if (c.name) o->string(c.name);
    o->section(Log::tokenSection4);
    o->word64(c.id);  // stands in for the reference: its token is patched below
    o->msgEnd();
    auto p = o->pending();
    std::vector<std::uint8_t> body(p.begin() + 4, p.end());
    body[body.size() - 10] = Log::tokenEntityRef;
    b->in()->frameIs(body);
    b->demux()->handleFrame();
    const Ptr<AttributeFilter> f = rebuilt<AttributeFilter>(c.made);
    ASSERT_TRUE(f) << c.made;
    EXPECT_EQ(b->demux()->entity(c.id), f);
  }
}

// Changes of postAttributeCopy that find the output full are sent later as
// the whole collection: the peer must then lose the indices removed here
// meanwhile, its own ones included, and get the entries changed meanwhile.
TEST(SessionAttrLogFlowOut, AWholeCollectionSentLaterRemovesWhatThePeerShouldNoLongerHold) {
  Ptr<Log::Connection> a, b;
  // Room for one frame: after one write, the next one waits for a flush.
  Log::Connection::socketPair(a, b, Log::kMaxFrame + 4);
  Ptr<EntityCopyGlobalSessionHandler> m;
  b->demux()->orphanHandlerIs(
      [&](const Ptr<Orv::Entity>& e, const Ptr<Orv::Entity::OrvNboAttrLogSa>&) {
        m = Orv::ptrCast<EntityCopyGlobalSessionHandler>(e);
      });
  Ptr<EntityCopyGlobalSessionHandler> h = new EntityCopyGlobalSessionHandler("handler");
  for (const char* name : {"a", "b", "c"}) h->postAttributeCopyEnq(nullptr, nullptr, "/p", name);
  auto sa = Log::adapterIs<HandlerSa>(h.get(), Log::kNotificationMask, 0, a->out(), nullptr);
  pump(*a, *b);
  ASSERT_TRUE(m);
  // The peer adds an entry of its own, which the origin applies.
  m->postAttributeCopyIs(7, nullptr, nullptr, "/p", "peer");
  pump(*a, *b);
  ASSERT_TRUE(h->postAttributeCopy(7));

  h->sessionStatusIs(new Status("status"));  // takes the output's one frame
  h->postAttributeCopyDeq();                 // index 0: no room, left for the flow-out
  h->postAttributeCopyDel(7);
  h->postAttributeCopyIs(1, nullptr, nullptr, "/p", "b changed");
  ASSERT_TRUE(sa->flowOut() && sa->flowOut()->dirty(EntityCopyHandler::postAttributeCopyAttrId));
  pump(*a, *b);
  std::vector<std::uint32_t> indices;
  for (const auto& [index, entry] : m->postAttributeCopies()) indices.push_back(index);
  EXPECT_EQ(indices, (std::vector<std::uint32_t>{1, 2}));
  ASSERT_TRUE(m->postAttributeCopy(1));
  EXPECT_EQ(m->postAttributeCopy(1)->name, "b changed");
  EXPECT_EQ(m->postAttributeCopyMetadata(), h->postAttributeCopyMetadata());
  EXPECT_EQ(a->frameErrors(), 0u) << a->lastFrameError();
  EXPECT_EQ(b->frameErrors(), 0u) << b->lastFrameError();
}

// A peer that streams without end meets the receiving connection's budget:
// each limit's refusal names it, and what the receiver holds stays within it.
TEST_F(SessionAttrLog, APeerStreamingPastEachBudgetIsRefusedAndHeldWithinIt) {
  Ptr<AttributeFilter> f = new AttributeFilter("f");
  Ptr<AttributeFilter> mf = streamAndRebuild<AttributeFilter::OrvNboAttrLogSa>(f);
  Ptr<EntityCopyGlobalSessionHandler> h = new EntityCopyGlobalSessionHandler("h");
  Ptr<EntityCopyGlobalSessionHandler> mh = streamAndRebuild<HandlerSa>(h);
  ASSERT_TRUE(mf && mh);
  const std::string longName(3000, 'n');
  struct Case {
    const char* what;
    void (*limit)(Log::Budget&, std::size_t bound);
    // One more step of the peer: i counts them.
    std::function<void(int i)> step;
    // What the receiver holds of what the budget bounds.
    std::function<std::size_t()> held;
    std::size_t bound;
    std::string text;
  };
  // A reference announcement of the peer's, written straight to the receiver
  // (refused ones never reach the stream's later messages).
  std::string refused;
  const auto announce = [&](int i, const std::string& fullName) {
    Ptr<Log::Out> msg = new Log::Out;
    msg->msgBegin({1, Log::kReferenceAttrId});
    msg->string("Orv::Dir");
    msg->string(fullName);
    msg->msgEnd();
    // The reference's item goes first: the id, one of the peer's (even).
    std::vector<std::uint8_t> body(msg->pending().begin() + 4, msg->pending().end());
    const std::uint64_t id = 100000 + 2 * std::uint64_t(i);
    std::vector<std::uint8_t> ref{Log::tokenEntityRef};
    for (int k = 7; k >= 0; --k) ref.push_back(std::uint8_t(id >> (8 * k)));
    body.insert(body.begin() + Log::kHeaderSize + 1, ref.begin(), ref.end());
    b->in()->frameIs(body);
    try {
      b->demux()->handleFrame();
    } catch (const Log::BudgetException& e) {
      refused = e.what();
    }
  };
  const std::vector<Case> cases = {
      {"filter names", [](Log::Budget& b, std::size_t n) { b.entries = n; },
       [&](int i) { f->excludedIs("name" + std::to_string(i)); },
       [&] { return mf->excludedCount() + mh->copiedCount() + mh->postAttributeCopies().size(); },
       40, "beyond its budget of 40 entries"},
      {"copied names", [](Log::Budget& b, std::size_t n) { b.entries = n; },
       [&](int i) { h->copiedIs("Linecard" + std::to_string(i)); },
       [&] { return mf->excludedCount() + mh->copiedCount() + mh->postAttributeCopies().size(); },
       60, "beyond its budget of 60 entries"},
      {"bytes of queued copies", [](Log::Budget& b, std::size_t n) { b.entryBytes = n; },
       [&](int) { h->postAttributeCopyEnq(nullptr, nullptr, longName, "mtu"); },
       [&] { return mf->excludedBytes() + mh->copiedBytes() + mh->postAttributeCopyBytes(); },
       20000, "beyond its budget of 20000 entry bytes"},
      {"ids", [](Log::Budget& b, std::size_t n) { b.ids = n; },
       [&](int i) { announce(i, "/d" + std::to_string(i)); },
       [&] { return b->demux()->boundIds(); }, 12, "beyond the 12 ids a connection binds"},
      {"bytes of names", [](Log::Budget& b, std::size_t n) { b.nameBytes = n; },
       [&](int i) { announce(100 + i, longName); }, [&] { return b->demux()->peerNameBytes(); },
       20000, "beyond the connection's budget of 20000 name bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Log::Budget budget;
    c.limit(budget, c.bound);
    b->demux()->budgetIs(budget);
    const std::uint64_t errors = b->frameErrors();
    refused.clear();
    for (int i = 0; i < 100; ++i) {
      c.step(i);
      pump(*a, *b);
      if (refused.empty() && b->frameErrors() > errors) refused = b->lastFrameError().stringValue();
      EXPECT_LE(c.held(), c.bound) << i;
    }
    EXPECT_NE(refused.find(c.text), std::string::npos) << refused;
    EXPECT_LE(b->demux()->held().entries, static_cast<std::int64_t>(budget.entries));
    EXPECT_LE(b->demux()->held().bytes, static_cast<std::int64_t>(budget.entryBytes));
    EXPECT_FALSE(b->closed());
    b->demux()->budgetIs({});
  }
  // At its budget the receiver still takes what holds no more.
  Log::Budget full;
  full.entries = static_cast<std::size_t>(b->demux()->held().entries);
  b->demux()->budgetIs(full);
  const std::uint64_t errors = b->frameErrors();
  ASSERT_TRUE(mf->excluded("name0"));
  f->excludedDel("name0");
  h->copiedDel();
  pump(*a, *b);
  EXPECT_FALSE(mf->excluded("name0"));
  EXPECT_EQ(mh->copiedCount(), 0u);
  EXPECT_EQ(b->frameErrors(), errors) << b->lastFrameError();
  b->demux()->clear();
  EXPECT_EQ(b->demux()->peerNameBytes(), 0u);
  EXPECT_EQ(b->demux()->held(), Log::Held{});
}

}  // namespace
