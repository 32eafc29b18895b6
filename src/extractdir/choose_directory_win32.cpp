// The Extraction Directory dialog on Windows.
#include <string.h>

#include "extractdir/browse_dialog.h"
#include "extractdir/browse_owner.h"
#include "extractdir/choose_directory.h"
#include "extractdir/choose_directory_dialog.h"
#include "platform/wide_path.h"
#include "ui/progress.h"
#include "ui/resources.h"

// The path as the dialog shows it: in UTF-8 once the run's paths are.
static void ShowPath(HWND dialog, const char* path) {
  wchar_t wide[SysPathChars];
  if (SysPathsAreUtf8() && SysWidePath(path, wide)) SetDlgItemTextW(dialog, ExtractionPathText, wide);
  else SetDlgItemTextA(dialog, ExtractionPathText, path);
}

// The browser works in the ANSI code page; with UTF-8 paths it starts from
// the ANSI form of the path and its answer comes back in UTF-8.
static SysOk BrowseAnsi(char* working) {
  if (!SysPathsAreUtf8()) return BrowseForDirectory(working, SysPathChars);
  wchar_t wide[SysPathChars];
  if (!SysWidePath(working, wide) ||
      !WideCharToMultiByte(CP_ACP, 0, wide, -1, working, SysPathChars, nullptr, nullptr))
    working[0] = '\0';
  return BrowseForDirectory(working, SysPathChars) && SysAnsiToUtf8(working, working, SysPathBytes);
}

// "...": the browser, owned by this dialog while it is open, works on a copy
// so that a cancelled or failed browse leaves the path as it was.
static void BrowseFromDialog(HWND dialog) {
  char* path = reinterpret_cast<char*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
  if (!path) return;
  SysWindow previousOwner = GetOwnerWindow();
  SetOwnerWindow(dialog);
  char working[SysPathBytes];
  memcpy(working, path, SysPathBytes);
  working[SysPathBytes - 1] = '\0';
  if (BrowseAnsi(working)) {
    memcpy(path, working, strlen(working) + 1);
    ShowPath(dialog, path);
  }
  SetOwnerWindow(previousOwner);
}

INT_PTR CALLBACK ExtractionDirectoryProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    ShowPath(dialog, reinterpret_cast<const char*>(lParam));
    SetWindowLongPtrA(dialog, GWLP_USERDATA, lParam);
    CenterWindow(dialog);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  // Only Extract and Cancel end the dialog: Escape and the close box send
  // command 2, which is left alone.
  switch (LOWORD(wParam)) {
    case ExtractionExtractButton:
      EndDialog(dialog, DirectoryDialogExtract);
      return TRUE;
    case ExtractionCancelButton:
      EndDialog(dialog, DirectoryDialogCancel);
      return TRUE;
    case ExtractionBrowseButton:
      BrowseFromDialog(dialog);
      return TRUE;
    default:
      return FALSE;
  }
}

intptr_t ShowExtractionDirectoryDialog(SysWindow owner, char* path) {
  return DialogBoxParamA(static_cast<HINSTANCE>(GetAppInstance()),
                         MAKEINTRESOURCEA(static_cast<WORD>(LanguageBase + DlgExtractionDirectory)),
                         static_cast<HWND>(owner), ExtractionDirectoryProc, reinterpret_cast<LPARAM>(path));
}
