// The information dialogs and their link under Windows: the templates of
// every language, the buttons and keys that end them, the link's painting,
// pointer and click.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "client_capture.h"
#include "platform/system_library.h"
#include "prereq/component_services.h"
#include "prereq/info_dialog.h"
#include "prereq_dialog_driver.h"
#include "ui/resources.h"

namespace {

using namespace prereq_test;

const char kAddress[] = "http://www.example.com/zerud/components?lang=en&v=4.72";

class InfoDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAppInstance(GetModuleHandleA(0));
    LanguageBase = 0;
  }
  void TearDown() override { LanguageBase = 0; }
};

// Titles and buttons in the ANSI code page 1252.
struct LanguageCase {
  int16_t base;
  const char* internetTitle;
  const char* browserTitle;
  const char* cancel;
  const char* proceed;
};

const LanguageCase kLanguages[] = {
    {0, "WinInet Information", "MSHTML Information", "C&ancel", "&Continue"},
    {1000, "Informations WinInet ", "Informations MSHTML", "&Annuler", "&Continuer"},
    {2000, "WinInet-Information", "MSHTML-Information", "&Abbrechen", "&Fortfahren"},
    {3000, "Informaci\xf3n de WinInet", "Informaci\xf3n MSHTML", "C&ancelar", "&Continuar"},
    {4000, "Informazioni WinInet", "Informaioni MSHTML", "&Annulla", "&Continua"},
};

TEST_F(InfoDialog, BothTemplatesOfEveryLanguageShowTheAddress) {
  for (const LanguageCase& language : kLanguages) {
    LanguageBase = language.base;
    for (uint32_t offset : {101u, 103u}) {
      SCOPED_TRACE(testing::Message() << "base " << language.base << ", template " << offset);
      intptr_t result = DriveDialogs(kClickContinue, nullptr,
                                     [&] { return ShowInfoDialog(0, offset, kAddress); });
      EXPECT_EQ(result, 2);
      EXPECT_FALSE(drive.rescued);
      ASSERT_EQ(drive.seen.size(), 1u);
      const SeenDialog& seen = drive.seen[0];
      EXPECT_EQ(seen.title, offset == 101 ? language.internetTitle : language.browserTitle);
      EXPECT_EQ(seen.texts.at(1), language.cancel);
      EXPECT_EQ(seen.texts.at(2), language.proceed);
      EXPECT_EQ(seen.texts.at(InfoLinkId), kAddress);
      // Cancel, the first tab stop, holds the focus.
      EXPECT_EQ(seen.focusId, 1);
      // Centred on the screen.
      int width = seen.frame.right - seen.frame.left;
      int height = seen.frame.bottom - seen.frame.top;
      EXPECT_EQ(seen.frame.left, (GetSystemMetrics(SM_CXSCREEN) - width) / 2);
      EXPECT_EQ(seen.frame.top, (GetSystemMetrics(SM_CYSCREEN) - height) / 2);
    }
  }
}

TEST_F(InfoDialog, ContinueEscapeAndCloseGiveTwoCancelAndEnterGiveOne) {
  struct Case {
    const char* what;
    Finish finish;
    intptr_t result;
  };
  const Case cases[] = {
      {"Continue", kClickContinue, 2}, {"Escape", kEscape, 2}, {"close box", kCloseBox, 2},
      {"Cancel", kClickCancel, 1},     {"Enter at once", kEnter, 1},
  };
  for (uint32_t offset : {101u, 103u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", template " << offset);
      intptr_t result =
          DriveDialogs(c.finish, nullptr, [&] { return ShowInfoDialog(0, offset, kAddress); });
      EXPECT_EQ(result, c.result);
      EXPECT_FALSE(drive.rescued);
      EXPECT_EQ(drive.seen.size(), 1u);
    }
  }
}

TEST_F(InfoDialog, MissingTemplateIsNotShown) {
  LanguageBase = 9000;
  intptr_t result =
      DriveDialogs(kClickContinue, nullptr, [&] { return ShowInfoDialog(0, 101, kAddress); });
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(drive.seen.empty());
}

// --- the link ----------------------------------------------------------------

struct LinkLook {
  int bluePixels = 0;
  int darkPixels = 0;  // what a plain static's black text would leave
  int blueLeft = 0, blueRight = -1;
  int longestBlueRow = 0;  // the most blue pixels of one row: the underline
};

LinkLook link;

bool LookAtLink(HWND dialog, int) {
  HWND control = GetDlgItem(dialog, InfoLinkId);
  RedrawWindow(control, 0, 0, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ERASENOW);
  Capture capture = CaptureClient(control);
  link = LinkLook();
  link.blueLeft = capture.width;
  for (int y = 0; y < capture.height; ++y) {
    int row = 0;
    for (int x = 0; x < capture.width; ++x) {
      COLORREF p = capture.At(x, y);
      if (p == RGB(0, 0, 255)) {
        ++link.bluePixels;
        ++row;
        link.blueLeft = std::min(link.blueLeft, x);
        link.blueRight = std::max(link.blueRight, x);
      }
      if (GetRValue(p) < 64 && GetGValue(p) < 64 && GetBValue(p) < 64) ++link.darkPixels;
    }
    link.longestBlueRow = std::max(link.longestBlueRow, row);
  }
  return true;
}

TEST_F(InfoDialog, LinkIsBlueUnderlinedText) {
  for (uint32_t offset : {101u, 103u}) {
    SCOPED_TRACE(offset);
    DriveDialogs(kClickContinue, LookAtLink, [&] { return ShowInfoDialog(0, offset, kAddress); });
    ASSERT_EQ(drive.seen.size(), 1u);
    EXPECT_GT(link.bluePixels, 100);
    EXPECT_EQ(link.darkPixels, 0);
    // The text starts at the control's left edge, and one row, the
    // underline, is blue from end to end.
    EXPECT_LE(link.blueLeft, 1);
    int span = link.blueRight - link.blueLeft + 1;
    EXPECT_GT(span, 150);
    EXPECT_GE(link.longestBlueRow, span - 2);
  }
}

// What the system would do with the pointer over `control`'s client point
// `point`: which part of the window it hits, and the cursor the window sets.
struct Pointing {
  LRESULT hit;
  HCURSOR cursor;
};

Pointing PointAt(HWND control, POINT point) {
  ClientToScreen(control, &point);
  Pointing pointing;
  pointing.hit = SendMessageA(control, WM_NCHITTEST, 0, MAKELPARAM(point.x, point.y));
  SetCursor(LoadCursorA(0, IDC_ARROW));
  SendMessageA(control, WM_SETCURSOR, reinterpret_cast<WPARAM>(control),
               MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  pointing.cursor = GetCursor();
  return pointing;
}

Pointing overLink;
Pointing overText;

bool PointAtLinkAndText(HWND dialog, int) {
  overLink = PointAt(GetDlgItem(dialog, InfoLinkId), POINT{200, 3});
  overText = PointAt(GetDlgItem(dialog, 113), POINT{10, 3});
  return true;
}

// The link draws cursor 100 at the display's scale, a copy of its own: at
// 96 DPI the same hot spot, size and masks as the resource loaded as it is.
bool SameCursorPicture(HCURSOR shown, HCURSOR resource) {
  if (!shown) return false;
  ICONINFO a = {}, b = {};
  if (!GetIconInfo(shown, &a) || !GetIconInfo(resource, &b)) return false;
  BYTE bitsA[32 * 64 / 8] = {}, bitsB[32 * 64 / 8] = {};
  BITMAP mask = {};
  GetObjectA(a.hbmMask, sizeof mask, &mask);
  bool same = a.xHotspot == b.xHotspot && a.yHotspot == b.yHotspot && mask.bmWidth == 32 &&
              mask.bmHeight == 64 && GetBitmapBits(a.hbmMask, sizeof bitsA, bitsA) == sizeof bitsA &&
              GetBitmapBits(b.hbmMask, sizeof bitsB, bitsB) == sizeof bitsB &&
              memcmp(bitsA, bitsB, sizeof bitsA) == 0;
  for (ICONINFO* info : {&a, &b}) {
    if (info->hbmMask) DeleteObject(info->hbmMask);
    if (info->hbmColor) DeleteObject(info->hbmColor);
  }
  return same;
}

TEST_F(InfoDialog, PointerOverTheLinkIsTheHand) {
  DriveDialogs(kClickContinue, PointAtLinkAndText, [&] { return ShowInfoDialog(0, 101, kAddress); });
  ASSERT_EQ(drive.seen.size(), 1u);
  HCURSOR hand = LoadCursorA(GetModuleHandleA(0), MAKEINTRESOURCEA(CursorHand));
  ASSERT_NE(hand, nullptr);
  // The link takes the mouse for itself, anywhere on it (a plain static
  // lets it through to the dialog), and shows the hand.
  EXPECT_EQ(overLink.hit, HTCLIENT);
  EXPECT_TRUE(SameCursorPicture(overLink.cursor, hand));
  EXPECT_EQ(overText.hit, HTTRANSPARENT);
  EXPECT_FALSE(SameCursorPicture(overText.cursor, hand));
}

// --- opening the address ------------------------------------------------------------

// A URL scheme and a file type of this test, both opened by fixture_target
// (built with the end-to-end fixtures), which records how it was started.
const char kScheme[] = "zerudlinktest";
const char kPlantedType[] = ".zerudplanted";
const char kPlantedClass[] = "ZerudPlantedFile";

std::string ExeDirectory() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(0, path, MAX_PATH);
  std::string text(path, length);
  return text.substr(0, text.rfind('\\'));
}

std::string FixtureTarget() { return ExeDirectory() + "\\..\\e2e\\fixture_target.exe"; }

void SetDefaultValue(const std::string& key, const std::string& value) {
  ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, key.c_str(), REG_SZ, value.c_str(), 0), ERROR_SUCCESS)
      << key;
}

void DeleteKeys(const std::vector<std::string>& deepestFirst) {
  for (const std::string& key : deepestFirst) RegDeleteKeyA(HKEY_CLASSES_ROOT, key.c_str());
}

std::vector<std::string> HandlerKeys(const std::string& root) {
  return {root + "\\shell\\open\\command", root + "\\shell\\open", root + "\\shell", root};
}

std::map<std::string, std::string> ReadRecord(const std::string& path) {
  std::map<std::string, std::string> record;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t equals = line.find('=');
    if (equals != std::string::npos) record[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return record;
}

int FixtureProcesses() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (_stricmp(entry.szExeFile, "fixture_target.exe") == 0) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

struct Click {
  int x, y;  // where on the control, in its client coordinates
};
Click click;
int fixturesRightAfterClick;

bool ClickLink(HWND dialog, int) {
  HWND control = GetDlgItem(dialog, InfoLinkId);
  SendMessageA(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(click.x, click.y));
  // ShellExecuteA returns once the handler's process exists.
  fixturesRightAfterClick = FixtureProcesses();
  return true;
}

class LinkClick : public InfoDialog {
 protected:
  void SetUp() override {
    InfoDialog::SetUp();
    ASSERT_NE(GetFileAttributesA(FixtureTarget().c_str()), INVALID_FILE_ATTRIBUTES)
        << "build the end-to-end fixtures: " << FixtureTarget();
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    workDir = std::string(temp) + "zerud-link-test";
    CreateDirectoryA(workDir.c_str(), 0);
    recordPath = workDir + "\\handler.record";
    DeleteFileA(recordPath.c_str());
    SetEnvironmentVariableA("ZERUD_FIXTURE_RECORD", recordPath.c_str());
    // The handler stays a moment, so that it is still running when the
    // click returns.
    SetEnvironmentVariableA("ZERUD_FIXTURE_SLEEP_MS", "1500");
    std::string command = "\"" + FixtureTarget() + "\" \"%1\"";
    SetDefaultValue(kScheme, std::string("URL:") + kScheme);
    HKEY key;
    ASSERT_EQ(RegOpenKeyA(HKEY_CLASSES_ROOT, kScheme, &key), ERROR_SUCCESS);
    RegSetValueExA(key, "URL Protocol", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);
    RegCloseKey(key);
    SetDefaultValue(std::string(kScheme) + "\\shell\\open\\command", command);
    SetDefaultValue(kPlantedType, kPlantedClass);
    SetDefaultValue(std::string(kPlantedClass) + "\\shell\\open\\command", command);
    GetCurrentDirectoryA(MAX_PATH, previousDirectory);
    SetCurrentDirectoryA(workDir.c_str());
  }
  void TearDown() override {
    SetCurrentDirectoryA(previousDirectory);
    DeleteKeys(HandlerKeys(kScheme));
    DeleteKeys(HandlerKeys(kPlantedClass));
    RegDeleteKeyA(HKEY_CLASSES_ROOT, kPlantedType);
    SetEnvironmentVariableA("ZERUD_FIXTURE_RECORD", 0);
    SetEnvironmentVariableA("ZERUD_FIXTURE_SLEEP_MS", 0);
    DeleteFileA(recordPath.c_str());
    DeleteFileA((workDir + "\\planted" + kPlantedType).c_str());
    RemoveDirectoryA(workDir.c_str());
    InfoDialog::TearDown();
  }

  // The handler's record, once it has written it; empty after 20 seconds.
  std::map<std::string, std::string> WaitForRecord() {
    for (int i = 0; i < 400; ++i) {
      std::map<std::string, std::string> record = ReadRecord(recordPath);
      if (record.count("show_window")) return record;
      Sleep(50);
    }
    return {};
  }

  // Waits for a handler started by the test to end.
  void WaitForHandlers() {
    for (int i = 0; i < 400 && FixtureProcesses() > 0; ++i) Sleep(50);
  }

  std::string workDir;
  std::string recordPath;
  char previousDirectory[MAX_PATH] = "";
};

TEST_F(LinkClick, ButtonDownAnywhereOnTheLinkOpensTheAddress) {
  const std::string address = std::string(kScheme) + "://example.com/info?a=1&b=2";
  ASSERT_EQ(FixtureProcesses(), 0);
  // Far to the right of the text: anywhere on the control counts.
  click = {260, 2};
  intptr_t result = DriveDialogs(kClickCancel, ClickLink,
                                 [&] { return ShowInfoDialog(0, 103, address.c_str()); });
  EXPECT_EQ(result, 1);  // the click does not end the dialog
  EXPECT_EQ(fixturesRightAfterClick, 1);
  std::map<std::string, std::string> record = WaitForRecord();
  WaitForHandlers();
  ASSERT_FALSE(record.empty()) << "the handler of the address did not run";
  // The scheme's "open" verb ran with the address, asked to show no window.
  EXPECT_EQ(record["command_line"], "\"" + FixtureTarget() + "\" \"" + address + "\"");
  EXPECT_EQ(record["show_window"], "0");
}

TEST_F(LinkClick, AddressWithoutSchemeIsNotHandedToTheShell) {
  // A file planted where the package was started from, of a type the shell
  // opens: given its name as an address, the shell would open it.
  const std::string planted = std::string("planted") + kPlantedType;
  HANDLE file = CreateFileA(planted.c_str(), GENERIC_WRITE, 0, 0, CREATE_ALWAYS, 0, 0);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  ASSERT_EQ(FixtureProcesses(), 0);

  click = {2, 2};
  DriveDialogs(kClickCancel, ClickLink, [&] { return ShowInfoDialog(0, 101, planted.c_str()); });
  ASSERT_EQ(drive.seen.size(), 1u);
  EXPECT_EQ(drive.seen[0].texts.at(InfoLinkId), planted);
  EXPECT_EQ(fixturesRightAfterClick, 0);

  // The shell does open it when asked directly: the click's restraint is
  // what kept it closed.
  auto shellExecute = SystemFunction<decltype(&ShellExecuteA)>(LoadSystemLibrary("shell32.dll"),
                                                               "ShellExecuteA");
  ASSERT_NE(shellExecute, nullptr);
  HINSTANCE opened = shellExecute(0, "open", planted.c_str(), 0, 0, SW_HIDE);
  EXPECT_GT(reinterpret_cast<intptr_t>(opened), 32);
  EXPECT_FALSE(WaitForRecord().empty());
  WaitForHandlers();
}

}  // namespace
