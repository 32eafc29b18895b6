// The component checks against the real system under Wine: the libraries of
// a fresh prefix pass, and components made missing beside the test program
// (the first place the library search looks) bring up the information
// dialog. The browser control's version is read from the system directory:
// a shdocvw.dll put there decides the comparison and error 11, one beside
// the program decides nothing.
//
// Wine gives its own builtin DLLs preference over a file of the same name in
// the program's directory; a DLL override to "native" makes it take the file
// there, as Windows does. The override goes into the user's DllOverrides key,
// which Wine reads at every load (a program's own AppDefaults key it looks
// for only once, when the program starts).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base/extract_job.h"
#include "prereq/components.h"
#include "prereq_dialog_driver.h"
#include "ui/resources.h"

namespace {

using namespace prereq_test;

const char kInternetAddress[] = "http://www.example.com/zerud/wininet";
const char kBrowserAddress[] = "http://www.example.com/zerud/mshtml";

uint32_t Most(uint32_t major, uint32_t minor) { return (major << 16) | minor; }
uint32_t Least(uint32_t build, uint32_t revision) { return (build << 16) | revision; }

std::string ModulePath() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(0, path, MAX_PATH);
  return std::string(path, length);
}

std::string ExeDirectory() {
  std::string path = ModulePath();
  return path.substr(0, path.rfind('\\'));
}

std::string SystemDirectory() {
  char path[MAX_PATH];
  UINT length = GetSystemDirectoryA(path, MAX_PATH);
  return std::string(path, length);
}

// The prefix's own shdocvw.dll, set aside while a test has put another in
// its place.
std::string SystemShdocvw() { return SystemDirectory() + "\\shdocvw.dll"; }
std::string SavedShdocvw() { return SystemShdocvw() + ".zerud-saved"; }

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The system's shdocvw.dll back in place (also after an earlier run that
// ended before it could put it back).
void RestoreSystemShdocvw() {
  if (Exists(SavedShdocvw())) MoveFileExA(SavedShdocvw().c_str(), SystemShdocvw().c_str(), MOVEFILE_REPLACE_EXISTING);
}

// A version resource holding nothing but the fixed file information.
std::vector<BYTE> VersionResource(uint32_t most, uint32_t least) {
  std::vector<BYTE> block(92, 0);
  WORD* header = reinterpret_cast<WORD*>(block.data());
  header[0] = static_cast<WORD>(block.size());  // wLength
  header[1] = sizeof(VS_FIXEDFILEINFO);          // wValueLength
  header[2] = 0;                                 // binary value
  const wchar_t key[] = L"VS_VERSION_INFO";
  memcpy(block.data() + 6, key, sizeof key);
  VS_FIXEDFILEINFO* fixed = reinterpret_cast<VS_FIXEDFILEINFO*>(block.data() + 40);
  fixed->dwSignature = 0xFEEF04BD;
  fixed->dwStrucVersion = 0x00010000;
  fixed->dwFileVersionMS = fixed->dwProductVersionMS = most;
  fixed->dwFileVersionLS = fixed->dwProductVersionLS = least;
  fixed->dwFileOS = VOS_NT_WINDOWS32;
  fixed->dwFileType = VFT_DLL;
  return block;
}

class ComponentProbes : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAppInstance(GetModuleHandleA(0));
    LanguageBase = 0;
    memset(&job, 0, sizeof job);
    job.header.archiveVersion = 1;
    for (const char* name : {"schannel.dll", "shdocvw.dll"}) Remove(name);  // an earlier run's
    RestoreSystemShdocvw();
  }
  void TearDown() override {
    for (const std::string& path : placed) DeleteFileA(path.c_str());
    RestoreSystemShdocvw();
    if (overrideSet) {
      HKEY key;
      if (RegOpenKeyA(HKEY_CURRENT_USER, OverrideKey().c_str(), &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, "shdocvw");
        RegCloseKey(key);
      }
    }
    LanguageBase = 0;
  }

  static std::string OverrideKey() { return "Software\\Wine\\DllOverrides"; }
  static void Remove(const char* name) { DeleteFileA((ExeDirectory() + "\\" + name).c_str()); }

  void SetUrls(const char* internet, const char* browser) {
    job.internetInfoUrl.text = const_cast<char*>(internet);
    job.browserInfoUrl.text = const_cast<char*>(browser);
  }

  // A file that is no library at all, under a component's name.
  void PlaceDamaged(const char* name) {
    std::string path = ExeDirectory() + "\\" + name;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, 0, CREATE_ALWAYS, 0, 0);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written;
    WriteFile(file, "not a library", 13, &written, 0);
    CloseHandle(file);
    placed.push_back(path);
  }

  // A copy of this program as shdocvw.dll in `directory`, its resources
  // replaced by a version resource of the given version, or by none. In the
  // system directory it takes the place of the system's own for the test.
  void PlaceShdocvw(const std::string& directory, bool withVersion, uint32_t most, uint32_t least) {
    std::string path = directory + "\\shdocvw.dll";
    if (path == SystemShdocvw()) {
      if (!Exists(SavedShdocvw())) {
        ASSERT_TRUE(CopyFileA(path.c_str(), SavedShdocvw().c_str(), TRUE));
      }
    } else {
      placed.push_back(path);
    }
    ASSERT_TRUE(CopyFileA(ModulePath().c_str(), path.c_str(), FALSE));
    HANDLE update = BeginUpdateResourceA(path.c_str(), TRUE);
    ASSERT_NE(update, nullptr);
    if (withVersion) {
      std::vector<BYTE> resource = VersionResource(most, least);
      ASSERT_TRUE(UpdateResourceA(update, RT_VERSION, MAKEINTRESOURCEA(VS_VERSION_INFO),
                                  MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), resource.data(),
                                  static_cast<DWORD>(resource.size())));
    }
    ASSERT_TRUE(EndUpdateResourceA(update, FALSE));
    HKEY key;
    ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, OverrideKey().c_str(), &key), ERROR_SUCCESS)
        << "Wine's DllOverrides key must exist when the program starts";
    RegSetValueExA(key, "shdocvw", 0, REG_SZ, reinterpret_cast<const BYTE*>("native"), 7);
    RegCloseKey(key);
    overrideSet = true;
  }

  ExtractJob job;
  std::vector<std::string> placed;
  bool overrideSet = false;
};

TEST_F(ComponentProbes, LibrariesOfAFreshPrefixPassBothChecks) {
  SetUrls(kInternetAddress, kBrowserAddress);
  SysOk result = DriveDialogs(kClickCancel, nullptr, [&] { return RunComponentChecks(0, &job); });
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(drive.seen.empty());
}

TEST_F(ComponentProbes, DamagedSchannelBringsUpTheInternetDialog) {
  PlaceDamaged("schannel.dll");
  struct Case {
    const char* address;
    Finish finish;
    SysOk result;
    bool dialog;
  };
  const Case cases[] = {
      {kInternetAddress, kClickContinue, 1, true},
      {kInternetAddress, kClickCancel, 0, true},
      {kInternetAddress, kEscape, 1, true},
      {kInternetAddress, kEnter, 0, true},
      {"", kClickCancel, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "address '" << c.address << "', finish " << c.finish.value);
    SetUrls(c.address, kBrowserAddress);
    SysOk result =
        DriveDialogs(c.finish, nullptr, [&] { return CheckInternetComponents(0, &job); });
    EXPECT_EQ(result, c.result);
    EXPECT_FALSE(drive.rescued);
    ASSERT_EQ(drive.seen.size(), c.dialog ? 1u : 0u);
    if (c.dialog) {
      EXPECT_EQ(drive.seen[0].title, "WinInet Information");
      EXPECT_EQ(drive.seen[0].texts.at(108), c.address);
    }
  }
}

TEST_F(ComponentProbes, ShdocvwVersionIsComparedAsText) {
  struct Case {
    uint32_t most, least;
    bool passes;
  };
  const Case cases[] = {
      {Most(5, 0), Least(2920, 0), true},
      {Most(4, 72), Least(2106, 8), false},
      {Most(4, 72), Least(3110, 8), true},
      {Most(4, 71), Least(1712, 6), false},
      {Most(10, 0), Least(19041, 1), false},
      {Most(6, 0), Least(2900, 2180), true},
  };
  SetUrls(kInternetAddress, kBrowserAddress);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.most >> 16) << "." << (c.most & 0xFFFF) << "."
                                    << (c.least >> 16) << "." << (c.least & 0xFFFF));
    PlaceShdocvw(SystemDirectory(), true, c.most, c.least);
    SysOk result = DriveDialogs(kClickCancel, nullptr, [&] { return CheckBrowserComponents(0, &job); });
    EXPECT_EQ(result, c.passes ? 1 : 0);
    ASSERT_EQ(drive.seen.size(), c.passes ? 0u : 1u);
    if (!c.passes) {
      EXPECT_EQ(drive.seen[0].title, "MSHTML Information");
      EXPECT_EQ(drive.seen[0].texts.at(108), kBrowserAddress);
    }
  }
}

TEST_F(ComponentProbes, ShdocvwWithoutVersionResourceIsErrorEleven) {
  PlaceShdocvw(SystemDirectory(), false, 0, 0);
  struct Case {
    int16_t base;
    const char* message;  // how error 11's message begins
  };
  const Case cases[] = {{0, "Error ZRK011 : "}, {2000, "Fehler ZRK011 : "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    LanguageBase = c.base;
    SetUrls(kInternetAddress, kBrowserAddress);
    SysOk result = DriveDialogs(kClickAbort, nullptr, [&] { return CheckBrowserComponents(0, &job); });
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(drive.rescued);
    // The error dialog alone: no information dialog before or after it.
    ASSERT_EQ(drive.seen.size(), 1u);
    EXPECT_EQ(drive.seen[0].texts.at(104).rfind(c.message, 0), 0u) << drive.seen[0].texts.at(104);
    EXPECT_EQ(drive.seen[0].texts.count(108), 0u);
  }
}

// A shdocvw.dll beside the program, where the library search looks first,
// is found by the probe but its version is not the one read: without a
// version resource, or too old, it changes nothing.
TEST_F(ComponentProbes, AShdocvwBesideTheProgramDecidesNothing) {
  struct Case {
    const char* what;
    bool withVersion;
    uint32_t most, least;
  };
  const Case cases[] = {
      {"without a version resource", false, 0, 0},
      {"too old", true, Most(4, 71), Least(1712, 6)},
  };
  SetUrls(kInternetAddress, kBrowserAddress);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlaceShdocvw(ExeDirectory(), c.withVersion, c.most, c.least);
    SysOk result = DriveDialogs(kClickAbort, nullptr, [&] { return CheckBrowserComponents(0, &job); });
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(drive.seen.empty());
  }
}

}  // namespace
