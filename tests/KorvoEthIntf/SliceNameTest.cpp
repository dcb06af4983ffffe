#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "Cell/Cell.h"
#include "KorvoEthIntf/SliceName.h"

namespace {

struct SliceCase {
  const char* cellType;
  int cellId;
  const char* intf;
  const char* slice;
};
void PrintTo(const SliceCase& c, std::ostream* os) {
  *os << c.cellType << " " << c.cellId << " " << c.intf;
}

class SliceName : public ::testing::TestWithParam<SliceCase> {
 protected:
  // The cell identity is process-wide: put it back for the other tests.
  void SetUp() override {
    savedType_ = Cell::cellType();
    savedId_ = Cell::cellId();
  }
  void TearDown() override {
    Cell::cellTypeIs(savedType_);
    Cell::cellIdIs(savedId_);
  }

 private:
  Orv::String8 savedType_;
  int savedId_ = 0;
};

TEST_P(SliceName, FromCellAndModule) {
  const SliceCase& c = GetParam();
  Cell::cellTypeIs(c.cellType);
  Cell::cellIdIs(c.cellId);
  EXPECT_EQ(KorvoEthIntf::intfIdToSliceName(Pomix::IntfId(c.intf)), c.slice) << c.intf;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SliceName,
    ::testing::Values(
        // Supervisor: interfaces without a module and those of module 1 are its own.
        SliceCase{"supervisor", 1, "Ethernet7", "1"},
        SliceCase{"supervisor", 2, "Ethernet1/5", "1"},
        SliceCase{"supervisor", 1, "Ethernet2/1", "2"},
        SliceCase{"supervisor", 1, "Ethernet3/1/4", "Linecard3"},
        SliceCase{"supervisor", 1, "Ethernet10/2", "Linecard10"},
        SliceCase{"supervisor", 1, "Ethernet65535/1", "Linecard65535"},
        // Any other cell type names the cell itself, whatever the interface.
        SliceCase{"linecard", 4, "Ethernet3/1", "4"}, SliceCase{"linecard", 12, "Ethernet7", "12"},
        SliceCase{"fabric", 0, "Ethernet2/1", "0"},
        // The type compares exactly: only "supervisor" is a supervisor.
        SliceCase{"Supervisor", 5, "Ethernet3/1", "5"}),
    [](const ::testing::TestParamInfo<SliceCase>& info) {
      std::string name = std::string(info.param.cellType) + "_" + info.param.intf;
      for (char& ch : name)
        if (ch == '/') ch = '_';
      return name;
    });

}  // namespace
