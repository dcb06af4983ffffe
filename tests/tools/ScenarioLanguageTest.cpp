// The scenario language: words, bad lines and what a run reports for them.
#include <gtest/gtest.h>

#include <regex>

#include "Orv/Trace.h"
#include "tools/SimSupport.h"
#include "tools/sim/Options.h"

namespace {

using KorvoSim::ScenarioError;
using KorvoSim::tokenize;
using KorvoSim::Words;

// Checks the scenario language from single words up to whole runs. The tokenizer is called
// directly; the other tests run short scripts in this process and compare exit status, output and
// standard error, and some go on to feed more lines to the same simulator or to change its
// directories by hand. A bad line gives status 2, an audit that does not hold gives 1. Trace
// levels belong to the process and not to a run, so tests that set them also switch them off. The
// last tests hold the printed reference against what the parser says it accepts.
TEST(Tokenize, QuotesEscapesAndComments) {
  EXPECT_EQ(tokenize("  show   slice\tLinecard3  "), (Words{"show", "slice", "Linecard3"}));
  // Inside quotes a backslash keeps the next quote or backslash as a plain character, and spaces
  // do not end the word.
  EXPECT_EQ(tokenize(R"(session set Ethernet1/1 description "to \"core\" \\ rack 4")"),
            (Words{"session", "set", "Ethernet1/1", "description", R"(to "core" \ rack 4)"}));
  // Empty quotes are a word of no characters, not a missing one; a description can be set to
  // nothing this way.
  EXPECT_EQ(tokenize(R"(session set Ethernet1/1 description "")"),
            (Words{"session", "set", "Ethernet1/1", "description", ""}));
  EXPECT_EQ(tokenize("drain # not now"), (Words{"drain"}));
  // A # opens a comment only where a word would begin: within quotes or in the middle of a word it
  // is an ordinary character.
  EXPECT_EQ(tokenize(R"(step "a # b" x#y)"), (Words{"step", "a # b", "x#y"}));
  EXPECT_EQ(tokenize("   # only a comment"), Words{});
  EXPECT_THROW(tokenize(R"(step "open)"), ScenarioError);
  // A closing quote has to end the word, so text right after it is an error.
  EXPECT_THROW(tokenize(R"(step "a"b)"), ScenarioError);
}

struct BadLine {
  // A std::string keeps its length, where a C string would end at the first NUL.
  std::string script;  // may hold a NUL
  const char* error;   // the whole of standard error
  // The script with its unprintable bytes as \xNN, so that test names stay readable.
  friend void PrintTo(const BadLine& b, std::ostream* os) {
    // Unsigned, since a byte such as 0xEF could be negative as a plain char and the shift below
    // would then index outside the digits.
    for (const unsigned char c : b.script) {
      if (c >= 0x20 && c < 0x7F) {
        *os << c;
      } else {
        // The high four bits pick the first digit and the low four the second: 0x1B is printed as
        // \x1B.
        const char* hex = "0123456789ABCDEF";
        *os << "\\x" << hex[c >> 4] << hex[c & 15];
      }
    }
  }
};

class BadLines : public ::testing::TestWithParam<BadLine> {};

// A bad line stops the run with exit status 2 and "FILE:LINE: message"; nothing
// after it runs (no closing audit), and the lines before it stay applied.
TEST_P(BadLines, StopTheRunWithFileLineAndWhatWasExpected) {
  const std::string script =
      "supervisor add 1 2\nstandby off\n" + GetParam().script + "\nsupervisor add 2 2\n";
  auto r = SimSupport::run(script);
  EXPECT_EQ(r->status, 2);
  // The whole of standard error, so a second message would fail the test too.
  EXPECT_EQ(r->err.str(), GetParam().error);
  EXPECT_EQ(r->out.str().find("audit"), std::string::npos) << r->out.str();
  // The simulator outlives the run, so the chassis can be asked what was applied: slice 1 with its
  // two ports and standby off, but no slice 2.
  const auto& c = r->sim->chassis();
  EXPECT_TRUE(c.hasSlice("1"));
  EXPECT_EQ(c.statusDir("1")->intfStatusCount(), 2u);
  EXPECT_FALSE(c.standby());
  EXPECT_FALSE(c.hasSlice("2")) << "the line after the bad one ran";
}

// Columns count characters, not bytes: in the line with the accented letter, which takes two
// bytes, the zero-width space is the tenth character but begins at the eleventh byte. The script
// with the NUL gives its length of 8 because the literal would otherwise end after "step a". The
// large trace levels are 2^32 + 8 and 2^32 + 1; cut down to 32 bits they would read as the valid
// levels 8 and 1, so they show that the number is checked at full width.
INSTANTIATE_TEST_SUITE_P(
    Scenario, BadLines,
    ::testing::Values(
        BadLine{"frobnicate",
                "test.ksim:3: expected a command (cell, counters, supervisor, "
                "linecard, status, link, counter, request, standby, drain, session, "
                "step, show, audit, trace, reflect, mirror, copy, kill, restart, reader), got "
                "'frobnicate'\n"},
        BadLine{"kill Linecard3",
                "test.ksim:3: kill needs processes: run korvo-sim --processes, where each "
                "slice, agent and reader is a process of its own\n"},
        BadLine{"restart server",
                "test.ksim:3: restart needs processes: run korvo-sim --processes, where each "
                "slice, agent and reader is a process of its own\n"},
        BadLine{"reader check",
                "test.ksim:3: reader needs processes: run korvo-sim --processes, where each "
                "slice, agent and reader is a process of its own\n"},
        BadLine{"mirror show",
                "test.ksim:3: expected 'mirror start' before 'mirror show': no "
                "mirror process is running\n"},
        BadLine{"copy set configDirCopyHandler.nothing none",
                "test.ksim:3: copy: 'nothing' is no attribute of "
                "KorvoEthIntf::EthPhyIntfConfigDirCopyHandler\n"},
        BadLine{"copy set configDirCopyHandler.intfConfigSliceDir elsewhere",
                "test.ksim:3: copy: expected none or a directory name for intfConfigSliceDir, "
                "got 'elsewhere'\n"},
        BadLine{"linecard add 3",
                "test.ksim:3: expected a port count (1 to 1024) after 'linecard add 3'\n"},
        BadLine{"linecard add 3 many",
                "test.ksim:3: expected a port count (1 to 1024), got 'many'\n"},
        BadLine{"linecard add 2 4",
                "test.ksim:3: expected a linecard slot (3 to 999, or a range such as 3..4), got "
                "'2'\n"},
        BadLine{"linecard add 5..4 4",
                "test.ksim:3: expected a linecard slot (3 to 999, or a range such as 3..4), got "
                "'5..4'\n"},
        BadLine{"supervisor add 1 4",
                "test.ksim:3: expected an empty slot: slice 1 is already in the chassis\n"},
        BadLine{"linecard remove 3",
                "test.ksim:3: expected a card in the chassis: slice Linecard3 is not there\n"},
        BadLine{"status add Ethernet3/1",
                "test.ksim:3: expected an interface of a slice with a status directory: slice "
                "Linecard3 of Ethernet3/1 has none\n"},
        BadLine{"status add Port1",
                "test.ksim:3: expected an Ethernet interface such as Ethernet3/1, got 'Port1'\n"},
        BadLine{"standby maybe", "test.ksim:3: expected a standby mode (on or off), got 'maybe'\n"},
        BadLine{"drain now", "test.ksim:3: expected the end of the line, got 'now'\n"},
        BadLine{"request set Ethernet1/1 Cli yes",
                "test.ksim:3: expected a request value (true or false), got 'yes'\n"},
        BadLine{"link up Ethernet1/3", "test.ksim:3: link: no status for Ethernet1/3 in slice 1\n"},
        BadLine{"session commit",
                "test.ksim:3: expected 'session begin' before 'session commit': no session is "
                "open\n"},
        BadLine{"show slice Linecard9",
                "test.ksim:3: expected a slice of the chassis, got 'Linecard9'\n"},
        BadLine{"step", "test.ksim:3: expected a step title after 'step'\n"},
        BadLine{"trace KorvoEthIntf",
                "test.ksim:3: trace: bad trace setting 'KorvoEthIntf' (expected "
                "FACILITY=LEVELS)\n"},
        BadLine{R"(step "unterminated)",
                "test.ksim:3: expected a closing \" before the end of the line\n"},
        // Characters an editor does not show, named with their column (in characters).
        BadLine{"\xEF\xBB\xBFshow",
                "test.ksim:3: unexpected byte-order mark (U+FEFF) at column 1\n"},
        BadLine{"show\xC2\xA0slice 1",
                "test.ksim:3: unexpected non-breaking space (U+00A0) at column 5\n"},
        BadLine{"step caf\xC3\xA9\xE2\x80\x8B",
                "test.ksim:3: unexpected zero-width space (U+200B) at column 10\n"},
        BadLine{std::string("step a\0b", 8), "test.ksim:3: unexpected NUL byte at column 7\n"},
        BadLine{"step a\x1b[2Jb", "test.ksim:3: unexpected control character 0x1B at column 7\n"},
        // The cell names the slices: it cannot change under them.
        BadLine{
            "cell linecard 3",
            "test.ksim:3: expected 'cell' before any slice exists: the chassis holds slice 1\n"},
        // The database's own request is the library's to write.
        BadLine{"request set Ethernet1/1 Korvo false",
                "test.ksim:3: expected a requestor other than Korvo: that request is the "
                "database's own, written by the library\n"},
        BadLine{"request remove Ethernet1/1 Korvo",
                "test.ksim:3: expected a requestor other than Korvo: that request is the "
                "database's own, written by the library\n"},
        BadLine{"trace KorvoEthIntf=4294967304",
                "test.ksim:3: bad trace levels '4294967304' for KorvoEthIntf (expected all, "
                "none, a level from 0 to 31, a range such as 0-9, or a comma list of levels and "
                "ranges such as 0,8 or 0-3,8)\n"},
        BadLine{"trace KorvoEthIntfCopy=0,8;KorvoEthIntf=0-4294967297",
                "test.ksim:3: bad trace levels '0-4294967297' for KorvoEthIntf (expected all, "
                "none, a level from 0 to 31, a range such as 0-9, or a comma list of levels and "
                "ranges such as 0,8 or 0-3,8)\n"}));

// An unknown facility is refused with the list of those that exist; the list
// holds at least both modules' facilities (the runtime's appears once created).
TEST(BadTraceLines, NameTheKnownFacilities) {
  // Handles of the modules' facilities: they see the levels the modules' own handles get.
  const Orv::TraceHandle handle("KorvoEthIntf", false), copyHandle("KorvoEthIntfCopy", false);
  const std::pair<const char*, const char*> cases[] = {
      {"trace Bogus=all", "test.ksim:1: unknown trace facility 'Bogus' (the facilities: "},
      {"trace korvoethintf=all",
       "test.ksim:1: unknown trace facility 'korvoethintf' (names are case-sensitive: did you "
       "mean KorvoEthIntf? the facilities: "},
      {"trace KorvoEthIntfCopy=2;Bogus=1",
       "test.ksim:1: unknown trace facility 'Bogus' (the facilities: "},
  };
  for (const auto& [line, error] : cases) {
    auto r = SimSupport::run(std::string(line) + "\n");
    EXPECT_EQ(r->status, 2) << line;
    const std::string err = r->err.str();
    EXPECT_EQ(err.rfind(error, 0), 0u) << err;
    // With the comma, because the shorter name is also the beginning of KorvoEthIntfCopy and would
    // be found there.
    EXPECT_NE(err.find("KorvoEthIntf, "), std::string::npos) << err;
    EXPECT_NE(err.find("KorvoEthIntfCopy"), std::string::npos) << err;
    // Zero means no level is on. This also relies on earlier tests having switched their levels
    // off.
    EXPECT_EQ(handle.levels(), 0u) << "nothing of the line applied: " << line;
    EXPECT_EQ(copyHandle.levels(), 0u) << line;
  }
}

// Session lines are checked against the session's working copy.
TEST(BadSessionLines, NameWhatWasExpected) {
  const char* setup = "supervisor add 1 2\nstandby off\ndrain\nsession begin\n";
  // The attribute's name is checked before its value: an unknown attribute gives the same message
  // with and without a value. Ethernet1/9 is not in the working copy, since the supervisor has two
  // ports.
  const std::pair<const char*, const char*> cases[] = {
      {"session set Ethernet1/1 colour red",
       "test.ksim:5: 'colour' is no attribute of an interface config (the attributes: "
       "adminEnabled, description, speed, mtu, loopbackMode)\n"},
      {"session set Ethernet1/1 colour",
       "test.ksim:5: 'colour' is no attribute of an interface config (the attributes: "
       "adminEnabled, description, speed, mtu, loopbackMode)\n"},
      {"session set Ethernet1/1 mtu jumbo",
       "test.ksim:5: expected a value of mtu such as 1500, got 'jumbo'\n"},
      {"session set Ethernet1/1 mtu",
       "test.ksim:5: expected a value for mtu after 'session set Ethernet1/1 mtu'\n"},
      {"session set Ethernet1/9 mtu 9000",
       "test.ksim:5: expected an interface the session holds ('session add Ethernet1/9' first), "
       "got 'Ethernet1/9'\n"},
      {"session delete Ethernet1/9",
       "test.ksim:5: expected an interface the session holds ('session add Ethernet1/9' first), "
       "got 'Ethernet1/9'\n"},
      {"session begin",
       "test.ksim:5: expected 'session commit' or 'session abort' first: a session is already "
       "open\n"},
  };
  for (const auto& [line, error] : cases) {
    auto r = SimSupport::run(std::string(setup) + line + "\n");
    EXPECT_EQ(r->status, 2) << line;
    EXPECT_EQ(r->err.str(), error) << line;
    // A refused line ends the run but neither commits nor aborts the session.
    EXPECT_TRUE(r->sim->session().isOpen()) << "the session begun before stays open: " << line;
  }
}

TEST(Trace, SwitchesTheLibrarysLevels) {
  const Orv::TraceHandle handle("KorvoEthIntf", false);
  auto r = SimSupport::run("trace KorvoEthIntf=0,8\n");
  EXPECT_EQ(r->status, 0) << r->err.str();
  // Levels are a bit mask, one bit for each level: 0 and 8 give 1 + 256 = 257.
  EXPECT_EQ(handle.levels(), (1u << 0) | (1u << 8));
  // Also leaves the facility silent for the tests that follow in this process.
  r->sim->execute("trace KorvoEthIntf=none");
  EXPECT_EQ(handle.levels(), 0u);
}

// A run always ends with an audit; one that does not hold makes the exit status 1.
TEST(Audit, ClosesEveryRunAndFailsTheExitStatus) {
  // The script has no audit of its own, so the run adds the closing one.
  auto r = SimSupport::run("supervisor add 1 2\ndrain\n");
  EXPECT_EQ(r->status, 0);
  EXPECT_NE(r->out.str().find("== closing audit\n   audit: holds\n"), std::string::npos)
      << r->out.str();

  // When the last line is already an audit, no second one is added.
  r = SimSupport::run("supervisor add 1 2\naudit\n");
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(r->out.str().find("closing audit"), std::string::npos) << "the last line audited";

  // Something outside the agent takes a status out of a system-wide directory.
  r = SimSupport::run("supervisor add 1 2\nstandby off\ndrain\n");
  // The slice's own directory still has the status, so the two no longer agree and the audit has
  // something to find.
  r->sim->chassis().allEthPhyIntfStatusDir->intfStatusDel(Pomix::IntfId("Ethernet1/2"));
  // A second script for the same simulator: it sees the changed chassis, and its output is added
  // to r->out.
  std::istringstream more("show\naudit\n");
  std::ostringstream err;
  // Every line ran, so this is 1 for the failed audit and not the 2 of a bad line.
  EXPECT_EQ(r->sim->run(more, "more.ksim", err), 1);
  EXPECT_NE(r->out.str().find("   audit: 1 discrepancy\n"
                              "     missing Ethernet1/2 in allEthPhyIntfStatus\n"),
            std::string::npos)
      << r->out.str();
  EXPECT_FALSE(r->sim->auditsHeld());
}

// A config in a slice that no request holds (as a commit could once leave one)
// is a discrepancy, and the slice table does not call it held.
TEST(Audit, ReportsASliceConfigThatNoRequestorHolds) {
  // The supervisor has ports 1 and 2 only. Ethernet1/9 gets its config from a request alone, and
  // serves as the case that must not be reported.
  auto r = SimSupport::run(
      "supervisor add 1 2\nstandby off\nrequest set Ethernet1/9 Snmp true\ndrain\n");
  ASSERT_EQ(r->status, 0) << r->out.str() << r->err.str();
  auto slice = r->sim->chassis().configDir("1");
  // Written straight into the slice, with no request of any kind.
  slice->intfConfigIs(Pomix::IntfId("Ethernet1/7"));
  // A request whose value is false is present but holds nothing, so the config made next must
  // count as unheld although a requestor is listed for it.
  slice->intfConfigRequestIs({Pomix::IntfId("Ethernet1/8"), "Snmp"}, false);
  slice->intfConfigIs(Pomix::IntfId("Ethernet1/8"));  // after its request reactor ran
  std::istringstream more("show slice 1\naudit\n");
  std::ostringstream err;
  EXPECT_EQ(r->sim->run(more, "more.ksim", err), 1);
  const std::string out = r->out.str();
  // The four kinds of row side by side: no request, only a false one, a true request without a
  // status, and a real port with both a status and the database's own request. Only the first two
  // are discrepancies.
  EXPECT_NE(out.find("   Ethernet1/7   -     unheld  -"), std::string::npos) << out;
  EXPECT_NE(out.find("   Ethernet1/8   -     unheld  Snmp=false"), std::string::npos) << out;
  EXPECT_NE(out.find("   Ethernet1/9   -     held    Snmp"), std::string::npos) << out;
  EXPECT_NE(out.find("   Ethernet1/1   down  linked  Korvo"), std::string::npos) << out;
  EXPECT_NE(out.find("   audit: 2 discrepancies\n"), std::string::npos) << out;
  EXPECT_NE(out.find("     unheld Ethernet1/7 in 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("     unheld Ethernet1/8 in 1\n"), std::string::npos) << out;
}

// The reference that `korvo-sim --help scenario` prints against the parser:
// every command the parser accepts, and every word it accepts after the
// command, stands in the reference; the examples, in order, run.
TEST(Reference, HoldsEveryCommandAndEveryActionTheParserAccepts) {
  // Takes the accepted words from the parser's own error messages, so a command or action added to
  // the parser fails here until the reference has it too.
  std::ostringstream ref;
  KorvoSim::Simulator::writeReference(ref);
  const std::string reference = ref.str();
  // The forms of a command: the reference's lines "  COMMAND ...".
  const auto forms = [&](const std::string& command) {
    // The command must be followed by a space or the end of the line, so one that is the beginning
    // of a longer word does not collect that word's forms. The two leading spaces are dropped.
    std::vector<std::string> out;
    std::istringstream in(reference);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("  " + command, 0) == 0 &&
          (line.size() == command.size() + 2 || line[command.size() + 2] == ' '))
        out.push_back(line.substr(2));
    return out;
  };
  // Matches a message that lists choices, as in "expected a standby mode (on or off), got
  // '%probe'", and captures what stands between the brackets. Messages of another shape do not
  // match.
  const std::regex choices("expected [^(]*\\(([^)]*)\\), got '%probe'");
  // Turns both separators into a bar and splits there: "get, keys or attrs" becomes get, keys and
  // attrs. The loop ends because a bar contains neither separator.
  const auto alternatives = [](std::string list) {
    std::vector<std::string> out;
    for (const char* sep : {", ", " or "})
      for (std::size_t at; (at = list.find(sep)) != std::string::npos;)
        list.replace(at, std::string(sep).size(), "|");
    std::istringstream in(list);
    for (std::string w; std::getline(in, w, '|');) out.push_back(w);
    return out;
  };

  // The parser names the commands it accepts when it meets one it does not.
  auto r = SimSupport::run("%probe\n");
  std::smatch m;
  // Kept in a variable because the match holds positions in the string, not copies of it.
  const std::string err = r->err.str();
  ASSERT_TRUE(std::regex_search(err, m, choices)) << err;
  const auto commands = alternatives(m[1]);
  // A floor that catches a pattern that matched only part of the list, which would let the loop
  // below pass while checking little.
  ASSERT_GE(commands.size(), 18u) << err;
  for (const std::string& command : commands) {
    const auto f = forms(command);
    EXPECT_FALSE(f.empty()) << command << " is not in the reference:\n" << reference;
    // The words the command's parser accepts first, as it names them.
    auto probe = SimSupport::run(command + " %probe\n");
    const std::string said = probe->err.str();
    // Some commands take free text, nothing at all or need processes, so their answer offers no
    // list to compare.
    if (!std::regex_search(said, m, choices)) continue;  // takes no choice of action
    for (const std::string& action : alternatives(m[1])) {
      const bool listed = std::any_of(f.begin(), f.end(), [&](const std::string& form) {
        // The action has to stand between spaces, bars or the ends of the form, so that "on|off"
        // counts for both words while "add" inside a longer word does not count.
        const std::regex word("(^| |\\|)" + action + "($| |\\|)");
        // Cuts off the command, so that its own name cannot pass for an action.
        return std::regex_search(form.substr(command.size()), word);
      });
      EXPECT_TRUE(listed) << "'" << command << " " << action << "' is not in the reference";
    }
  }

  // One example a command, and together they make a scenario that runs.
  // The commands of processes (kill, restart, reader) run under --processes only.
  std::string examples;
  std::size_t count = 0;
  std::istringstream in(reference);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("      e.g. ", 0) == 0) {
      // Counted before the commands of processes are left out, because they need an example as
      // well; they are just not run.
      ++count;
      // Skips the eleven characters of the prefix, six spaces and "e.g. ".
      const std::string example = line.substr(11);
      const std::string command = example.substr(0, example.find(' '));
      if (command != "kill" && command != "restart" && command != "reader")
        examples += example + "\n";
    }
  EXPECT_EQ(count, commands.size()) << reference;
  // All examples form one script in the order of the reference, so each may depend on what those
  // before it set up. Status 0 also means that the audits held at the end.
  auto run = SimSupport::run(examples);
  EXPECT_EQ(run->status, 0) << examples << run->err.str() << run->out.str();
  // The examples may have switched levels on, and these last beyond the run.
  Orv::traceConfigure("KorvoEthIntf=none");
}

// The reference is what --help scenario prints.
TEST(Reference, PrintedByHelpScenario) {
  const char* argv[] = {"korvo-sim", "--help", "scenario"};
  std::istringstream in;
  std::ostringstream out, err, ref;
  // The input is empty: help is printed and the program ends with status 0 without a scenario to
  // read.
  EXPECT_EQ(KorvoSim::runMain(3, argv, in, out, err), 0);
  KorvoSim::Simulator::writeReference(ref);
  EXPECT_EQ(out.str(), ref.str());
  EXPECT_EQ(err.str(), "");
}

}  // namespace
