// The two modules register in one order, aggregation first, whenever both are
// there at registration, although neither links the other. Each case runs the
// probe in a fresh process, which loads the modules as a host would.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

namespace {

struct Case {
  const char* order;
  std::string report;  // "1" or "0" (aggregation module mapped), then the types in order
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.order; }
};

std::string probe(const char* order, int& status) {
  const std::string cmd = std::string(KORVO_MODULE_ORDER_PROBE) + " " + order;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  char buf[4096];
  for (std::size_t n; p && (n = std::fread(buf, 1, sizeof buf, p.get())) > 0;) out.append(buf, n);
  status = p ? pclose(p.release()) : -1;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

const std::string kAggregation =
    " AllEthPhyIntfConfigDirReactor EthPhyIntfConfigDirRequestReactor AllEthDir AllEthReactor"
    " AllEthIntfCounterSliceIntfCounterReactor AllEthIntfCounterSliceReactor"
    " AllEthIntfCounterReactor EthPhyIntfStatusDirReactor EthPhyIntfStatusSliceDirReactor"
    " EthPhyIntfConfigSliceDirReactor Agent";
const std::string kCopy = " EthPhyIntfConfigDirCopyHandler CopyHandlerDir";

class ModuleOrder : public testing::TestWithParam<Case> {};

TEST_P(ModuleOrder, RegistersAggregationFirstWheneverBothAreThere) {
  int status = -1;
  EXPECT_EQ(probe(GetParam().order, status), GetParam().report);
  EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    LoadOrders, ModuleOrder,
    testing::Values(
        // A session process: the copy module does not bring the aggregation module.
        Case{"copyAlone", "0" + kCopy}, Case{"aggregationFirst", "1" + kAggregation + kCopy},
        // Loaded first with introspection on, the copy module registers at once;
        // the aggregation module, loaded later, registers after it.
        Case{"copyFirst", "1" + kCopy + kAggregation},
        // Both there when registration runs: the copy module's call registers the
        // aggregation module first.
        Case{"bothOffThenCopyInit", "1" + kAggregation + kCopy}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.order); });

}  // namespace
