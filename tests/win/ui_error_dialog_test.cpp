// The error dialog under Windows: texts, captions and enabled buttons in
// every language, the keys that must not end it, the choice it returns.
//
// ReportError runs a modal loop on this thread; a thread timer, dispatched
// by that loop, finds the dialog, records what it shows and works it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "ui/report.h"
#include "ui/resources.h"

namespace {

// What the timer saw of the dialog, and how it ends it.
struct Drive {
  int finish;  // button id to click at the end, or 0 for the Enter key
  int step;
  HWND dialog;
  std::string title;
  std::string text[7];  // controls ErrorAbortButton to ErrorDetail2Text
  bool enabled[3];      // Abort, Retry, Ignore
  bool abortHasFocus;
  RECT frame;
  bool openAfterEscape;
  bool openAfterClose;
  bool rescued;  // the dialog had to be ended with Abort after all
};

Drive drive;

std::string WindowText(HWND window) {
  char text[512] = "";
  GetWindowTextA(window, text, sizeof text);
  return text;
}

BOOL CALLBACK FindDialog(HWND window, LPARAM found) {
  char className[16] = "";
  GetClassNameA(window, className, sizeof className);
  if (strcmp(className, "#32770") == 0 && IsWindowVisible(window)) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

void PostKey(HWND target, WPARAM key) { PostMessageA(target, WM_KEYDOWN, key, 0); }

void Observe(HWND dialog) {
  drive.dialog = dialog;
  drive.title = WindowText(dialog);
  for (int id = ErrorAbortButton; id <= ErrorDetail2Text; ++id)
    drive.text[id - ErrorAbortButton] = WindowText(GetDlgItem(dialog, id));
  for (int id = ErrorAbortButton; id <= ErrorIgnoreButton; ++id) {
    drive.enabled[id - ErrorAbortButton] = IsWindowEnabled(GetDlgItem(dialog, id)) != 0;
  }
  drive.abortHasFocus = GetFocus() == GetDlgItem(dialog, ErrorAbortButton);
  GetWindowRect(dialog, &drive.frame);
}

void CALLBACK DriveDialog(HWND, UINT, UINT_PTR, DWORD) {
  HWND dialog = 0;
  EnumThreadWindows(GetCurrentThreadId(), FindDialog, reinterpret_cast<LPARAM>(&dialog));
  if (!dialog) return;
  switch (drive.step++) {
    case 0:
      Observe(dialog);
      PostKey(GetFocus(), VK_ESCAPE);
      break;
    case 1:
      drive.openAfterEscape = true;  // still found after the Escape key
      PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
    case 2:
      drive.openAfterClose = true;
      if (drive.finish) {
        PostMessageA(GetDlgItem(dialog, drive.finish), BM_CLICK, 0, 0);
      } else {
        PostKey(GetFocus(), VK_RETURN);
      }
      break;
    default:
      if (drive.step > 20) {  // the finishing action did not end it
        drive.rescued = true;
        EndDialog(dialog, ChoiceAbort);
      }
  }
}

// Shows the dialog for `request`, works it as described, and returns the
// choice.
ErrorChoice ReportAndDrive(const ErrorRequest& request, int finish) {
  drive = Drive();
  drive.finish = finish;
  UINT_PTR timer = SetTimer(0, 0, 30, DriveDialog);
  ErrorChoice choice = ReportError(request);
  KillTimer(0, timer);
  return choice;
}

ErrorRequest Request(uint32_t code, uint32_t mask, uint32_t systemError, const char* detail1,
                     const char* detail2) {
  return ErrorRequest{0,           mask,        code,   static_cast<uint32_t>(LanguageBase + 107),
                      systemError, detail1, detail2};
}

std::string SystemText(uint32_t code) {
  char* text = 0;
  if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, 0, code,
                      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text),
                      0, 0)) {
    return "";
  }
  std::string copy = text;
  LocalFree(text);
  return copy;
}

std::string Resource(uint32_t id) {
  char text[256];
  return LoadResText(GetModuleHandleA(0), id, text, sizeof text) ? text : "";
}

class ErrorDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAppInstance(GetModuleHandleA(0));
    LanguageBase = 0;
  }
  void TearDown() override { LanguageBase = 0; }
};

// Texts in the ANSI code page 1252.
struct LanguageCase {
  int16_t base;
  const char* title;
  const char* abort;
  const char* retry;
  const char* ignore;
  const char* errorWord;
};

const LanguageCase kLanguages[] = {
    {0, "Error", "&Abort", "&Retry", "&Ignore", "Error"},
    {1000, "Erreur", "&Abandonner", "&R\xe9""essayer", "&Ignorer", "Erreur"},
    {2000, "Fehler", "&Beenden", "&Wiederholen", "&Ignorieren", "Fehler"},
    {3000, "Error", "&Anular", "&Reintentar", "&Ignorar", "Error"},
    {4000, "Errore", "&Termina", "&Riprova", "&Ignora", "Errore"},
};

TEST_F(ErrorDialog, ShowsTheLocalisedDialogInEveryLanguage) {
  for (const LanguageCase& language : kLanguages) {
    SCOPED_TRACE(language.base);
    LanguageBase = language.base;
    ErrorChoice choice = ReportAndDrive(
        Request(ErrorCreateChosenDirectory, ButtonsAbortRetry, ERROR_FILE_NOT_FOUND,
                "C:\\Program Files\\R&D", nullptr),
        0);
    EXPECT_EQ(choice, ChoiceAbort);  // Enter: Abort is the default button
    EXPECT_FALSE(drive.rescued);
    EXPECT_EQ(drive.title, language.title);
    EXPECT_EQ(drive.text[ErrorAbortButton - ErrorAbortButton], language.abort);
    EXPECT_EQ(drive.text[ErrorRetryButton - ErrorAbortButton], language.retry);
    EXPECT_EQ(drive.text[ErrorIgnoreButton - ErrorAbortButton], language.ignore);
    std::string message = drive.text[ErrorMessageText - ErrorAbortButton];
    EXPECT_EQ(message, Resource(language.base + 108 + 47));
    EXPECT_EQ(message.rfind(std::string(language.errorWord) + " ZRK047 : ", 0), 0u) << message;
    // The system's own text for "file not found", as it gives it.
    std::string systemText = SystemText(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(systemText.empty());
    EXPECT_EQ(drive.text[ErrorSystemText - ErrorAbortButton], systemText);
    EXPECT_EQ(drive.text[ErrorDetail1Text - ErrorAbortButton], "C:\\Program Files\\R&D");
    EXPECT_EQ(drive.text[ErrorDetail2Text - ErrorAbortButton], "");
    EXPECT_TRUE(drive.enabled[0]);
    EXPECT_TRUE(drive.enabled[1]);
    EXPECT_FALSE(drive.enabled[2]);
    EXPECT_TRUE(drive.abortHasFocus);
    EXPECT_TRUE(drive.openAfterEscape);
    EXPECT_TRUE(drive.openAfterClose);
    // Centred on the screen.
    int width = drive.frame.right - drive.frame.left;
    int height = drive.frame.bottom - drive.frame.top;
    EXPECT_EQ(drive.frame.left, (GetSystemMetrics(SM_CXSCREEN) - width) / 2);
    EXPECT_EQ(drive.frame.top, (GetSystemMetrics(SM_CYSCREEN) - height) / 2);
  }
}

TEST_F(ErrorDialog, FrenchCode47) {
  LanguageBase = 1000;
  ErrorChoice choice = ReportAndDrive(
      Request(ErrorCreateChosenDirectory, ButtonsAbortRetry, 0, nullptr, nullptr), ErrorRetryButton);
  EXPECT_EQ(choice, ChoiceRetry);
  EXPECT_EQ(drive.text[ErrorMessageText - ErrorAbortButton],
            "Erreur ZRK047 : Impossible de cr\xe9""er un r\xe9pertoire.");
  EXPECT_FALSE(drive.enabled[2]);
}

TEST_F(ErrorDialog, MaskDisablesExactlyItsButtonsAndTheChoiceMaps) {
  struct Case {
    uint32_t mask;
    int click;  // 0: Enter
    bool abort, retry, ignore;
    ErrorChoice expected;
  };
  const Case cases[] = {
      {ButtonsAll, ErrorRetryButton, true, true, true, ChoiceRetry},
      {ButtonsAll, ErrorIgnoreButton, true, true, true, ChoiceIgnore},
      {ButtonsAll, ErrorAbortButton, true, true, true, ChoiceAbort},
      {ButtonsAbortIgnore, ErrorIgnoreButton, true, false, true, ChoiceIgnore},
      {ButtonsAbortRetry, ErrorRetryButton, true, true, false, ChoiceRetry},
      {ButtonsAbortOnly, 0, true, false, false, ChoiceAbort},
      {1, ErrorRetryButton, false, true, true, ChoiceRetry},
      {0xFFFFFFF8u | ButtonsAbortIgnore, ErrorIgnoreButton, true, false, true, ChoiceIgnore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mask " << c.mask << ", click " << c.click);
    ErrorChoice choice =
        ReportAndDrive(Request(ErrorFreeSpaceShort, c.mask, 0, nullptr, nullptr), c.click);
    EXPECT_EQ(choice, c.expected);
    EXPECT_FALSE(drive.rescued);
    EXPECT_EQ(drive.enabled[0], c.abort);
    EXPECT_EQ(drive.enabled[1], c.retry);
    EXPECT_EQ(drive.enabled[2], c.ignore);
  }
}

TEST_F(ErrorDialog, SystemTextAndDetailsWhenAbsentOrUnknown) {
  // No system error and no details: the three lines stay empty.
  ReportAndDrive(Request(ErrorRead, ButtonsAbortOnly, 0, nullptr, nullptr), 0);
  EXPECT_EQ(drive.text[ErrorSystemText - ErrorAbortButton], "");
  EXPECT_EQ(drive.text[ErrorDetail1Text - ErrorAbortButton], "");
  EXPECT_EQ(drive.text[ErrorDetail2Text - ErrorAbortButton], "");

  // A code the system has no text for shows as a signed number.
  ASSERT_EQ(SystemText(0xE0000001u), "");
  ReportAndDrive(Request(ErrorRead, ButtonsAbortOnly, 0xE0000001u, "C:\\a.exe", "C:\\t\\b.dll"), 0);
  EXPECT_EQ(drive.text[ErrorSystemText - ErrorAbortButton], "W32A : -536870911");
  EXPECT_EQ(drive.text[ErrorDetail1Text - ErrorAbortButton], "C:\\a.exe");
  EXPECT_EQ(drive.text[ErrorDetail2Text - ErrorAbortButton], "C:\\t\\b.dll");
}

TEST_F(ErrorDialog, MissingMessageShowsInternalError) {
  ErrorRequest request = Request(ErrorRead, ButtonsAbortOnly, 0, nullptr, nullptr);
  request.messageBaseId = 9000 + 107;  // no such string
  ReportAndDrive(request, 0);
  EXPECT_EQ(drive.text[ErrorMessageText - ErrorAbortButton], "Internal Error");
}

TEST_F(ErrorDialog, MissingTemplateFailsWithoutADialog) {
  LanguageBase = 9000;  // no dialog 9100
  ErrorChoice choice = ReportAndDrive(Request(ErrorRead, ButtonsAbortOnly, 2, nullptr, nullptr), 0);
  EXPECT_EQ(choice, ChoiceFailed);
  EXPECT_EQ(drive.step, 0);  // the timer never found a dialog
}

}  // namespace
