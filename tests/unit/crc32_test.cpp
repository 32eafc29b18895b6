#include <gtest/gtest.h>
#include <zlib.h>

// The CRC-32 of the package format is zlib's: the check value of "123456789".
TEST(Crc32, ZlibGivesTheStandardCheckValue) {
  const unsigned char digits[] = "123456789";
  EXPECT_EQ(crc32(0, digits, 9), 0xCBF43926u);
}
