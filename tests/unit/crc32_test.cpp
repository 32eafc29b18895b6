// The archive's CRC-32 is zlib's: the check value, and zlib's crc32 over the
// same bytes whatever the pieces they are fed in; the sliced loop of the
// tool agrees with the stub's small one at every length and alignment.
#include "archive/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

namespace {

uint32_t Crc32Of(const void* data, uint32_t length) { return ~Crc32Update(data, length, Crc32Start); }

TEST(Crc32, GivesTheStandardCheckValue) {
  const unsigned char digits[] = "123456789";
  EXPECT_EQ(Crc32Of(digits, 9), 0xCBF43926u);
  EXPECT_EQ(crc32(0, digits, 9), 0xCBF43926u);
  EXPECT_EQ(Crc32Of(digits, 0), 0u);
}

TEST(Crc32, ChainedPiecesAgreeWithZlib) {
  std::vector<unsigned char> bytes(70000);
  uint32_t seed = 12345;
  for (unsigned char& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<unsigned char>(seed >> 23);
  }
  const uint32_t expected = static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
  for (uint32_t piece : {1u, 3u, 4096u, 65536u, 70000u}) {
    uint32_t crc = Crc32Start;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      const uint32_t length = static_cast<uint32_t>(std::min<size_t>(piece, bytes.size() - at));
      crc = Crc32Update(bytes.data() + at, length, crc);
    }
    EXPECT_EQ(~crc, expected) << "pieces of " << piece;
  }
}

// Every length from 0 to 80 (the tail loop, the 16-byte steps and their
// mixes) from every start 0 to 15, from a few registers: a chained value
// as well as the start value.
TEST(Crc32, TheSlicedLoopAgreesWithTheSmallOne) {
  std::vector<unsigned char> bytes(96);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<unsigned char>(i * 151 + 7);
  for (uint32_t crc : {Crc32Start, 0u, 0x12345678u})
    for (uint32_t start = 0; start < 16; start++)
      for (uint32_t length = 0; length <= 80; length++) {
        const unsigned char* from = bytes.data() + start;
        ASSERT_EQ(Crc32UpdateSliced(from, length, crc), Crc32UpdateSmall(from, length, crc))
            << "register " << crc << ", start " << start << ", length " << length;
      }
}

// The stub's loop: its tables are built at its first call, which this
// test may be.
TEST(Crc32, TheLoopWithTablesBuiltAtRunTimeAgreesWithTheSmallOne) {
  std::vector<unsigned char> bytes(300);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<unsigned char>(i * 131 + (i >> 3));
  for (uint32_t crc : {Crc32Start, 0u, 0x12345678u})
    for (uint32_t start = 0; start < 4; start++)
      for (uint32_t length = 0; length + start <= bytes.size(); length += 7) {
        const unsigned char* from = bytes.data() + start;
        ASSERT_EQ(Crc32UpdateBuilt(from, length, crc), Crc32UpdateSmall(from, length, crc))
            << "start " << start << " length " << length;
      }
}

// The folding path from 64 bytes on: lengths around its 64- and 16-byte
// steps and long ones, at every alignment, chained from a few registers.
TEST(Crc32, TheFoldedLoopAgreesWithTheSmallOne) {
  if (!Crc32CanFold()) GTEST_SKIP() << "this processor has no carry-less multiplication";
  std::vector<unsigned char> bytes(5000);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<unsigned char>(i * 151 + 7 + (i >> 9));
  for (uint32_t crc : {Crc32Start, 0u, 0x12345678u})
    for (uint32_t start = 0; start < 16; start++)
      for (uint32_t length : {0u, 63u, 64u, 65u, 79u, 80u, 127u, 128u, 129u, 143u, 144u, 191u, 192u, 1000u, 4000u}) {
        const unsigned char* from = bytes.data() + start;
        ASSERT_EQ(Crc32UpdateFolded(from, length, crc), Crc32UpdateSmall(from, length, crc))
            << "register " << crc << ", start " << start << ", length " << length;
      }
}

}  // namespace
