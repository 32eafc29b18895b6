// The tool's SHA-256 against the test vectors of FIPS 180-4's examples,
// fed whole and in pieces that cross the 64-byte blocks.
#include <gtest/gtest.h>

#include <string>

#include "zerud/sha256.h"

namespace {

std::string DigestOf(const std::string& text, size_t piece) {
  Sha256 hash;
  Sha256Begin(&hash);
  for (size_t at = 0; at < text.size(); at += piece)
    Sha256Add(&hash, reinterpret_cast<const uint8_t*>(text.data()) + at, std::min(piece, text.size() - at));
  return Sha256HexDigest(&hash);
}

TEST(Sha256, MatchesTheStandardsExamples) {
  const struct {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
      {"abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
      // 56 bytes: the length no longer fits the block, the padding takes two.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
      {std::string(1000000, 'a'), "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t(1), size_t(63), size_t(64), size_t(1000)}) {
      if (piece == 1 && c.text.size() > 1000) continue;
      EXPECT_EQ(DigestOf(c.text, piece), c.digest) << c.text.size() << " bytes in pieces of " << piece;
    }
  }
}

}  // namespace
