// The POSIX backend stands in for Win32 in every host test of the archive
// stages, so the behaviour those stages depend on is checked here: Win32
// error codes, seek limits, CreateFileA's success error, the directory
// search's matching, and the fault controls.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive_test_support.h"
#include "platform/platform.h"
#include "platform/platform_control.h"

namespace {

// Builds real files, directories and links in a scratch directory, then reaches them through the
// Sys functions by a backslash path from Win, so path translation is exercised along with the
// call. Results are judged by return value and by SysGetLastError, which some tests prime with a
// marker number to show whether a call sets it or leaves it. The last two tests also steer the
// backend through Host controls: failing calls, an allocation limit, a module path and a file
// served from memory.
class PlatformHost : public HostTest {
 protected:
  ScratchDir dir;
  // The scratch path written the Win32 way, with backslashes.
  std::string Win(const std::string& relative) const {
    std::string path = dir.path + "\\" + relative;
    // Only the part after dir.path is rewritten, so the scratch directory's own slashes stay:
    // /tmp/s with "sub/a" gives /tmp/s\sub\a.
    std::replace(path.begin() + dir.path.size(), path.end(), '/', '\\');
    return path;
  }
};

struct OpenCase {
  const char* what;
  const char* relative;
  uint32_t error;
};

TEST_F(PlatformHost, OpeningMissingPathsGivesWin32Codes) {
  WriteBytes(dir / "file", {1});
  mkdir((dir / "sub").c_str(), 0755);
  // errno cannot be passed through as it is: POSIX gives ENOENT for both of the first two rows,
  // which Win32 tells apart, and lets a directory be opened for reading, which Win32 refuses.
  const OpenCase cases[] = {
      {"missing file", "nothing", SysErrorFileNotFound},
      {"missing directory on the way", "absent\\nothing", SysErrorPathNotFound},
      {"a file used as a directory", "file\\nothing", SysErrorPathNotFound},
      {"a directory opened as a file", "sub", SysErrorAccessDenied},
  };
  for (const OpenCase& c : cases) {
    // Two rows in succession expect SysErrorPathNotFound, so a code left over from the row before
    // could otherwise satisfy the check.
    SysSetLastError(0);
    EXPECT_EQ(SysOpenRead(Win(c.relative).c_str()), SysInvalidFile) << c.what;
    EXPECT_EQ(SysGetLastError(), c.error) << c.what;
  }
}

TEST_F(PlatformHost, CreateAlwaysSetsTheLastErrorOnSuccess) {
  std::string path = Win("out.bin");
  SysSetLastError(1234);
  SysFile first = SysCreateOutput(path.c_str());
  ASSERT_NE(first, SysInvalidFile);
  EXPECT_EQ(SysGetLastError(), 0u) << "a new file clears it";
  uint32_t done = 0;
  // Gives the second creation something to truncate; without these bytes the final check for an
  // empty file would prove nothing.
  ASSERT_TRUE(SysWrite(first, "abc", 3, &done));
  SysClose(first);
  SysFile second = SysCreateOutput(path.c_str());
  ASSERT_NE(second, SysInvalidFile);
  // The handle is valid although the code is set, so callers must test the handle, not the last
  // error, for failure.
  EXPECT_EQ(SysGetLastError(), uint32_t{SysErrorAlreadyExists}) << "a replaced file";
  SysClose(second);
  EXPECT_TRUE(ReadBytes(dir / "out.bin").empty()) << "the old content is gone";
}

TEST_F(PlatformHost, SeeksAreSigned32BitAndReadsStopAtTheEnd) {
  WriteBytes(dir / "data", {10, 11, 12, 13, 14});
  SysFile file = SysOpenRead(Win("data").c_str());
  ASSERT_NE(file, SysInvalidFile);
  uint32_t position = 99;
  // Taken as unsigned, this distance would be a legal offset of 2147483648; the failure shows that
  // it is signed.
  EXPECT_FALSE(SysSeek(file, INT32_MIN, SysSeekBegin, &position));
  EXPECT_EQ(SysGetLastError(), uint32_t{SysErrorNegativeSeek});
  ASSERT_TRUE(SysSeek(file, 3, SysSeekBegin, &position));
  EXPECT_EQ(position, 3u);
  // From 3 back to 2, where the value 12 stands; three of the five bytes remain, so the read of 8
  // below yields 3.
  ASSERT_TRUE(SysSeek(file, -1, SysSeekCurrent, &position));
  EXPECT_EQ(position, 2u);
  uint8_t buffer[8] = {};
  uint32_t done = 0;
  SysSetLastError(777);
  ASSERT_TRUE(SysRead(file, buffer, 8, &done));
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(buffer[0], 12);
  ASSERT_TRUE(SysRead(file, buffer, 8, &done));
  EXPECT_EQ(done, 0u) << "the end of the file is a successful read of nothing";
  EXPECT_EQ(SysGetLastError(), 777u) << "success leaves the last error alone";
  ASSERT_TRUE(SysSeek(file, 100, SysSeekBegin, &position)) << "past the end is allowed";
  ASSERT_TRUE(SysRead(file, buffer, 8, &done));
  EXPECT_EQ(done, 0u);
  SysClose(file);
}

TEST_F(PlatformHost, FindMatchesTheLastComponentIgnoringCase) {
  for (const char* name : {"QIB1A.tmp", "qib2.TMP", "qib3.txt", "~qibx", "other"})
    WriteBytes(dir / name, {});
  mkdir((dir / "qibdir.tmp").c_str(), 0755);
  struct FindCase {
    const char* pattern;
    // Listed in byte order ('.', 'Q', 'o', 'q', '~'), because the names found are sorted before
    // the comparison; the search may return them in any order.
    std::vector<std::string> names;
  } cases[] = {
      {"qib*.tmp", {"QIB1A.tmp", "qib2.TMP", "qibdir.tmp"}},
      {"~QIB*", {"~qibx"}},
      {"q?b3.*", {"qib3.txt"}},
      {"*.*", {".", "..", "QIB1A.tmp", "other", "qib2.TMP", "qib3.txt", "qibdir.tmp", "~qibx"}},
      {"none*", {}},
  };
  for (const FindCase& c : cases) {
    std::vector<std::string> names;
    SysFindData found;
    SysFind search = SysFindFirst(Win(c.pattern).c_str(), &found);
    if (search == SysInvalidFind) {
      EXPECT_EQ(SysGetLastError(), uint32_t{SysErrorFileNotFound}) << c.pattern;
    } else {
      // SysFindFirst has already filled found with the first match, so it must be taken before
      // SysFindNext overwrites it.
      do {
        names.push_back(found.name);
        bool isDirectory = (found.attributes & SysAttributeDirectory) != 0;
        EXPECT_EQ(isDirectory, names.back() == "qibdir.tmp" || names.back()[0] == '.')
            << found.name;
      } while (SysFindNext(search, &found));
      EXPECT_EQ(SysGetLastError(), uint32_t{SysErrorNoMoreFiles});
      SysFindClose(search);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names) << c.pattern;
  }
}

// A symbolic link answers with attributes of its own, as a Windows link
// does (a Unix link to a directory is what Wine shows as a junction), and
// removing it takes the link alone.
TEST_F(PlatformHost, LinksReportThemselvesAndAreRemovedAsLinks) {
  mkdir((dir / "target").c_str(), 0755);
  WriteBytes(dir / "target/kept.txt", {1});
  WriteBytes(dir / "file.txt", {2});
  // A link's text is resolved from the link's own directory, so bare names reach the siblings
  // here. "gone" is never made, which leaves dangling without a target.
  ASSERT_EQ(symlink("target", (dir / "dirlink").c_str()), 0);
  ASSERT_EQ(symlink("file.txt", (dir / "filelink").c_str()), 0);
  ASSERT_EQ(symlink("gone", (dir / "dangling").c_str()), 0);
  const struct {
    const char* name;
    // Compared for equality, so a stray bit fails the row too. A dangling link has no target to
    // take a kind from and answers like a link to a file.
    uint32_t attributes;
  } cases[] = {
      {"target", SysAttributeDirectory},
      {"dirlink", SysAttributeReparsePoint | SysAttributeDirectory},
      {"filelink", SysAttributeReparsePoint | 0x20},
      {"dangling", SysAttributeReparsePoint | 0x20},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SysGetFileAttributes(Win(c.name).c_str()), c.attributes) << c.name;
    SysFindData found;
    SysFind search = SysFindFirst(Win(c.name).c_str(), &found);
    ASSERT_NE(search, SysInvalidFind) << c.name;
    EXPECT_EQ(found.attributes, c.attributes) << c.name;
    SysFindClose(search);
  }
  // RemoveDirectoryA on a file link fails with ERROR_DIRECTORY; on a
  // directory link it removes the link, not the directory behind it.
  EXPECT_FALSE(SysRemoveDirectory(Win("filelink").c_str()));
  EXPECT_EQ(SysGetLastError(), 267u);
  EXPECT_TRUE(SysRemoveDirectory(Win("dirlink").c_str()));
  struct stat st;
  // lstat does not follow links, so its failure means that the link itself is gone.
  EXPECT_NE(lstat((dir / "dirlink").c_str(), &st), 0);
  EXPECT_TRUE(PathExists(dir / "target/kept.txt"));
  // Can succeed only if the refused SysRemoveDirectory above left the link in place.
  EXPECT_TRUE(SysDeleteFile(Win("filelink").c_str()));
  EXPECT_TRUE(PathExists(dir / "file.txt"));
}

TEST_F(PlatformHost, FaultsHitExactlyTheChosenCalls) {
  WriteBytes(dir / "data", {1, 2, 3, 4});
  SysFile file = SysOpenRead(Win("data").c_str());
  ASSERT_NE(file, SysInvalidFile);
  // The first 2 is the first read to fail, the second 2 how many fail: reads 2 and 3 of the five
  // below.
  HostFailCalls(HostOpRead, 2, 2, SysErrorReadFault);
  uint8_t byte;
  uint32_t done;
  std::vector<int> outcome;
  for (int i = 0; i < 5; i++) outcome.push_back(SysRead(file, &byte, 1, &done));
  EXPECT_EQ(outcome, (std::vector<int>{1, 0, 0, 1, 1}));
  EXPECT_EQ(SysGetLastError(), uint32_t{SysErrorReadFault});
  // Reads 1, 4 and 5 deliver the values 1, 2 and 3. Had the failed reads consumed bytes, read 4
  // would have delivered the 4.
  EXPECT_EQ(byte, 3) << "failed reads do not move the position";
  SysClose(file);

  HostFailAllocAbove(100);
  void* small = SysAlloc(100);
  EXPECT_NE(small, nullptr);
  EXPECT_EQ(SysReAlloc(small, 101), nullptr);
  EXPECT_EQ(SysGetLastError(), uint32_t{SysErrorNotEnoughMemory});
  // The failed SysReAlloc left the old block valid and still owned by the caller.
  SysFree(small);
  EXPECT_EQ(SysAlloc(101), nullptr);
}

TEST_F(PlatformHost, MemoryFilesAndTheModulePathComeFromTheControls) {
  char path[SysPathChars];
  EXPECT_FALSE(SysGetModulePath(path, sizeof path));
  HostSetModulePath("C:\\pkg\\setup.exe");
  ASSERT_TRUE(SysGetModulePath(path, sizeof path));
  EXPECT_STREQ(path, "C:\\pkg\\setup.exe");
  // The path needs 17 bytes with its terminator; with 5 the call fails instead of cutting it
  // short.
  EXPECT_FALSE(SysGetModulePath(path, 5)) << "a path that does not fit is no path";

  const uint8_t data[] = {5, 6, 7};
  HostServeMemoryFile("C:\\pkg\\setup.exe", data, sizeof data);
  SysFile file = SysOpenRead("C:\\pkg\\setup.exe");
  ASSERT_NE(file, SysInvalidFile);
  uint8_t buffer[4] = {};
  uint32_t done = 0, position = 0;
  ASSERT_TRUE(SysSeek(file, 1, SysSeekBegin, &position));
  ASSERT_TRUE(SysRead(file, buffer, 4, &done));
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(buffer[0], 6);
  EXPECT_FALSE(SysWrite(file, buffer, 1, &done));
  SysClose(file);
}

}  // namespace
