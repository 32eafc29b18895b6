// Composition of the error dialog's texts and of the free-space details.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "ui/message_text.h"
#include "ui/resources.h"

namespace {

// A string the table lacks comes back as "", the same as an empty one. Tests that need the text to
// exist must check for that themselves, as the free-bytes test does before it compares.
std::string Resource(uint32_t id) {
  char buffer[256];
  return LoadResText(0, id, buffer, sizeof buffer) ? buffer : "";
}

TEST(MessageText, ComposesTheMessageOfTheCodeInEachLanguage) {
  for (uint32_t base : {0u, 1000u, 2000u, 3000u, 4000u}) {
    for (uint32_t code : {0u, 13u, 39u, 47u}) {
      char buffer[MessageBufferBytes];
      ComposeErrorMessage(0, base + StrMessageBase, code, buffer);
      // The expected text is read straight from the table, so this checks which string is picked:
      // base 1000 with code 47 must give string 1155.
      EXPECT_EQ(std::string(buffer), Resource(base + 108 + code)) << base << ", " << code;
    }
  }
}

TEST(MessageText, FrenchCode47) {
  char buffer[MessageBufferBytes];
  // The expected literal is split after \xe9 because a hex escape takes in all hex digits that
  // follow, and the next letter, e, is one.
  ComposeErrorMessage(0, 1000 + StrMessageBase, 47, buffer);
  // In the ANSI code page: é is 0xE9.
  EXPECT_STREQ(buffer, "Erreur ZRK047 : Impossible de cr\xe9""er un r\xe9pertoire.");
}

TEST(MessageText, MissingStringsGiveInternalError) {
  struct Case {
    uint32_t messageBaseId;
    uint32_t code;
  };
  const Case cases[] = {
      {9000 + StrMessageBase, 0},  // no message base at all
      {101, 5},                       // the base string itself is missing
      {163, 0},                       // base "1" names string 1, which is missing
  };
  for (const Case& c : cases) {
    char buffer[MessageBufferBytes];
    // A buffer full of 'x' holds no terminator, so the comparison passes only if the call writes
    // both the text and its closing zero.
    memset(buffer, 'x', sizeof buffer);
    ComposeErrorMessage(0, c.messageBaseId, c.code, buffer);
    EXPECT_STREQ(buffer, "Internal Error") << c.messageBaseId;
  }
}

TEST(MessageText, SystemErrorFallbackIsSigned) {
  struct Case {
    uint32_t code;
    const char* expected;
  };
  // Codes are printed as signed 32-bit numbers: 0xE0000001 is 3758096385, and less 4294967296 that
  // is -536870911. The two neighbours 0x7FFFFFFF and 0x80000000 pin the point where the sign
  // changes.
  const Case cases[] = {
      {0xE0000001u, "W32A : -536870911"}, {2, "W32A : 2"},
      {0, "W32A : 0"},                    {0xFFFFFFFFu, "W32A : -1"},
      {0x80000000u, "W32A : -2147483648"}, {0x7FFFFFFFu, "W32A : 2147483647"},
      {1234567890u, "W32A : 1234567890"},
  };
  for (const Case& c : cases) {
    char buffer[MessageBufferBytes];
    FormatSystemErrorFallback(c.code, buffer);
    EXPECT_STREQ(buffer, c.expected);
  }
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: it would match at each position and the loop would not
// end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(MessageText, FreeBytesBindEachPlaceholderByKind) {
  for (uint32_t base : {0u, 1000u, 2000u, 3000u, 4000u}) {
    std::string format = Resource(base + StrFreeBytes);
    ASSERT_FALSE(format.empty()) << base;
    char out[256];
    FormatCountAndText(format.c_str(), 1024, "C:\\T", out, sizeof out);
    std::string expected = ReplaceAll(ReplaceAll(format, "%lu", "1024"), "%s", "C:\\T");
    EXPECT_EQ(std::string(out), expected) << base;
  }
  // The Italian sentence names the directory before the count.
  char out[256];
  FormatCountAndText(Resource(4000 + StrFreeBytes).c_str(), 1024, "C:\\T", out, sizeof out);
  EXPECT_STREQ(out, "La directory di estrazione C:\\T contiene 1024 byte di spazio libero.");
}

TEST(MessageText, CountAndTextEdgeCases) {
  struct Case {
    const char* format;
    uint32_t count;
    const char* text;
    uint32_t capacity;
    const char* expected;
  };
  const Case cases[] = {
      {"%lu bytes", 0, "x", 64, "0 bytes"},
      {"%lu", 4294967295u, "x", 64, "4294967295"},
      {"%s and %s: %lu", 7, "D", 64, "D and D: 7"},
      {"100%% of %s", 0, "C:\\", 64, "100% of C:\\"},
      {"%d %x %", 1, "t", 64, "%d %x %"},    // other conversions stay as text
      {"%s", 0, nullptr, 64, ""},
      {"There are %lu bytes", 123456, "x", 14, "There are 123"},  // cut to capacity - 1
      {"%s!", 0, "abcdef", 4, "abc"},
      {"abc", 0, "x", 1, ""},
  };
  for (const Case& c : cases) {
    char out[64];
    // The filler shows a missing terminator. In the case cut at 14, "There are " takes 10
    // characters, three digits of 123456 follow, and the 14th byte is the zero.
    memset(out, 'x', sizeof out);
    FormatCountAndText(c.format, c.count, c.text, out, c.capacity);
    EXPECT_STREQ(out, c.expected) << c.format << " in " << c.capacity;
  }
}

TEST(MessageText, DialogResultMapsAsASigned16BitValue) {
  struct Case {
    intptr_t result;
    ErrorChoice expected;
  };
  // Only the low 16 bits count, read as signed: 0x10001 becomes 1 (retry), 0x20000 becomes 0
  // (abort) and 0xFFFF becomes -1 (failed).
  const Case cases[] = {
      {0, ChoiceAbort},     {1, ChoiceRetry},       {2, ChoiceIgnore},
      {-1, ChoiceFailed},   {3, ChoiceFailed},      {0x10001, ChoiceRetry},
      {0xFFFF, ChoiceFailed}, {0x20000, ChoiceAbort},
  };
  for (const Case& c : cases) EXPECT_EQ(ChoiceFromDialogResult(c.result), c.expected) << c.result;
}

}  // namespace
