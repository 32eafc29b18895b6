// The conversion every text and name of a package goes through. The bytes
// expected are Windows' (WideCharToMultiByte with WC_NO_BEST_FIT_CHARS), so
// that a package packed on Linux is the one packed on Windows.
#include <gtest/gtest.h>

#include <string>

#include "pack/code_page.h"

namespace {

TEST(CodePage, WritesWhatWindowsWritesAndRefusesLookAlikes) {
  const struct {
    uint32_t codePage;
    const char* utf8;
    const char* bytes;  // null: refused, at `offset`, for `codePoint`
    size_t offset;
    uint32_t codePoint;
  } cases[] = {
      {1251, "\xD0\xA3\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBA\xD0\xB0", "\xD3\xF1\xF2\xE0\xED\xEE\xE2\xEA\xE0", 0, 0},  // Установка
      {1252, "Caf\xC3\xA9 \xE2\x82\xAC", "Caf\xE9 \x80", 0, 0},                      // Café €
      {932, "\xE3\x82\xBB\xE3\x83\x83\xE3\x83\x88", "\x83\x5A\x83\x62\x83\x67", 0, 0},  // セット
      {936, "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4", 0, 0},                     // 中文
      {949, "\xED\x95\x9C\xEA\xB5\xAD", "\xC7\xD1\xB1\xB9", 0, 0},                     // 한국
      {874, "\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2", "\xE4\xB7\xC2", 0, 0},             // ไทย
      {1253, "\xCE\xA9", "\xD9", 0, 0},                                                // Ω
      // Where glibc's tables differ from Windows', Windows' bytes.
      {1255, "\xD6\xBA", "\xCA", 0, 0},            // U+05BA, which glibc lacks
      {950, "\xE2\x95\x90", "\xF9\xF9", 0, 0},     // ═, which Big5 writes A2A4
      // No decomposition into a letter and a combining mark (glibc's 1258
      // would write o, then the mark).
      {1258, "x\xE1\xBB\x99", nullptr, 1, 0x1ED9},  // ộ
      {1251, "a\xCE\xA9", nullptr, 1, 0x3A9},       // Ω is not Cyrillic
      {932, "\xC2\xA5", nullptr, 0, 0xA5},          // ¥: no best fit to the backslash's byte
      {1252, "\xC2\x81", nullptr, 0, 0x81},         // a C1 control: never written
      {932, "\xEE\x80\x80", nullptr, 0, 0xE000},    // private use: never written
      {936, "\xF0\x9F\x98\x80", nullptr, 0, 0x1F600},
      {1250, "ab\xFF", nullptr, 2, 0},              // not UTF-8
      {1200, "a", nullptr, 0, 'a'},                 // no code page the packer writes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.codePage) + " " + c.utf8);
    const CodePageConversion result = Utf8ToCodePage(c.codePage, c.utf8);
    if (c.bytes) {
      ASSERT_EQ(result.status, CodePageStatus::Ok);
      EXPECT_EQ(result.text, c.bytes);
      EXPECT_EQ(CodePageToUtf8(c.codePage, result.text), c.utf8);
      continue;
    }
    EXPECT_NE(result.status, CodePageStatus::Ok);
    EXPECT_EQ(result.offset, c.offset);
    if (result.status == CodePageStatus::NotInCodePage) {
      EXPECT_EQ(result.codePoint, c.codePoint);
      EXPECT_NE(WhyNotInCodePage(c.codePage, c.utf8, result).find("which code page " + std::to_string(c.codePage) +
                                                                  " cannot represent"),
                std::string::npos);
    }
  }
}

TEST(CodePage, ReadsWhatItCannotDecodeAsWindowsShowsIt) {
  const struct {
    uint32_t codePage;
    std::string bytes;
    const char* utf8;
  } cases[] = {
      {1252, "a\x9D" "b", "a\xC2\x9D" "b"},    // undefined: the C1 control of its value
      {1251, "\x98", "\xC2\x98"},
      {932, "\x83", "\xEF\xBF\xBD"},           // a lead byte cut short
      {932, "\x83\x5A" "A", "\xE3\x82\xBB" "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(CodePageToUtf8(c.codePage, c.bytes), std::string(c.utf8)) << c.codePage;
}

TEST(CodePage, EveryCodePageIsKnownToTheSystemAndSaysWhoReadsIt) {
  for (uint32_t number : {1250u, 1251u, 1252u, 1253u, 1254u, 1255u, 1256u, 1257u, 1258u, 874u, 932u, 936u, 949u, 950u}) {
    SCOPED_TRACE(number);
    ASSERT_NE(FindCodePage(number), nullptr);
    EXPECT_EQ(Utf8ToCodePage(number, "Setup 1.0").text, "Setup 1.0");
    EXPECT_EQ(WhereCodePageReadsRight(number).find("reads right on Windows systems whose ANSI code page is " +
                                                   std::to_string(number) + " ("),
              0u);
    EXPECT_EQ(CodePageOfHeaderNote(reinterpret_cast<const uint8_t*>(CodePageHeaderNote(number).data()),
                                   CodePageHeaderNote(number).size()),
              number);
  }
  EXPECT_EQ(FindCodePage(65001), nullptr);
  EXPECT_EQ(CodePageHeaderNote(1252), "");  // packages in 1252 stay as they always were
  const uint8_t other[] = {'Z', 'R', 'c', 'p', 0xE9, 0xFD};  // 65001: not one of them
  EXPECT_EQ(CodePageOfHeaderNote(other, sizeof other), 1252u);
  EXPECT_EQ(CodePageOfHeaderNote(other, 5), 1252u);
}

TEST(CodePage, NamesFoldAsWindowsComparesThem) {
  const struct {
    const char* name;
    const char* folded;
  } cases[] = {
      {"readme.txt", "README.TXT"},
      {"\xC3\xA9t\xC3\xA9 \xC3\xBF", "\xC3\x89T\xC3\x89 \xC5\xB8"},      // été ÿ
      {"\xD0\xB6\xD1\x91", "\xD0\x96\xD0\x81"},                          // жё
      {"\xCF\x83\xCF\x82\xCE\xAC", "\xCE\xA3\xCE\xA3\xCE\x86"},          // σςά
      {"\xC4\xBE\xC5\xA1\xC4\xB1", "\xC4\xBD\xC5\xA0I"},                  // ľšı (ı is I's)
      {"\xEF\xBD\x81", "\xEF\xBC\xA1"},                                  // full-width a
      {"\xE6\x97\xA5\xC3\xB7", "\xE6\x97\xA5\xC3\xB7"},                  // 日÷: no case
  };
  for (const auto& c : cases) EXPECT_EQ(FoldedUtf8(c.name), c.folded) << c.name;
}

}  // namespace
