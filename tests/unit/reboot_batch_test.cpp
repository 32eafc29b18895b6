// Deletions at reboot collected in a batch: registered together, in the
// order of the calls, and alone where the batch cannot hold one more.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_test_support.h"
#include "base/reboot.h"
#include "platform/platform_control.h"

namespace {

std::vector<std::string> Registered() {
  std::vector<std::string> paths;
  for (const HostRebootMove& move : HostRebootMoves()) paths.push_back(move.existingPath);
  return paths;
}

std::string PathNumber(int i) { return "C:\\Temp\\QIB1.tmp\\" + std::string(200, 'a') + std::to_string(i); }

class RebootBatch : public HostTest {};

TEST_F(RebootBatch, DeletionsWaitForTheEndAndGoInOneWriteMovesGoAtOnce) {
  BeginRebootBatch();
  ScheduleDeleteOnReboot("C:\\a", nullptr);
  ScheduleDeleteOnReboot("C:\\b", "C:\\c");
  ScheduleDeleteOnReboot("C:\\d", nullptr);
  ASSERT_EQ(Registered(), (std::vector<std::string>{"C:\\b"})) << "the move, at once";
  EXPECT_EQ(HostRebootListWrites(), 0u);
  EndRebootBatch();
  EXPECT_EQ(Registered(), (std::vector<std::string>{"C:\\b", "C:\\a", "C:\\d"}));
  EXPECT_EQ(HostRebootListWrites(), 1u);
  // After the batch every registration is made at once again.
  ScheduleDeleteOnReboot("C:\\e", nullptr);
  EXPECT_EQ(Registered().back(), "C:\\e");
  EXPECT_EQ(HostRebootListWrites(), 1u);
}

TEST_F(RebootBatch, AnEmptyBatchWritesNothing) {
  BeginRebootBatch();
  EndRebootBatch();
  EXPECT_EQ(HostRebootListWrites(), 0u);
  EXPECT_TRUE(Registered().empty());
}

// The batch's first block holds 16 KiB of paths; when it cannot grow, what
// it holds is written, the path that did not fit goes alone, and the batch
// goes on with the room it has.
TEST_F(RebootBatch, WithoutMemoryToGrowTheOrderIsKept) {
  BeginRebootBatch();
  HostFailAllocAbove(16384);
  std::vector<std::string> expected;
  for (int i = 0; i < 100; i++) {
    expected.push_back(PathNumber(i));
    ScheduleDeleteOnReboot(expected.back().c_str(), nullptr);
  }
  EndRebootBatch();
  EXPECT_EQ(Registered(), expected);
  const uint32_t perBlock = 16384 / static_cast<uint32_t>(PathNumber(10).size() + 1);
  EXPECT_GE(HostRebootListWrites(), 100 / (perBlock + 1));
  EXPECT_LE(HostRebootListWrites(), 100 / perBlock + 1);
}

}  // namespace
