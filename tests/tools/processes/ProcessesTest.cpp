// korvo-sim --processes end to end: the server's control channel, clients
// that reconnect to a restarted server and republish, the shipped scenarios
// across processes, and the lines the processes cannot serve.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "Sablo/CounterSegment.h"
#include "tools/processes/ProcessesSupport.h"
#include "tools/server/Client.h"
#include "tools/server/Control.h"
#include "tools/server/Server.h"
#include "tools/server/ServerProcess.h"

namespace {

using namespace KorvoServer;
using KorvoServerTest::ClientProcess;
using KorvoServerTest::ServerProcess;

std::vector<std::uint8_t> framed(const std::function<void(Log::Out&)>& write) {
  const Orv::Ptr<Log::Out> out = new Log::Out;
  write(*out);
  const auto p = out->pending();
  return {p.begin(), p.end()};
}

const ViewRow* rowOf(const std::vector<ViewRow>& rows, const std::string& intf) {
  for (const auto& r : rows)
    if (r.intf == intf) return &r;
  return nullptr;
}

TEST(ControlChannel, OnlyAControlClientSetsAndAudits) {
  ServerProcess server({"--standby"});
  ASSERT_TRUE(server.ready()) << server.log();
  const auto standbyOff = framed([](Log::Out& o) { writeStandbyControl(o, false); });

  // Another role's control message closes its connection and changes nothing.
  for (const Role role : {Role::reader, Role::requestAgent}) {
    Client other(server.socket());
    ASSERT_EQ(other.hello({role, role == Role::reader ? "r" : "Cli"}).code, ReplyCode::accepted);
    other.sendRaw(standbyOff);
    const Reply r = other.reply();
    EXPECT_EQ(r.code, ReplyCode::closing);
    EXPECT_NE(r.text.find(std::string("a ") + roleName(role) + " sends no control message"),
              std::string::npos)
        << r.text;
    EXPECT_TRUE(other.closedByServer());
  }
  Client control(server.socket());
  ASSERT_EQ(control.hello({Role::control, "test"}).code, ReplyCode::accepted);
  EXPECT_NE(control.status().back().find("standby on"), std::string::npos);

  control.sendRaw(standbyOff);
  EXPECT_EQ(control.reply().text, "standby off");
  EXPECT_NE(control.status().back().find("standby off"), std::string::npos);
  control.sendRaw(framed(writeAuditControl));
  const Reply audit = control.reply();
  EXPECT_EQ(audit.code, ReplyCode::accepted) << audit.text;
  EXPECT_EQ(audit.text, "");

  // Malformed control messages close the control client's connection before anything applies.
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* text;
  } refused[] = {
      {"a mode out of range", framed([](Log::Out& o) {
         o.msgBegin({Log::kRuntimeEntityId, kStandbyControlAttrId, Log::flagData, 0, 0, 0});
         o.word32(7);
         o.msgEnd();
       }),
       "unknown standby mode 7"},
      {"a trailing item", framed([](Log::Out& o) {
         o.msgBegin({Log::kRuntimeEntityId, kAuditControlAttrId, Log::flagData, 0, 0, 0});
         o.word32(1);
         o.msgEnd();
       }),
       "was expected"},
      {"an unknown control id", framed([](Log::Out& o) {
         o.emptyMsg({Log::kRuntimeEntityId, kLastControlAttrId, Log::flagData, 0, 0, 0});
       }),
       "unknown control message 0x4b2f"},
      {"other header words", framed([](Log::Out& o) {
         o.msgBegin({Log::kRuntimeEntityId, kStandbyControlAttrId, Log::flagData, 3, 0, 0});
         o.word32(1);
         o.msgEnd();
       }),
       "header fields other than 1, 0, 0, 0"},
      {"a reflect line of too many words", framed([](Log::Out& o) {
         o.msgBegin({Log::kRuntimeEntityId, kReflectControlAttrId, Log::flagData, 0, 0, 0});
         o.word32(static_cast<std::uint32_t>(kMaxReflectWords + 1));
         o.msgEnd();
       }),
       "a reflect message of 65 words, over 64"},
      {"a reflect word too long", framed([](Log::Out& o) {
         o.msgBegin({Log::kRuntimeEntityId, kReflectControlAttrId, Log::flagData, 0, 0, 0});
         o.word32(2);
         o.string("get");
         o.string(std::string(2000, 'x'));
         o.msgEnd();
       }),
       "a reflect word of 2000 bytes, over 1024"},
      {"fewer reflect words than counted", framed([](Log::Out& o) {
         o.msgBegin({Log::kRuntimeEntityId, kReflectControlAttrId, Log::flagData, 0, 0, 0});
         o.word32(3);
         o.string("get");
         o.msgEnd();
       }),
       "was expected"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    Client bad(server.socket());
    ASSERT_EQ(bad.hello({Role::control, "bad"}).code, ReplyCode::accepted);
    bad.sendRaw(c.bytes);
    const Reply r = bad.reply();
    EXPECT_EQ(r.code, ReplyCode::closing);
    EXPECT_NE(r.text.find(c.text), std::string::npos) << r.text;
    EXPECT_NE(control.status().back().find("standby off"), std::string::npos);
  }
}

// A departed slice's config directory goes on a control client's word, with
// the requests held on it; not while the slice is published or the directory
// is mounted.
TEST(ControlChannel, RemovesADepartedSlicesConfig) {
  ServerProcess server;
  ASSERT_TRUE(server.ready()) << server.log();
  Client control(server.socket());
  ASSERT_EQ(control.hello({Role::control, "test"}).code, ReplyCode::accepted);
  const auto configDel = [&](const std::string& slice) {
    control.sendRaw(framed([&](Log::Out& o) { writeSliceConfigDelControl(o, slice); }));
    return control.reply();
  };
  auto card = std::make_unique<Client>(server.socket());
  ASSERT_EQ(card->hello({Role::slicePublisher, "Linecard3", 2, 0}).code, ReplyCode::accepted);
  Client agent(server.socket());
  ASSERT_EQ(agent.hello({Role::requestAgent, "Cli"}).code, ReplyCode::accepted);
  ASSERT_EQ(agent.request({"Ethernet3/1", RequestAction::yes}).code, ReplyCode::accepted);

  const struct {
    const char* slice;
    const char* text;
  } refused[] = {
      {"Linecard3", "slice Linecard3 is published by connection"},
      {"Linecard4", "slice Linecard4 has no config directory"},
      {"Linecard1000", "is none of 1, 2 and Linecard3"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.slice);
    const Reply r = configDel(c.slice);
    EXPECT_EQ(r.code, ReplyCode::refused);
    EXPECT_NE(r.text.find(c.text), std::string::npos) << r.text;
  }
  card.reset();
  for (int i = 0; i < 500 && rowOf(control.view(), "Ethernet3/2"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The config Cli holds stays while the card is away...
  ASSERT_NE(rowOf(control.view(), "Ethernet3/1"), nullptr);
  {
    Client mounter(server.socket());
    ASSERT_EQ(mounter.hello({Role::requestAgent, "Snmp"}).code, ReplyCode::accepted);
    ASSERT_EQ(mounter.mount({{MountDir::config, "Linecard3"}, true}).code, ReplyCode::accepted);
    const Reply r = configDel("Linecard3");
    EXPECT_EQ(r.code, ReplyCode::refused);
    EXPECT_NE(r.text.find("a connection mounts slice/Linecard3/config"), std::string::npos)
        << r.text;
  }
  for (int i = 0; i < 500 && configDel("Linecard3").code != ReplyCode::accepted; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // ...and goes with the directory, the request with it.
  EXPECT_EQ(rowOf(control.view(), "Ethernet3/1"), nullptr);
  EXPECT_NE(agent.request({"Ethernet3/1", RequestAction::withdrawn}).text.find("is not held"),
            std::string::npos);
  EXPECT_EQ(configDel("Linecard3").code, ReplyCode::refused);
  control.sendRaw(framed(writeAuditControl));
  EXPECT_EQ(control.reply().code, ReplyCode::accepted);
}

TEST(ControlChannel, RefusesAnotherUser) {
  PeerCred other;
  other.uid = 1234;
  EXPECT_EQ(controlHelloProblem(other, 1234), "");
  EXPECT_EQ(controlHelloProblem(other, 1000),
            "a control client of uid 1234 (only the server's own user, 1000, controls it)");
  other.uid = 0;  // root, admitted to the socket with --allow-root, still controls no server
  EXPECT_NE(controlHelloProblem(other, 1000), "");
}

// A slice and an agent with --reconnect outlive a killed server: they connect
// to the next one and republish, with what changed meanwhile.
TEST(Reconnect, SliceAndAgentRepublishToTheNextServer) {
  auto server = std::make_unique<ServerProcess>();
  ASSERT_TRUE(server->ready()) << server->log();
  const std::vector<std::string> sock = {"--socket", server->socket(), "--reconnect"};
  auto args = [&](std::vector<std::string> a) {
    a.insert(a.end(), sock.begin(), sock.end());
    return a;
  };
  ClientProcess slice(KORVO_SLICE_EXE, args({"--slice", "Linecard3", "--ports", "4"}));
  ClientProcess agent(KORVO_REQUEST_EXE, args({"--requestor", "Cli"}));
  slice.send("link up 2");
  slice.send("status remove 3");
  slice.send("status add 9");
  agent.send("request Ethernet3/1 true");
  slice.send("sync 1");
  agent.send("sync 1");
  ASSERT_TRUE(slice.said("sync 1")) << slice.output();
  ASSERT_TRUE(agent.said("sync 1")) << agent.output();

  // The server dies; a link changes while none runs.
  EXPECT_EQ(server->stop(SIGKILL), 128 + SIGKILL);
  slice.send("link up 4");
  ASSERT_TRUE(slice.said("the server is gone: connecting again")) << slice.output();
  // A sync is a round trip: none is answered while no server runs.
  slice.send("sync 2");
  agent.send("sync 2");
  EXPECT_FALSE(slice.said("sync 2", std::chrono::milliseconds(300))) << slice.output();
  EXPECT_FALSE(agent.said("sync 2", std::chrono::milliseconds(10))) << agent.output();
  auto nextServer =
      std::make_unique<ServerProcess>(std::vector<std::string>{}, false, server.get());
  ServerProcess& next = *nextServer;
  ASSERT_TRUE(next.ready()) << next.log();
  ASSERT_TRUE(slice.said("sync 2")) << slice.output();
  ASSERT_TRUE(agent.said("sync 2")) << agent.output();
  // The agent may have come back before the slice republished, so that its
  // request was refused; it asks again at its next sync, now that it can hold.
  agent.send("sync 3");
  ASSERT_TRUE(agent.said("sync 3")) << agent.output();

  Client reader(next.socket());
  ASSERT_EQ(reader.hello({Role::reader, "r"}).code, ReplyCode::accepted);
  const auto rows = reader.view();
  const struct {
    const char* intf;
    Link link;
  } want[] = {{"Ethernet3/1", Link::down},
              {"Ethernet3/2", Link::up},
              {"Ethernet3/3", Link::none},
              {"Ethernet3/4", Link::up},
              {"Ethernet3/9", Link::down}};
  for (const auto& w : want) {
    const ViewRow* r = rowOf(rows, w.intf);
    if (w.link == Link::none) {
      EXPECT_TRUE(!r || r->link == Link::none) << w.intf;
      continue;
    }
    ASSERT_NE(r, nullptr) << w.intf;
    EXPECT_EQ(r->link, w.link) << w.intf;
  }
  const ViewRow* held = rowOf(rows, "Ethernet3/1");
  ASSERT_NE(held, nullptr);
  EXPECT_NE(std::find(held->requestors.begin(), held->requestors.end(), "Cli"),
            held->requestors.end());

  // What each says it holds.
  slice.send("state");
  EXPECT_TRUE(
      slice.said("state Ethernet3/2 up\nkorvo-slice: state Ethernet3/4 up\n"
                 "korvo-slice: state Ethernet3/9 down\nkorvo-slice: state end 4"))
      << slice.output();
  agent.send("state");
  EXPECT_TRUE(agent.said("state Ethernet3/1 true held\nkorvo-request: state end 1"))
      << agent.output();
}

// The names of the counter blocks in a slice's segment.
std::set<std::string> blockNames(const ServerProcess& server, const std::string& slice) {
  std::set<std::string> names;
  for (const auto& b :
       Sablo::CounterSegmentReader::open(segmentPrefix(server.socket()), slice).blocks())
    names.insert(b.name);
  return names;
}

// A publisher's hello names its ports' counters; the server makes their
// blocks by those names. A hello of the older version still takes the first
// names by count, and a list that is too long, malformed or repeats a name
// is refused before anything is made.
TEST(CounterNames, AHelloNamesItsPortsCounters) {
  ServerProcess server;
  ASSERT_TRUE(server.ready()) << server.log();
  const auto blocks = [&](const std::string& slice) { return blockNames(server, slice); };
  Client named(server.socket());
  ASSERT_EQ(named.hello({Role::slicePublisher, "Linecard3", 2, 2, {"inErrors", "outErrors"}}).code,
            ReplyCode::accepted);
  const std::set<std::string> want = {"Ethernet3/1-inErrors", "Ethernet3/1-outErrors",
                                      "Ethernet3/2-inErrors", "Ethernet3/2-outErrors"};
  EXPECT_EQ(blocks("Linecard3"), want);

  const auto hello = [](std::uint32_t version, std::uint32_t role, const std::string& name,
                        std::uint32_t count, const std::vector<std::string>& names) {
    return framed([=](Log::Out& o) {
      o.msgBegin({Log::kRuntimeEntityId, kHelloAttrId, Log::flagData, 0, 0, 0});
      o.word32(version);
      o.word32(role);
      o.string(name);
      o.word32(2);
      o.word32(count);
      for (const auto& n : names) o.string(n);
      o.msgEnd();
    });
  };
  {
    Client old(server.socket());
    old.sendRaw(hello(2, 1, "Linecard4", 2, {}));
    ASSERT_EQ(old.reply().code, ReplyCode::accepted);
    EXPECT_EQ(blocks("Linecard4"),
              (std::set<std::string>{"Ethernet4/1-inOctets", "Ethernet4/1-outOctets",
                                     "Ethernet4/2-inOctets", "Ethernet4/2-outOctets"}));
  }
  const std::vector<std::string> nine = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* text;
  } refused[] = {
      {"nine names", hello(3, 1, "Linecard5", 9, nine), "9 counters a port, over 8"},
      {"a count past the bound", hello(3, 1, "Linecard5", 0xffffffff, {}),
       "4294967295 counters a port, over 8"},
      {"an empty name", hello(3, 1, "Linecard5", 1, {""}), "an empty counter name"},
      {"a blank in a name", hello(3, 1, "Linecard5", 1, {"in Octets"}),
       "a counter name with byte 32 at 2"},
      {"a long name", hello(3, 1, "Linecard5", 1, {std::string(65, 'c')}),
       "a counter name of 65 bytes, over 64"},
      {"a name twice", hello(3, 1, "Linecard5", 2, {"inOctets", "inOctets"}),
       "the counter inOctets twice in a hello"},
      {"fewer names than counted", hello(3, 1, "Linecard5", 2, {"inOctets"}), "was expected"},
      {"a reader with counters", hello(3, 2, "r", 1, {"inOctets"}),
       "a reader with ports or counters"},
      {"a newer version", hello(4, 1, "Linecard5", 0, {}),
       "protocol version 4, this server speaks 2 to 3"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    Client bad(server.socket());
    bad.sendRaw(c.bytes);
    const Reply r = bad.reply();
    EXPECT_EQ(r.code, ReplyCode::closing);
    EXPECT_NE(r.text.find(c.text), std::string::npos) << r.text;
    EXPECT_TRUE(bad.closedByServer());
  }
  EXPECT_EQ(blocks("Linecard3"), want);
  for (const std::string& l : named.status())
    EXPECT_EQ(l.find("Linecard5"), std::string::npos) << l;
}

// Across processes a card's counters are the scenario's, by name, and a
// restarted slice process names them again.
TEST(CounterNames, ScenarioCountersAcrossProcesses) {
  const auto r = ProcessesTest::sim(
      "counters inErrors outErrors\nsupervisor add 1 2\nlinecard add 3 2\ncounters\n"
      "linecard add 4 1\nkill Linecard3\nrestart Linecard3\naudit\n"
      "reflect keys /sysdb/counterSlice/Linecard3.intfCounterDir[Ethernet3/2] intfCounter\n"
      "reflect keys /sysdb/counterSlice/Linecard4 intfCounterDir\n",
      {"--processes"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("audit: holds"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("   outErrors: Interface::IntfCounter @1\n"
                       "   inErrors: Interface::IntfCounter @2\n   (none)\n"),
            std::string::npos)
      << r.out;
}

// A publisher adds and removes counters of its own slice's ports, within a
// port's bound; what breaks the rules closes its connection and changes nothing.
TEST(CounterNames, SliceCountersAddedAndRemovedByTheirPublisher) {
  ServerProcess server;
  ASSERT_TRUE(server.ready()) << server.log();
  const auto blocks = [&](const std::string& slice) { return blockNames(server, slice); };
  Client card(server.socket());
  ASSERT_EQ(card.hello({Role::slicePublisher, "Linecard3", 1, 1}).code, ReplyCode::accepted);
  const struct {
    const char* intf;
    const char* counter;
    bool added;
    ReplyCode code;
    const char* text;
  } steps[] = {
      {"Ethernet3/1", "inErrors", true, ReplyCode::accepted, "Ethernet3/1 counter inErrors added"},
      {"Ethernet3/1", "inErrors", true, ReplyCode::refused,
       "has Ethernet3/1 counter inErrors already"},
      {"Ethernet3/1", "inOctets", false, ReplyCode::accepted,
       "Ethernet3/1 counter inOctets removed"},
      {"Ethernet3/1", "inOctets", false, ReplyCode::refused, "has no Ethernet3/1 counter inOctets"},
      {"Ethernet3/2", "c1", true, ReplyCode::accepted, "Ethernet3/2 counter c1 added"},
      {"Ethernet3/2", "c2", true, ReplyCode::accepted, ""},
      {"Ethernet3/2", "c3", true, ReplyCode::accepted, ""},
      {"Ethernet3/2", "c4", true, ReplyCode::accepted, ""},
      {"Ethernet3/2", "c5", true, ReplyCode::accepted, ""},
      {"Ethernet3/2", "c6", true, ReplyCode::accepted, ""},
      // The segment has a record for each of 8 counters a port; a removed
      // counter's block stays until its interface's counters go.
      {"Ethernet3/2", "c7", true, ReplyCode::refused, "counter segment holds 8 blocks, all in use"},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(std::string(st.intf) + " " + st.counter);
    const Reply r = card.sliceCounter({st.intf, st.counter, st.added});
    EXPECT_EQ(r.code, st.code) << r.text;
    EXPECT_NE(r.text.find(st.text), std::string::npos) << r.text;
  }
  const std::set<std::string> want = blocks("Linecard3");
  for (const char* b : {"Ethernet3/1-inErrors", "Ethernet3/2-c1", "Ethernet3/2-c6"})
    EXPECT_TRUE(want.count(b)) << b;
  EXPECT_FALSE(want.count("Ethernet3/2-c7"));
  {
    // A port holds at most 8 counters, however large the segment.
    Client big(server.socket());
    ASSERT_EQ(big.hello({Role::slicePublisher, "Linecard4", 4, 8}).code, ReplyCode::accepted);
    const Reply r = big.sliceCounter({"Ethernet4/1", "ninth", true});
    EXPECT_EQ(r.code, ReplyCode::refused);
    EXPECT_NE(r.text.find("Ethernet4/1 has 8 counters already, the most"), std::string::npos)
        << r.text;
  }

  const auto counter = [](std::uint32_t role, const std::string& name, const std::string& intf,
                          const std::string& c, std::uint32_t action) {
    return framed([=](Log::Out& o) {
      writeHello(o, {static_cast<Role>(role), name, role == 1 ? 1u : 0u, 0});
      o.msgBegin({Log::kRuntimeEntityId, kSliceCounterAttrId, Log::flagData, 0, 0, 0});
      o.string(intf);
      o.string(c);
      o.word32(action);
      o.msgEnd();
    });
  };
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* text;
  } refused[] = {
      {"another slice's port", counter(1, "Linecard5", "Ethernet3/1", "x", 1),
       "slice publisher Linecard5 writes no counter of Ethernet3/1"},
      {"a reader", counter(2, "r", "Ethernet3/1", "x", 1), "a reader writes no slice counter"},
      {"an agent", counter(3, "Cli", "Ethernet3/1", "x", 0),
       "a request agent writes no slice counter"},
      {"a bad name", counter(1, "Linecard5", "Ethernet5/1", "in/x", 1),
       "a counter name with byte 47 at 2"},
      {"an empty name", counter(1, "Linecard5", "Ethernet5/1", "", 1), "an empty counter name"},
      {"a bad action", counter(1, "Linecard5", "Ethernet5/1", "x", 2), "unknown counter action 2"},
      {"no interface id", counter(1, "Linecard5", "Ethernet/", "x", 1), "Ethernet/"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    Client bad(server.socket());
    bad.sendRaw(c.bytes);
    Reply r = bad.reply();
    if (r.code == ReplyCode::accepted) r = bad.reply();  // the hello's
    EXPECT_EQ(r.code, ReplyCode::closing) << r.text;
    EXPECT_NE(r.text.find(c.text), std::string::npos) << r.text;
    EXPECT_TRUE(bad.closedByServer());
  }
  EXPECT_EQ(blocks("Linecard3"), want);
}

// `counter add|remove` across processes: the slice process adds and removes
// them, a restarted slice process or server gets them again, and the
// counters are those of one process.
TEST(CounterNames, ScenarioCounterLinesAcrossProcesses) {
  const std::string lines =
      "counters inOctets\nsupervisor add 1 2\nlinecard add 3 2\n"
      "counter add Ethernet3/1 inErrors\ncounter remove Ethernet3/2 inOctets\n"
      "counter add Ethernet3/1 inErrors\ncounter remove Ethernet3/2 outOctets\n"
      "status add Ethernet3/7\ncounter add Ethernet3/7 outErrors\n";
  const std::string keys =
      "drain\n"
      "reflect keys /sysdb/counterSlice/Linecard3.intfCounterDir[Ethernet3/1] intfCounter\n"
      "reflect keys /sysdb/counterSlice/Linecard3.intfCounterDir[Ethernet3/2] intfCounter\n"
      "reflect keys /sysdb/counterSlice/Linecard3.intfCounterDir[Ethernet3/7] intfCounter\n";
  // The keys, without the ids the runtime hands out.
  const auto counters = [](const std::string& out) {
    std::string kept;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
      if (l.find("Interface::IntfCounter") != std::string::npos || l == "   (none)")
        kept += l.substr(0, l.find(" @")) + "\n";
    return kept;
  };
  const auto one = ProcessesTest::sim(lines + keys, {});
  ASSERT_EQ(one.status, 0) << one.out << one.err;
  EXPECT_EQ(counters(one.out),
            "   inOctets: Interface::IntfCounter\n   inErrors: Interface::IntfCounter\n"
            "   (none)\n   outErrors: Interface::IntfCounter\n");
  for (const char* restart :
       {"", "kill Linecard3\nrestart Linecard3\n", "kill server\nrestart server\n"}) {
    SCOPED_TRACE(restart);
    const auto r = ProcessesTest::sim(lines + restart + "audit\n" + keys, {"--processes"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("audit: holds"), std::string::npos) << r.out;
    EXPECT_EQ(counters(r.out), counters(one.out)) << r.out;
  }

  // The server's bounds stop the run with its reason: 8 counters a port, and
  // a segment with records for 8 counters of each of the card's ports.
  std::string full = "supervisor add 1 2\nlinecard add 3 2\n";
  for (int port = 1; port <= 3; ++port)
    for (int c = 1; c <= 8; ++c)
      full += "counter add Ethernet3/" + std::to_string(port) + " c" + std::to_string(c) + "\n";
  const auto r = ProcessesTest::sim(full, {"--processes"});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("scenario.ksim:19: slice Linecard3's process could not add counter c1 of "
                       "Ethernet3/3: korvo-slice: slice Linecard3's counter segment holds 16 "
                       "blocks, all in use"),
            std::string::npos)
      << r.err;
  const auto ninth = ProcessesTest::sim(
      full.substr(0, full.find("counter add Ethernet3/2")) + "counter add Ethernet3/1 c9\n",
      {"--processes"});
  EXPECT_EQ(ninth.status, 2) << ninth.out << ninth.err;
  EXPECT_NE(ninth.err.find("expected at most 8 counters a port: Ethernet3/1 has them"),
            std::string::npos)
      << ninth.err;
}

// A card removed with its config: its slice process leaves, then the server
// removes the config directory and the requests on it, as in one process.
TEST(ScenarioAcrossProcesses, ACardRemovedWithItsConfig) {
  const std::string lines =
      "supervisor add 1 2\nlinecard add 3 2\nlinecard add 4 1\n"
      "request set Ethernet3/1 Cli true\nrequest set Ethernet4/1 Cli true\n"
      "linecard remove 4\nkill Linecard3\nlinecard remove 3..4 config\ndrain\n"
      "show intf Ethernet3/1\nshow intf Ethernet4/1\naudit\n"
      "linecard add 3 2\nrequest set Ethernet3/2 Cli true\nkill Cli\nrestart Cli\naudit\n";
  const auto r = ProcessesTest::sim(lines, {"--processes"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Ethernet3/1: not in the system-wide view"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Ethernet4/1: not in the system-wide view"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("discrepanc"), std::string::npos) << r.out;
}

// `cell supervisor 2` before any slice: the server runs there (restarted on
// it), and the processes started before follow it.
TEST(ScenarioAcrossProcesses, TheServerRunsOnTheScenariosCell) {
  const auto r = ProcessesTest::sim(
      "reader start\ncell supervisor 2\nsupervisor add 1 2\nlinecard add 3 2\n"
      "request set Ethernet3/1 Cli true\nkill server\nrestart server\nreader check\naudit\n",
      {"--processes"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("reader holds the server's view"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("discrepanc"), std::string::npos) << r.out;
  ServerProcess server({"--supervisor", "2"});
  ASSERT_TRUE(server.ready()) << server.log();
  Client control(server.socket());
  EXPECT_EQ(control.hello({Role::control, "test"}).text, "welcome, control test, on supervisor 2");
}

// `trace` sets the traces of the library in korvo-server, a restarted one
// too; korvo-sim shows them on its standard error, as in one process, and
// refuses a setting with the same text.
TEST(ScenarioAcrossProcesses, TraceLinesTraceTheServersLibrary) {
  const auto r = ProcessesTest::sim(
      "supervisor add 1 2\ntrace KorvoEthIntf=all\nlinecard add 3 1\ndrain\n"
      "kill server\nrestart server\nlinecard add 4 1\ndrain\n",
      {"--processes"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("KorvoEthIntf/8 handleEthPhyIntfConfigDir: adding Linecard3\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("KorvoEthIntf/8 handleEthPhyIntfConfigDir: adding Linecard4\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("korvo-server:"), std::string::npos) << r.err;
  for (const char* line : {"trace Bogus=all", "trace KorvoEthIntf=99"}) {
    SCOPED_TRACE(line);
    const std::string lines = std::string("supervisor add 1 2\n") + line + "\n";
    const auto across = ProcessesTest::sim(lines, {"--processes"});
    const auto one = ProcessesTest::sim(lines, {});
    EXPECT_EQ(across.status, 2);
    ASSERT_EQ(one.status, 2);
    const auto at = [](const std::string& err) { return err.substr(err.find("scenario.ksim:")); };
    EXPECT_EQ(at(across.err), at(one.err));
  }
}

// `reflect` lines are answered in the server's process and print what they
// print in one process; the runtime's refusals carry the same text, and a
// line that sets the status reactor's standbyMode moves the setting the
// audit holds the server to.
TEST(ScenarioAcrossProcesses, ReflectLinesAnsweredByTheServer) {
  const std::string chassis = "supervisor add 1 2\nlinecard add 3 2\ndrain\n";
  const std::string lines =
      "reflect get /ethIntf.ethPhyInfStatusSliceDirReactor standbyMode\n"
      "reflect keys /ethIntf.ethPhyInfConfigSliceDirReactor reqSm\n"
      "reflect has /ethIntf.allIntfCounterReactor sliceSm Linecard9\n"
      "reflect get /sysdb/configSlice entityPtr Linecard3\n"
      "reflect set /ethIntf.ethPhyInfStatusSliceDirReactor standbyMode false\n"
      "reflect get /ethIntf.ethPhyInfStatusSliceDirReactor standbyMode\n";
  const auto reflected = [](const std::string& out) {
    std::string kept;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
      if (l.find("standbyMode:") != std::string::npos || l.find("reqSm") != std::string::npos ||
          l.find("sliceSm") != std::string::npos || l.find("entityPtr") != std::string::npos ||
          l.find("[Linecard") != std::string::npos)
        kept += l + "\n";
    return kept;
  };
  const auto one = ProcessesTest::sim(chassis + lines + "audit\n", {});
  const auto across = ProcessesTest::sim(chassis + lines + "audit\n", {"--processes"});
  ASSERT_EQ(one.status, 0) << one.out << one.err;
  EXPECT_EQ(across.status, 0) << across.out << across.err;
  EXPECT_NE(reflected(one.out).find("standbyMode: false"), std::string::npos) << one.out;
  EXPECT_EQ(reflected(across.out), reflected(one.out)) << across.out;
  EXPECT_NE(across.out.find("audit: holds"), std::string::npos) << across.out;

  const struct {
    const char* line;
    const char* error;
  } refused[] = {
      {"reflect get /ethIntf noSuchAttribute", nullptr},
      {"reflect set /ethIntf.ethPhyInfStatusSliceDirReactor standbyMode maybe", nullptr},
      {"reflect frob /ethIntf x", nullptr},
      {"reflect get /sysdb/nowhere entityPtr x", nullptr},
      {"reflect get /ethIntfCopy.configDirCopyHandler intfConfigSliceDir",
       "reflect on /ethIntfCopy is not served across processes"},
      {"reflect attrs /cli/Linecard3", "reflect on /cli/Linecard3 is not served across processes"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.line);
    const auto r = ProcessesTest::sim(chassis + c.line + "\n", {"--processes"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    if (c.error) {
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
      continue;
    }
    const auto same = ProcessesTest::sim(chassis + c.line + "\n", {});
    EXPECT_EQ(same.status, 2) << same.out << same.err;
    const auto line = [](const std::string& err) { return err.substr(err.find("scenario.ksim:")); };
    EXPECT_EQ(line(r.err), line(same.err));
  }
}

// Every shipped scenario across processes: those the processes serve hold
// every audit; the others stop at their first line that cannot be served,
// saying why (until a korvo-session serves sessions across processes).
TEST(ShippedScenarios, AcrossProcesses) {
  const bool sessions =
      std::filesystem::exists(std::filesystem::path(KORVO_SIM_EXE).parent_path() / "korvo-session");
  const std::string sessionRefused = sessions ? "" : "sessions are not served across processes";
  const struct {
    const char* file;
    std::string refused;  // empty: runs clean
  } cases[] = {
      {"processes.ksim", ""},
      {"standby.ksim", ""},
      {"reactor-recreated.ksim", ""},
      // Its copy-handler lines: the copy handler is the session process's.
      {"generic-access.ksim", "reflect on /ethIntfCopy is not served across processes"},
      {"mirror-large.ksim", "mirror is not served across processes"},
      {"mirror.ksim", "mirror is not served across processes"},
      // Counters by name, card swaps, requests, sessions, a card removed with its config.
      {"default.ksim", sessionRefused},
      {"linecard-swap.ksim", sessionRefused},
      {"commit-reset.ksim", sessionRefused},
      {"request-during-session.ksim", sessionRefused},
      {"session-delete-held.ksim", sessionRefused},
      {"untouched-session.ksim", sessionRefused},
  };
  std::set<std::string> listed, shipped;
  for (const auto& c : cases) listed.insert(c.file);
  for (const auto& f : std::filesystem::directory_iterator(KORVO_SIM_SCENARIO_DIR))
    if (f.path().extension() == ".ksim") shipped.insert(f.path().filename().string());
  EXPECT_EQ(listed, shipped) << "a shipped scenario this table does not name";

  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto r = ProcessesTest::sim(
        "", {"--processes", "--scenario", std::string(KORVO_SIM_SCENARIO_DIR) + "/" + c.file});
    if (c.refused.empty()) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(r.out.find("discrepanc"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("audit: holds"), std::string::npos) << r.out;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.status, 2) << r.out << r.err;
      EXPECT_NE(r.err.find(c.refused), std::string::npos) << r.err;
    }
  }
}

// Lines that no process serves, or that name a process that is not there,
// stop the run with what was expected; every process started goes with it.
TEST(ScenarioAcrossProcesses, LinesItCannotServeSayWhy) {
  const std::string chassis = "supervisor add 1 2\nlinecard add 3 2\n";
  const struct {
    const char* line;
    const char* error;
  } cases[] = {
      {"counters a b c d e f g h i\nlinecard add 5 1", "expected at most 8 counters a port"},
      {"counters inOctets in%Octets\nlinecard add 5 1",
       "expected counter names a slice process may publish: a counter name with byte 37 at 2"},
      {"counters inOctets inOctets\nlinecard add 5 1",
       "expected distinct counter names: inOctets twice"},
      {"copy set a.b none", "copy is not served across processes"},
      {"linecard remove 5 config", "expected a card in the chassis: slice Linecard5 is not there"},
      {"cell linecard 3", "expected cell supervisor 1 or 2"},
      {"cell supervisor 3", "expected cell supervisor 1 or 2"},
      {"cell supervisor 2", "expected 'cell' before any slice exists"},
      {"cell supervisor 1", ""},  // the cell it runs on
      {"kill Linecard9", "expected server, reader, a slice of the chassis or a requestor"},
      {"restart Linecard3", "Linecard3's process runs: kill Linecard3 first"},
      {"restart server", "korvo-server runs: kill server first"},
      {"reader check", ""},  // no reader: nothing to check
      {"reader stop", "expected a reader to stop: none runs"},
      {"link up Ethernet3/5", "expected an interface with a status: Ethernet3/5 has none"},
      {"status remove Ethernet4/1", "slice Linecard4 of Ethernet4/1 has none"},
      {"request set Ethernet9/1 Cli true", "slice Linecard9 of Ethernet9/1 has none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto r = ProcessesTest::sim(chassis + c.line + "\n", {"--processes"});
    if (!*c.error) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    // At the row's last line.
    const std::string at =
        "scenario.ksim:" + std::to_string(3 + std::ranges::count(std::string_view(c.line), '\n')) +
        ": ";
    EXPECT_NE(r.err.find(at), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  // A killed process takes no commands until it is restarted; nor does a killed server.
  const struct {
    const char* lines;
    const char* error;
  } killed[] = {
      {"kill Linecard3\nlink up Ethernet3/1\n", "slice Linecard3's process is killed"},
      {"request set Ethernet3/1 Cli true\nkill Cli\nrequest set Ethernet3/2 Cli true\n",
       "requestor Cli's process is killed (restart Cli first)"},
      {"kill server\ndrain\n", "korvo-server is killed"},
      {"kill server\nreader start\n", "korvo-server is killed"},
  };
  for (const auto& c : killed) {
    SCOPED_TRACE(c.lines);
    const auto r = ProcessesTest::sim(chassis + c.lines, {"--processes"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
}

// A scenario that ends with the server killed cannot hold its audit.
TEST(ScenarioAcrossProcesses, AKilledServerFailsTheClosingAudit) {
  const auto r = ProcessesTest::sim("supervisor add 1 2\nkill server\n", {"--processes"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("killed the server (restart server first) in korvo-server"),
            std::string::npos)
      << r.out;
}

}  // namespace

namespace {

// A publisher adds and removes statuses of its own slice only, and no more
// than the largest card has ports.
TEST(SliceStatuses, AddedAndRemovedByTheirPublisherWithinABound) {
  ServerProcess server;
  ASSERT_TRUE(server.ready()) << server.log();
  Client card(server.socket());
  ASSERT_EQ(card.hello({Role::slicePublisher, "Linecard3", 2, 0}).code, ReplyCode::accepted);
  const auto change = [&](const std::string& intf, StatusPresence p) {
    return card.sliceStatus({intf, false, p});
  };
  const struct {
    const char* intf;
    StatusPresence presence;
    ReplyCode code;
    const char* text;
  } steps[] = {
      {"Ethernet3/9", StatusPresence::added, ReplyCode::accepted, "Ethernet3/9 status added"},
      {"Ethernet3/9", StatusPresence::added, ReplyCode::refused, "has Ethernet3/9 already"},
      {"Ethernet3/1", StatusPresence::removed, ReplyCode::accepted, "Ethernet3/1 status removed"},
      {"Ethernet3/1", StatusPresence::removed, ReplyCode::refused, "has no interface Ethernet3/1"},
      {"Ethernet3/1", StatusPresence::keep, ReplyCode::refused, "has no interface Ethernet3/1"},
  };
  for (const auto& s : steps) {
    const Reply r = change(s.intf, s.presence);
    EXPECT_EQ(r.code, s.code) << s.intf << ": " << r.text;
    EXPECT_NE(r.text.find(s.text), std::string::npos) << r.text;
  }
  Client reader(server.socket());
  ASSERT_EQ(reader.hello({Role::reader, "r"}).code, ReplyCode::accepted);
  auto rows = reader.view();
  EXPECT_EQ(rowOf(rows, "Ethernet3/1"), nullptr);
  ASSERT_NE(rowOf(rows, "Ethernet3/9"), nullptr);
  EXPECT_EQ(rowOf(rows, "Ethernet3/9")->link, Link::down);

  // Up to the bound (two statuses are there), then refused.
  for (std::size_t port = 100; port < 100 + kMaxPorts - 2; ++port)
    ASSERT_EQ(change("Ethernet3/" + std::to_string(port), StatusPresence::added).code,
              ReplyCode::accepted)
        << port;
  const Reply over = change("Ethernet3/5000", StatusPresence::added);
  EXPECT_EQ(over.code, ReplyCode::refused);
  EXPECT_NE(over.text.find("holds 1024 statuses already"), std::string::npos) << over.text;

  // Another slice's interface closes the connection; the slice departs with it.
  const Reply foreign = change("Ethernet4/1", StatusPresence::added);
  EXPECT_EQ(foreign.code, ReplyCode::closing);
  EXPECT_NE(foreign.text.find("writes no status of Ethernet4/1"), std::string::npos)
      << foreign.text;
}

}  // namespace
