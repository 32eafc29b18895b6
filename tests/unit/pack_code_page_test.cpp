// The packer's code page 1252, the default, byte by byte: the Linux build
// converts through glibc's iconv itself, so what this checks is the module's
// own rules around it (the bytes iconv leaves undefined read as C1 controls
// and are never written) and its letter-case folding against towupper. That
// both builds write the same bytes as Windows does is shown by the Windows
// build of the tool under Wine (tests/e2e/test_zerud_pack.py).
#include <gtest/gtest.h>
#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <string>

#include "pack/code_page.h"
#include "pack/utf8.h"

namespace {

// The UTF-8 form of one code page 1252 byte according to iconv; false for
// the bytes iconv holds undefined.
bool IconvToUtf8(uint8_t byte, std::string* utf8) {
  iconv_t converter = iconv_open("UTF-8", "CP1252");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "iconv has no CP1252";
    return false;
  }
  char in[1] = {static_cast<char>(byte)};
  char out[8];
  char* inPointer = in;
  char* outPointer = out;
  size_t inLeft = 1, outLeft = sizeof out;
  const size_t result = iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft);
  iconv_close(converter);
  if (result == static_cast<size_t>(-1)) return false;
  utf8->assign(out, sizeof out - outLeft);
  return true;
}

TEST(CodePage1252, EveryDefinedByteConvertsBothWaysAsIconvDoes) {
  for (int byte = 1; byte < 256; byte++) {
    SCOPED_TRACE(byte);
    std::string utf8;
    const bool defined = IconvToUtf8(static_cast<uint8_t>(byte), &utf8);
    const std::string single(1, static_cast<char>(byte));
    if (!defined) {
      // Windows reads an undefined byte as the C1 control of its value; a
      // packer must never produce one from a name.
      std::string control;
      AppendUtf8(&control, static_cast<uint32_t>(byte));
      EXPECT_EQ(CodePageToUtf8(1252, single), control);
      const CodePageConversion back = Utf8ToCodePage(1252, CodePageToUtf8(1252, single));
      EXPECT_EQ(back.status, CodePageStatus::NotInCodePage);
      continue;
    }
    EXPECT_EQ(CodePageToUtf8(1252, single), utf8);
    const CodePageConversion back = Utf8ToCodePage(1252, utf8);
    EXPECT_EQ(back.status, CodePageStatus::Ok);
    EXPECT_EQ(back.text, single);
  }
}

TEST(CodePage1252, NamesTheFirstCharacterItCannotHold) {
  const struct {
    const char* utf8;
    CodePageStatus status;
    size_t offset;
    uint32_t codePoint;
  } cases[] = {
      {"caf\xC3\xA9 \xE2\x82\xAC", CodePageStatus::Ok, 0, 0},             // é and €
      {"a\xC4\x81" "b", CodePageStatus::NotInCodePage, 1, 0x101},         // ā
      {"\xE6\x97\xA5\xE6\x9C\xAC", CodePageStatus::NotInCodePage, 0, 0x65E5},
      {"x\xF0\x9F\x98\x80", CodePageStatus::NotInCodePage, 1, 0x1F600},  // four bytes
      {"ab\xFF", CodePageStatus::InvalidUtf8, 2, 0},                      // Latin-1, not UTF-8
      {"a\xC3", CodePageStatus::InvalidUtf8, 1, 0},                       // cut short
      {"\xC0\xAF", CodePageStatus::InvalidUtf8, 0, 0},                    // overlong '/'
      {"\xE0\x80\xAF", CodePageStatus::InvalidUtf8, 0, 0},                // overlong '/'
      {"\xED\xA0\x80", CodePageStatus::InvalidUtf8, 0, 0},                // a surrogate
      {"\xF4\x90\x80\x80", CodePageStatus::InvalidUtf8, 0, 0},            // beyond U+10FFFF
      {"a\xC3\x28", CodePageStatus::InvalidUtf8, 1, 0},                   // no continuation
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    const CodePageConversion result = Utf8ToCodePage(1252, c.utf8);
    EXPECT_EQ(result.status, c.status);
    if (c.status == CodePageStatus::Ok) continue;
    EXPECT_EQ(result.offset, c.offset);
    if (c.status == CodePageStatus::NotInCodePage) {
      EXPECT_EQ(result.codePoint, c.codePoint);
    }
  }
}

// Windows compares names with simple upper-case mapping: each character
// of the code page folds as towupper maps it (µ to the Greek Μ too, which
// the code page lacks).
TEST(CodePage1252, UpperCaseFollowsUnicodeWithinTheCodePage) {
  ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  for (int byte = 1; byte < 256; byte++) {
    SCOPED_TRACE(byte);
    const std::string utf8 = CodePageToUtf8(1252, std::string(1, static_cast<char>(byte)));
    uint32_t codePoint = 0;
    ASSERT_EQ(DecodeUtf8(utf8, 0, &codePoint), utf8.size());
    const uint32_t upper = static_cast<uint32_t>(towupper(static_cast<wint_t>(codePoint)));
    EXPECT_EQ(FoldedCodePoint(codePoint), upper);
  }
  setlocale(LC_CTYPE, "C");
}

}  // namespace
