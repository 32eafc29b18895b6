// Removal of directory trees and registration in WinInit.Ini on the real
// Win32 file system (Wine).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "base/path_join.h"
#include "base/reboot.h"
#include "base/wininit_ini.h"

namespace {

std::string TempDirectory() {
  char path[MAX_PATH];
  GetTempPathA(MAX_PATH, path);
  return path;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Hides the Win32 function of the same name, hence the :: on the call inside. A failed ASSERT
// leaves only this helper; the calling test runs on.
void WriteFile(const std::string& path, const std::string& text) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD done = 0;
  ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
  CloseHandle(file);
}

// A file that cannot be opened reads as a marker, which keeps it apart from an empty file;
// TearDown relies on the difference.
std::string ReadFile(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  char buffer[4096];
  DWORD done = 0;
  ::ReadFile(file, buffer, sizeof buffer, &done, nullptr);
  CloseHandle(file);
  return std::string(buffer, done);
}

// One undeletable file must not stop the walk: other.txt beside deep and the whole of gone still
// go, while deep, keep and the root stay because each still holds something.
TEST(DeleteTreeWin, ReadOnlyFileKeepsItselfAndTheDirectoriesAboveIt) {
  std::string root = TempDirectory() + "zrtree";
  CreateDirectoryA(root.c_str(), nullptr);
  CreateDirectoryA((root + "\\keep").c_str(), nullptr);
  CreateDirectoryA((root + "\\keep\\deep").c_str(), nullptr);
  CreateDirectoryA((root + "\\gone").c_str(), nullptr);
  WriteFile(root + "\\keep\\deep\\ro.txt", "x");
  WriteFile(root + "\\keep\\other.txt", "y");
  WriteFile(root + "\\gone\\f.txt", "z");
  SetFileAttributesA((root + "\\keep\\deep\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);

  EXPECT_FALSE(DeleteTree(root.c_str()));
  EXPECT_TRUE(Exists(root + "\\keep\\deep\\ro.txt"));
  EXPECT_FALSE(Exists(root + "\\keep\\other.txt"));
  EXPECT_FALSE(Exists(root + "\\gone"));

  SetFileAttributesA((root + "\\keep\\deep\\ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  // The root is given with a trailing backslash this time, so both spellings are covered.
  EXPECT_TRUE(DeleteTree((root + "\\").c_str()));
  EXPECT_FALSE(Exists(root));
}

// A file another program holds without sharing for a moment (a scanner, a
// console host outliving the target): the removal fails with a sharing
// violation at first, is tried again, and the tree goes once the holder
// lets go; held for good, the tree stays after a bounded wait.
DWORD WINAPI CloseLater(void* handle) {
  Sleep(300);
  // The thread takes over the handle, so the test does not close it itself.
  CloseHandle(static_cast<HANDLE>(handle));
  return 0;
}

TEST(DeleteTreeWin, AFileHeldForAMomentIsRemovedOnceLetGo) {
  std::string root = TempDirectory() + "zrheld";
  CreateDirectoryA(root.c_str(), nullptr);
  CreateDirectoryA((root + "\\sub").c_str(), nullptr);
  WriteFile(root + "\\sub\\held.txt", "x");
  // Share mode 0 refuses other opens, the one for deletion included, until this handle is closed.
  HANDLE held = CreateFileA((root + "\\sub\\held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Proves that the hold works before DeleteTree is tried; GetLastError is read at once because
  // later calls may overwrite it.
  ASSERT_FALSE(DeleteFileA((root + "\\sub\\held.txt").c_str()));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  HANDLE closer = CreateThread(nullptr, 0, CloseLater, held, 0, nullptr);
  ASSERT_NE(closer, nullptr);
  // Called while the closer normally still sleeps its 300 ms, so success needs retries that last
  // longer than that.
  EXPECT_TRUE(DeleteTree(root.c_str()));
  EXPECT_FALSE(Exists(root));
  WaitForSingleObject(closer, INFINITE);
  CloseHandle(closer);

  // Held for good: everything else has gone, the held file stays.
  CreateDirectoryA(root.c_str(), nullptr);
  CreateDirectoryA((root + "\\other").c_str(), nullptr);
  WriteFile(root + "\\held.txt", "y");
  WriteFile(root + "\\other\\free.txt", "z");
  held = CreateFileA((root + "\\held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // No thread closes the handle now, so the retries must run out and the call return false;
  // retries without end would hang here.
  EXPECT_FALSE(DeleteTree(root.c_str()));
  EXPECT_TRUE(Exists(root + "\\held.txt"));
  EXPECT_FALSE(Exists(root + "\\other"));
  CloseHandle(held);
  EXPECT_TRUE(DeleteTree(root.c_str()));
}

// The fallback edits the Windows directory's WinInit.Ini in place through a
// mapping; the test keeps whatever file was there and puts it back.
class WinInitFallback : public ::testing::Test {
 protected:
  void SetUp() override {
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, MAX_PATH);
    ini = std::string(windows) + "\\WinInit.Ini";
    // Read before the deletion, which lets each test start without the file.
    saved = ReadFile(ini);
    DeleteFileA(ini.c_str());
  }
  void TearDown() override {
    DeleteFileA(ini.c_str());
    // An empty file that was there is put back too; only the marker means there was none.
    if (saved != "<missing>") WriteFile(ini, saved);
  }
  std::string ini;
  std::string saved;
};

TEST_F(WinInitFallback, NewFileThenInsertionAfterTheHeader) {
  std::string dir = TempDirectory() + "ZRINI";
  CreateDirectoryA(dir.c_str(), nullptr);
  std::string a = dir + "\\A.TXT";
  std::string b = dir + "\\B.TXT";
  WriteFile(a, "a");
  WriteFile(b, "b");
  // The temporary path may hold long names itself, so the expected short forms are asked for, not
  // written out.
  char shortA[MAX_PATH], shortB[MAX_PATH];
  GetShortPathNameA(a.c_str(), shortA, MAX_PATH);
  GetShortPathNameA(b.c_str(), shortB, MAX_PATH);

  ASSERT_EQ(RegisterInWinInitIni(a.c_str(), nullptr), 1u);
  EXPECT_EQ(ReadFile(ini), std::string("[Rename]\r\nnul=") + shortA + "\r\n");
  ASSERT_EQ(RegisterInWinInitIni(b.c_str(), "C:\\NEW.TXT"), 1u);
  // The second entry goes straight after the header, ahead of the first. Without a new name the
  // left side is nul, which stands for deletion at the restart.
  EXPECT_EQ(ReadFile(ini), std::string("[Rename]\r\nC:\\NEW.TXT=") + shortB + "\r\nnul=" + shortA + "\r\n");

  DeleteFileA(a.c_str());
  DeleteFileA(b.c_str());
  RemoveDirectoryA(dir.c_str());
}

TEST_F(WinInitFallback, LongPathsAreWrittenInTheirShortForm) {
  std::string dir = TempDirectory() + "A Long Directory Name";
  CreateDirectoryA(dir.c_str(), nullptr);
  std::string file = dir + "\\a rather long file name.text";
  WriteFile(file, "x");
  char shortPath[MAX_PATH];
  ASSERT_GT(GetShortPathNameA(file.c_str(), shortPath, MAX_PATH), 0u);
  // On a volume without short names both paths would be equal and the check of the file would
  // prove nothing.
  ASSERT_NE(std::string(shortPath), file);

  ASSERT_EQ(RegisterInWinInitIni(file.c_str(), nullptr), 1u);
  EXPECT_EQ(ReadFile(ini), std::string("[Rename]\r\nnul=") + shortPath + "\r\n");
  DeleteFileA(file.c_str());
  RemoveDirectoryA(dir.c_str());
}

}  // namespace
