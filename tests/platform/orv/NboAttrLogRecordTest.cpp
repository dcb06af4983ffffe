// The record-driven stream adapter: trees of directories and value entities
// streamed over a socket pair and compared attribute by attribute through
// the reflective interface, their changes, refused frames and the budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Orv/Dir.h"
#include "Orv/GenericIf.h"
#include "Orv/NboAttrLog/Record.h"
#include "RecordFixture.h"
#include "support/AttrLogSupport.h"

namespace {

using attrlogsupport::pump;
using Orv::AttributeId;
using Orv::Ptr;
namespace Log = Orv::NboAttrLog;
using Log::Connection;

using attrlogtest::Knob;
using attrlogtest::Shelf;
constexpr AttributeId kSpeed = Knob::speedId, kLabel = Knob::labelId;

[[maybe_unused]] const bool typesRegistered = (attrlogtest::registerRecordTypes(), true);

// What a tree holds, read through the reflective interface only: each
// entity's type, name and value texts, then each entry by name, recursively.
std::string describe(const Orv::Entity* e, int depth = 0) {
  if (!e) return "(empty)";
  if (depth > 8) return "...";
  std::string s = std::string(e->orvTypeName()) + " " + e->name().stringValue();
  for (const Orv::ValueAttr& v : e->orvValueAttrs())
    s += " " + std::string(v.name) + "=" + v.text(*e);
  const Ptr<Orv::GenericIf> g = Orv::OrvType::genericIf(Ptr<const Orv::PtrInterface>(e), true);
  if (!dynamic_cast<const Orv::Dir*>(e)) return s;
  std::vector<std::string> entries;
  Orv::GenericIf::IterState* it = g->attributeIteratorConst(Orv::Dir::entityPtrAttrId);
  for (; g->attributeIterator_nonNull(it); g->attributeIterator_iterInc(it)) {
    const Ptr<Orv::GenericIf> obj = g->attributeIterator_iterObj(it, true);
    entries.push_back(
        g->attributeIterator_iterKey(it)->strRep().stringValue() + ": " +
        describe(obj ? dynamic_cast<Orv::Entity*>(obj->genericObject()) : nullptr, depth + 1));
  }
  g->attributeIterator_iterDel(it);
  std::sort(entries.begin(), entries.end());
  s += " {";
  for (const std::string& x : entries) s += " [" + x + "]";
  return s + " }";
}

Ptr<Knob> knob(const char* name, bool on, std::uint32_t speed, const char* label) {
  Ptr<Knob> k = new Knob(name);
  k->on = on;
  k->speed = speed;
  k->label = label;
  return k;
}

// An origin tree on one end of a socket pair and what the other end made of it.
struct Mirror {
  Ptr<Connection> a, b;
  std::vector<Ptr<Orv::Entity>> made;
  explicit Mirror(const Log::Budget& budget = {}) {
    Connection::socketPair(a, b);
    b->demux()->budgetIs(budget);
    b->demux()->orphanHandlerIs(
        [this](const Ptr<Orv::Entity>& e, const Ptr<Log::Sa>&) { made.push_back(e); });
  }
  ~Mirror() {
    a->demux()->clear();
    b->demux()->clear();
  }
  Ptr<Log::RecordSa> stream(Orv::Entity* root) {
    Ptr<Log::RecordSa> sa =
        Log::adapterIs<Log::RecordSa>(root, Log::kNotificationMask, 0, a->out(), nullptr);
    pump(*a, *b);
    return sa;
  }
  // The peer's entity of the origin's e.
  Orv::Entity* peerOf(const Orv::Entity* e) const {
    const Ptr<Log::Sa> sa = Log::adapterOf(e, a->out());
    return sa ? b->demux()->entity(sa->entityId()).get() : nullptr;
  }
};

struct TreeCase {
  const char* name;
  std::function<Ptr<Orv::Dir>()> build;
};
void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

const TreeCase kTrees[] = {
    {"an empty directory", [] { return Ptr<Orv::Dir>(new Orv::Dir("root")); }},
    {"nested directories",
     [] {
       Ptr<Orv::Dir> root = new Orv::Dir("root");
       Ptr<Orv::Dir> slices = new Orv::Dir("slices");
       root->entityPtrIs("slices", slices);
       root->entityPtrIs("spare", new Orv::Dir("spare"));
       Ptr<Orv::Dir> lc = new Orv::Dir("Linecard3");
       slices->entityPtrIs("Linecard3", lc);
       lc->entityPtrIs("deep", new Orv::Dir("deep"));
       return root;
     }},
    {"values and an empty entry",
     [] {
       Ptr<Orv::Dir> root = new Orv::Dir("root");
       root->entityPtrIs("fan", knob("fan", true, 4200, "front fan"));
       root->entityPtrIs("led", knob("led", false, 0, ""));
       root->entityPtrIs("hole", nullptr);
       return root;
     }},
    {"a typed shelf",
     [] {
       Ptr<Orv::Dir> root = new Orv::Dir("root");
       Ptr<Shelf> shelf = new Shelf("shelf");
       shelf->entityPtrIs("k1", knob("k1", true, 1, "one"));
       shelf->entityPtrIs("k2", knob("k2", false, 2, "two, with spaces"));
       root->entityPtrIs("shelf", shelf);
       return root;
     }},
};

class RecordStreamTree : public testing::TestWithParam<TreeCase> {};

TEST_P(RecordStreamTree, TheMirrorEqualsTheOriginThenFollowsItsChanges) {
  Mirror m;
  const Ptr<Orv::Dir> root = GetParam().build();
  m.stream(root.get());
  Orv::Entity* peer = m.peerOf(root.get());
  ASSERT_TRUE(peer);
  EXPECT_EQ(describe(peer), describe(root.get()));
  EXPECT_EQ(m.a->frameErrors() + m.b->frameErrors(), 0u) << m.b->lastFrameError();

  // Add, replace and remove entries; a child directory removed; a value changed.
  root->entityPtrIs("added", knob("added", true, 7, "new"));
  root->entityPtrIs("later", new Orv::Dir("later"));
  pump(*m.a, *m.b);
  EXPECT_EQ(describe(peer), describe(root.get()));
  const Ptr<Knob> added = root->entityRef<Knob>("added");
  added->speed = 8;
  added->label = "changed";
  const Ptr<Log::Sa> knobSa = Log::adapterOf(added.get(), m.a->out());
  ASSERT_TRUE(knobSa);
  knobSa->doNotification(kSpeed);
  knobSa->doNotification(kLabel);
  root->entityPtrIs("added", root->entityPtr("added"));  // the same entity: nothing changes
  root->entityPtrDel("later");
  std::vector<Orv::Name> dirs;
  for (auto it = root->entityPtrs().begin(); it; ++it)
    if (dynamic_cast<Orv::Dir*>(it.value().get()) && it.key() != "shelf") dirs.push_back(it.key());
  for (const Orv::Name& n : dirs) root->entityPtrDel(n);
  pump(*m.a, *m.b);
  EXPECT_EQ(describe(peer), describe(root.get()));
  EXPECT_EQ(m.a->frameErrors() + m.b->frameErrors(), 0u) << m.b->lastFrameError();

  // The mirror's writes come back to the origin.
  Orv::Dir* peerDir = dynamic_cast<Orv::Dir*>(peer);
  ASSERT_TRUE(peerDir);
  peerDir->entityPtrIs("fromPeer", nullptr);
  peerDir->entityPtrDel("added");
  pump(*m.a, *m.b);
  EXPECT_EQ(describe(peer), describe(root.get()));
  EXPECT_TRUE(root->entityPtrs().contains("fromPeer"));
  EXPECT_FALSE(root->entityPtrs().contains("added"));
}

INSTANTIATE_TEST_SUITE_P(Trees, RecordStreamTree, testing::ValuesIn(kTrees), [](const auto& info) {
  std::string n;
  for (const char c : std::string(info.param.name))
    if (std::isalnum(static_cast<unsigned char>(c))) n += c;
  return n;
});

// The peer's directory with one knob "k", and a raw output that writes to it
// under the origin's ids, as a hostile origin would.
struct Raw {
  Mirror m;
  Ptr<Orv::Dir> root = new Orv::Dir("root");
  Ptr<Shelf> shelf = new Shelf("shelf");
  Ptr<Knob> k = knob("k", true, 5, "five");
  Orv::Dir* peerRoot = nullptr;
  Shelf* peerShelf = nullptr;
  Knob* peerKnob = nullptr;
  Raw() {
    root->entityPtrIs("shelf", shelf);
    shelf->entityPtrIs("k", k);
    m.stream(root.get());
    peerRoot = dynamic_cast<Orv::Dir*>(m.peerOf(root.get()));
    peerShelf = dynamic_cast<Shelf*>(m.peerOf(shelf.get()));
    peerKnob = dynamic_cast<Knob*>(m.peerOf(k.get()));
  }
  std::uint64_t id(const Orv::Entity* e) const { return m.a->demux()->entityId(e); }
  // Sends one frame built by f and returns whether the peer refused it.
  bool refused(const std::function<void(Log::Out&)>& f) {
    const std::uint64_t before = m.b->frameErrors();
    f(*m.a->out());
    pump(*m.a, *m.b);
    return m.b->frameErrors() > before;
  }
};

TEST(RecordStreamRefusals, ARefusedFrameChangesNothing) {
  Raw r;
  ASSERT_TRUE(r.peerRoot && r.peerShelf && r.peerKnob);
  const std::string before = describe(r.peerRoot);
  const std::uint64_t root = r.id(r.root.get()), shelf = r.id(r.shelf.get()), k = r.id(r.k.get());
  const attrlogsupport::RefusedFrame cases[] = {
      {"an entry naming an id the connection does not know",
       [&](Log::Out& o) {
         o.msgBegin({root, Orv::Dir::entityPtrAttrId});
         o.string("x");
         o.word64(0);  // not a reference
         o.msgEnd();
       },
       ""},
      {"a directory in a shelf of knobs",
       [&](Log::Out& o) {
         o.msgBegin({shelf, Orv::Dir::entityPtrAttrId});
         o.string("wrong");
         o.entityRef(r.root.get(), root);
         o.msgEnd();
       },
       "Entity is the wrong type"},
      {"a speed that is no number",
       [&](Log::Out& o) {
         o.msgBegin({k, kSpeed});
         o.string("fast");
         o.msgEnd();
       },
       "is no value of speed"},
      {"a value with an item after it",
       [&](Log::Out& o) {
         o.msgBegin({k, kSpeed});
         o.string("9");
         o.word32(1);
         o.msgEnd();
       },
       ""},
      {"an attribute the type does not stream",
       [&](Log::Out& o) {
         o.msgBegin({k, 0x1ff});
         o.string("9");
         o.msgEnd();
       },
       ""},
  };
  attrlogsupport::expectEachRefused(r, cases, before, [&] { return describe(r.peerRoot); });
  // The same messages well formed are taken.
  EXPECT_FALSE(r.refused([&](Log::Out& o) {
    o.msgBegin({k, kSpeed});
    o.string("9");
    o.msgEnd();
  }));
  EXPECT_EQ(r.peerKnob->speed, 9u);
}

TEST(RecordStreamRefusals, ARefusedValueIsReportedPrintableAndCut) {
  Raw r;
  const std::uint64_t k = r.id(r.k.get());
  const std::string text = "\x1b[2J" + std::string(500, 'x');
  EXPECT_TRUE(r.refused([&](Log::Out& o) {
    o.msgBegin({k, kSpeed});
    o.string(text);
    o.msgEnd();
  }));
  const std::string error = r.m.b->lastFrameError().stringValue();
  EXPECT_NE(error.find("is no value of speed"), std::string::npos) << error;
  EXPECT_EQ(error.find('\x1b'), std::string::npos) << error;
  EXPECT_EQ(error.find(std::string(100, 'x')), std::string::npos) << error;
}

TEST(RecordStreamBudget, EntriesPastTheBudgetAreRefusedWhole) {
  Log::Budget budget;
  budget.entries = 3;
  Mirror m(budget);
  const Ptr<Orv::Dir> root = new Orv::Dir("root");
  root->entityPtrIs("a", nullptr);
  root->entityPtrIs("b", nullptr);
  m.stream(root.get());
  Orv::Dir* peer = dynamic_cast<Orv::Dir*>(m.peerOf(root.get()));
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->entityPtrCount(), 2u);
  root->entityPtrIs("c", nullptr);
  pump(*m.a, *m.b);
  EXPECT_EQ(peer->entityPtrCount(), 3u);
  EXPECT_EQ(m.b->frameErrors(), 0u);
  // The fourth entry is refused; replacing an entry that is there adds nothing and is taken.
  root->entityPtrIs("d", nullptr);
  pump(*m.a, *m.b);
  EXPECT_EQ(m.b->frameErrors(), 1u);
  EXPECT_NE(m.b->lastFrameError().stringValue().find("entries"), std::string::npos)
      << m.b->lastFrameError();
  EXPECT_FALSE(peer->entityPtrs().contains("d"));
  root->entityPtrIs("a", new Orv::Dir("a"));
  pump(*m.a, *m.b);
  EXPECT_EQ(m.b->frameErrors(), 1u) << m.b->lastFrameError();
  EXPECT_TRUE(peer->subdir("a"));
}

TEST(RecordStreamOutput, ADirectoryLargerThanTheOutputGoesOutOverSeveralFlowOuts) {
  Ptr<Connection> a, b;
  Connection::socketPair(a, b, 96 * 1024);  // room for a couple of frames' worth
  Log::Budget budget;
  budget.entries = 100000;
  b->demux()->budgetIs(budget);
  const Ptr<Orv::Dir> root = new Orv::Dir("root");
  for (int i = 0; i < 6000; ++i)
    root->entityPtrIs(Orv::Name("entry-with-a-longish-name-" + std::to_string(i)), nullptr);
  Log::adapterIs<Log::RecordSa>(root.get(), Log::kNotificationMask, 0, a->out(), nullptr);
  pump(*a, *b);
  const Ptr<Log::Sa> sa = Log::adapterOf(root.get(), a->out());
  Orv::Dir* peer = dynamic_cast<Orv::Dir*>(b->demux()->entity(sa->entityId()).get());
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->entityPtrCount(), 6000u);
  EXPECT_EQ(b->frameErrors(), 0u) << b->lastFrameError();

  // Changes made while the output is full (the peer reads nothing) reach it
  // in the rewrite that follows, the removal of an entry it holds included.
  for (int i = 6000; i < 9000; ++i)
    root->entityPtrIs(Orv::Name("entry-with-a-longish-name-" + std::to_string(i)), nullptr);
  ASSERT_FALSE(a->out()->hasBufferSpace());
  root->entityPtrDel("entry-with-a-longish-name-5");
  root->entityPtrDel("entry-with-a-longish-name-8999");
  pump(*a, *b);
  EXPECT_EQ(peer->entityPtrCount(), 8998u);
  EXPECT_FALSE(peer->entityPtrs().contains("entry-with-a-longish-name-5"));
  EXPECT_FALSE(peer->entityPtrs().contains("entry-with-a-longish-name-8999"));
  EXPECT_EQ(b->frameErrors(), 0u) << b->lastFrameError();
  a->demux()->clear();
  b->demux()->clear();
}

}  // namespace
