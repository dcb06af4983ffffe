// korvo-sim's generic access lines: what each operation answers, and the
// runtime's refusals, which stop the run with the runtime's own text.
#include <gtest/gtest.h>

#include "tools/SimSupport.h"

namespace {

const char* const kSetup =
    "supervisor add 1 2\nlinecard add 3 2\ndrain\n"
    "reflect get /ethIntf.ethPhyInfConfigSliceDirReactor orvFwkActivity\n";

struct Case {
  const char* line;
  // Only the start, because the rest may differ from run to run, as what follows an "@" does.
  const char* shown;  // the start of a line the output holds
  // googletest finds this function by its argument type and then names a failing case by its
  // scenario line.
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.line; }
};

class Answers : public ::testing::TestWithParam<Case> {};

TEST_P(Answers, ShowTheResult) {
  auto r = SimSupport::run(std::string(kSetup) + GetParam().line + "\n");
  EXPECT_EQ(r->status, 0) << r->err.str();
  // The newline and three spaces tie the match to the start of an output line, so text in the
  // middle of another line does not count. The expected attrs lines bring two more spaces of their
  // own.
  EXPECT_NE(r->out.str().find(std::string("\n   ") + GetParam().shown), std::string::npos)
      << r->out.str();
}

// The setup makes Linecard3 and no Linecard9. Asking for a member that is absent is an answer, not
// an error: has gives false and get gives null, and the run still ends with status 0. The same
// goes for del, which shows the attribute as null afterwards.
INSTANTIATE_TEST_SUITE_P(
    Reflect, Answers,
    ::testing::Values(
        Case{"reflect get /ethIntf.ethPhyInfStatusSliceDirReactor standbyMode",
             "standbyMode: true"},
        Case{"reflect set /ethIntf.ethPhyInfStatusSliceDirReactor standbyMode false",
             "standbyMode: false"},
        Case{"reflect has /ethIntf.allIntfCounterReactor sliceSm Linecard3", "sliceSm: true"},
        Case{"reflect has /ethIntf.allIntfCounterReactor sliceSm Linecard9", "sliceSm: false"},
        Case{"reflect get /ethIntf.allIntfCounterReactor sliceSm Linecard9", "sliceSm: null"},
        Case{"reflect keys /ethIntf.ethPhyInfConfigSliceDirReactor reqSm",
             "Linecard3: KorvoEthIntf::EthPhyIntfConfigDirRequestReactor @"},
        Case{"reflect get /ethIntf.allIntfCounterReactor.sliceSm[Linecard3] sliceName",
             "sliceName: Linecard3"},
        Case{"reflect get /ethIntfCopy.configDirCopyHandler intfConfigSliceDir",
             "intfConfigSliceDir: Orv::Dir /sysdb/configSlice"},
        Case{"reflect call /ethIntfCopy.configDirCopyHandler sliceBasePath /cli Linecard3",
             "sliceBasePath: /cli/Linecard3.intfConfig/"},
        Case{"reflect new /ethIntfCopy.configDirCopyHandler filteredAttribute",
             "filteredAttribute: Cli::Session::AttributeFilter @"},
        Case{"reflect del /ethIntfCopy.configDirCopyHandler filteredAttribute",
             "filteredAttribute: null"},
        Case{"reflect get /sysdb/configSlice entityPtr Linecard3",
             "entityPtr: Interface::EthPhyIntfConfigDir /sysdb/configSlice/Linecard3"},
        Case{"reflect attrs KorvoEthIntf::Agent", "  259 allEthReactor: 0, 128, 129"},
        Case{"reflect attrs /ethIntf.allIntfCounterReactor", "  132 sliceSm: 0, 1, 2, 3, 128, 129"},
        Case{"reflect attrs KorvoEthIntf::EthPhyIntfStatusSliceDirReactor",
             "  142 standbyMode: 0, 128"}));

// Instantiating with the reactor's own arguments keeps it; a status line
// published while the reactor runs shows it never stopped.
TEST(Reflect, InstantiationWithTheSameArgumentsKeepsTheRunningReactor) {
  // Reads the reactor, instantiates it with its own activity and directories, and reads it again;
  // each of the three lines prints the attribute once.
  auto r = SimSupport::run(std::string(kSetup) +
                           "reflect get /ethIntf ethPhyInfConfigSliceDirReactor\n"
                           "reflect new /ethIntf ethPhyInfConfigSliceDirReactor "
                           "/ethIntf.ethPhyInfConfigSliceDirReactor.orvFwkActivity "
                           "/sysdb/configSlice /sysdb/allEthPhyIntfConfig\n"
                           "reflect get /ethIntf ethPhyInfConfigSliceDirReactor\n");
  ASSERT_EQ(r->status, 0) << r->err.str();
  const std::string out = r->out.str();
  // The colon and space set the printed results apart from the attribute's name in a command line.
  const std::string head = "ethPhyInfConfigSliceDirReactor: ";
  const std::size_t first = out.find(head), second = out.find(head, first + 1),
                    third = out.find(head, second + 1);
  ASSERT_NE(third, std::string::npos) << out;
  // The text from a position up to the end of its line. Comparing whole lines means that the
  // object printed after the colon has to be the same each time, not just one of the same type.
  const auto lineAt = [&](std::size_t at) { return out.substr(at, out.find('\n', at) - at); };
  EXPECT_EQ(lineAt(first), lineAt(second));
  EXPECT_EQ(lineAt(first), lineAt(third));
}

// Refused lines stop the run with FILE:LINE: and the runtime's text (exit 2).
TEST(Reflect, RefusalsStopTheRunWithTheRuntimesText) {
  // Each text may stand anywhere in standard error. Those that begin with a colon or end in a
  // newline are stricter: for a null standbyMode the message has to end with the bare attribute
  // name, and nothing may follow it. The cases cover values of the wrong kind, missing and surplus
  // arguments, and names, paths and operations that do not exist.
  const std::pair<const char*, const char*> cases[] = {
      {"reflect set /ethIntf.allEthReactor configIn /sysdb/ethConfig",
       "operation 128 not supported by attribute configIn"},
      {"reflect set /ethIntf.ethPhyInfStatusSliceDirReactor standbyMode null", ": standbyMode\n"},
      {"reflect set /ethIntf.ethPhyInfStatusSliceDirReactor standbyMode maybe",
       "expected true or false for standbyMode, got 'maybe'"},
      {"reflect call /ethIntf.ethPhyInfConfigSliceDirReactor.reqSm[Linecard3] "
       "handleIntfConfigRequest null",
       ": key\n"},
      {"reflect call /ethIntf.ethPhyInfConfigSliceDirReactor.reqSm[Linecard3] "
       "handleIntfConfigRequest /sysdb",
       "expected INTF,REQUESTOR for key, got '/sysdb'"},
      {"reflect new /ethIntf ethPhyInfConfigSliceDirReactor /sysdb /sysdb/configSlice "
       "/sysdb/allEthPhyIntfConfig",
       "test.ksim:5: Dir\n"},
      {"reflect new /ethIntfCopy configDirCopyHandler x",
       "too many arguments for configDirCopyHandler"},
      {"reflect call /ethIntf.ethPhyInfConfigSliceDirReactor.reqSm[Linecard3] "
       "handleIntfConfigRequest",
       "key"},
      {"reflect call /ethIntf.ethPhyInfConfigSliceDirReactor.reqSm[Linecard3] "
       "handleIntfConfigRequest Ethernet3/1,Korvo extra",
       "too many arguments for handleIntfConfigRequest"},
      {"reflect get /ethIntf.allIntfCounterReactor sliceSm", "sliceName"},
      {"reflect get /ethIntf allEthDir x", "index given to attribute allEthDir, which takes none"},
      {"reflect get /ethIntf bogus", "no attribute bogus in KorvoEthIntf::Agent"},
      {"reflect get /sysdb/nowhere name", "no entry \"nowhere\" in /sysdb"},
      {"reflect get /sysdb/x%zz name", "x%zz"},
      {"reflect attrs KorvoEthIntf::Nothing", "KorvoEthIntf::Nothing"},
      {"reflect get @999999 name", "999999"},
      {"reflect frob /ethIntf x",
       "expected a generic operation (get, has, set, new, del, call, keys or attrs), got 'frob'"},
  };
  for (const auto& [line, text] : cases) {
    auto r = SimSupport::run(std::string(kSetup) + line + "\n");
    EXPECT_EQ(r->status, 2) << line;
    const std::string err = r->err.str();
    // The setup's four lines must pass, so a refusal at any other line number means that the setup
    // failed and not the case.
    EXPECT_EQ(err.rfind("test.ksim:5: ", 0), 0u) << err;
    EXPECT_NE(err.find(text), std::string::npos) << line << "\n" << err;
  }
}

// Words are bounded: a huge path or argument list is refused before anything is looked up.
TEST(Reflect, BoundsItsWords) {
  // One word of 2001 bytes with the slash, over the limit of 1024.
  auto r = SimSupport::run(std::string(kSetup) + "reflect get /" + std::string(2000, 'a') + " x\n");
  EXPECT_EQ(r->status, 2);
  EXPECT_NE(r->err.str().find("at most 1024 bytes"), std::string::npos) << r->err.str();
  // Seventy arguments of one byte each: every word is short, so only the limit on their number can
  // refuse the line.
  std::string many = "reflect call /ethIntfCopy.configDirCopyHandler sliceBasePath";
  for (int i = 0; i < 70; ++i) many += " a";
  r = SimSupport::run(std::string(kSetup) + many + "\n");
  EXPECT_EQ(r->status, 2);
  EXPECT_NE(r->err.str().find("at most 64 arguments"), std::string::npos) << r->err.str();
}

// A collection member deleted by key and instantiated again from its
// arguments; the same key with other arguments is refused by the library.
TEST(Reflect, CollectionMembersAreDeletedAndInstantiatedWithArguments) {
  // Path and attribute together, as every operation on the collection below begins.
  const std::string reqSm = "/ethIntf.ethPhyInfConfigSliceDirReactor reqSm";
  const std::string args = " Linecard3 /sysdb/configSlice/Linecard3 /sysdb/allEthPhyIntfConfig";
  // Four steps in one run, as each depends on the one before: delete the member, see that it is
  // gone, instantiate it from its key and two directories, see that it is back.
  auto r = SimSupport::run(std::string(kSetup) + "reflect del " + reqSm + " Linecard3\n" +
                           "reflect has " + reqSm + " Linecard3\n" + "reflect new " + reqSm + args +
                           "\nreflect has " + reqSm + " Linecard3\n");
  ASSERT_EQ(r->status, 0) << r->err.str();
  const std::string out = r->out.str();
  // The later searches start from this position, which proves the order: the new reactor and the
  // answer true have to come after the answer false.
  const std::size_t gone = out.find("   reqSm: false\n");
  ASSERT_NE(gone, std::string::npos) << out;
  EXPECT_NE(out.find("   reqSm: KorvoEthIntf::EthPhyIntfConfigDirRequestReactor @", gone),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("   reqSm: true\n", gone), std::string::npos) << out;

  // A new run, in which the member made by the setup is still there. The key is the same but the
  // directory is that of slice 1, so the line asks for a different object under a key in use. The
  // message names the constructor parameter that differs.
  r = SimSupport::run(std::string(kSetup) + "reflect new " + reqSm +
                      " Linecard3 /sysdb/configSlice/1 /sysdb/allEthPhyIntfConfig\n");
  EXPECT_EQ(r->status, 2);
  EXPECT_NE(r->err.str().find("test.ksim:5: Reinstantiating the pointer interface where "
                              "constructor parameter attribute _ethPhyIntfConfigDir has a "
                              "different value"),
            std::string::npos)
      << r->err.str();
}

}  // namespace
