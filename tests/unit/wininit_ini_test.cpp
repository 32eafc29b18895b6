/*
 * Checks how a deletion is entered in the text of an ini file: a line is formatted first, then
 * inserted directly under the [Rename] header, or under a new header appended at the end. A helper
 * runs both steps on an in-memory copy of the file, and the cases compare the whole text before
 * and after. The formatted length feeds the insertion, so formatting has to come first, and a
 * length of 0 means the path was refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/wininit_ini.h"

namespace {

// Registers `existing` for deletion in a file holding `before`, the way the
// fallback does it on the mapped file, and returns the file afterwards.
std::string Register(const std::string& before, const char* existing) {
  char line[RenameLineSize];
  uint32_t lineLength = FormatRenameLine(line, nullptr, existing);
  EXPECT_GT(lineLength, 0u);
  std::string mapped = before;
  // Room for the worst case, a new header plus the line. The 0x7F filler would show up in the
  // comparison if the returned end lay beyond what was written.
  mapped.resize(before.size() + lineLength + RenameHeaderLength, '\x7f');
  uint32_t end = InsertRenameLine(&mapped[0], static_cast<uint32_t>(before.size()), line, lineLength);
  mapped.resize(end);
  return mapped;
}

TEST(WinInitIni, NewFileHoldsTheHeaderAndTheLine) {
  std::string ini = Register("", "C:\\TMP\\A.TXT");
  EXPECT_EQ(ini, "[Rename]\r\nnul=C:\\TMP\\A.TXT\r\n");
  // The header takes 10 bytes; the line takes 4 for "nul=", 12 for the path and 2 for the line
  // break.
  EXPECT_EQ(ini.size(), 28u);
}

struct SectionCase {
  const char* name;
  std::string before;
  std::string after;
};

// How a case appears in test listings and failures: its name.
void PrintTo(const SectionCase& c, std::ostream* out) { *out << c.name; }

class WinInitSections : public ::testing::TestWithParam<SectionCase> {};

TEST_P(WinInitSections, LineGoesFirstIntoTheSectionOrANewOne) {
  EXPECT_EQ(Register(GetParam().before, "C:\\A"), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WinInitSections,
    ::testing::Values(
        SectionCase{"InsertedAfterHeader", "[Rename]\r\nnul=C:\\OLD\r\n",
                    "[Rename]\r\nnul=C:\\A\r\nnul=C:\\OLD\r\n"},
        SectionCase{"HeaderInsideTheFile", "[x]\r\ny=1\r\n[Rename]\r\nz=C:\\Z\r\n[w]\r\n",
                    "[x]\r\ny=1\r\n[Rename]\r\nnul=C:\\A\r\nz=C:\\Z\r\n[w]\r\n"},
        SectionCase{"LowerCaseRIsFound", "[rename]\r\n", "[rename]\r\nnul=C:\\A\r\n"},
        SectionCase{"CapitalsAreNotFound", "[RENAME]\r\n",
                    "[RENAME]\r\n[Rename]\r\nnul=C:\\A\r\n"},
        SectionCase{"BareLineFeedIsNotFound", "[Rename]\n",
                    "[Rename]\n[Rename]\r\nnul=C:\\A\r\n"},
        SectionCase{"NoTrailingLineBreak", "[boot]\r\nx=1",
                    "[boot]\r\nx=1[Rename]\r\nnul=C:\\A\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WinInitIni, LaterRegistrationsStandFirst) {
  std::string ini = Register(Register("", "C:\\A"), "C:\\B");
  EXPECT_EQ(ini, "[Rename]\r\nnul=C:\\B\r\nnul=C:\\A\r\n");
}

TEST(WinInitIni, LineNamesTheNewPathWhenGivenAndRefusesOverlongPaths) {
  char line[RenameLineSize];
  ASSERT_EQ(FormatRenameLine(line, "C:\\NEW", "C:\\OLD"), 15u);
  EXPECT_STREQ(line, "C:\\NEW=C:\\OLD\r\n");
  // The path alone fills the line buffer, leaving no room for "nul=", the line break or the
  // terminator.
  std::string longPath(RenameLineSize, 'x');
  EXPECT_EQ(FormatRenameLine(line, nullptr, longPath.c_str()), 0u);
}

}  // namespace
