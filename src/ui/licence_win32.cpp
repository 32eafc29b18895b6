// The licence page: dialog DlgLicence with the text of resource
// DataLicence, in the chosen language's caption and buttons.
#include "ui/licence.h"

#include <windows.h>

#include "ui/progress.h"
#include "ui/resources.h"

namespace {

// The licence's text: UTF-16 with its terminating zero, as zerud pack
// writes it; 0 when the package has none (or a resource of another form).
const wchar_t* LicenceText() {
  HMODULE self = static_cast<HMODULE>(GetAppInstance());
  HRSRC found = FindResourceA(self, MAKEINTRESOURCEA(DataLicence), MAKEINTRESOURCEA(10));  // RT_RCDATA
  if (!found) return 0;
  DWORD bytes = SizeofResource(self, found);
  HGLOBAL loaded = LoadResource(self, found);
  const wchar_t* text = loaded ? static_cast<const wchar_t*>(LockResource(loaded)) : 0;
  if (!text || bytes < 2 || bytes % 2 != 0 || text[bytes / 2 - 1] != 0) return 0;
  return text;
}

void SetLanguageText(HWND window, uint32_t offset, const char* fallback) {
  char text[128];
  SetWindowTextA(window, LoadResText(GetAppInstance(), LanguageBase + offset, text, sizeof text)
                             ? text : fallback);
}

INT_PTR CALLBACK LicenceDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetLanguageText(dialog, StrLicenceTitle, "Licence Agreement");
    SetLanguageText(GetDlgItem(dialog, 1), StrLicenceAccept, "I &accept");
    SetLanguageText(GetDlgItem(dialog, 2), StrLicenceDecline, "I &do not accept");
    // Through the wide message: the text keeps every character, whatever
    // the system's ANSI code page.
    SendDlgItemMessageW(dialog, LicenceTextBox, WM_SETTEXT, 0, lParam);
    CenterWindow(dialog);
    // The focus on the text, to scroll it with the keys, without the
    // selection the dialog manager would give it.
    SetFocus(GetDlgItem(dialog, LicenceTextBox));
    return FALSE;
  }
  if (message == WM_COMMAND && (LOWORD(wParam) == 1 || LOWORD(wParam) == 2)) {
    EndDialog(dialog, LOWORD(wParam));
    return TRUE;
  }
  return FALSE;
}

}  // namespace

SysOk PackageHasLicence() { return LicenceText() ? 1 : 0; }

SysOk ShowLicencePage(SysWindow owner) {
  const wchar_t* text = LicenceText();
  if (!text) return 0;
  INT_PTR answer = DialogBoxParamA(static_cast<HINSTANCE>(GetAppInstance()), MAKEINTRESOURCEA(DlgLicence),
                                   static_cast<HWND>(owner), LicenceDialogProc, reinterpret_cast<LPARAM>(text));
  return answer == 1 ? 1 : 0;
}
