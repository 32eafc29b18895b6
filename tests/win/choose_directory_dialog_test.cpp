// The Extraction Directory dialog under Windows, shown from the stub's own
// templates in every language: what it shows, the keys that must not end
// it, its two results, and the hand-over of the browser's owner.
#include <gtest/gtest.h>
#include <windows.h>

#include <string.h>

#include <string>

#include "base/extract_job.h"
#include "choose_dialog_driver.h"
#include "extractdir/browse_owner.h"
#include "extractdir/choose_directory.h"
#include "extractdir/choose_directory_dialog.h"
#include "extractdir/directory_stages.h"
#include "ui/resources.h"

namespace {

using namespace choose_test;

// Texts in the ANSI code page 1252.
struct LanguageCase {
  int16_t base;
  const char* title;
  const char* extract;
  const char* cancel;
  const char* explanationStart;
  const char* browserCancel;  // the browser's own template: its Cancel
  const char* browserDrives;  // and its drive list label
};

// A hex escape takes in every hex digit that follows it, so a letter from a to f right after one
// needs a split literal; here p, n, a colon or the end of the string follows.
const LanguageCase kLanguages[] = {
    {0, "Extraction Directory", "E&xtract", "&Cancel", "The setup program will be extracted",
     "Cancel", "Dri&ves:"},
    {1000, "R\xe9pertoire d'extraction", "E&xtraire", "&Annuler", "Le programme d'installation sera extrait",
     "Annuler", "&Lecteurs :"},
    {2000, "Entpackverzeichnis", "&Entpacken", "&Abbrechen", "Das Setup-Programm wird in folgendes",
     "Abbrechen", "&Laufwerke:"},
    {3000, "Directorio de extracci\xf3n", "&Extraer", "&Cancelar", "El programa de instalaci\xf3n se extraer\xe1",
     "Cancelar", "&Unidades:"},
    {4000, "Directory di estrazione", "E&strai", "&Annulla", "Il programma di installazione verr\xe0",
     "Annulla", "&Unit\xe0:"},
};

// The explanation is the one static without an id.
std::string Explanation(HWND dialog) {
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    // -1 in an extended template, 0xFFFF in a classic one.
    int id = GetDlgCtrlID(child);
    if (id == -1 || id == 0xFFFF) return Text(child);
  }
  return "";
}

class ExtractionDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAppInstance(GetModuleHandleA(0));
    SetOwnerWindow(0);
    // The spaces and the '&' must come back unchanged when the path control's text is read.
    strcpy(path, "C:\\Zerud Test\\Some & Target");
  }
  // LanguageBase is global: without the reset the last round's 4000 would stay for the tests that
  // follow.
  void TearDown() override { LanguageBase = 0; }
  char path[SysPathChars];
};

// What the first step saw of the dialog.
struct Seen {
  std::string title, extract, cancel, browse, shownPath, explanation;
  RECT frame;
  bool openAfterEscape = false, openAfterClose = false;
};

// Each language gets a fresh dialog and three steps. Escape and then the close command are posted,
// and the tick after each looks whether the dialog is still there: Windows hands out posted
// messages before WM_TIMER, so by then the message has been dealt with. The last step clicks the
// one button that is to end it.
TEST_F(ExtractionDialog, ShowsThePathInEveryLanguageAndOnlyItsButtonsEndIt) {
  for (const LanguageCase& language : kLanguages) {
    SCOPED_TRACE(language.base);
    LanguageBase = language.base;
    // Extract in some languages, Cancel in the others.
    bool extract = language.base % 2000 == 0;
    Seen seen;
    Script script;
    script.steps = {
        [&](const Dialogs& open) {
          // A tick may come before the dialog is visible; false runs this step again at the next
          // tick.
          if (!open.extraction) return false;
          HWND dialog = open.extraction;
          seen.title = Text(dialog);
          seen.extract = ItemText(dialog, ExtractionExtractButton);
          seen.cancel = ItemText(dialog, ExtractionCancelButton);
          seen.browse = ItemText(dialog, ExtractionBrowseButton);
          seen.shownPath = ItemText(dialog, ExtractionPathText);
          seen.explanation = Explanation(dialog);
          GetWindowRect(dialog, &seen.frame);
          // The key goes to the focused control, as from the keyboard, and the modal loop's dialog
          // handling turns Escape into an IDCANCEL command.
          PostKey(GetFocus(), VK_ESCAPE);
          return true;
        },
        [&](const Dialogs& open) {
          seen.openAfterEscape = open.extraction != 0;
          PostMessageA(open.extraction, WM_SYSCOMMAND, SC_CLOSE, 0);
          return true;
        },
        [&](const Dialogs& open) {
          seen.openAfterClose = open.extraction != 0;
          Click(open.extraction, extract ? ExtractionExtractButton : ExtractionCancelButton);
          return true;
        },
    };
    intptr_t result = -3;
    RunScripted(&script, [&] { result = ShowExtractionDirectoryDialog(0, path); });
    // Bases 0, 2000 and 4000 leave no remainder by 2000 and expect the Extract result; 1000 and
    // 3000 expect Cancel.
    EXPECT_EQ(result, extract ? DirectoryDialogExtract : DirectoryDialogCancel);
    EXPECT_EQ(seen.title, language.title);
    EXPECT_EQ(seen.extract, language.extract);
    EXPECT_EQ(seen.cancel, language.cancel);
    EXPECT_EQ(seen.browse, "...");
    EXPECT_EQ(seen.shownPath, path);
    // rfind with position 0 can match only at the start, so this is a prefix test; the text after
    // the prefix is left unchecked.
    EXPECT_EQ(seen.explanation.rfind(language.explanationStart, 0), 0u) << seen.explanation;
    EXPECT_TRUE(seen.openAfterEscape);
    EXPECT_TRUE(seen.openAfterClose);
    int width = seen.frame.right - seen.frame.left;
    int height = seen.frame.bottom - seen.frame.top;
    // Centred on the whole primary screen, not on the work area without the taskbar. The division
    // drops the half: a width of 301 on 1024 gives 361.
    EXPECT_EQ(seen.frame.left, (GetSystemMetrics(SM_CXSCREEN) - width) / 2);
    EXPECT_EQ(seen.frame.top, (GetSystemMetrics(SM_CYSCREEN) - height) / 2);
  }
}

// "..." opens the browser in the language's own template, owned by the
// dialog; a cancelled browse changes nothing and the owner is handed back.
TEST_F(ExtractionDialog, BrowserIsOwnedByTheDialogAndCancelKeepsThePath) {
  // A real window that is neither 0 nor the dialog, so the final check can tell a restored owner
  // from a cleared one or one left at the dialog.
  HWND mainStandIn = reinterpret_cast<HWND>(GetDesktopWindow());
  for (const LanguageCase& language : kLanguages) {
    SCOPED_TRACE(language.base);
    LanguageBase = language.base;
    SetOwnerWindow(mainStandIn);
    std::string before = path;
    HWND extraction = 0, browserOwner = 0;
    SysWindow ownerWhileOpen = 0, ownerAfter = 0;
    std::string browserCancel, browserDrives, shownAfter;
    Script script;
    script.steps = {
        [&](const Dialogs& open) {
          if (!open.extraction) return false;
          extraction = open.extraction;
          // Posted, so this step returns before the browser opens. Sent, the browser's modal loop
          // would run inside Tick, where inTick turns later ticks away, and the script would
          // stall.
          Click(open.extraction, ExtractionBrowseButton);
          return true;
        },
        [&](const Dialogs& open) {
          if (!open.browser) return false;
          browserOwner = GetWindow(open.browser, GW_OWNER);
          ownerWhileOpen = GetOwnerWindow();
          browserCancel = ItemText(open.browser, IDCANCEL);
          browserDrives = ItemText(open.browser, 1091);
          Click(open.browser, IDCANCEL);
          return true;
        },
        [&](const Dialogs& open) {
          // The browser must be gone first: until its call is over the owner may not have been
          // handed back.
          if (open.browser || !open.extraction) return false;
          shownAfter = ItemText(open.extraction, ExtractionPathText);
          ownerAfter = GetOwnerWindow();
          Click(open.extraction, ExtractionCancelButton);
          return true;
        },
    };
    intptr_t result = -3;
    RunScripted(&script, [&] { result = ShowExtractionDirectoryDialog(0, path); });
    EXPECT_EQ(result, DirectoryDialogCancel);
    EXPECT_EQ(browserCancel, language.browserCancel);
    EXPECT_EQ(browserDrives, language.browserDrives);
    EXPECT_EQ(browserOwner, extraction);
    EXPECT_EQ(ownerWhileOpen, extraction);
    EXPECT_EQ(ownerAfter, mainStandIn);
    EXPECT_EQ(shownAfter, before);
    EXPECT_EQ(std::string(path), before);
  }
}

// The whole choice on Windows: a directory typed into the browser is shown
// at once, measured and created with its parents after Extract.
TEST_F(ExtractionDialog, ATypedDirectoryIsCreatedAfterExtract) {
  TempTree tree;
  std::string typed = tree.root + "typed\\new dir";
  // Neither directory exists yet. They are listed parent first because the destructor walks the
  // list backwards and a directory must be empty to be removed.
  tree.Forget("typed");
  tree.Forget("typed\\new dir");
  ExtractJob job;
  memset(&job, 0, sizeof job);
  job.requiredBytes = 1;
  char defaultText[] = "C:\\Zerud Default";
  job.defaultDirectory.text = defaultText;
  // The capacity counts the closing zero: 16 characters and 1 make 17.
  job.defaultDirectory.capacity = sizeof defaultText;
  std::string shownAfter;
  Script script;
  script.steps = {
      [&](const Dialogs& open) {
        if (!open.extraction) return false;
        Click(open.extraction, ExtractionBrowseButton);
        return true;
      },
      [&](const Dialogs& open) {
        if (!open.browser) return false;
        // The text is set by a sent message, so it is in the box before the posted click on OK is
        // handled.
        SetDlgItemTextA(open.browser, 1088, typed.c_str());
        Click(open.browser, IDOK);
        return true;
      },
      [&](const Dialogs& open) {
        if (open.browser || !open.extraction) return false;
        shownAfter = ItemText(open.extraction, ExtractionPathText);
        Click(open.extraction, ExtractionExtractButton);
        return true;
      },
  };
  SysOk chosen = 0;
  RunScripted(&script, [&] { chosen = ChooseExtractionDirectory(0, &job); });
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(shownAfter, typed);
  EXPECT_EQ(std::string(job.extractDir), typed);
  DWORD attributes = GetFileAttributesA(typed.c_str());
  // Needed beside the next check because INVALID_FILE_ATTRIBUTES has all bits set and would pass
  // the directory test.
  EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(job.tempDirCreated, 0);
}

}  // namespace
