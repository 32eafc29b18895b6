// The directory browser under Windows: the open-file dialog with the stub's
// template and hook, driven from inside the test process.
#include <gtest/gtest.h>
#include <windows.h>

#include <string.h>

#include <string>

#include "choose_dialog_driver.h"
#include "extractdir/browse_colours.h"
#include "extractdir/browse_dialog.h"
#include "extractdir/browse_owner.h"
#include "ui/resources.h"

namespace {

using namespace choose_test;

// Each test gets its own tree holding alpha and alpha\beta, plus one buffer, `path`, that serves
// as both input and output of the browse call. The tests then compare that buffer with what the
// scripted steps saw or typed.
class Browser : public ::testing::Test {
 protected:
  // The owner window and LanguageBase are globals that outlive a test, so they are put back here;
  // the colours test below, for one, changes LanguageBase.
  void SetUp() override {
    SetAppInstance(GetModuleHandleA(0));
    SetOwnerWindow(0);
    LanguageBase = 0;
    tree.Make("alpha");
    tree.Make("alpha\\beta");
  }
  // Browses from `start` while `steps` drive the dialog; the result and the
  // buffer afterwards.
  SysOk Browse(const std::string& start, std::vector<Step> steps) {
    // `start` has to fit in SysPathChars together with its terminating zero, as strcpy does not
    // check.
    strcpy(path, start.c_str());
    Script script;
    script.steps = steps;
    SysOk result = 0;
    // The call blocks until the dialog closes, so the steps must end it with OK or Cancel. A step
    // returns false while what it waits for is not there yet, and true once it has acted.
    RunScripted(&script, [&] { result = BrowseForDirectory(path, SysPathChars); });
    return result;
  }
  TempTree tree;
  char path[SysPathChars];
};

TEST_F(Browser, StartsInTheNearestExistingDirectoryAndCancelKeepsThePath) {
  struct Case {
    std::string start;
    std::string shownAtStart;  // empty: wherever the dialog chooses
  } cases[] = {
      {tree.root + "alpha\\beta", tree.root + "alpha\\beta"},
      {tree.root + "alpha\\missing\\deeper", tree.root + "alpha"},
      {"Q:\\no such drive\\dir", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    std::string shown;
    // Both flags start as false, so the expectations below fail if the step never got to look at
    // the dialog.
    bool fileNameBoxHidden = false, pathBoxVisible = false;
    SysOk result = Browse(c.start, {[&](const Dialogs& open) {
                            if (!open.browser) return false;
                            // All reading comes before the click, because Cancel takes the dialog
                            // and its controls away.
                            shown = ItemText(open.browser, BrowserPathBox);
                            pathBoxVisible = IsWindowVisible(GetDlgItem(open.browser, BrowserPathBox)) != 0;
                            // IsWindowVisible also gives false when a parent is hidden; the path
                            // box being visible in the same dialog rules that out.
                            fileNameBoxHidden = !IsWindowVisible(GetDlgItem(open.browser, BrowserFileNameBox));
                            Click(open.browser, IDCANCEL);
                            return true;
                          }});
    EXPECT_EQ(result, 0);
    // Holds even where the dialog fell back to a parent: for alpha\missing\deeper it shows alpha,
    // yet the buffer keeps the full starting text.
    EXPECT_EQ(std::string(path), c.start);
    EXPECT_TRUE(pathBoxVisible);
    EXPECT_TRUE(fileNameBoxHidden);
    if (!c.shownAtStart.empty()) {
      EXPECT_EQ(Lower(shown), Lower(c.shownAtStart));
    }
  }
}

TEST_F(Browser, WalkingIntoADirectoryAndOkGivesThePathBoxText) {
  std::string shownAtOk;
  SysOk result = Browse(tree.root + "alpha", {
                                                 [&](const Dialogs& open) {
                                                   if (!open.browser) return false;
                                                   HWND list = GetDlgItem(open.browser, BrowserDirectoryList);
                                                   // The list shows directories in square brackets, so
                                                   // the brackets belong to the search text. -1
                                                   // searches from the top, and the match ignores case.
                                                   LRESULT index = SendMessageA(list, LB_FINDSTRINGEXACT, -1,
                                                                                reinterpret_cast<LPARAM>("[beta]"));
                                                   EXPECT_NE(index, LB_ERR);
                                                   // Selecting by message sends the dialog no
                                                   // notification, so the double click has to be
                                                   // supplied separately.
                                                   SendMessageA(list, LB_SETCURSEL, index, 0);
                                                   // Posted, not sent: the step returns first and the
                                                   // dialog changes directory later, from its own
                                                   // message loop.
                                                   PostMessageA(open.browser, WM_COMMAND,
                                                                MAKEWPARAM(BrowserDirectoryList, LBN_DBLCLK),
                                                                reinterpret_cast<LPARAM>(list));
                                                   return true;
                                                 },
                                                 [&](const Dialogs& open) {
                                                   std::string shown = ItemText(open.browser, BrowserPathBox);
                                                   // Until the posted double click has been handled the
                                                   // box still shows alpha, and the step asks to be
                                                   // tried again.
                                                   if (Lower(shown) != Lower(tree.root + "alpha\\beta"))
                                                     return false;
                                                   shownAtOk = shown;
                                                   Click(open.browser, IDOK);
                                                   return true;
                                                 },
                                             });
  EXPECT_EQ(result, 1);
  // The step matched without regard to case, but the result must equal the shown text exactly,
  // case included.
  EXPECT_EQ(std::string(path), shownAtOk);
  EXPECT_EQ(std::string(BrowsedPathText), shownAtOk);
}

TEST_F(Browser, ATypedDirectoryThatDoesNotExistIsTheResult) {
  // Two levels are missing here, "not yet" and "there", so the text cannot be mistaken for a new
  // name in an existing directory.
  std::string typed = tree.root + "alpha\\not yet\\there";
  SysOk result = Browse(tree.root + "alpha", {[&](const Dialogs& open) {
                          if (!open.browser) return false;
                          SetDlgItemTextA(open.browser, BrowserPathBox, typed.c_str());
                          Click(open.browser, IDOK);
                          return true;
                        }});
  EXPECT_EQ(result, 1);
  EXPECT_EQ(std::string(path), typed);
  EXPECT_EQ(GetFileAttributesA(typed.c_str()), INVALID_FILE_ATTRIBUTES);  // browsing creates nothing
}

// Wine shows the whole path; Windows shortens a long one with "...". Such a
// text, put into the path box while the dialog shows the directory, is
// rebuilt from the file path the dialog returns, with a name typed behind it
// kept.
TEST_F(Browser, AnAbbreviatedPathBoxIsRebuiltFromTheReturnedPath) {
  std::string deep = "alpha\\beta";
  for (int level = 0; level < 4; ++level) {
    deep += "\\Directory Level " + std::to_string(level);
    tree.Make(deep);
  }
  // Cuts the last name off, leaving the path down to "Directory Level 2".
  std::string aboveLast = tree.root + deep.substr(0, deep.rfind('\\'));
  // In the first case both names of the tail match the end of the returned path, so nothing is
  // added. In the second only "directory level 3" matches; "New One" is kept behind it.
  struct Case {
    std::string tail;      // shown behind "C:\..."
    std::string expected;  // compared without regard to case; ends with the tail as shown
  } cases[] = {
      {"\\DIRECTORY LEVEL 2\\Directory Level 3", tree.root + deep},
      {"\\directory level 3\\New One", aboveLast + "\\directory level 3\\New One"},
  };
  for (const Case& c : cases) {
    std::string abbreviated = "C:\\..." + c.tail;
    SCOPED_TRACE(abbreviated);
    SysOk result = Browse(tree.root + deep, {[&](const Dialogs& open) {
                            if (!open.browser) return false;
                            SetDlgItemTextA(open.browser, BrowserPathBox, abbreviated.c_str());
                            Click(open.browser, IDOK);
                            return true;
                          }});
    EXPECT_EQ(result, 1);
    std::string got = path;
    EXPECT_EQ(Lower(got), Lower(c.expected));
    // Stops here if the result is shorter than the tail; the subtraction below would wrap round
    // and substr would throw.
    ASSERT_GE(got.size(), c.tail.size());
    // The tail must keep its own case: "DIRECTORY LEVEL 2" stays in capitals although the
    // directory was made as "Directory Level 2".
    EXPECT_EQ(got.substr(got.size() - c.tail.size()), c.tail);
  }
}

// A result that does not fit the caller's buffer is refused.
TEST_F(Browser, AResultLongerThanTheCallersBufferFails) {
  std::string start = tree.root + "alpha";
  std::string typed = tree.root + "alpha\\a name that makes it long";
  strcpy(path, start.c_str());
  // Scripted by hand because Browse always passes the full SysPathChars as the size.
  Script script;
  script.steps = {[&](const Dialogs& open) {
    if (!open.browser) return false;
    SetDlgItemTextA(open.browser, BrowserPathBox, typed.c_str());
    Click(open.browser, IDOK);
    return true;
  }};
  // Starts at 1 so that the 0 expected below can only come from the call itself.
  SysOk result = 1;
  // A three-letter text needs four characters with its zero; this size would offer three. The
  // shorter starting path still fits.
  uint32_t size = static_cast<uint32_t>(typed.size());  // one short of the zero
  RunScripted(&script, [&] { result = BrowseForDirectory(path, size); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(std::string(path), start);
}

TEST(BrowserColours, LightGreyForTheDialogsOwnItemsPlatformColoursForEditAndList) {
  SetAppInstance(GetModuleHandleA(0));
  HBRUSH grey = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
  for (int16_t base : {0, 2000, 9000}) {  // 9000: no strings at all, the built-in values
    SCOPED_TRACE(base);
    LanguageBase = base;
    // Stock objects are shared, so comparing handles is enough, and the brush is not to be
    // deleted.
    EXPECT_EQ(GetBackgroundBrush(), grey);
    // `coloured` means the hook returns the grey brush and sets the text background; otherwise it
    // returns 0 and leaves the device context alone.
    struct Case {
      UINT message;
      bool coloured;
    } cases[] = {
        {WM_CTLCOLORMSGBOX, true},  {WM_CTLCOLORBTN, true},     {WM_CTLCOLORDLG, true},
        {WM_CTLCOLORSCROLLBAR, true}, {WM_CTLCOLORSTATIC, true}, {WM_CTLCOLOREDIT, false},
        {WM_CTLCOLORLISTBOX, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.message);
      // A fresh context for each message keeps a colour set by one case from passing the next.
      HDC dc = CreateCompatibleDC(0);
      // A marker that is neither the default white nor the grey, so an untouched background can be
      // told apart.
      SetBkColor(dc, RGB(1, 2, 3));
      UINT_PTR answer = BrowserHook(0, c.message, reinterpret_cast<WPARAM>(dc), 0);
      EXPECT_EQ(answer, c.coloured ? reinterpret_cast<UINT_PTR>(grey) : 0u);
      // The text background has to match the brush, or text would stand in boxes of another
      // colour.
      EXPECT_EQ(GetBkColor(dc), c.coloured ? RGB(192, 192, 192) : RGB(1, 2, 3));
      DeleteDC(dc);
    }
  }
  // There is no fixture here to reset the global, so the test does it itself.
  LanguageBase = 0;
}

}  // namespace
