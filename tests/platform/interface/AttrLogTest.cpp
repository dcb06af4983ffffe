// The data model on the attribute log: slice and system-wide status, status-
// local and config directories streamed over a socket pair through the record-
// driven adapter, compared attribute by attribute through the reflective
// interface, then changed; refused frames and the budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "Interface/AttrLog.h"
#include "Interface/GenericIf.h"
#include "Interface/Interface.h"
#include "Orv/GenericIf.h"
#include "Orv/NboAttrLog/Record.h"
#include "support/AttrLogSupport.h"

namespace {

using attrlogsupport::pump;
using Interface::EthPhyIntfConfig;
using Interface::EthPhyIntfConfigDir;
using Interface::EthPhyIntfStatus;
using Interface::EthPhyIntfStatusDir;
using Interface::IntfConfigRequest;
using Orv::AttributeId;
using Orv::Ptr;
namespace Log = Orv::NboAttrLog;
using Log::Connection;

// Builds small trees of statuses, configs and counters, streams each from one end of a socket pair
// to the other and compares the two ends as text. Mirror owns both ends; a TreeCase pairs a
// builder with a change, and one parameterized test takes each case through the first copy and the
// follow-up. Raw keeps three streamed trees and writes hand-made frames, to see that a refused one
// leaves the peer as it was. A value set on a streamed entity has to be announced through
// Mirror::valueChanged, while keyed additions and removals are followed without it, and the tests
// pump before they compare.
constexpr AttributeId kConfigs = EthPhyIntfConfigDir::intfConfigAttrId;
constexpr AttributeId kRequests = EthPhyIntfConfigDir::intfConfigRequestAttrId;
constexpr AttributeId kStatuses = EthPhyIntfStatusDir::intfStatusAttrId;
constexpr AttributeId kLinkUp = EthPhyIntfStatus::linkUpAttrId;
// changeConfigs announces speedIs under this number, so it must stay equal to the id of that
// attribute.
constexpr AttributeId kSpeed = 3;  // a config's speed

// What a tree holds, read through the reflective interface: each entity's
// type, name and value texts, then every keyed collection of its record by
// key, an entity member recursively, a value member as its text.
std::string describe(const Orv::Entity* e, int depth = 0) {
  // Reached for an entry whose pointer is null, so an empty entry still shows up in the
  // comparison.
  if (!e) return "(empty)";
  // Bounds the recursion should entities refer to each other. Depths 0 to 8 are printed in full; a
  // difference further down does not show.
  if (depth > 8) return "...";
  std::string s = std::string(e->orvTypeName()) + " " + e->name().stringValue();
  for (const Orv::ValueAttr& v : e->orvValueAttrs())
    s += " " + std::string(v.name) + "=" + v.text(*e);
  const Ptr<Orv::GenericIf> g = Orv::OrvType::genericIf(Ptr<const Orv::PtrInterface>(e), true);
  for (const Ptr<Orv::OrvAttr>& a : Orv::OrvType::type(e->orvTypeName())->attrDir()) {
    // Attributes without a key type are left to the value texts above, except the entity pointers
    // of an Orv::Dir, which are listed whether or not they report one.
    if (a->id() != Orv::Dir::entityPtrAttrId && !a->keyType()) continue;
    std::vector<std::string> entries;
    // The iterator is a raw pointer given back through attributeIterator_iterDel after the loop,
    // so a new early exit has to pass there too.
    Orv::GenericIf::IterState* it = g->attributeIteratorConst(a->id());
    for (; g->attributeIterator_nonNull(it); g->attributeIterator_iterInc(it)) {
      const Ptr<Orv::GenericIf> obj = g->attributeIterator_iterObj(it, true);
      // Three outcomes: an entity is described one level deeper, a null object becomes "(empty)"
      // through describe, and an object that is no entity fails the cast and gives its own text.
      auto* member = obj ? dynamic_cast<Orv::Entity*>(obj->genericObject()) : nullptr;
      entries.push_back(
          g->attributeIterator_iterKey(it)->strRep().stringValue() + ": " +
          (member || !obj ? describe(member, depth + 1) : obj->strRep().stringValue()));
    }
    g->attributeIterator_iterDel(it);
    // The two ends may iterate in different orders, so entries are put in plain text order, with
    // Ethernet3/10/2 ahead of Ethernet3/2.
    std::sort(entries.begin(), entries.end());
    s += " " + a->name().stringValue() + " {";
    for (const std::string& x : entries) s += " [" + x + "]";
    s += " }";
  }
  return s;
}

// An origin tree on one end of a socket pair and what the other end made of it.
struct Mirror {
  // The origin's trees are streamed out of a; b is the peer that builds the copies.
  Ptr<Connection> a, b;
  // The budget binds the peer only and is set before the first frame can arrive. The attribute log
  // is initialised here, so a test needs no setup of its own, and a test with several Mirrors
  // repeats the call.
  explicit Mirror(const Log::Budget& budget = {}) {
    Interface::orvInitAttrLog();
    Connection::socketPair(a, b);
    b->demux()->budgetIs(budget);
  }
  // Runs while both connections still exist, as the Ptr members are released only after this body.
  ~Mirror() {
    a->demux()->clear();
    b->demux()->clear();
  }
  // Puts an adapter for root on a's output and pumps, so the caller can look up the copy with
  // peerOf right away. May be called for several roots on one Mirror, as Raw does.
  void stream(Orv::Entity* root) {
    Log::adapterIs<Log::RecordSa>(root, Log::kNotificationMask, 0, a->out(), nullptr);
    pump(*a, *b);
  }
  // The peer's entity of the origin's e.
  Orv::Entity* peerOf(const Orv::Entity* e) const {
    // Both ends know an entity by the same id, so the id of e's adapter on a finds the copy on b.
    // The result is null if e was never streamed or the peer bound nothing to that id. It is a
    // plain pointer and does not keep the copy alive.
    const Ptr<Log::Sa> sa = Log::adapterOf(e, a->out());
    return sa ? b->demux()->entity(sa->entityId()).get() : nullptr;
  }
  // A value of e changed: its adapter writes it.
  void valueChanged(Orv::Entity* e, AttributeId id) const {
    const Ptr<Log::Sa> sa = Log::adapterOf(e, a->out());
    // Fails for an entity that has no adapter yet, so e must already sit in a streamed tree. The
    // assertion leaves this function only; the calling change carries on.
    ASSERT_TRUE(sa) << e->name();
    sa->doNotification(id);
  }
  // Counts both directions, as writes on the peer travel back and could be refused at a.
  std::uint64_t errors() const { return a->frameErrors() + b->frameErrors(); }
};

// Four statuses: Ethernet3/1 and Ethernet3/10/2 are up, the latter also with a speed, and the
// other two keep their defaults. Ethernet3/10/2 brings in an id of three parts.
Ptr<EthPhyIntfStatusDir> statusSlice() {
  Ptr<EthPhyIntfStatusDir> d = new EthPhyIntfStatusDir("Linecard3");
  for (const char* id : {"Ethernet3/1", "Ethernet3/2", "Ethernet3/4", "Ethernet3/10/2"})
    d->intfStatusIs(Pomix::IntfId(id));
  d->intfStatus("Ethernet3/1")->linkUpIs(true);
  d->intfStatus("Ethernet3/10/2")->linkUpIs(true);
  d->intfStatus("Ethernet3/10/2")->speedIs(100000);
  return d;
}

// Ethernet3/1 and Ethernet3/2 differ from the defaults in different attributes, and Ethernet3/3 is
// left as made. The changes and the refusal cases below rely on these keys being there.
Ptr<EthPhyIntfConfigDir> configSlice() {
  Ptr<EthPhyIntfConfigDir> d = new EthPhyIntfConfigDir("Linecard3");
  const Ptr<EthPhyIntfConfig> c1 = d->intfConfigIs("Ethernet3/1");
  c1->descriptionIs("uplink to core, rack 4");
  c1->mtuIs(9214);
  c1->requestorIs("Korvo", true);
  c1->requestorIs("Cli", false);
  const Ptr<EthPhyIntfConfig> c2 = d->intfConfigIs("Ethernet3/2");
  c2->speedIs(100000);
  c2->adminEnabledIs(false);
  c2->loopbackModeIs("mac");
  d->intfConfigIs("Ethernet3/3");
  d->intfConfigRequestIs({"Ethernet3/1", "Korvo"}, true);
  d->intfConfigRequestIs({"Ethernet3/1", "Cli"}, true);
  // A request with value false is still an entry, distinct from no request at all.
  d->intfConfigRequestIs({"Ethernet3/2", "Korvo"}, false);
  // In text a request key reads like (Ethernet3/1, Lldp). This requestor adds a second comma, so
  // only a split at the first one gives back the right interface and the whole name.
  d->intfConfigRequestIs({"Ethernet3/3", "an agent, with a comma"}, true);
  return d;
}

Ptr<Interface::AllEthIntfCounterDir> counterSlice() {
  Ptr<Interface::AllEthIntfCounterDir> d = new Interface::AllEthIntfCounterDir("Linecard3");
  for (const char* id : {"Ethernet3/1", "Ethernet3/2"}) {
    const Ptr<Interface::EthIntfCounterDir> c = d->intfCounterDirIs(Pomix::IntfId(id));
    // The largest value 64 bits can hold, 2 to the 64th less 1. It has to survive the trip as
    // text, and the refusal case further down sends the next number up.
    c->intfCounterIs("inOctets")->valueIs(18446744073709551615u);
    c->intfCounterIs("outOctets")->valueIs(42);
  }
  return d;
}

// Needs a directory that is already streamed and holds inOctets and outOctets, as those of
// counterSlice do. It covers a changed value, a removal and a new counter.
void changeCounters(Interface::EthIntfCounterDir& c, Mirror& m) {
  c.intfCounter("inOctets")->valueIs(7);
  m.valueChanged(c.intfCounter("inOctets").get(), Interface::IntfCounter::valueAttrId);
  // A removal needs no valueChanged.
  c.intfCounterDel("outOctets");
  c.intfCounterIs("inErrors")->valueIs(3);  // made, then valued: its value is told
  m.valueChanged(c.intfCounter("inErrors").get(), Interface::IntfCounter::valueAttrId);
}

// One row of the parameterized test. change casts the entity to the type that build made, so the
// two must name the same directory type.
struct TreeCase {
  const char* name;
  std::function<Ptr<Orv::Entity>()> build;
  // Changes the origin (values announced through m).
  std::function<void(Orv::Entity&, Mirror&)> change;
};
// GoogleTest finds this by its name and prints the row's text in messages in place of its raw
// bytes.
void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

// A status of d as the one entry type there is (a broad directory holds the base type).
template <class D>
EthPhyIntfStatus& statusOf(const D& d, const char* id) {
  // The entry is dereferenced before the cast, so id has to be in d. An entry of another type
  // makes the reference cast throw std::bad_cast.
  return dynamic_cast<EthPhyIntfStatus&>(*d.intfStatus(id));
}
template <class D>
EthPhyIntfConfig& configOf(const D& d, const char* id) {
  return dynamic_cast<EthPhyIntfConfig&>(*d.intfConfig(id));
}

// The slice's statuses or configs in a system-wide directory, with one of another slice.
template <class D>
Ptr<D> broadStatuses() {
  // Stores the slice's own status objects rather than new ones, so they have to live on through
  // this directory once the local slice is gone. The result holds five entries, the four of the
  // slice and Ethernet1/1.
  Ptr<D> all = new D;
  const Ptr<EthPhyIntfStatusDir> slice = statusSlice();
  for (auto it = slice->intfStatuses().begin(); it; ++it) all->intfStatusIs(it.value());
  all->intfStatusIs(new EthPhyIntfStatus("Ethernet1/1"));
  return all;
}
template <class D>
Ptr<D> broadConfigs() {
  // Three configs from the slice and Ethernet1/1. The slice's requests are not carried over.
  Ptr<D> all = new D;
  const Ptr<EthPhyIntfConfigDir> slice = configSlice();
  for (auto it = slice->intfConfigs().begin(); it; ++it) all->intfConfigIs(it.value());
  all->intfConfigIs(new EthPhyIntfConfig("Ethernet1/1"));
  return all;
}

// Works on slice and system-wide directories alike, provided Ethernet3/1, Ethernet3/2 and
// Ethernet3/4 are present. Each value is announced by itself, right after it is set.
template <class D>
void changeStatuses(D& d, Mirror& m) {
  statusOf(d, "Ethernet3/1").linkUpIs(false);
  m.valueChanged(&statusOf(d, "Ethernet3/1"), kLinkUp);
  statusOf(d, "Ethernet3/1").speedIs(25000);
  m.valueChanged(&statusOf(d, "Ethernet3/1"), EthPhyIntfStatus::speedAttrId);
  d.intfStatusDel("Ethernet3/2");
  // The new status gets its value before it is stored, so no announcement follows. The key existed
  // already: the peer must end up with the new entity's values and none of the old one's.
  Ptr<EthPhyIntfStatus> fresh = new EthPhyIntfStatus("Ethernet3/4");
  fresh->linkUpIs(true);
  d.intfStatusIs(fresh);  // replaces the entry
  Ptr<EthPhyIntfStatus> added = new EthPhyIntfStatus("Ethernet3/48");
  d.intfStatusIs(added);
}

// Expects the three configs of configSlice under their keys. The speed of Ethernet3/2 goes from
// 100000 to 25000, and both configs have their requestors changed.
template <class D>
void changeConfigs(D& d, Mirror& m) {
  configOf(d, "Ethernet3/2").speedIs(25000);
  m.valueChanged(&configOf(d, "Ethernet3/2"), kSpeed);
  EthPhyIntfConfig& c1 = configOf(d, "Ethernet3/1");
  // Three edits to one keyed attribute share a single announcement. Korvo true and Cli false
  // become Cli true and Lldp true, so the announcement must carry a removal, a change and an
  // addition.
  c1.requestorDel("Korvo");
  c1.requestorIs("Cli", true);
  c1.requestorIs("Lldp", true);
  m.valueChanged(&c1, EthPhyIntfConfig::requestorAttrId);
  // Ethernet3/2 had no requestor before, so this is the first entry of an empty collection.
  configOf(d, "Ethernet3/2").requestorIs("Korvo", true);
  m.valueChanged(&configOf(d, "Ethernet3/2"), EthPhyIntfConfig::requestorAttrId);
  d.intfConfigDel("Ethernet3/3");
  d.intfConfigIs(new EthPhyIntfConfig("Ethernet3/49"));
}

// A directory D of status-local entries, made in a slice's directory and
// shared as the system-wide ones are.
template <class D>
Ptr<D> statusLocals() {
  // Entries are made by id in a slice directory first, whichever D is asked for; the other
  // directories are then given those same objects.
  const Ptr<Interface::EthPhyIntfStatusLocalDir> slice = new Interface::EthPhyIntfStatusLocalDir;
  for (const char* id : {"Ethernet3/1", "Ethernet3/2", "Ethernet3/10/2"})
    slice->intfStatusLocalIs(Pomix::IntfId(id));
  // For the slice type itself the directory is returned as built. The choice is made at compile
  // time, so the copying loop is not instantiated for that type.
  if constexpr (std::is_same_v<D, Interface::EthPhyIntfStatusLocalDir>) {
    return slice;
  } else {
    Ptr<D> all = new D;
    for (auto it = slice->intfStatusLocals().begin(); it; ++it) all->intfStatusLocalIs(it.value());
    return all;
  }
}

// D reaches both lambdas as a template argument, so neither captures anything and the cast in the
// second matches what the first made.
template <class D>
TreeCase statusLocalsRow(const char* name) {
  return {name, [] { return Ptr<Orv::Entity>(statusLocals<D>()); },
          [](Orv::Entity& e, Mirror&) {
            // Entries are removed, added and replaced but no value is set on a streamed one, which
            // is why the Mirror goes unused.
            auto& d = static_cast<D&>(e);
            d.intfStatusLocalDel("Ethernet3/2");
            d.intfStatusLocalIs(new Interface::EthPhyIntfStatusLocal("Ethernet3/48"));
            d.intfStatusLocalIs(new Interface::EthPhyIntfStatusLocal("Ethernet3/1"));  // replaced
          }};
}

// A row of a system-wide directory D of the slice's statuses or configs.
template <class D>
TreeCase statusesRow(const char* name) {
  return {name, [] { return Ptr<Orv::Entity>(broadStatuses<D>()); },
          [](Orv::Entity& e, Mirror& m) { changeStatuses(static_cast<D&>(e), m); }};
}
template <class D>
TreeCase configsRow(const char* name) {
  return {name, [] { return Ptr<Orv::Entity>(broadConfigs<D>()); },
          [](Orv::Entity& e, Mirror& m) { changeConfigs(static_cast<D&>(e), m); }};
}

// Each row runs as its own test on a tree built afresh, so a change in one row cannot affect
// another.
const TreeCase kTrees[] = {
    {"a slice status directory", [] { return Ptr<Orv::Entity>(statusSlice()); },
     [](Orv::Entity& e, Mirror& m) { changeStatuses(static_cast<EthPhyIntfStatusDir&>(e), m); }},
    {"an empty slice status directory",
     [] { return Ptr<Orv::Entity>(new EthPhyIntfStatusDir("Linecard9")); },
     [](Orv::Entity& e, Mirror&) {
       // Values announce nothing: the entry is stored once it holds them.
       Ptr<EthPhyIntfStatus> s = new EthPhyIntfStatus("Ethernet9/1");
       s->linkUpIs(true);
       static_cast<EthPhyIntfStatusDir&>(e).intfStatusIs(s);
     }},
    {"a slice config directory", [] { return Ptr<Orv::Entity>(configSlice()); },
     [](Orv::Entity& e, Mirror& m) {
       auto& d = static_cast<EthPhyIntfConfigDir&>(e);
       // Comes first, as it adds Ethernet3/49, which the last request below names.
       changeConfigs(d, m);
       d.intfConfigRequestDel({"Ethernet3/1", "Cli"});         // withdrawn
       d.intfConfigRequestIs({"Ethernet3/2", "Korvo"}, true);  // false to true
       d.intfConfigRequestIs({"Ethernet3/49", "Korvo"}, false);
     }},
    statusesRow<Interface::AllEthPhyIntfStatusDir>("the system-wide statuses"),
    configsRow<Interface::AllEthPhyIntfConfigDir>("the system-wide configs"),
    configsRow<Interface::EthIntfConfigDir>("the broad Ethernet configs"),
    configsRow<Interface::AllIntfConfigDir>("the broad configs of all interfaces"),
    statusesRow<Interface::EthIntfStatusDir>("the broad Ethernet statuses"),
    statusesRow<Interface::AllIntfStatusDir>("the broad statuses of all interfaces"),
    statusLocalsRow<Interface::EthPhyIntfStatusLocalDir>("a slice status-local directory"),
    statusLocalsRow<Interface::EthIntfStatusLocalDir>("the broad Ethernet status-locals"),
    statusLocalsRow<Interface::AllIntfStatusLocalDir>("the status-locals of all interfaces"),
    {"a slice's counter directories", [] { return Ptr<Orv::Entity>(counterSlice()); },
     [](Orv::Entity& e, Mirror& m) {
       auto& d = static_cast<Interface::AllEthIntfCounterDir&>(e);
       // One directory changes inside, one goes with all its counters, and one arrives with a
       // counter that is never given a value. The additions at both levels need no announcement.
       changeCounters(*d.intfCounterDir("Ethernet3/1"), m);
       d.intfCounterDirDel("Ethernet3/2");
       d.intfCounterDirIs(Pomix::IntfId("Ethernet3/3"))->intfCounterIs("inOctets");
     }},
    {"the system-wide counter pointers",
     [] {
       // Here the directory is handed each counter directory together with its key. They come from
       // a local slice and must outlive it through these entries.
       Ptr<Interface::AllEthIntfCounterPtrDir> all = new Interface::AllEthIntfCounterPtrDir;
       const Ptr<Interface::AllEthIntfCounterDir> slice = counterSlice();
       for (auto it = slice->intfCounterDirs().begin(); it; ++it)
         all->intfCounterDirIs(it.key(), it.value());
       return Ptr<Orv::Entity>(all);
     },
     [](Orv::Entity& e, Mirror& m) {
       auto& d = static_cast<Interface::AllEthIntfCounterPtrDir&>(e);
       // The reverse of the row above: Ethernet3/2 changes and Ethernet3/1 goes. The directory
       // added last is empty.
       changeCounters(*d.intfCounterDir("Ethernet3/2"), m);
       d.intfCounterDirDel("Ethernet3/1");
       d.intfCounterDirIs("Ethernet4/1", new Interface::EthIntfCounterDir("Ethernet4/1"));
     }},
};

class DataModelStream : public testing::TestWithParam<TreeCase> {};

TEST_P(DataModelStream, TheMirrorEqualsTheOriginThenFollowsItsChanges) {
  Mirror m;
  // Held for the whole test, since the adapter, the change and both comparisons work on this one
  // tree.
  const Ptr<Orv::Entity> root = GetParam().build();
  m.stream(root.get());
  Orv::Entity* peer = m.peerOf(root.get());
  ASSERT_TRUE(peer);
  EXPECT_EQ(describe(peer), describe(root.get()));
  EXPECT_EQ(m.errors(), 0u) << m.b->lastFrameError();

  GetParam().change(*root, m);
  pump(*m.a, *m.b);
  // The peer pointer is the one found before the change, so the changes must arrive in the
  // existing copy; a newly made one would not be seen here.
  EXPECT_EQ(describe(peer), describe(root.get()));
  EXPECT_EQ(m.errors(), 0u) << m.b->lastFrameError() << m.a->lastFrameError();
}

// GoogleTest wants test names that are unique and made of letters and digits. Only those
// characters are kept, so "a slice status directory" becomes "aslicestatusdirectory", and two rows
// must not differ merely in spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Trees, DataModelStream, testing::ValuesIn(kTrees), [](const auto& info) {
  std::string n;
  for (const char c : std::string(info.param.name))
    if (std::isalnum(static_cast<unsigned char>(c))) n += c;
  return n;
});

// Streaming is set up from origin to peer only, yet requests must also flow back.
TEST(DataModelStream, RequestsWrittenOnThePeerReachTheOrigin) {
  Mirror m;
  const Ptr<EthPhyIntfConfigDir> slice = configSlice();
  m.stream(slice.get());
  auto* peer = dynamic_cast<EthPhyIntfConfigDir*>(m.peerOf(slice.get()));
  ASSERT_TRUE(peer);
  // Another agent holds a request, then withdraws one of the slice's.
  peer->intfConfigRequestIs({"Ethernet3/3", "Lldp"}, true);
  // This request was made by the origin, so the peer can withdraw entries it did not write.
  peer->intfConfigRequestDel({"Ethernet3/1", "Korvo"});
  pump(*m.a, *m.b);
  // The lookup gives the request's value, true here; the next line asks whether the key exists, as
  // a missing request and a false one must be told apart.
  EXPECT_TRUE(slice->intfConfigRequest({"Ethernet3/3", "Lldp"}));
  EXPECT_FALSE(slice->hasIntfConfigRequest({"Ethernet3/1", "Korvo"}));
  EXPECT_EQ(describe(peer), describe(slice.get()));
  EXPECT_EQ(m.errors(), 0u) << m.a->lastFrameError();
}

// A streamed slice config directory and a raw output that writes to the
// peer under the origin's ids, as a hostile origin would.
struct Raw {
  // Declared first, so the attribute log is initialised before the trees are built, and the
  // connections are destroyed after them.
  Mirror m;
  Ptr<EthPhyIntfConfigDir> configs = configSlice();
  Ptr<EthPhyIntfStatusDir> statuses = statusSlice();
  Ptr<Interface::AllEthIntfCounterDir> counters = counterSlice();
  Orv::Entity* peerConfigs = nullptr;
  Orv::Entity* peerStatuses = nullptr;
  Orv::Entity* peerCounters = nullptr;
  // Streams all three trees, then looks up their copies. A tree that did not arrive leaves a null
  // pointer, which the tests have to check for.
  Raw() {
    m.stream(configs.get());
    m.stream(statuses.get());
    m.stream(counters.get());
    peerConfigs = m.peerOf(configs.get());
    peerStatuses = m.peerOf(statuses.get());
    peerCounters = m.peerOf(counters.get());
  }
  // The id the origin uses for e, which is also the one the peer resolves in a frame.
  std::uint64_t id(const Orv::Entity* e) const { return m.a->demux()->entityId(e); }
  // Sends one frame built by f and returns whether the peer refused it.
  bool refused(const std::function<void(Log::Out&)>& f) {
    // Compares error counts around the pump, so earlier refusals do not matter. The frame bypasses
    // the adapters: if it is taken, the peer changes and the origin's tree does not, so compare
    // the peer with the expected state and not with the origin.
    const std::uint64_t before = m.b->frameErrors();
    f(*m.a->out());
    pump(*m.a, *m.b);
    return m.b->frameErrors() > before;
  }
  // Takes in all three copies, so a frame aimed at one tree is also caught if it alters another.
  std::string both() const {
    return describe(peerConfigs) + describe(peerStatuses) + describe(peerCounters);
  }
};

TEST(DataModelStreamRefusals, ARefusedFrameChangesNothing) {
  Raw r;
  ASSERT_TRUE(r.peerConfigs && r.peerStatuses);
  // Taken once. The cases all have to leave the peer with this text, so none of them may depend on
  // an earlier one having changed something.
  const std::string before = r.both();
  const std::uint64_t configs = r.id(r.configs.get()), statuses = r.id(r.statuses.get());
  const EthPhyIntfConfig* c1 = r.configs->intfConfig("Ethernet3/1").get();
  const EthPhyIntfStatus* s1 = r.statuses->intfStatus("Ethernet3/1").get();
  // Never streamed, so it has no adapter on a. Its key matches an existing status, which must not
  // be replaced by it.
  const Ptr<EthPhyIntfStatus> unstreamed = new EthPhyIntfStatus("Ethernet3/1");
  const Interface::IntfCounter* counter =
      r.counters->intfCounterDir("Ethernet3/1")->intfCounter("inOctets").get();
  // Builds an entry message: the directory's id and attribute, then the key, then the entity
  // reference. Key and entity are passed separately so that they can disagree.
  const auto entry = [](std::uint64_t dir, AttributeId attr, const char* key, const Orv::Entity* e,
                        std::uint64_t id) {
    // Captures by value, as the frame is written long after the call that made it has returned.
    return [=](Log::Out& o) {
      o.msgBegin({dir, attr});
      o.string(key);
      o.entityRef(e, id);
      o.msgEnd();
    };
  };
  const auto request = [configs](const char* key, const char* value) {
    return [=](Log::Out& o) {
      o.msgBegin({configs, kRequests});
      o.string(key);
      o.string(value);
      o.msgEnd();
    };
  };
  const attrlogsupport::RefusedFrame cases[] = {
      {"a key that is no interface name", entry(configs, kConfigs, "Eth3/1", c1, r.id(c1)),
       "\"Eth3/1\" is no key of intfConfig"},
      {"an interface name not written as one",
       entry(configs, kConfigs, "Ethernet03/1", c1, r.id(c1)), "is no key of intfConfig"},
      {"a config under another interface's key",
       entry(configs, kConfigs, "Ethernet3/7", c1, r.id(c1)), "holds the entity of key"},
      {"an entry that names no config", entry(configs, kConfigs, "Ethernet3/7", nullptr, 0),
       "names no entity"},
      {"a status among the configs", entry(configs, kConfigs, "Ethernet3/1", s1, r.id(s1)),
       "Entity is the wrong type"},
      {"a status the peer only knows by reference",
       [&](Log::Out& o) {
         o.msgBegin({statuses, kStatuses});
         o.string("Ethernet3/1");
         o.entityRef(unstreamed.get());
         o.msgEnd();
       },
       "its type could not be made"},
      {"an entry whose entity is no reference",
       [&](Log::Out& o) {
         o.msgBegin({statuses, kStatuses});
         o.string("Ethernet3/1");
         o.word64(0);
         o.msgEnd();
       },
       ""},
      {"a removal of a key that is no interface name",
       [&](Log::Out& o) {
         o.msgBegin({statuses, Log::removalId(kStatuses), Log::flagRemoval});
         // Only the trailing space is wrong. Were it trimmed, a status that does exist would be
         // removed.
         o.string("Ethernet3/1 ");
         o.msgEnd();
       },
       "is no key of intfStatus"},
      {"a request value that is no bool", request("(Ethernet3/1, Lldp)", "yes"),
       "\"yes\" is no value of intfConfigRequest"},
      {"a request key without its requestor", request("(Ethernet3/1, )", "true"),
       "is no key of intfConfigRequest"},
      {"a request key with a bad interface", request("(Ethernet3/x, Lldp)", "true"),
       "is no key of intfConfigRequest"},
      {"a request key unbracketed", request("Ethernet3/1, Lldp", "true"),
       "is no key of intfConfigRequest"},
      {"a requestor's value that is no bool",
       [&](Log::Out& o) {
         o.msgBegin({r.id(c1), EthPhyIntfConfig::requestorAttrId});
         o.string("Lldp");
         // Bool values travel as the words true and false, so a number is refused.
         o.string("1");
         o.msgEnd();
       },
       "\"1\" is no value of requestor"},
      {"a counter value past 64 bits",
       [&](Log::Out& o) {
         o.msgBegin({r.id(counter), Interface::IntfCounter::valueAttrId});
         // One more than the largest 64-bit value, so a parser that wraps around would store 0.
         o.string("18446744073709551616");
         o.msgEnd();
       },
       "is no value of value"},
      {"a counter directory under a key that is no interface name",
       entry(r.id(r.counters.get()), Interface::AllEthIntfCounterDir::intfCounterDirAttrId,
             "Linecard3", r.counters->intfCounterDir("Ethernet3/1").get(),
             r.id(r.counters->intfCounterDir("Ethernet3/1").get())),
       "is no key of intfCounterDir"},
      {"a status value that is no bool",
       [&](Log::Out& o) {
         o.msgBegin({r.id(s1), kLinkUp});
         o.string("up");
         o.msgEnd();
       },
       "is no value of linkUp"},
      {"a status speed that is no Ethernet rate",
       [&](Log::Out& o) {
         o.msgBegin({r.id(s1), EthPhyIntfStatus::speedAttrId});
         // A well-formed number is not enough: speed takes only known rates.
         o.string("12345");
         o.msgEnd();
       },
       "is no value of speed"},
  };
  attrlogsupport::expectEachRefused(r, cases, before, [&] { return r.both(); });
  // The same messages well formed are taken.
  EXPECT_FALSE(r.refused(request("(Ethernet3/1, Lldp)", "false")));
  // Asks for the key because the value sent is false; reading the value could not tell the entry
  // from a missing one.
  EXPECT_TRUE(dynamic_cast<EthPhyIntfConfigDir*>(r.peerConfigs)
                  ->hasIntfConfigRequest({"Ethernet3/1", "Lldp"}));
  // The removal case again, without the stray space and for another key.
  EXPECT_FALSE(r.refused([&](Log::Out& o) {
    o.msgBegin({statuses, Log::removalId(kStatuses), Log::flagRemoval});
    o.string("Ethernet3/2");
    o.msgEnd();
  }));
  EXPECT_FALSE(dynamic_cast<EthPhyIntfStatusDir*>(r.peerStatuses)->intfStatus("Ethernet3/2"));
}

TEST(DataModelStreamRefusals, ASystemWideDirectoryTakesOnlyItsEntryTypeUnderItsOwnId) {
  // Supplies the connections and the frame helpers. The directories under test are streamed over
  // the same pair beside its own three trees.
  Raw r;
  const Ptr<Interface::EthIntfConfigDir> configs = broadConfigs<Interface::EthIntfConfigDir>();
  const Ptr<Interface::AllIntfStatusDir> statuses = broadStatuses<Interface::AllIntfStatusDir>();
  const Ptr<Interface::AllIntfStatusLocalDir> locals =
      statusLocals<Interface::AllIntfStatusLocalDir>();
  r.m.stream(configs.get());
  r.m.stream(statuses.get());
  r.m.stream(locals.get());
  const Orv::Entity* peerConfigs = r.m.peerOf(configs.get());
  const Orv::Entity* peerStatuses = r.m.peerOf(statuses.get());
  const Orv::Entity* peerLocals = r.m.peerOf(locals.get());
  ASSERT_TRUE(peerConfigs && peerStatuses && peerLocals);
  const auto state = [&] {
    return describe(peerConfigs) + describe(peerStatuses) + describe(peerLocals);
  };
  const std::string before = state();
  // These entries belong to the directories built here, not to those of Raw, which were made by
  // separate calls and have other ids.
  const Orv::Entity* c1 = configs->intfConfig("Ethernet3/1").get();
  const Orv::Entity* s1 = statuses->intfStatus("Ethernet3/1").get();
  const auto entry = [&](const Orv::Entity* dir, AttributeId attr, const char* key,
                         const Orv::Entity* e) {
    // Takes Raw by reference, so the ids are looked up when the frame is written. The directories
    // and entries must still be streamed at that point.
    return [=, &r](Log::Out& o) {
      o.msgBegin({r.id(dir), attr});
      o.string(key);
      o.entityRef(e, r.id(e));
      o.msgEnd();
    };
  };
  const attrlogsupport::RefusedFrame cases[] = {
      {"a status among the configs", entry(configs.get(), kConfigs, "Ethernet3/1", s1),
       "Entity is the wrong type"},
      {"a config among the statuses", entry(statuses.get(), kStatuses, "Ethernet3/1", c1),
       "Entity is the wrong type"},
      {"a config under another interface's key", entry(configs.get(), kConfigs, "Ethernet3/7", c1),
       "holds the entity of key"},
      {"a status among the status-locals",
       entry(locals.get(), Interface::AllIntfStatusLocalDir::intfStatusLocalAttrId, "Ethernet3/1",
             s1),
       "Entity is the wrong type"},
      {"a status under a key that is no interface name",
       entry(statuses.get(), kStatuses, "Linecard3", s1), "is no key of intfStatus"},
  };
  attrlogsupport::expectEachRefused(r, cases, before, state);
  // Written on the peer, a removal reaches the origin.
  dynamic_cast<Interface::AllIntfStatusDir&>(*r.m.peerOf(statuses.get()))
      .intfStatusDel("Ethernet3/2");
  pump(*r.m.a, *r.m.b);
  EXPECT_FALSE(statuses->intfStatus("Ethernet3/2"));
  // Origin and peer can be compared in full here because every hand-made frame before was refused.
  EXPECT_EQ(describe(peerStatuses), describe(statuses.get()));
}

TEST(DataModelStreamBudget, EntriesPastTheBudgetAreRefusedWhole) {
  Log::Budget budget;
  budget.entries = 6;  // the slice's 3 configs and 3 requests
  Mirror m(budget);
  const Ptr<EthPhyIntfConfigDir> slice = new EthPhyIntfConfigDir("Linecard3");
  for (const char* id : {"Ethernet3/1", "Ethernet3/2", "Ethernet3/3"}) {
    slice->intfConfigIs(id);
    slice->intfConfigRequestIs({id, "Korvo"}, true);
  }
  // Exactly fills the budget, three configs and three requests, so the limit itself is still
  // accepted.
  m.stream(slice.get());
  auto* peer = dynamic_cast<EthPhyIntfConfigDir*>(m.peerOf(slice.get()));
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->intfConfigs().size() + peer->intfConfigRequests().size(), 6u);
  EXPECT_EQ(m.errors(), 0u) << m.b->lastFrameError();
  // A seventh entry, a request, is refused; a request that is there changes and is taken.
  slice->intfConfigRequestIs({"Ethernet3/1", "Cli"}, true);
  pump(*m.a, *m.b);
  // The count stays at 1 for the rest of the test, which shows that the later frames are taken.
  EXPECT_EQ(m.b->frameErrors(), 1u);
  EXPECT_NE(m.b->lastFrameError().stringValue().find("entries"), std::string::npos)
      << m.b->lastFrameError();
  EXPECT_FALSE(peer->hasIntfConfigRequest({"Ethernet3/1", "Cli"}));
  // Changes true to false under a key the peer already holds, so it takes no further room although
  // the budget is full.
  slice->intfConfigRequestIs({"Ethernet3/1", "Korvo"}, false);
  pump(*m.a, *m.b);
  EXPECT_EQ(m.b->frameErrors(), 1u) << m.b->lastFrameError();
  EXPECT_TRUE(peer->hasIntfConfigRequest({"Ethernet3/1", "Korvo"}));
  EXPECT_FALSE(peer->intfConfigRequest({"Ethernet3/1", "Korvo"}));
  // Withdrawn, a request frees its room for a config.
  slice->intfConfigRequestDel({"Ethernet3/2", "Korvo"});
  // The withdrawal has to come first: six entries less one plus one is six again. The origin still
  // holds the refused Cli request, so the two ends differ and only single keys are checked.
  slice->intfConfigIs("Ethernet3/4");
  pump(*m.a, *m.b);
  EXPECT_EQ(m.b->frameErrors(), 1u) << m.b->lastFrameError();
  EXPECT_TRUE(peer->intfConfig("Ethernet3/4"));
}

}  // namespace

// An entity that announces itself as a status under a name of its own.
class FakeStatus : public Orv::Entity {
 public:
  // Passes the name on without reading it as an interface id, which lets the origin announce names
  // such as "bogus".
  explicit FakeStatus(Orv::Name n) : Entity(std::move(n)) {}
  // The peer picks the type to make by this text, so it builds a real EthPhyIntfStatus although
  // the origin's object is none.
  const char* orvTypeName() const override { return "Interface::EthPhyIntfStatus"; }
};

TEST(DataModelStreamRefusals, AnEntryAnnouncedUnderANameThatIsNoInterfaceIdIsNotMade) {
  // No interface name at all, a number with a leading zero, and a trailing space. The last two
  // would name a real interface if read loosely.
  for (const char* name : {"bogus", "Ethernet3/01", "Ethernet3/1 "}) {
    SCOPED_TRACE(name);
    // A new pair for each name, so the error count starts at zero and exactly one refusal is
    // expected.
    Mirror m;
    const Ptr<FakeStatus> f = new FakeStatus(name);
    m.stream(f.get());
    EXPECT_EQ(m.b->frameErrors(), 1u);
    // The refused entity must not leave its id bound on the peer.
    EXPECT_EQ(m.b->demux()->boundIds(), 0u);
    EXPECT_FALSE(m.peerOf(f.get()));
  }
  // Written as an id, it is made with that id.
  Mirror m;
  const Ptr<FakeStatus> f = new FakeStatus("Ethernet3/10/2");
  m.stream(f.get());
  // The cast succeeds only if the peer made the announced type and not a plain Orv::Entity.
  auto* made = dynamic_cast<EthPhyIntfStatus*>(m.peerOf(f.get()));
  ASSERT_TRUE(made) << m.b->lastFrameError();
  EXPECT_EQ(made->intfId(), Pomix::IntfId("Ethernet3/10/2"));
}
