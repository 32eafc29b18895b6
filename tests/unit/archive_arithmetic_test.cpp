// The byte counts of a run formed in double precision: the tenth added to
// the unpacked size, and the progress the integrity pass reports. Built into
// the Windows test programs too, where i686 computes them on the x87 unit.
#include <gtest/gtest.h>

#include "archive/archive.h"

namespace {

TEST(ArchiveArithmetic, RequiredBytesAddATenthFormedFromTheSinglePrecisionConstant) {
  struct Case {
    uint32_t unpackedSize;
    uint32_t requiredBytes;
  } cases[] = {
      {0, 0},
      {9, 9},
      {10, 11},
      {999, 1098},
      {1000, 1100},
      {99999999, 109999999},  // the constant is a little above 0.1
      {100000000, 110000000},
      {3904515719u, 0},  // the sum wraps
      {3904515718u, 4294967295u},
  };
  for (const Case& c : cases) EXPECT_EQ(RequiredBytesFor(c.unpackedSize), c.requiredBytes) << c.unpackedSize;
  EXPECT_EQ(TenthOf(1000000), 100000u);
}

}  // namespace
