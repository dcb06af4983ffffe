/*
 * Checks how interface ids are parsed, compared and used as keys, and how the directories keyed by
 * them store, announce and copy configs and requests. Changes to a config directory reach a
 * RequestWatcher, which hears of them once it has a notifier and is registered, and which keeps
 * the keys as text for comparison. Config and status values are also reached through tables of
 * attributes that convert to and from text, and the deep copy tests use the same table to compare
 * a copy with its source. The tests build their own objects, except that the cell's identity is
 * static and outlives the test that sets it.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Cell/Cell.h"
#include "EthIntf/EthPhyIntfStatusDirOperStatusReactor.h"
#include "Interface/Interface.h"

namespace {

using Pomix::IntfId;

// Each text must survive the trip through an id unchanged. The module is the first number when
// more than one is given, so "Ethernet3/1" has module 3, while a lone number is a port and
// "Ethernet7" has module 0. The number 65535 is accepted in the first and last places.
TEST(IntfId, ParsesInterfaceNames) {
  struct Case {
    const char* text;
    unsigned module;
    unsigned parts;
  };
  for (const Case& c :
       {Case{"Ethernet3/1", 3, 2}, Case{"Ethernet3/1/4", 3, 3}, Case{"Ethernet7", 0, 1},
        Case{"Ethernet10/48", 10, 2}, Case{"Ethernet0", 0, 1},
        Case{"Ethernet65535/0/65535", 65535, 3}, Case{"Ethernet100/10/9999", 100, 3}}) {
    IntfId id(c.text);
    EXPECT_EQ(id.stringValue(), c.text);
    // An id hashes exactly as its text does, so the two can stand in for each other wherever a
    // hash of the name is expected.
    EXPECT_EQ(id.hash(), Orv::String8(c.text).hash()) << c.text;
    // Appending must keep what the string already holds.
    Orv::String8 path = "/a/";
    id.appendTo(path);
    EXPECT_EQ(path, "/a/" + Orv::String8(c.text));
    EXPECT_EQ(Pomix::EthIntfId::module(id), c.module) << c.text;
    EXPECT_EQ(id.components(), c.parts) << c.text;
    std::ostringstream os;
    os << id;
    EXPECT_EQ(os.str(), c.text);
  }
}

// The cases cover missing numbers, empty parts, another prefix, a fourth part, trailing text and
// 70000, which is over the 65535 accepted above. Leading zeros would give one interface two
// spellings, and with them two different texts for one id.
TEST(IntfId, RejectsTextThatIsNoInterfaceName) {
  for (const char* bad : {"", "Ethernet", "Ethernet/1", "Ethernet3/", "Ethernet3//1", "Eth3/1",
                          "Ethernet3/1/2/3", "Ethernet70000", "Ethernet3a",
                          // one name per interface: no leading zeros
                          "Ethernet01", "Ethernet3/007"}) {
    EXPECT_THROW(IntfId{bad}, Orv::RangeException) << bad;
  }
}

TEST(IntfId, ARefusalShowsTheTextWhole) {
  try {
    // The length is given because the text has a zero byte inside: 5 letters, the zero, 4 more
    // characters and the escape byte make 11. Without it the string would end after "Ether".
    IntfId{std::string("Ether\0net3\x1b", 11)};
    ADD_FAILURE() << "accepted";
  } catch (const Orv::RangeException& e) {
    // Searching backwards from position 0 can match at the start alone, so this tests that the
    // message begins with the text. What follows the opening parenthesis is left open.
    EXPECT_EQ(
        std::string(e.what()).rfind(R"(not an Ethernet interface name: "Ether\x00net3\x1B" ()", 0),
        0u)
        << e.what();
  }
}

// Compared as text, "Ethernet10" would come before "Ethernet2". The numbers are compared instead,
// part by part, and a name that runs out of parts comes first. An id is not less than itself,
// which ordered containers rely on.
TEST(IntfId, OrdersNumerically) {
  EXPECT_LT(IntfId("Ethernet2"), IntfId("Ethernet10"));
  EXPECT_LT(IntfId("Ethernet3/2"), IntfId("Ethernet3/10"));
  EXPECT_LT(IntfId("Ethernet3/1"), IntfId("Ethernet3/1/1"));
  EXPECT_FALSE(IntfId("Ethernet3/1") < IntfId("Ethernet3/1"));
  EXPECT_EQ(IntfId("Ethernet3/1"), IntfId("Ethernet3/1"));
  EXPECT_EQ(IntfId("Ethernet3/1").hash(), IntfId("Ethernet3/1").hash());
}

// A part that is missing differs from a part that is 0, so "Ethernet3", "Ethernet3/0" and
// "Ethernet3/0/0" are three ids. All 36 pairs are compared, those of a name with itself included.
TEST(IntfId, EqualExactlyWhenTheNamesAre) {
  // Ids that share numbers but not their count, and copies made apart.
  const std::vector<std::string> names = {"Ethernet3",   "Ethernet3/0", "Ethernet3/0/0",
                                          "Ethernet0/3", "Ethernet3/1", "Ethernet1/3"};
  for (const std::string& a : names)
    for (const std::string& b : names) {
      const IntfId x(a);
      IntfId y;
      // Assigning over a default id checks that nothing of the old state stays behind to upset the
      // comparison.
      y = IntfId(b);
      EXPECT_EQ(x == y, a == b) << a << " vs " << b;
    }
  EXPECT_EQ(IntfId(), IntfId());
  // The default id stands for no interface and must not be taken for the one whose number is 0.
  EXPECT_FALSE(IntfId() == IntfId("Ethernet0"));
}

// Keeps the key of each notification in order of arrival. It does not note whether the key was
// added, changed or removed, so the tests tell those apart by the number of entries.
struct RequestWatcher : Interface::EthPhyIntfConfigDir::Notifiee {
  void onIntfConfigRequest(const Interface::IntfConfigRequest& r) override {
    std::ostringstream os;
    os << r;
    requests.push_back(os.str());
  }
  void onIntfConfig(const IntfId& id) override {
    configs.push_back(id.stringValue().stringValue());
  }
  std::vector<std::string> requests, configs;
};

// Making an entry can fail halfway, and a null left in the map by then would later look like an
// entry. The maker is therefore run before the map is touched.
TEST(Collection, GetOrMakeMakesOnceAndLeavesNothingWhenMakingThrows) {
  using Status = Interface::EthPhyIntfStatus;
  Interface::detail::Collection<IntfId, Status> c;
  const IntfId id("Ethernet3/1");
  // Serves twice: here it checks the map from inside the call and then throws, and further down it
  // proves by not throwing that it was not called.
  auto failing = [&]() -> Orv::Ptr<Status> {
    EXPECT_FALSE(c.map().contains(id));  // no placeholder while making
    throw std::runtime_error("no memory");
  };
  EXPECT_THROW(c.getOrMake(id, failing), std::runtime_error);
  EXPECT_FALSE(c.map().contains(id));

  c.set(id, nullptr);  // a null entry counts as none
  // The null set above does not stop the maker from being called, and the result takes its place.
  auto [made, isNew] = c.getOrMake(id, [&] { return Orv::Ptr<Status>(new Status(id)); });
  EXPECT_TRUE(isNew);
  EXPECT_EQ(c.get(id), made);
  auto [again, isNew2] = c.getOrMake(id, failing);  // present: not made again
  EXPECT_FALSE(isNew2);
  EXPECT_EQ(again, made);
  EXPECT_EQ(made->name(), "Ethernet3/1");  // named on first use
}

// Notifications go out for changes of state, not for calls, so a client that repeats a request
// does not wake every watcher.
TEST(EthPhyIntfConfigDir, AnnouncesRealChangesOnly) {
  Orv::Ptr<Interface::EthPhyIntfConfigDir> d = new Interface::EthPhyIntfConfigDir("Linecard3");
  Orv::Ptr<RequestWatcher> w = new RequestWatcher;
  w->notifierIs(d);
  // The notifier is set first and the registration follows, both before the first change, so
  // nothing of what comes next is missed.
  w->isRegisteredNotifieeIs(true);
  const Interface::IntfConfigRequest r("Ethernet3/1", "Korvo");
  // Five calls make three announcements: the request appears, its value goes from true to false,
  // and it is removed. The repeated set and the second removal change nothing.
  d->intfConfigRequestIs(r, true);
  d->intfConfigRequestIs(r, true);   // unchanged
  d->intfConfigRequestIs(r, false);  // changed value
  d->intfConfigRequestDel(r);
  d->intfConfigRequestDel(r);  // absent
  EXPECT_EQ(w->requests, (std::vector<std::string>(3, "(Ethernet3/1, Korvo)")));
  auto c = d->intfConfigIs(IntfId("Ethernet3/1"));
  // Asking again for a config that exists returns the same object and is not announced.
  EXPECT_EQ(d->intfConfigIs(IntfId("Ethernet3/1")), c);
  EXPECT_EQ(c->parent(), d.get());
  EXPECT_EQ(c->fullName(), "/Linecard3/Ethernet3/1");
  // The test's own pointer keeps the config alive after its removal, so it can be seen that the
  // link to its parent was cleared and does not dangle.
  d->intfConfigDel(IntfId("Ethernet3/1"));
  EXPECT_EQ(c->parent(), nullptr);
  // One entry is for the creation and one for the removal.
  EXPECT_EQ(w->configs, (std::vector<std::string>(2, "Ethernet3/1")));
}

// A request asked for by interface id and requestor, with no request built:
// every member is found with its value among neighbours that share one of
// its parts, and only members are found.
TEST(EthPhyIntfConfigDir, RequestsAreFoundByTheirParts) {
  using Interface::IntfConfigRequestor;
  Orv::Ptr<Interface::EthPhyIntfConfigDir> d = new Interface::EthPhyIntfConfigDir("Linecard3");
  EXPECT_FALSE(d->hasIntfConfigRequest(IntfId("Ethernet3/1"), IntfConfigRequestor("Korvo")))
      << "no buckets yet";
  // Gives 40 requests of Korvo and 20 of Cli on the even ports, 60 in all. Those of Cli are true
  // on multiples of 4 and false otherwise, so Ethernet3/4 holds true and Ethernet3/2 holds false.
  for (int p = 1; p <= 40; ++p) {
    const IntfId id(Orv::format("Ethernet3/%d", p));
    d->intfConfigRequestIs({id, "Korvo"}, true);
    if (p % 2 == 0) d->intfConfigRequestIs({id, "Cli"}, p % 4 == 0);
  }
  std::size_t found = 0;
  // Looks up each stored request by its two parts and compares with what the iteration itself
  // gives, so a lookup that hashes the parts differently from a whole request would show up.
  for (auto it = d->intfConfigRequests().begin(); it; ++it) {
    const IntfConfigRequestor who(it.key().requestor);
    EXPECT_TRUE(d->hasIntfConfigRequest(it.key().intfId, who)) << it.key();
    EXPECT_EQ(d->intfConfigRequest(it.key().intfId, who), it.value()) << it.key();
    ++found;
  }
  EXPECT_EQ(found, 60u);
  struct Case {
    const char* intf;
    const char* requestor;
    bool held;  // present with the value true
    bool present;
  };
  // A request that is present with the value false must not be confused with an absent one; both
  // give false as their value. Ethernet3/3 with Cli is absent although each part occurs in other
  // requests, "cli" shows that case matters, and Ethernet4/3 has its numbers the other way round.
  for (const Case& c :
       {Case{"Ethernet3/4", "Cli", true, true}, Case{"Ethernet3/2", "Cli", false, true},
        Case{"Ethernet3/3", "Cli", false, false}, Case{"Ethernet3/3", "Korvo", true, true},
        Case{"Ethernet3/3", "Snmp", false, false}, Case{"Ethernet3/4", "cli", false, false},
        Case{"Ethernet3/41", "Korvo", false, false}, Case{"Ethernet4/3", "Korvo", false, false}}) {
    const std::string what = std::string(c.intf) + " " + c.requestor;
    const IntfConfigRequestor who(c.requestor);
    EXPECT_EQ(d->intfConfigRequest(IntfId(c.intf), who), c.held) << what;
    EXPECT_EQ(d->hasIntfConfigRequest(IntfId(c.intf), who), c.present) << what;
  }
}

// Covers the values a new config starts with, the set of requestors, and reading and writing an
// attribute by its name.
TEST(EthPhyIntfConfig, DefaultsRequestorsAndAttributeTable) {
  Orv::Ptr<Interface::EthPhyIntfConfig> c = new Interface::EthPhyIntfConfig(IntfId("Ethernet7"));
  EXPECT_TRUE(c->adminEnabled());
  EXPECT_EQ(c->mtu(), 1500u);
  EXPECT_EQ(c->loopbackMode(), "none");
  EXPECT_TRUE(c->requestorsEmpty());
  c->requestorIs("Korvo", true);
  // Naming a requestor again does not count it twice, and removing one that is not there has no
  // effect.
  c->requestorIs("Korvo", true);
  c->requestorIs("Cli", true);
  EXPECT_EQ(c->requestorCount(), 2u);
  c->requestorDel("Korvo");
  c->requestorDel("nobody");
  EXPECT_EQ(c->requestorCount(), 1u);

  const Orv::ValueAttr* mtu = Interface::EthPhyIntfConfig::valueAttrNamed("mtu");
  ASSERT_NE(mtu, nullptr);
  EXPECT_TRUE(mtu->textIs(*c, "9214"));
  // A text that is no number, or one too large for 32 bits, is refused and leaves the earlier 9214
  // in place.
  EXPECT_FALSE(mtu->textIs(*c, "big"));
  EXPECT_FALSE(mtu->textIs(*c, "99999999999"));
  EXPECT_EQ(mtu->text(*c), "9214");
  Orv::Ptr<Interface::EthPhyIntfConfig> fresh =
      new Interface::EthPhyIntfConfig(IntfId("Ethernet7"));
  // The result says whether the target changed: the first copy replaces the default 1500, and the
  // second finds the values equal.
  EXPECT_TRUE(mtu->copy(*fresh, *c));
  EXPECT_FALSE(mtu->copy(*fresh, *c));
  EXPECT_EQ(fresh->mtu(), 9214u);
}

// A config's adminEnabled and a status's linkUp share a word with the
// entity's reference count and parent attribute id: setting one of them
// leaves the others as they were, and an id that does not fit is refused.
TEST(EthPhyIntfEntries, FlagsParentAttributeIdAndReferencesStayApart) {
  // The two types are tested side by side, since each keeps its own flag in that word.
  Orv::Ptr<Interface::EthPhyIntfConfig> c = new Interface::EthPhyIntfConfig(IntfId("Ethernet3/1"));
  Orv::Ptr<Interface::EthPhyIntfStatus> s = new Interface::EthPhyIntfStatus(IntfId("Ethernet3/1"));
  // A second reference to the config makes its expected count 2 against 1 for the status, so a
  // count disturbed by a flag or an id would be noticed in either.
  const Orv::Ptr<Orv::Entity> extra = c;
  // These ids have no bit set, the lowest, the highest of 16, and all 16, so an overlap with a
  // neighbouring field at either end would show.
  for (const Orv::AttributeId id : {0u, 1u, 0x8000u, 0xffffu}) {
    // Going from false to true and back checks that clearing the flag spares the neighbours as
    // well as setting it.
    for (const bool flag : {false, true, false}) {
      c->parentAttrIdIs(id);
      s->parentAttrIdIs(id);
      c->adminEnabledIs(flag);
      s->linkUpIs(!flag);
      EXPECT_EQ(c->adminEnabled(), flag) << id;
      EXPECT_EQ(s->linkUp(), !flag) << id;
      EXPECT_EQ(c->parentAttrId(), id);
      EXPECT_EQ(s->parentAttrId(), id);
      EXPECT_EQ(c->references(), 2u);
      EXPECT_EQ(s->references(), 1u);
    }
  }
  // 0x10000 needs a 17th bit. Cutting it to 16 bits would silently turn it into 0, so it is
  // refused and the id stays at 0xffff.
  EXPECT_THROW(c->parentAttrIdIs(0x10000u), Orv::RangeException);
  EXPECT_EQ(c->parentAttrId(), 0xffffu);
  EXPECT_FALSE(c->adminEnabled());
  const Orv::ValueAttr* admin = Interface::EthPhyIntfConfig::valueAttrNamed("adminEnabled");
  ASSERT_NE(admin, nullptr);
  // Writing the flag through the attribute table has to spare the neighbouring fields too, as the
  // last check here confirms.
  EXPECT_TRUE(admin->textIs(*c, "true"));
  EXPECT_FALSE(admin->textIs(*c, "maybe"));
  EXPECT_EQ(admin->text(*c), "true");
  EXPECT_EQ(c->parentAttrId(), 0xffffu);
}

// Setting the speed must not disturb the link bit, and a number that is no Ethernet rate must not
// get in by either route, the setter or the text.
TEST(EthPhyIntfStatus, SpeedIsAnEthernetRateBesideTheLinkBit) {
  Orv::Ptr<Interface::EthPhyIntfStatus> s = new Interface::EthPhyIntfStatus(IntfId("Ethernet3/1"));
  EXPECT_EQ(s->speed(), 0u);
  // Large and small rates alternate and 0 is set over 800000, so bits left over from an earlier
  // rate would be seen. The last one, 100000, is the value expected after the refusals below.
  for (const std::uint32_t rate : {10u, 1000u, 25000u, 800000u, 0u, 100000u}) {
    for (const bool up : {true, false}) {
      s->linkUpIs(up);
      s->speedIs(rate);
      EXPECT_EQ(s->speed(), rate);
      EXPECT_EQ(s->linkUp(), up) << rate;
    }
  }
  // The loop above ends with the link down. It is set up again so that a refused speed which
  // cleared the bit would be caught.
  s->linkUpIs(true);
  for (const std::uint32_t bad : {1u, 12345u, 1600000u, 0xffffffffu}) {
    EXPECT_THROW(s->speedIs(bad), Orv::RangeException) << bad;
    EXPECT_EQ(s->speed(), 100000u);
    EXPECT_TRUE(s->linkUp());
  }
  // The value table checks a text before anything is set.
  const auto attrs = s->orvValueAttrs();
  ASSERT_EQ(attrs.size(), 2u);
  // The speed is the second attribute of the table. The position is fixed here, and the name is
  // checked next in case the order changes.
  const Orv::ValueAttr& speed = attrs[1];
  EXPECT_EQ(std::string(speed.name), "speed");
  // Asks whether the text would be accepted without setting it, which is why the speed still reads
  // 100000 after the loop.
  EXPECT_TRUE(speed.textValid("400000"));
  for (const char* bad : {"12345", "-10", "", "1e3", "99999999999"}) {
    EXPECT_FALSE(speed.textValid(bad)) << bad;
    EXPECT_FALSE(speed.textIs(*s, bad)) << bad;
  }
  EXPECT_EQ(speed.text(*s), "100000");
  EXPECT_TRUE(speed.textIs(*s, "40000"));
  EXPECT_EQ(s->speed(), 40000u);
}

// The target must end up with the source's contents and nothing else, so Ethernet3/9 and its
// request, which the source lacks, have to go.
TEST(EthPhyIntfConfigDir, DeepCopyMakesContentsEqual) {
  Orv::Ptr<Interface::EthPhyIntfConfigDir> src = new Interface::EthPhyIntfConfigDir("s");
  Orv::Ptr<Interface::EthPhyIntfConfigDir> dst = new Interface::EthPhyIntfConfigDir("d");
  src->intfConfigIs(IntfId("Ethernet3/1"))->descriptionIs("uplink");
  src->intfConfigRequestIs({"Ethernet3/1", "Cli"}, true);
  dst->intfConfigIs(IntfId("Ethernet3/9"));
  dst->intfConfigRequestIs({"Ethernet3/9", "Cli"}, true);
  EXPECT_TRUE(dst->orvCopyFrom(*src));
  EXPECT_EQ(dst->intfConfigCount(), 1u);
  EXPECT_EQ(dst->intfConfig(IntfId("Ethernet3/1"))->description(), "uplink");
  // The entry is a new object with equal values, so later changes to one directory's config do not
  // reach the other's.
  EXPECT_NE(dst->intfConfig(IntfId("Ethernet3/1")), src->intfConfig(IntfId("Ethernet3/1")));
  EXPECT_TRUE(dst->intfConfigRequest({"Ethernet3/1", "Cli"}));
  EXPECT_FALSE(dst->hasIntfConfigRequest({"Ethernet3/9", "Cli"}));
  // A second copy finds nothing to change and says so.
  EXPECT_FALSE(dst->orvCopyFrom(*src));
  Orv::Ptr<Orv::Dir> other = new Orv::Dir("o");
  // The source must be of the same type as the target; a plain directory is refused even though
  // both are directories.
  EXPECT_THROW(dst->orvCopyFrom(*other), Orv::TypeException);
}

// Everything a deep copy takes over from a config: its id, each value
// attribute of the type's table and its requestors.
std::vector<std::string> copied(const Interface::EthPhyIntfConfig& c) {
  // The result is compared as an ordered list, so two configs match when their requestors also
  // come in the same order. A requestor is marked with a plus or a minus for its value, so one
  // that is present with false is not lost.
  std::vector<std::string> out{c.intfId().stringValue().stringValue()};
  for (const Orv::ValueAttr& a : c.orvValueAttrs()) out.push_back(a.name + ("=" + a.text(c)));
  for (const auto& [who, on] : c.requestors()) out.push_back(who.stringValue() + (on ? "+" : "-"));
  return out;
}

// A config with every value attribute off its default, and two requestors.
Orv::Ptr<Interface::EthPhyIntfConfig> unusualConfig(const IntfId& id, int n) {
  // The number makes the configs of one directory differ: n = 1 gives "uplink 1" and Cli with
  // false, n = 2 gives "uplink 2" and Cli with true. A copy that mixed up its entries would then
  // be noticed.
  Orv::Ptr<Interface::EthPhyIntfConfig> c = new Interface::EthPhyIntfConfig(id);
  for (auto [name, text] : {std::pair{"adminEnabled", "false"},
                            {"description", "uplink"},
                            {"speed", "100000"},
                            {"mtu", "9214"},
                            {"loopbackMode", "mac"}})
    EXPECT_TRUE(Interface::EthPhyIntfConfig::valueAttrNamed(name)->textIs(*c, text));
  // Replaces the description set through the table just above.
  c->descriptionIs(Orv::format("uplink %d", n));
  c->requestorIs("Korvo", true);
  c->requestorIs("Cli", n % 2 == 0);
  // Points to a second config, so that a copy which took over the reference would be found out.
  c->sharedRefIs(new Interface::EthPhyIntfConfig(id));
  return c;
}

TEST(EthPhyIntfConfig, CopyOfTakesEveryValueAttributeAndTheRequestors) {
  const Orv::Ptr<Interface::EthPhyIntfConfig> src = unusualConfig(IntfId("Ethernet3/1"), 1);
  const Orv::Ptr<Interface::EthPhyIntfConfig> fresh =
      new Interface::EthPhyIntfConfig(IntfId("Ethernet3/1"));
  // Guards the test itself. If an attribute is added to the table and unusualConfig() does not set
  // it, a copy that forgets it would still look equal, and this check fails instead.
  for (const Orv::ValueAttr& a : src->orvValueAttrs())
    EXPECT_NE(a.text(*src), a.text(*fresh)) << a.name << " is left at its default";
  // Building from CopyOf takes the values over in the constructor, where the directory tests copy
  // onto an entry that exists already.
  const Orv::Ptr<Interface::EthPhyIntfConfig> copy =
      new Interface::EthPhyIntfConfig(Interface::EthPhyIntfConfig::CopyOf{*src});
  EXPECT_EQ(copied(*copy), copied(*src));
  EXPECT_EQ(copy->sharedRef(), nullptr);  // a database link, not copied
  EXPECT_EQ(copy->parent(), nullptr);
  EXPECT_EQ(copy->name(), "Ethernet3/1");
  // Copying again the ordinary way reports no change, so both ways of copying agree on what
  // belongs to a config.
  EXPECT_FALSE(copy->orvCopyFrom(*src));  // nothing left to copy
}

// A deep copy into a new slice, watched or not, and onto a watched slice that
// already holds configs and requests, or only requests: the same contents,
// every new entry parented there, and exactly the keys that changed announced
// (a config's attributes are no key of the slice).
TEST(EthPhyIntfConfigDir, DeepCopyOntoNewAndExistingSlices) {
  Orv::Ptr<Interface::EthPhyIntfConfigDir> src = new Interface::EthPhyIntfConfigDir("s");
  // Makes 40 configs, 40 requests of Korvo and 13 of Cli, one for each multiple of 3 up to 39.
  // Some of Cli's are false, so values are copied and not just keys.
  for (int p = 1; p <= 40; ++p) {
    const IntfId id(Orv::format("Ethernet3/%d", p));
    src->intfConfigIs(unusualConfig(id, p));
    src->intfConfigRequestIs({id, "Korvo"}, true);
    if (p % 3 == 0) src->intfConfigRequestIs({id, "Cli"}, p % 2 == 0);
  }
  // What dest holds first: nothing; Ethernet3/1..5 (Ethernet3/1 changed) and
  // Ethernet3/99 with their requests; or no config, Ethernet3/1's request
  // false and Ethernet3/99's request.
  enum class Holds { nothing, configs, requestsOnly };
  struct Case {
    const char* what;
    bool watched;
    Holds holds;
  };
  for (const Case& c :
       {Case{"new slice", false, Holds::nothing}, Case{"new watched slice", true, Holds::nothing},
        Case{"existing slice", false, Holds::configs},
        Case{"existing watched slice", true, Holds::configs},
        Case{"slice holding only requests", false, Holds::requestsOnly},
        Case{"watched slice holding only requests", true, Holds::requestsOnly}}) {
    SCOPED_TRACE(c.what);
    Orv::Ptr<Interface::EthPhyIntfConfigDir> dest = new Interface::EthPhyIntfConfigDir("d");
    std::vector<Orv::Ptr<Interface::EthPhyIntfConfig>> kept;
    const bool existing = c.holds == Holds::configs;
    if (c.holds == Holds::requestsOnly) {
      // The source holds this request as true, so the key exists and its value has to change. The
      // one for Ethernet3/99 is missing from the source and has to be removed.
      dest->intfConfigRequestIs({"Ethernet3/1", "Korvo"}, false);
      dest->intfConfigRequestIs({"Ethernet3/99", "Korvo"}, true);
    }
    if (existing) {
      for (int p = 1; p <= 5; ++p) {
        const IntfId id(Orv::format("Ethernet3/%d", p));
        Orv::Ptr<Interface::EthPhyIntfConfig> mine = dest->intfConfigIs(id);
        // Makes these five configs equal to their sources, so that the change made further down is
        // the one difference in their contents.
        mine->orvCopyFrom(*src->intfConfig(id));
        kept.push_back(mine);
        dest->intfConfigRequestIs({id, "Korvo"}, true);
      }
      // Gives Ethernet3/1 an mtu other than the source's 9214. The copy must correct it in the
      // existing object, yet no config key may be announced for it.
      kept[0]->mtuIs(1500);
      dest->intfConfigIs(IntfId("Ethernet3/99"));
      dest->intfConfigRequestIs({"Ethernet3/99", "Korvo"}, true);
    }
    // What a watcher must be told: the configs and requests dest lacks or
    // holds differently, in src's order, then those src lacks.
    std::vector<std::string> configs, requests;
    // The expectations are worked out before the copy, while dest still shows what it lacks.
    for (auto it = src->intfConfigs().begin(); it; ++it)
      if (!dest->intfConfig(it.key())) configs.push_back(it.key().stringValue().stringValue());
    if (existing) configs.push_back("Ethernet3/99");
    // For the slice with configs this leaves 35 of Korvo's requests and Cli's 13, and with the
    // removal of Ethernet3/99 it makes 49. For the slice with requests only it is all 53, as
    // Ethernet3/1 has another value, and the removal makes 54.
    for (auto it = src->intfConfigRequests().begin(); it; ++it) {
      if (dest->hasIntfConfigRequest(it.key()) && dest->intfConfigRequest(it.key()) == it.value())
        continue;
      std::ostringstream os;
      os << it.key();
      requests.push_back(os.str());
    }
    if (c.holds != Holds::nothing) requests.push_back("(Ethernet3/99, Korvo)");
    // Registered after the slice has been filled, so it hears nothing but the copy's own changes.
    Orv::Ptr<RequestWatcher> w = new RequestWatcher;
    if (c.watched) {
      w->notifierIs(dest);
      w->isRegisteredNotifieeIs(true);
    }

    EXPECT_TRUE(dest->orvCopyFrom(*src));

    // A wrong count ends the test here, before the entries are compared one by one.
    ASSERT_EQ(dest->intfConfigCount(), src->intfConfigCount());
    for (auto it = src->intfConfigs().begin(); it; ++it) {
      const Orv::Ptr<Interface::EthPhyIntfConfig> mine = dest->intfConfig(it.key());
      ASSERT_TRUE(mine) << it.key();
      EXPECT_EQ(copied(*mine), copied(*it.value()));
      // Equal contents in a separate object: the source's own configs must not end up in the copy.
      EXPECT_NE(mine, it.value());
      EXPECT_EQ(mine->parent(), dest.get());
      // The copy has to set the attribute id along with the parent, as an entry made by the
      // directory itself would have it.
      EXPECT_EQ(mine->parentAttrId(), Interface::EthPhyIntfConfigDir::intfConfigAttrId);
      EXPECT_EQ(mine->fullName(), "/d/" + it.key().stringValue());
    }
    for (const auto& k : kept) EXPECT_EQ(dest->intfConfig(k->intfId()), k);  // kept, not remade
    std::vector<std::pair<std::string, bool>> want, got;
    for (auto it = src->intfConfigRequests().begin(); it; ++it) {
      std::ostringstream os;
      os << it.key();
      want.emplace_back(os.str(), it.value());
    }
    for (auto it = dest->intfConfigRequests().begin(); it; ++it) {
      std::ostringstream os;
      os << it.key();
      got.emplace_back(os.str(), it.value());
    }
    // The lists are not sorted, so the target must also yield its requests in the source's order,
    // even where it held some of them before.
    EXPECT_EQ(got, want);
    if (c.watched) {
      EXPECT_EQ(w->configs, configs);
      EXPECT_EQ(w->requests, requests);
    }
    // The watcher is detached before the slice is copied once more. That second copy must report
    // no change, whatever dest held at first.
    w->isRegisteredNotifieeIs(false);
    EXPECT_FALSE(dest->orvCopyFrom(*src));
  }
  // An empty source into a new slice changes nothing.
  Orv::Ptr<Interface::EthPhyIntfConfigDir> empty = new Interface::EthPhyIntfConfigDir("e");
  Orv::Ptr<Interface::EthPhyIntfConfigDir> dest = new Interface::EthPhyIntfConfigDir("d");
  EXPECT_FALSE(dest->orvCopyFrom(*empty));
  EXPECT_EQ(dest->intfConfigCount(), 0u);
}

// These directories take the key from the object, so a second object of the same id replaces the
// first and the count stays at 1.
TEST(PointerDirs, StoreUnderTheObjectsOwnId) {
  Orv::Ptr<Interface::AllIntfConfigDir> all = new Interface::AllIntfConfigDir;
  Orv::Ptr<Interface::EthPhyIntfConfig> a = new Interface::EthPhyIntfConfig(IntfId("Ethernet3/1"));
  Orv::Ptr<Interface::EthPhyIntfConfig> b = new Interface::EthPhyIntfConfig(IntfId("Ethernet3/1"));
  all->intfConfigIs(a);
  all->intfConfigIs(b);
  EXPECT_EQ(all->intfConfigCount(), 1u);
  EXPECT_EQ(all->intfConfig(IntfId("Ethernet3/1")), b);
  EXPECT_EQ(a->parent(), nullptr);  // pointer directories do not parent
  // Removing an id that is not stored does nothing.
  all->intfConfigDel(IntfId("Ethernet9"));
  // A null pointer has no id to be stored under, so it is refused.
  EXPECT_THROW(all->intfConfigIs(nullptr), Orv::RangeException);
}

TEST(Counters, ShmemBlocksAndCounterDirs) {
  Orv::Ptr<Interface::AllEthIntfCounterDir> slice =
      new Interface::AllEthIntfCounterDir("Linecard3");
  // The directory brings its own block manager, and the checks below would have nothing to work on
  // without one.
  ASSERT_TRUE(slice->shmemMan());
  auto cd = slice->intfCounterDirIs(IntfId("Ethernet3/1"));
  cd->intfCounterIs("inOctets");
  EXPECT_TRUE(cd->intfCounter("inOctets"));
  auto b = slice->shmemMan()->newCounterBlock("Ethernet3/1-inOctets");
  EXPECT_EQ(slice->shmemMan()->counterBlock("Ethernet3/1-inOctets"), b);
  // A name entered with no block counts as an entry, while asking for its block gives null. The
  // two questions therefore have different answers for the same name.
  slice->shmemMan()->counterBlockIs("empty", nullptr);
  EXPECT_TRUE(slice->shmemMan()->hasCounterBlockEntry("empty"));
  EXPECT_FALSE(slice->shmemMan()->counterBlock("empty"));
}

// Makes a child from the name of its type as text, so that type has to be registered under exactly
// this spelling.
TEST(TypeNames, DirectoriesCreateDataModelChildren) {
  Orv::Ptr<Orv::Dir> d = new Orv::Dir("slice");
  d->newEntity("Linecard3", "Interface::EthPhyIntfConfigDir");
  EXPECT_TRUE(d->entityRef<Interface::EthPhyIntfConfigDir>("Linecard3"));
  // Asking for the child as another type gives an empty pointer and does not throw.
  EXPECT_FALSE(d->entityRef<Interface::EthPhyIntfStatusDir>("Linecard3"));
}

// The identity is shared by the whole process, so the test ends by setting a fixed one that does
// not depend on the values tried here.
TEST(Cell, IdentityIsSettable) {
  Cell::cellTypeIs("linecard");
  Cell::cellIdIs(5);
  EXPECT_EQ(Cell::cellType(), "linecard");
  EXPECT_EQ(Cell::cellId(), 5);
  Cell::cellTypeIs("supervisor");
  Cell::cellIdIs(1);
}

// The count has to follow the directory that the reactor watches, not just the changes it happened
// to hear of.
TEST(OperStatusReactor, CountsLinksUpAndFollowsItsNotifier) {
  Orv::Ptr<Interface::AllEthPhyIntfStatusDir> d1 = new Interface::AllEthPhyIntfStatusDir;
  Orv::Ptr<Interface::AllEthPhyIntfStatusDir> d2 = new Interface::AllEthPhyIntfStatusDir;
  Orv::Ptr<Interface::EthPhyIntfStatus> s = new Interface::EthPhyIntfStatus(IntfId("Ethernet3/1"));
  // The link is already up when the status enters the directory, so the count must come from the
  // entry's state at that moment and not from a later change of the link.
  s->linkUpIs(true);
  auto r = EthIntf::EthPhyIntfStatusDirOperStatusReactor::EthPhyIntfStatusDirOperStatusReactorIs(
      d1, true);
  r->hasNotificationActiveIs(true);
  d1->intfStatusIs(s);
  EXPECT_EQ(r->operUpCount(), 1u);
  // The status stays in d1 with its link up. Since d2 is empty the count must fall to 0, so
  // nothing counted from the former directory may be carried over.
  r->notifierIs(d2);
  EXPECT_EQ(r->operUpCount(), 0u);
  EXPECT_TRUE(r->inKorvo());
}

}  // namespace
