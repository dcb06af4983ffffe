// korvo-sim's options and its picture of the agent.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <tuple>

#include "Orv/Trace.h"
#include "tools/SimSupport.h"
#include "tools/sim/DefaultScenario.h"
#include "tools/sim/Dot.h"
#include "tools/sim/Options.h"

namespace {

// Holds what one run left behind. The streams are copied out as plain strings, so a test can
// compare them after the run's own streams are gone.
struct Invocation {
  int status;
  std::string out, err;
};

Invocation korvoSim(std::vector<const char*> args, const std::string& stdinText = "",
                    const KorvoSim::Host& host = {}) {
  args.insert(args.begin(), "korvo-sim");
  std::istringstream in(stdinText);
  std::ostringstream out, err;
  const int status =
      KorvoSim::runMain(static_cast<int>(args.size()), args.data(), in, out, err, host);
  return {status, out.str(), err.str()};
}

std::string tempFile(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path) << text;
  return path;
}

TEST(Options, BadUsageExitsTwoWithTheUsageText) {
  const std::vector<std::vector<const char*>> bad = {{"--frobnicate"},
                                                     {"--scenario"},
                                                     {"--dot"},
                                                     {"--trace"},
                                                     {"--trace", "KorvoEthIntf"},
                                                     {"--trace", "KorvoEthIntf=99"},
                                                     {"--trace", "KorvoEthIntf=4294967304"},
                                                     {"--trace", "Bogus=all"},
                                                     {"--full"},
                                                     {"a.ksim", "b.ksim"},
                                                     {"--scenario", "a.ksim", "b.ksim"},
                                                     {"--scenario", ""},
                                                     {"--help", "bogus"},
                                                     {"-x"}};
  for (const auto& args : bad) {
    const Invocation r = korvoSim(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_NE(r.err.find("usage: korvo-sim"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "nothing ran";
  }
  const Invocation unknown = korvoSim({"--frobnicate"});
  EXPECT_EQ(unknown.err.rfind("korvo-sim: unknown option '--frobnicate'\n", 0), 0u) << unknown.err;

  const Invocation help = korvoSim({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: korvo-sim", 0), 0u);

  // The system's reason, whichever way the file is given.
  for (const auto& args : {std::vector<const char*>{"--scenario", "/nonexistent/x.ksim"},
                           std::vector<const char*>{"/nonexistent/x.ksim"}}) {
    const Invocation missing = korvoSim(args);
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err,
              "korvo-sim: cannot read the scenario /nonexistent/x.ksim: No such file or "
              "directory\n");
  }

  // A directory opens as a stream that reads nothing: it must not pass for an empty scenario.
  const std::string dir = ::testing::TempDir();
  const Invocation directory = korvoSim({"--scenario", dir.c_str()});
  EXPECT_EQ(directory.status, 2);
  EXPECT_EQ(directory.err, "korvo-sim: " + dir + ": is a directory, expected a scenario file\n");
  EXPECT_EQ(directory.out, "") << "no audit ran";
}

// Every JSON line is valid whatever bytes a text holds: control characters are
// escaped, bytes outside well-formed UTF-8 become U+FFFD, good UTF-8 stays.
TEST(Json, EscapesControlCharactersAndReplacesInvalidUtf8) {
  // Left is the raw text, right is how it must stand in the JSON. Each byte of a malformed
  // sequence gets its own U+FFFD: the cut E2 82 gives two, the surrogate ED A0 80 three, F4 90 80
  // 80 four. The NUL is added as a char because a literal converted to a string would end there.
  // The literal is split after \x1b because the d and e of "del" are hex digits and would be read
  // into the escape.
  const std::pair<std::string, std::string> cases[] = {
      {"plain \"quoted\" \\", R"(plain \"quoted\" \\)"},
      {std::string("nul") + '\0' +
           "tab\tnl\ncr\resc\x1b"
           "del\x7f",
       R"(nul\u0000tab\tnl\ncr\resc\u001bdel\u007f)"},
      {"Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80",
       "Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"latin1 caf\xE9!", R"(latin1 caf\ufffd!)"},
      {"lone \x80 continuation", R"(lone \ufffd continuation)"},
      {"cut \xE2\x82", R"(cut \ufffd\ufffd)"},
      {"overlong \xC0\xAF \xE0\x80\xAF", R"(overlong \ufffd\ufffd \ufffd\ufffd\ufffd)"},
      {"surrogate \xED\xA0\x80", R"(surrogate \ufffd\ufffd\ufffd)"},
      {"past U+10FFFF \xF4\x90\x80\x80 \xF5", R"(past U+10FFFF \ufffd\ufffd\ufffd\ufffd \ufffd)"},
  };
  for (const auto& [text, escaped] : cases) {
    std::ostringstream out;
    auto printer = KorvoSim::jsonPrinter(out);
    // The step name and line number given here reappear as "step" and "line" in the audit record
    // printed next, which is how the text under test gets into the JSON.
    printer->at(text, 7);
    printer->audit({});
    // Drops the newline that ends the record. On empty output the length wraps round to the
    // largest value and substr gives an empty string, so the checks below fail instead of an
    // exception ending the test.
    const std::string line = out.str().substr(0, out.str().size() - 1);
    EXPECT_TRUE(SimSupport::JsonCheck::isObject(line)) << line;
    // Being valid JSON is not enough, since a dropped or wrongly replaced byte would be valid too;
    // the exact comparison catches those.
    EXPECT_EQ(line, R"({"type":"audit","step":")" + escaped +
                        R"(","line":7,"holds":true,"discrepancies":[]})");
  }
}

// Texts that reach the JSON from the chassis rather than the scenario: a
// requestor with a NUL and one that is not UTF-8, both as object keys.
TEST(Json, RequestorsWithAnyBytesStayValid) {
  auto r = SimSupport::run("supervisor add 1 2\nstandby off\ndrain\n", true);
  ASSERT_EQ(r->status, 0) << r->err.str();
  // The explicit length 3 keeps the NUL and the b after it; without it the string would be just
  // "a".
  r->sim->chassis().requestIs("1", "Ethernet1/1", std::string("a\0b", 3), true);
  r->sim->chassis().requestIs("1", "Ethernet1/1", "\xFF", false);
  // Throws away what the setup run printed, so the stream holds only the answer to the next
  // command.
  r->out.str("");
  r->sim->execute("show intf Ethernet1/1");
  const std::string line = r->out.str().substr(0, r->out.str().size() - 1);
  EXPECT_TRUE(SimSupport::JsonCheck::isObject(line)) << line;
  // The match runs from the opening to the closing brace, so it also fixes the order of the three
  // members and rules out a fourth.
  EXPECT_NE(line.find(R"("requests":{"Korvo":true,"a\u0000b":true,"\ufffd":false})"),
            std::string::npos)
      << line;
}

// A file name alone is the scenario, as with --scenario; "-" is standard input.
TEST(Options, AFileNameIsTheScenario) {
  const std::string file = tempFile("korvo-sim-positional.ksim", "supervisor add 1 2\nshow\n");
  const std::pair<std::vector<const char*>, const char*> cases[] = {
      {{file.c_str()}, "   1               in         2"},
      {{"--json", file.c_str()}, R"({"type":"summary","step":"","line":2,)"},
      {{file.c_str(), "--json"}, R"({"type":"summary","step":"","line":2,)"},
  };
  for (const auto& [args, shown] : cases) {
    const Invocation r = korvoSim(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(shown), std::string::npos) << r.out;
  }
  const Invocation bad = korvoSim({"-"}, "bogus\n");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err.rfind("<stdin>:1: expected a command", 0), 0u) << bad.err;
  std::remove(file.c_str());
}

// --svg is checked before the run: without Graphviz nothing runs at all.
TEST(Options, SvgWithoutTheRendererRefusedBeforeTheRun) {
  KorvoSim::Host host;
  host.svgRenderer = "korvo-sim-test-no-such-dot";
  const std::string svg = ::testing::TempDir() + "korvo-sim-never.svg";
  const Invocation r = korvoSim({"--svg", svg.c_str(), "-"}, "supervisor add 1 2\nshow\n", host);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "") << "the scenario ran";
  EXPECT_EQ(r.err, KorvoSim::svgRendererMissing("korvo-sim-test-no-such-dot"));

  EXPECT_TRUE(KorvoSim::programFound("sh"));
  EXPECT_TRUE(KorvoSim::programFound("/bin/sh"));
  EXPECT_FALSE(KorvoSim::programFound("korvo-sim-test-no-such-dot"));
  EXPECT_FALSE(KorvoSim::programFound("/bin")) << "a directory is no program";
  EXPECT_FALSE(KorvoSim::programFound(""));
}

// Bad levels are refused with every form that is accepted; ORV_TRACE is
// checked as --trace is, and applied when it holds.
TEST(Options, TraceSettingsFromTheCommandLineAndTheEnvironment) {
  const Orv::TraceHandle handle("KorvoEthIntf", false);
  const Invocation level = korvoSim({"--trace", "KorvoEthIntf=loud"});
  EXPECT_EQ(level.status, 2);
  EXPECT_EQ(level.err.rfind("korvo-sim: --trace KorvoEthIntf=loud: bad trace levels 'loud' for "
                            "KorvoEthIntf (expected all, none, a level from 0 to 31, a range "
                            "such as 0-9, or a comma list of levels and ranges such as 0,8 or "
                            "0-3,8)\n",
                            0),
            0u)
      << level.err;
  for (const char* good : {"all", "none", "7", "0-9", "0,8", "0-3,8", ""}) {
    const std::string arg = std::string("KorvoEthIntf=") + good;
    EXPECT_EQ(korvoSim({"--trace", arg.c_str(), "-"}, "").status, 0) << good;
  }

  KorvoSim::Host host;
  host.traceSettings = "KorvoEthIntf=2;Bogus=1";
  const Invocation unknown = korvoSim({"-"}, "supervisor add 1 2\n", host);
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err.rfind("korvo-sim: ORV_TRACE=KorvoEthIntf=2;Bogus=1: unknown trace "
                              "facility 'Bogus' (the facilities: ",
                              0),
            0u)
      << unknown.err;
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(handle.levels(), 0u) << "nothing of the setting applied";
  host.traceSettings = "KorvoEthIntf=all";
  const Invocation applied = korvoSim({"--trace", "KorvoEthIntf=0,8", "-"}, "", host);
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(handle.levels(), (1u << 0) | (1u << 8)) << "--trace comes on top";
  Orv::traceConfigure("KorvoEthIntf=none");
}

TEST(Options, HelpNamesWhereTheShippedScenariosAre) {
  const Invocation help = korvoSim({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("tools/scenarios/*.ksim in the source tree"), std::string::npos)
      << help.out;
  EXPECT_NE(help.out.find("PREFIX/share/korvo/scenarios/*.ksim installed"), std::string::npos);
  EXPECT_NE(help.out.find("This korvo-sim's shipped scenarios: "), std::string::npos)
      << "the test runs in the build tree, beside its sources";
}

TEST(Options, ScenarioFromStandardInputAsJson) {
  // Here "-" stands for standard input, and line numbers count from the first line of that text.
  const Invocation r = korvoSim({"--json", "--scenario", "-"},
                                "supervisor add 1 2\nstep up\nshow\nshow intf Ethernet1/1\n");
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<std::string> objects;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(SimSupport::JsonCheck::isObject(line)) << line;
    objects.push_back(line);
  }
  // The test stops here on a wrong count, because the lines below index into the vector.
  ASSERT_EQ(objects.size(), 3u) << r.out;  // summary, interface, closing audit
  // "show" is the third input line and reports the name set by "step up" on the second. The prefix
  // ends in a comma, so members after "standby" can change without touching this test.
  EXPECT_EQ(objects[0].rfind(R"({"type":"summary","step":"up","line":3,"standby":true,)", 0), 0u)
      << objects[0];
  EXPECT_EQ(objects[1].rfind(R"({"type":"intf","step":"up","line":4,)", 0), 0u) << objects[1];

  const Invocation bad = korvoSim({"--scenario", "-"}, "supervisor add 1 2\nshow slice\n");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "<stdin>:2: expected a slice name such as Linecard3 after 'show slice'\n");
}

// Ids of the nodes whose label starts with `label`.
std::vector<std::string> nodes(const std::string& dot, const std::string& label) {
  std::vector<std::string> out;
  std::istringstream in(dot);
  for (std::string line; std::getline(in, line);) {
    // Only the start of the label is matched, so callers pass the character that ends a name when
    // they need it whole: a quote, or the backslash and n that DOT uses for a line break. Edges
    // can carry labels too and are skipped by their arrow.
    const auto at = line.find(" [label=\"" + label);
    if (at == std::string::npos || line.find("->") != std::string::npos) continue;
    // The id is what stands between the indentation and " [label".
    out.push_back(line.substr(line.find_first_not_of(' '), at - line.find_first_not_of(' ')));
  }
  return out;
}

bool edge(const std::string& dot, const std::string& from, const std::string& to,
          const std::string& colour) {
  // The two leading spaces stop an id from matching as the tail of a longer one. The colour is
  // left open at its end, so further attributes may follow it. An edge with two colours has a
  // quoted value and does not match a plain "firebrick".
  return dot.find("  " + from + " -> " + to + " [color=" + colour) != std::string::npos;
}

TEST(Dot, ShowsReactorsChildrenAndTheirDirectories) {
  auto r = SimSupport::run(
      "counters inOctets\nsupervisor add 1 2\nlinecard add 3 8\nstandby off\ndrain\n");
  ASSERT_EQ(r->status, 0);
  std::ostringstream out;
  KorvoSim::writeDot(r->sim->chassis(), out, KorvoSim::DotDetail::full, 4);
  const std::string dot = out.str();
  EXPECT_EQ(dot.rfind("digraph korvo {", 0), 0u);
  EXPECT_EQ(std::count(dot.begin(), dot.end(), '{'), std::count(dot.begin(), dot.end(), '}'));

  for (const char* top :
       {"allEthReactor\\n", "ethConfigReactor\\n", "ethPhyInfStatusSliceDirReactor\\n",
        "ethPhyInfConfigSliceDirReactor\\n", "ethOperStatusReactor\\n", "allIntfCounterReactor\\n"})
    EXPECT_EQ(nodes(dot, top).size(), 1u) << top;

  // Per slice: the status and request reactors with the slice directories they use.
  const auto statusLc3 = nodes(dot, "statusDirSm Linecard3\\n");
  const auto reqLc3 = nodes(dot, "reqSm Linecard3\\n");
  const auto statusDir = nodes(dot, "statusSlice/Linecard3\"");
  const auto configDir = nodes(dot, "configSlice/Linecard3\"");
  ASSERT_EQ(statusLc3.size(), 1u);
  ASSERT_EQ(reqLc3.size(), 1u);
  ASSERT_EQ(statusDir.size(), 1u);
  ASSERT_EQ(configDir.size(), 1u);
  EXPECT_TRUE(edge(dot, statusDir[0], statusLc3[0], "steelblue")) << "reads its status directory";
  // Drawn from the slice directory down, the arrowhead back at it.
  EXPECT_TRUE(edge(dot, configDir[0], statusLc3[0], "firebrick, dir=back"))
      << "writes its requests";
  EXPECT_TRUE(edge(dot, configDir[0], reqLc3[0], "\"firebrick:steelblue\", dir=both"));
  const auto top = nodes(dot, "ethPhyInfStatusSliceDirReactor\\n");
  EXPECT_NE(dot.find("  " + top[0] + " -> " + statusLc3[0] + " [style=dashed"), std::string::npos);
  // It writes all six status directories: drawn as one edge into their cluster.
  EXPECT_NE(dot.find("  " + statusLc3[0] + " -> " + nodes(dot, "allEthPhyIntfStatus\"")[0] +
                     " [color=firebrick, lhead=cluster_statuses]"),
            std::string::npos);

  // Per interface: the two supervisor ports one by one, the eight linecard ports as one node.
  EXPECT_EQ(nodes(dot, "intfCounterSm Ethernet1/").size(), 2u);
  EXPECT_EQ(nodes(dot, "intfCounterSm Ethernet3/").size(), 0u);
  const auto group = nodes(dot, "intfCounterSm: 8 reactors\\nEthernet3/1 .. Ethernet3/8");
  ASSERT_EQ(group.size(), 1u);
  EXPECT_TRUE(
      edge(dot, nodes(dot, "counterSlice/Linecard3/shmem")[0], group[0], "firebrick, dir=back"));
  const auto e11 = nodes(dot, "intfCounterSm Ethernet1/1\\n");
  ASSERT_EQ(e11.size(), 1u);
  EXPECT_TRUE(edge(dot, nodes(dot, "counterSlice/1/Ethernet1/1\"")[0], e11[0], "steelblue"));
}

// Every node line of a picture ("  id [label=...]"), by label.
std::vector<std::string> labels(const std::string& dot) {
  std::vector<std::string> out;
  std::istringstream in(dot);
  for (std::string line; std::getline(in, line);) {
    // 9 is the length of the searched text from its space to its opening quote, so the label
    // starts at at + 9 and runs to the next quote. Whole labels are returned, where nodes()
    // returns ids.
    const auto at = line.find(" [label=\"");
    if (at != std::string::npos && line.find("->") == std::string::npos)
      out.push_back(line.substr(at + 9, line.find('"', at + 9) - at - 9));
  }
  return out;
}

std::string shapeOf(const std::string& scenario) {
  auto r = SimSupport::run(scenario);
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns one.
  EXPECT_EQ(r->status, 0) << r->err.str();
  std::ostringstream out;
  KorvoSim::writeDot(r->sim->chassis(), out);
  return out.str();
}

// The default picture draws kinds, not members: its size does not grow with
// the chassis, and it still shows every reactor and every system-wide directory.
TEST(Dot, DefaultPictureShowsTheShapeWhateverTheSlices) {
  auto r = SimSupport::run(std::string(KorvoSim::defaultScenario()));
  ASSERT_EQ(r->status, 0) << r->err.str();
  const KorvoSim::Chassis& c = r->sim->chassis();
  std::ostringstream out;
  KorvoSim::writeDot(c, out);
  const std::string dot = out.str();
  const auto all = labels(dot);
  EXPECT_LE(all.size(), 32u) << dot;
  const auto has = [&](const std::string& label) {
    return std::count(all.begin(), all.end(), label);
  };
  for (const char* top :
       {"allEthReactor\\nAllEthReactor", "ethConfigReactor\\nAllEthPhyIntfConfigDirReactor",
        "ethPhyInfStatusSliceDirReactor\\nEthPhyIntfStatusSliceDirReactor",
        "ethPhyInfConfigSliceDirReactor\\nEthPhyIntfConfigSliceDirReactor",
        "ethOperStatusReactor\\nEthPhyIntfStatusDirOperStatusReactor",
        "allIntfCounterReactor\\nAllEthIntfCounterReactor",
        "statusDirSm\\n10 slices, e.g. Linecard3\\nEthPhyIntfStatusDirReactor",
        "reqSm\\n10 slices, e.g. Linecard3\\nEthPhyIntfConfigDirRequestReactor",
        "sliceSm\\n10 slices, e.g. Linecard3\\nAllEthIntfCounterSliceReactor",
        "intfCounterSm\\n392 interfaces, e.g. "
        "Ethernet1/1\\nAllEthIntfCounterSliceIntfCounterReactor",
        "statusSlice/<slice>\\n10 slices, e.g. Linecard3",
        "configSlice/<slice>\\n10 slices, e.g. Linecard3",
        "counterSlice/<slice>\\n10 slices, e.g. Linecard3"})
    EXPECT_EQ(has(top), 1) << top << "\n" << dot;
  // Every directory of the database tree, and the agent's own two.
  std::vector<std::string> system = {"eth/config", "eth/status"};
  for (auto it = c.root->entityPtrs().begin(); it; ++it) system.push_back(it.key().stringValue());
  for (const auto& d : system) EXPECT_EQ(has(d), 1) << d << "\n" << dot;
  // Reads and writes reach the kinds: each slice's status reactor reads its status directory.
  const auto id = [&](const std::string& label) {
    const auto at = dot.find(" [label=\"" + label);
    return dot.substr(dot.rfind(' ', at - 1) + 1, at - dot.rfind(' ', at - 1) - 1);
  };
  EXPECT_TRUE(edge(dot, id("statusSlice/<slice>"), id("statusDirSm\\n"), "steelblue")) << dot;
  EXPECT_TRUE(edge(dot, id("reqSm\\n"), id("allEthPhyIntfConfig\""), "firebrick")) << dot;

  // Three times the linecards, and the same nodes with other counts.
  const std::string big = shapeOf(
      "counters inOctets\nsupervisor add 1..2 2\nlinecard add 3..32 3\nstandby off\ndrain\n");
  EXPECT_EQ(labels(big).size(), all.size()) << big;
  EXPECT_NE(big.find("\"statusDirSm\\n32 slices, e.g. Linecard3\\n"), std::string::npos) << big;
  EXPECT_NE(big.find("\"intfCounterSm\\n94 interfaces, e.g. Ethernet1/1\\n"), std::string::npos);
}

// The default picture runs top to bottom so that it fits a page's column: the
// slice directories (each under the directory that holds it), then the
// reactors, then the system-wide directories. Every edge at a slice directory
// leaves it and every edge at a system-wide one enters it, whichever way the
// data flows, so that the layout ranks them so.
TEST(Dot, DefaultPictureRunsFromTheSlicesDownToTheSystem) {
  const std::string dot = shapeOf(std::string(KorvoSim::defaultScenario()));
  EXPECT_NE(dot.find("rankdir=TB"), std::string::npos);
  std::map<std::string, std::string> kind;  // node id -> slice, system, reactor
  std::istringstream in(dot);
  std::string cluster;
  const std::regex nodeLine(R"(^\s*(\w+) \[label="([^"]*)\", shape=(\w+))");
  const std::regex edgeLine(R"(^\s*(\w+) -> (\w+) \[(.*)\];$)");
  std::vector<std::tuple<std::string, std::string, std::string>> edges;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (line.find("subgraph cluster_slices") != std::string::npos) cluster = "slice";
    if (line.find("subgraph cluster_system") != std::string::npos) cluster = "system";
    if (std::regex_search(line, m, edgeLine)) {
      edges.emplace_back(m[1], m[2], m[3]);
    } else if (std::regex_search(line, m, nodeLine)) {
      kind[m[1]] = m[3] == "folder" ? cluster : "reactor";
    }
  }
  ASSERT_EQ(kind.size(), labels(dot).size());
  std::size_t drawn = 0, holds = 0;
  for (const auto& [from, to, attrs] : edges) {
    ASSERT_TRUE(kind.count(from) && kind.count(to)) << from << " -> " << to;
    if (kind[to] == "slice") {  // only a slice directory under the one that holds it
      EXPECT_EQ(kind[from], "slice") << from << " -> " << to << " [" << attrs << "]";
    }
    if (kind[to] == "reactor") {
      EXPECT_NE(kind[from], "system") << from << " -> " << to;
    }
    if (attrs.find("invis") == std::string::npos) ++drawn;
    if (attrs.find("arrowhead=none") != std::string::npos) ++holds;
  }
  EXPECT_GT(drawn, 20u);
  EXPECT_EQ(holds, 5u) << "three slice directories hold theirs, a slice's counter directory two";
  const auto id = [&](const std::string& label) { return nodes(dot, label).at(0); };
  EXPECT_NE(dot.find("  " + id("statusSlice\"") + " -> " + id("statusSlice/<slice>") +
                     " [color=gray70, arrowhead=none]"),
            std::string::npos);
  // Data that flows up the page keeps its direction in the arrowheads.
  EXPECT_TRUE(edge(dot, id("allEthReactor"), id("eth/config"), "steelblue, dir=back"));
}

TEST(Dot, SvgNeedsARendererAndSaysWhereTheTextIs) {
  const std::string file = ::testing::TempDir() + "korvo-sim-test.svg";
  std::ostringstream err;
  // The last argument replaces the renderer program, so the result does not depend on whether
  // Graphviz is installed.
  EXPECT_FALSE(KorvoSim::renderSvg("digraph {}", file, err, "korvo-sim-test-no-such-dot"));
  EXPECT_EQ(err.str(),
            "korvo-sim: --svg needs Graphviz's korvo-sim-test-no-such-dot, which is not "
            "installed; write the picture with --dot FILE and render it where Graphviz is (dot "
            "-Tsvg FILE > picture.svg)\n");
  // A renderer that fails, or exits 0 without writing the file, is no success either.
  std::remove(file.c_str());
  // "false" exits with 1 and "true" exits with 0 but writes nothing. The file is removed
  // beforehand because one left by an earlier run could make "true" look like a renderer that
  // worked.
  for (const char* program : {"false", "true"}) {
    // Emptied each round, since the whole text is compared.
    err.str("");
    EXPECT_FALSE(KorvoSim::renderSvg("digraph {}", file, err, program)) << program;
    EXPECT_EQ(err.str(), "korvo-sim: " + std::string(program) + " did not render " + file + "\n");
  }
}

// The picture is of the chassis after the run: the shape by default, every member with --full.
TEST(Dot, WrittenAtTheEndOfTheRun) {
  const std::string file = ::testing::TempDir() + "korvo-sim-test.dot";
  const std::pair<std::vector<const char*>, const char*> cases[] = {
      {{"--scenario", "-", "--dot", file.c_str()}, "reqSm\\n2 slices, e.g. Linecard3\\n"},
      {{"--scenario", "-", "--full", "--dot", file.c_str()}, "reqSm Linecard3\\n"},
  };
  for (const auto& [args, label] : cases) {
    std::remove(file.c_str());
    const Invocation r = korvoSim(args, "supervisor add 1 2\nlinecard add 3 2\n");
    EXPECT_EQ(r.status, 0) << r.err;
    std::ifstream in(file);
    std::stringstream dot;
    dot << in.rdbuf();
    EXPECT_NE(dot.str().find("[label=\"" + std::string(label)), std::string::npos)
        << "the run drained first: " << label << "\n"
        << dot.str();
  }
  std::remove(file.c_str());
}

}  // namespace
