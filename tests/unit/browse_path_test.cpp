// The directory browser's text logic: case-blind search, the rebuilding of
// an abbreviated path box text, and the nearest existing directory.
#include <string.h>
#include <unistd.h>

#include <string>

#include "archive_test_support.h"
#include "extractdir/browse_path.h"

namespace {

// The same path as the system sees it, with backslashes throughout, so
// that every component boundary is one the walk can cut at.
std::string Backslashed(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

TEST(FindNoCase, FoldsOnlyTheAsciiLetters) {
  struct Case {
    const char* text;
    const char* wanted;
    int position;  // -1: not found
  } cases[] = {
      {"C:\\Program Files\\x", "PROGRAM", 3},
      {"C:\\Program Files\\x", "program files", 3},
      {"abab", "AB", 0},  // the first occurrence
      {"xxaXbxc", "XC", 5},
      {"abc", "", 0},
      {"abc", "abcd", -1},
      {"", "a", -1},
      {"\xC9T\xC9", "\xC9t\xC9", 0},   // T folds, the accented letters match themselves
      {"\xC9T\xC9", "\xE9t\xE9", -1},  // but are not folded: E-acute stays apart
      {"\xE9", "\xC9", -1},
      {"a[b", "A{B", -1},  // '[' and '{' lie 32 apart but are no letters
      {"a@b", "A`B", -1},
      {"Dir...\\x", "...", 3},
  };
  for (const Case& c : cases) {
    const char* found = FindNoCase(c.text, c.wanted);
    if (c.position < 0) {
      EXPECT_EQ(found, nullptr) << c.text << " / " << c.wanted;
    } else {
      EXPECT_EQ(found, c.text + c.position) << c.text << " / " << c.wanted;
    }
  }
}

TEST(ReconstructBrowsedPath, RebuildsTheShownDirectory) {
  struct Case {
    const char* returned;  // what the dialog gave back: the dummy file's full path
    const char* shown;     // the last text of the path box
    uint32_t size;
    const char* expected;  // 0: fails, the buffer keeps `returned`
  } cases[] = {
      // Plain text: the directory is the path box's text as it stands.
      {"C:\\Temp\\false.fil", "C:\\Temp\\Sub", 260, "C:\\Temp\\Sub"},
      {"C:\\Temp\\false.fil", "D:\\Typed\\New", 260, "D:\\Typed\\New"},
      // Drive, "...", tail: the middle comes from the returned path, the
      // tail is found whatever its letter case.
      {"c:\\program files\\some long name\\deeper\\target\\false.fil", "C:\\...\\DEEPER\\Target", 260,
       "c:\\program files\\some long name\\DEEPER\\Target"},
      // A name typed behind the abbreviated path is kept.
      {"c:\\program files\\some long name\\deeper\\target\\false.fil",
       "C:\\...\\deeper\\target\\New Dir", 260,
       "c:\\program files\\some long name\\deeper\\target\\New Dir"},
      // The probe shrinks down to two characters, no further.
      {"C:\\x\\false.fil", "C:\\...\\xyz", 260, "C:\\xyz"},
      {"C:\\x\\false.fil", "C:\\...\\yz", 260, nullptr},
      // The first occurrence of the tail decides where the head ends.
      {"C:\\data\\app\\data\\app\\false.fil", "C:\\...\\data\\app", 260, "C:\\data\\app"},
      // No backslash behind the "...".
      {"C:\\Program Files\\false.fil", "C:\\Program...", 260, nullptr},
      {"C:\\Program Files\\false.fil", "C:\\...\\", 260, nullptr},  // a one-character tail
      // Nothing of the tail in the returned path.
      {"C:\\a\\false.fil", "C:\\...\\zz", 260, nullptr},
      // Too long for the caller's buffer: head and tail together, or the
      // plain text, must stay below the size.
      {"C:\\abcdefghij\\kl\\false.fil", "C:\\...\\kl\\mnopqr", 24, "C:\\abcdefghij\\kl\\mnopqr"},
      {"C:\\abcdefghij\\kl\\false.fil", "C:\\...\\kl\\mnopqrs", 24, nullptr},
      {"C:\\x\\false.fil", "C:\\exactly-18-char", 19, "C:\\exactly-18-char"},
      {"C:\\x\\false.fil", "C:\\exactly-19-chars", 19, nullptr},
      // A path box that never showed anything names no directory.
      {"C:\\x\\false.fil", "", 260, nullptr},
  };
  for (const Case& c : cases) {
    char result[600];
    strcpy(result, c.returned);
    SysOk ok = ReconstructBrowsedPath(result, c.shown, c.size);
    EXPECT_EQ(ok, c.expected ? 1 : 0) << c.shown;
    EXPECT_STREQ(result, c.expected ? c.expected : c.returned) << c.shown;
  }
}

TEST(ReconstructBrowsedPath, TailsOf260CharactersAreRefusedWhateverTheSize) {
  std::string returned = "C:\\d\\false.fil";
  for (size_t tailLength : {259u, 260u}) {
    std::string tail = "\\d" + std::string(tailLength - 2, 'n');
    std::string shown = "C:\\..." + tail;
    char result[600];
    strcpy(result, returned.c_str());
    SysOk ok = ReconstructBrowsedPath(result, shown.c_str(), sizeof result);
    if (tailLength < 260) {
      EXPECT_EQ(ok, 1);
      EXPECT_EQ(std::string(result), "C:" + tail);
    } else {
      EXPECT_EQ(ok, 0);
      EXPECT_EQ(std::string(result), returned);
    }
  }
}

class NearestExisting : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_EQ(mkdir((dir / "a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "a/b").c_str(), 0755), 0);
    WriteBytes(dir / "a/file.txt", {1});
    base = Backslashed(dir.path);
  }
  ScratchDir dir;
  std::string base;
};

TEST_F(NearestExisting, LongestExistingLeadingPart) {
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {base + "\\a\\b", base + "\\a\\b"},
      {base + "\\a\\b\\", base + "\\a\\b\\"},
      {base + "\\a\\b\\c\\d", base + "\\a\\b"},
      {base + "\\a\\missing\\b", base + "\\a"},
      {base + "\\a\\file.txt", base + "\\a\\file.txt"},  // anything that exists stops the walk
      {"\\no-such-top-directory-zerud\\x", ""},            // only the leading backslash is left
      {"no-backslash-zerud", ""},
      {"", ""},
      {base + "\\" + std::string(300, 'x'), ""},  // longer than a path buffer
  };
  for (const Case& c : cases) {
    char output[SysPathChars];
    memset(output, '#', sizeof output);
    NearestExistingDirectory(output, c.path.c_str());
    EXPECT_EQ(std::string(output), c.expected) << c.path;
  }
}

// "X:" alone names the drive's current directory; the walk stops at the
// drive's root instead. Relative to a scratch working directory, a directory
// named "Q:" stands in for an existing drive.
TEST_F(NearestExisting, DriveRootKeepsItsBackslash) {
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  char output[SysPathChars];
  NearestExistingDirectory(output, "Q:\\Program Files\\Some");
  std::string withoutDrive = output;
  ASSERT_EQ(mkdir("Q:", 0755), 0);
  NearestExistingDirectory(output, "Q:\\Program Files\\Some");
  std::string withDrive = output;
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_EQ(withoutDrive, "");
  EXPECT_EQ(withDrive, "Q:\\");
}

}  // namespace
