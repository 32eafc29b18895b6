// The Win32 side of the seam on a real Win32 file system (Wine): the same
// behaviours the host tests expect of the POSIX side, so that the two
// backends are checked against each other.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// A fresh directory under the temporary path; removed (one level) at the end.
struct WinScratch {
  std::string path;
  // GetTempFileNameA, given 0 as its number, picks an unused name and creates an empty file under
  // it. That file has to go before CreateDirectoryA can take the same name.
  WinScratch() {
    char temp[MAX_PATH], name[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    GetTempFileNameA(temp, "zpt", 0, name);
    DeleteFileA(name);
    CreateDirectoryA(name, nullptr);
    path = name;
  }
  // Goes one level deep: RemoveDirectoryA removes only empty directories, so a test that puts
  // files inside a subdirectory must clear them itself, or the scratch directory stays behind.
  ~WinScratch() {
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &data);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::string name = data.cFileName;
        // In a do-while loop, continue jumps to the condition, so FindNextFileA still advances
        // past these two entries.
        if (name == "." || name == "..") continue;
        std::string full = path + "\\" + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          RemoveDirectoryA(full.c_str());
        else
          DeleteFileA(full.c_str());
      } while (FindNextFileA(search, &data));
      // The search handle keeps the directory in use, so it is closed before the directory itself
      // is removed.
      FindClose(search);
    }
    RemoveDirectoryA(path.c_str());
  }
  std::string operator/(const std::string& name) const { return path + "\\" + name; }
};

// Makes a file holding the text without its terminating zero; the default text leaves it empty. A
// failed ASSERT here returns from Touch only: the failure is recorded, but the calling test runs
// on.
void Touch(const std::string& path, const char* text = "") {
  SysFile file = SysCreateOutput(path.c_str());
  ASSERT_NE(file, SysInvalidFile) << path;
  uint32_t done = 0;
  SysWrite(file, text, static_cast<uint32_t>(strlen(text)), &done);
  SysClose(file);
}

TEST(PlatformWin32, OpeningMissingPathsGivesTheCodesTheHostImitates) {
  WinScratch dir;
  Touch(dir / "file");
  ASSERT_TRUE(SysCreateDirectory((dir / "sub").c_str()));
  // Three kinds of failed open: the parent exists but the name does not, a directory on the way is
  // missing, and the name belongs to a directory, which cannot be opened as a plain file.
  struct Case {
    const char* relative;
    uint32_t error;
  } cases[] = {
      {"nothing", SysErrorFileNotFound},
      {"absent\\nothing", SysErrorPathNotFound},
      {"sub", SysErrorAccessDenied},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SysOpenRead((dir / c.relative).c_str()), SysInvalidFile) << c.relative;
    EXPECT_EQ(SysGetLastError(), c.error) << c.relative;
  }
  EXPECT_FALSE(SysCreateDirectory((dir / "sub").c_str()));
  EXPECT_EQ(SysGetLastError(), uint32_t{SysErrorAlreadyExists});
}

TEST(PlatformWin32, CreateAlwaysSetsTheLastErrorOnSuccess) {
  WinScratch dir;
  // A value no call here would set, so the 0 below proves that the successful create itself reset
  // the last error.
  SysSetLastError(1234);
  SysFile first = SysCreateOutput((dir / "out.bin").c_str());
  ASSERT_NE(first, SysInvalidFile);
  EXPECT_EQ(SysGetLastError(), 0u);
  SysClose(first);
  // Creating over an existing file succeeds and still leaves an error code, so success is judged
  // by the handle; the last error only tells whether the file was there before.
  SysFile second = SysCreateOutput((dir / "out.bin").c_str());
  ASSERT_NE(second, SysInvalidFile);
  EXPECT_EQ(SysGetLastError(), uint32_t{SysErrorAlreadyExists});
  SysClose(second);
}

TEST(PlatformWin32, SeeksAreSigned32BitAndReadsStopAtTheEnd) {
  WinScratch dir;
  Touch(dir / "data", "abcde");
  SysFile file = SysOpenRead((dir / "data").c_str());
  ASSERT_NE(file, SysInvalidFile);
  uint32_t position = 0;
  // Read as unsigned, this distance would be 2147483648, a valid position, and the seek would
  // succeed. The refusal shows that the sign is kept.
  EXPECT_FALSE(SysSeek(file, INT32_MIN, SysSeekBegin, &position));
  EXPECT_EQ(SysGetLastError(), uint32_t{SysErrorNegativeSeek});
  ASSERT_TRUE(SysSeek(file, 3, SysSeekBegin, &position));
  // 3 - 1 = 2, so the read of 8 bytes below gets only the three left of "abcde", starting at 'c'.
  ASSERT_TRUE(SysSeek(file, -1, SysSeekCurrent, &position));
  EXPECT_EQ(position, 2u);
  char buffer[8] = {};
  uint32_t done = 0;
  SysSetLastError(777);
  ASSERT_TRUE(SysRead(file, buffer, 8, &done));
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(buffer[0], 'c');
  // The end of the file is a successful read of 0 bytes, so a reading loop must test the count as
  // well as the result.
  ASSERT_TRUE(SysRead(file, buffer, 8, &done));
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(SysGetLastError(), 777u) << "a read at the end leaves the last error alone";
  // A position beyond the end is no error: 100 is accepted in a file of 5 bytes.
  ASSERT_TRUE(SysSeek(file, 100, SysSeekBegin, &position));
  SysClose(file);
}

TEST(PlatformWin32, FindMatchesTheLastComponentIgnoringCase) {
  WinScratch dir;
  for (const char* name : {"QIB1A.tmp", "qib2.TMP", "qib3.txt", "~qibx", "other"}) Touch(dir / name);
  ASSERT_TRUE(SysCreateDirectory((dir / "qibdir.tmp").c_str()));
  // The first pattern takes either case and a directory too, but not qib3.txt. By the Win32 rule,
  // "*.*" also matches names without a dot, such as "other", and the two dot entries.
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  } cases[] = {
      {"qib*.tmp", {"QIB1A.tmp", "qib2.TMP", "qibdir.tmp"}},
      {"~QIB*", {"~qibx"}},
      {"*.*", {".", "..", "QIB1A.tmp", "other", "qib2.TMP", "qib3.txt", "qibdir.tmp", "~qibx"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    SysFindData found;
    SysFind search = SysFindFirst((dir / c.pattern).c_str(), &found);
    ASSERT_NE(search, SysInvalidFind) << c.pattern;
    do names.push_back(found.name);
    while (SysFindNext(search, &found));
    // Read before SysFindClose, which could change the last error; this code tells a finished
    // search from a broken one.
    EXPECT_EQ(SysGetLastError(), uint32_t{SysErrorNoMoreFiles});
    SysFindClose(search);
    // The order of a search depends on the file system. Sorting goes by byte value, so the
    // expected lists put '.' first, then capitals, small letters and '~'.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names) << c.pattern;
  }
  SysFindData found;
  EXPECT_EQ(SysFindFirst((dir / "none*").c_str(), &found), SysInvalidFind);
  // A search that matches nothing fails at its first call, with a different code from the one that
  // ends a search with matches.
  EXPECT_EQ(SysGetLastError(), uint32_t{SysErrorFileNotFound});
}

TEST(PlatformWin32, TheModulePathIsTheRunningProgram) {
  char path[SysPathChars];
  ASSERT_TRUE(SysGetModulePath(path, sizeof path));
  std::string module = path;
  EXPECT_NE(module.find("zerud_win_tests"), std::string::npos) << module;
  EXPECT_FALSE(SysGetModulePath(path, 5)) << "a cut path is no path";
}

// What a name is, asked of the name: a file's second name (a hard link)
// shows in the count of names, as Wine shows it too; a new file is made
// only where nothing is.
TEST(PlatformWin32, AnEntryTellsItsLinksAndANewFileIsMadeOnlyWhereNothingIs) {
  WinScratch dir;
  Touch(dir / "file", "x");
  ASSERT_TRUE(SysCreateDirectory((dir / "sub").c_str()));
  SysEntryFacts facts = {0, 0};
  ASSERT_TRUE(SysInspectEntry((dir / "file").c_str(), &facts));
  EXPECT_EQ(facts.links, 1u);
  EXPECT_FALSE(facts.attributes & SysAttributeDirectory);
  // A hard link is another name for the same file, not a copy, so the count read through "second"
  // includes the first name.
  ASSERT_TRUE(CreateHardLinkA((dir / "second").c_str(), (dir / "file").c_str(), nullptr));
  ASSERT_TRUE(SysInspectEntry((dir / "second").c_str(), &facts));
  EXPECT_EQ(facts.links, 2u);
  ASSERT_TRUE(SysInspectEntry((dir / "sub").c_str(), &facts));
  EXPECT_TRUE(facts.attributes & SysAttributeDirectory);
  EXPECT_FALSE(SysInspectEntry((dir / "none").c_str(), &facts));
  EXPECT_EQ(SysGetLastError(), SysErrorFileNotFound);

  // Unlike SysCreateOutput, this call refuses an existing name, and its code is
  // SysErrorFileExists, not the SysErrorAlreadyExists seen with SysCreateOutput and
  // SysCreateDirectory.
  EXPECT_EQ(SysCreateNewOutput((dir / "second").c_str()), SysInvalidFile);
  EXPECT_EQ(SysGetLastError(), SysErrorFileExists);
  SysFile made = SysCreateNewOutput((dir / "new").c_str());
  ASSERT_NE(made, SysInvalidFile);
  SysClose(made);
  RemoveDirectoryA((dir / "sub").c_str());
}

// A directory's owner and access list come as descriptor text, the form the
// elevated run's check reads (under Wine made from the Unix owner and mode).
TEST(PlatformWin32, ADirectorysRightsReadAsDescriptorText) {
  WinScratch dir;
  char* text = nullptr;
  ASSERT_TRUE(SysGetSecurityText(dir.path.c_str(), &text)) << SysGetLastError();
  ASSERT_NE(text, nullptr);
  // The call hands over a buffer that the caller releases with SysFree, so the text is copied
  // before that.
  const std::string descriptor = text;
  SysFree(text);
  std::cout << "descriptor: " << descriptor << "\n";
  // Searching backwards from position 0 can match only at the very start, so this tests that the
  // text begins with the owner; "D:" below marks the access list.
  EXPECT_EQ(descriptor.rfind("O:", 0), 0u) << descriptor;
  EXPECT_NE(descriptor.find("D:"), std::string::npos) << descriptor;
  EXPECT_FALSE(SysGetSecurityText((dir / "none").c_str(), &text));
}

}  // namespace
