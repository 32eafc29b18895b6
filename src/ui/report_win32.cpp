// The error dialog: the numbered message, the system's text for the error
// beneath it, two detail lines, and the buttons the caller enabled.
#include <windows.h>

#include "ui/message_text.h"
#include "ui/progress.h"
#include "ui/report.h"
#include "ui/resources.h"

namespace {

// What the dialog receives as its creation parameter; absent texts are 0.
struct ErrorDialogTexts {
  const char* message;
  const char* systemText;
  const char* detail1;
  const char* detail2;
  uint32_t disabledButtons;
};

void SetTextIfPresent(HWND dialog, int id, const char* text) {
  if (text) SetDlgItemTextA(dialog, id, text);
}

// The details hold paths: in UTF-8 once the run's paths are, and then shown
// with their own characters, whatever the ANSI code page holds. A detail
// that is no UTF-8 (a localised text around the path) is shown as ANSI.
void SetDetailIfPresent(HWND dialog, int id, const char* text) {
  WCHAR wide[2 * SysPathChars];
  if (text && SysPathsAreUtf8() &&
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, 2 * SysPathChars))
    SetDlgItemTextW(dialog, id, wide);
  else
    SetTextIfPresent(dialog, id, text);
}

void InitErrorDialog(HWND dialog, const ErrorDialogTexts* texts) {
  SetTextIfPresent(dialog, ErrorMessageText, texts->message);
  SetTextIfPresent(dialog, ErrorSystemText, texts->systemText);
  SetDetailIfPresent(dialog, ErrorDetail1Text, texts->detail1);
  SetDetailIfPresent(dialog, ErrorDetail2Text, texts->detail2);
  if (texts->disabledButtons & 1) EnableWindow(GetDlgItem(dialog, ErrorAbortButton), FALSE);
  if (texts->disabledButtons & 2) EnableWindow(GetDlgItem(dialog, ErrorRetryButton), FALSE);
  if (texts->disabledButtons & 4) EnableWindow(GetDlgItem(dialog, ErrorIgnoreButton), FALSE);
  CenterWindow(dialog);
}

INT_PTR CALLBACK ErrorDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    InitErrorDialog(dialog, reinterpret_cast<const ErrorDialogTexts*>(lParam));
    return TRUE;  // the dialog manager gives Abort, the default button, the focus
  }
  if (message != WM_COMMAND) return FALSE;
  // Only the buttons end the dialog: the cancel command that Escape and the
  // close box send is left unhandled, so the user must choose.
  switch (LOWORD(wParam)) {
    case ErrorAbortButton: EndDialog(dialog, ChoiceAbort); return TRUE;
    case ErrorRetryButton: EndDialog(dialog, ChoiceRetry); return TRUE;
    case ErrorIgnoreButton: EndDialog(dialog, ChoiceIgnore); return TRUE;
    default: return FALSE;
  }
}

// The system's text for the error, allocated by FormatMessageA, or the
// "W32A" fallback; 0 when there is no error or no memory. LocalFree it.
char* SystemErrorText(uint32_t systemError) {
  if (systemError == 0) return 0;
  char* text = 0;
  if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, 0,
                     systemError, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                     reinterpret_cast<char*>(&text), 0, 0)) {
    return text;
  }
  text = static_cast<char*>(LocalAlloc(LMEM_FIXED, MessageBufferBytes));
  if (text) FormatSystemErrorFallback(systemError, text);
  return text;
}

}  // namespace

ErrorChoice ShowErrorDialog(ErrorRequest request) {
  HINSTANCE instance = static_cast<HINSTANCE>(GetAppInstance());
  char* message = static_cast<char*>(LocalAlloc(LMEM_FIXED, MessageBufferBytes));
  if (message) ComposeErrorMessage(instance, request.messageBaseId, request.code, message);
  char* systemText = SystemErrorText(request.systemError);

  ErrorDialogTexts texts = {message, systemText, request.detail1, request.detail2,
                            request.disabledButtons};
  uint16_t templateId = static_cast<uint16_t>(LanguageBase + DlgError);
  INT_PTR result = DialogBoxParamA(instance, MAKEINTRESOURCEA(templateId),
                                   static_cast<HWND>(request.owner), ErrorDialogProc,
                                   reinterpret_cast<LPARAM>(&texts));
  ErrorChoice choice = ChoiceFromDialogResult(result);

  LocalFree(systemText);
  LocalFree(message);
  return choice;
}
