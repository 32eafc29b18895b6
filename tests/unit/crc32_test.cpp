// The archive's CRC-32 is zlib's: the check value, and zlib's crc32 over the
// same bytes whatever the pieces they are fed in.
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

}  // namespace
