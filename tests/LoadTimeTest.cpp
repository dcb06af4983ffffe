// What code running while a binary loads reads from the modules: their trace
// handles and the requestor names. This binary compiles the modules' trace
// sources after this file, so the reads below run before the initialisers
// of anything defined there.
#include <gtest/gtest.h>

#include <string>

#include "KorvoEthIntf/Trace.h"
#include "KorvoEthIntfCopy/Trace.h"
#include "glue/Requestors.h"

namespace {

struct LoadTimeReads {
  LoadTimeReads()
      : intf(&KorvoEthIntf::_defaultTraceHandle()),
        copy(&KorvoEthIntf::Copy::_defaultTraceHandle()),
        intfFacility(intf->facility().stringValue()),
        copyFacility(copy->facility().stringValue()),
        korvo(Glue::korvoRequestor().stringValue()),
        cli(Glue::cliRequestor().stringValue()) {}
  const Orv::TraceHandle* intf;
  const Orv::TraceHandle* copy;
  std::string intfFacility, copyFacility, korvo, cli;
};

// At namespace scope on purpose: constructed while the binary loads.
const LoadTimeReads loadTime;

TEST(LoadTime, TraceHandlesAreBuiltOnFirstUse) {
  EXPECT_EQ(loadTime.intfFacility, "KorvoEthIntf");
  EXPECT_EQ(loadTime.copyFacility, "KorvoEthIntfCopy");
  EXPECT_EQ(loadTime.intf, &KorvoEthIntf::_defaultTraceHandle()) << "one handle per module";
  EXPECT_EQ(loadTime.copy, &KorvoEthIntf::Copy::_defaultTraceHandle()) << "one handle per module";
  EXPECT_NE(loadTime.intf, loadTime.copy);
}

TEST(LoadTime, RequestorNamesAreBuiltOnFirstUse) {
  EXPECT_EQ(loadTime.korvo, "Korvo");
  EXPECT_EQ(loadTime.cli, "Cli");
}

}  // namespace
