#include <gtest/gtest.h>
#include <windows.h>

// The test program really talks to a Windows API: a temporary path exists and
// a file can be created and read back there.
TEST(WinSmoke, TempPathRoundTrip) {
  char dir[MAX_PATH];
  DWORD len = GetTempPathA(MAX_PATH, dir);
  ASSERT_GT(len, 0u);
  ASSERT_LT(len, static_cast<DWORD>(MAX_PATH));
  char name[MAX_PATH];
  ASSERT_NE(GetTempFileNameA(dir, "ZRT", 0, name), 0u);
  HANDLE h = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(h, "zerud", 5, &done, nullptr));
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesA(name) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char back[8] = {};
  ASSERT_TRUE(ReadFile(h, back, sizeof back, &done, nullptr));
  CloseHandle(h);
  EXPECT_EQ(done, 5u);
  EXPECT_STREQ(back, "zerud");
  EXPECT_TRUE(DeleteFileA(name));
}
