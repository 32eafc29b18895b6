// The resource loaders on the host: LoadResText over the generated string
// tables, with LoadStringA's truncation, and LoadResNumber's parsing rules.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "ui/resources.h"
#include "ui/text_number.h"

namespace {

struct ParseCase {
  const char* text;
  uint32_t expected;
};

TEST(ResourceNumber, ParsesLikeTheLayoutStrings) {
  const ParseCase cases[] = {
      {"14", 14},
      {" 36", 36},
      {"\t\n 350", 350},
      {"18px", 18},           // stops at the first non-digit
      {"+192", 192},
      {"-1", 0xFFFFFFFFu},    // a minus negates, modulo 2^32
      {"-14", 0u - 14u},
      {"abc", 0},             // no digits at all
      {"", 0},
      {"- 5", 0},             // a blank after the sign ends the number
      {"4294967295", 0xFFFFFFFFu},
      {"4294967296", 0xFFFFFFFFu},  // beyond 32 bits saturates
      {"99999999999999999999", 0xFFFFFFFFu},
      {"-4294967296", 0xFFFFFFFFu},
      {"007", 7},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(ParseDecimalNumber(c.text), c.expected) << "text \"" << c.text << "\"";
  }
}

struct NumberCase {
  uint32_t id;
  uint32_t expected;
};

TEST(ResourceNumber, LoadsTheMessageBaseOfEachLanguage) {
  // String 107 holds the absolute id of the language's first message.
  const NumberCase cases[] = {
      {0 + 107, 108}, {1000 + 107, 1108}, {2000 + 107, 2108},
      {3000 + 107, 3108}, {4000 + 107, 4108},
      {167, 14}, {2168, 350}, {4169, 36}, {3170, 18}, {1163, 1}, {164, 192},
  };
  for (const NumberCase& c : cases) {
    uint32_t number = 0xDEADBEEF;
    EXPECT_EQ(LoadResNumber(0, c.id, &number), 1) << "id " << c.id;
    EXPECT_EQ(number, c.expected) << "id " << c.id;
  }
}

TEST(ResourceNumber, MissingStringLeavesTheNumberUntouched) {
  for (uint32_t id : {101u, 181u, 9167u, 1101u, 99u}) {
    uint32_t number = 0xDEADBEEF;
    EXPECT_EQ(LoadResNumber(0, id, &number), 0) << "id " << id;
    EXPECT_EQ(number, 0xDEADBEEFu) << "id " << id;
  }
}

TEST(ResourceText, CutsAtTheCapacityLikeLoadStringA) {
  const char* german = "Vandrel 32 Bit-Installationspaket";
  char buffer[64];
  memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(LoadResText(0, 2000 + StrCaption, buffer, 64), 1);
  EXPECT_STREQ(buffer, german);

  memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(LoadResText(0, 2000 + StrCaption, buffer, 10), 1);
  EXPECT_EQ(std::string(buffer), std::string(german, 9));
  EXPECT_EQ(buffer[10], 'x');  // nothing written beyond the capacity

  // Capacity 1 leaves room for the zero only: nothing loaded.
  EXPECT_EQ(LoadResText(0, StrCaption, buffer, 1), 0);
  EXPECT_EQ(buffer[0], 0);
}

TEST(ResourceText, MissingStringEmptiesTheBuffer) {
  char buffer[16] = "previous";
  EXPECT_EQ(LoadResText(0, 101, buffer, sizeof buffer), 0);
  EXPECT_EQ(buffer[0], 0);
}

TEST(ResourceText, TextsKeepTheirBlanks) {
  char buffer[256];
  ASSERT_EQ(LoadResText(0, StrCaption, buffer, 64), 1);
  EXPECT_STREQ(buffer, "Vandrel 32 bit  Install Package");
  ASSERT_EQ(LoadResText(0, StrStatusPrefix, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "Please wait while ");
  ASSERT_EQ(LoadResText(0, StrStatusSuffix, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, " is unpacked and tested for integrity.");
}

}  // namespace
