// The information dialogs and their link control.
#include "prereq/info_dialog.h"

#include <shellapi.h>

#include "platform/system_library.h"
#include "prereq/component_services.h"
#include "prereq/components.h"
#include "ui/dpi.h"
#include "ui/progress.h"
#include "ui/resources.h"

namespace {

// Pure blue, as a colour reference (0x00BBGGRR).
constexpr COLORREF LinkColour = 0x00FF0000;

WNDPROC PreviousProc(HWND control) {
  return reinterpret_cast<WNDPROC>(GetWindowLongPtrA(control, GWLP_USERDATA));
}

// A copy of the control's text, the address; LocalFree it. 0 when there is
// no memory for it.
char* LinkText(HWND control) {
  int length = GetWindowTextLengthA(control);
  char* text = static_cast<char*>(LocalAlloc(LMEM_FIXED, length + 1));
  if (text) GetWindowTextA(control, text, length + 1);
  return text;
}

// The address in 8 point "MS Shell Dlg 2" (the dialog's font, which scales
// with the display; a bitmap font would not) at the control's DPI,
// underlined and blue, on the
// dialog's face colour. Without memory for the text it is left to the
// static's own painting: the address still shows, as plain text.
bool PaintLink(HWND control) {
  char* text = LinkText(control);
  if (!text) return false;
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(control, &paint);
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  HFONT font = CreateFontA(-MulDiv(8, static_cast<int>(WindowDpi(control)), 72), 0, 0, 0, FW_DONTCARE,
                           FALSE, TRUE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "MS Shell Dlg 2");
  HGDIOBJ previousFont = font ? SelectObject(dc, font) : 0;
  SetTextColor(dc, LinkColour);
  TextOutA(dc, 0, 0, text, lstrlenA(text));
  if (font) {
    SelectObject(dc, previousFont);
    DeleteObject(font);
  }
  EndPaint(control, &paint);
  LocalFree(text);
  return true;
}

// Hands the address to the shell with the verb "open". shell32.dll is
// loaded from the system directory at the first click. Only addresses with a
// URL scheme go to the shell (IsOpenableAddress says why).
void OpenLinkAddress(HWND control) {
  char* text = LinkText(control);
  if (!text) return;
  if (IsOpenableAddress(text)) {
    static decltype(&ShellExecuteA) shellExecute;
    if (!shellExecute) {
      shellExecute = SystemFunction<decltype(&ShellExecuteA)>(LoadSystemLibrary("shell32.dll"),
                                                              "ShellExecuteA");
    }
    // The handler of the address shows its own window; the stub asks for
    // none.
    if (shellExecute) shellExecute(control, "open", text, 0, 0, SW_HIDE);
  }
  LocalFree(text);
}

// Cursor 100 at the control's DPI: its 32 x 32 pixels stretched to as many
// at 96 DPI. One cursor is kept for the last DPI asked for; a move to
// another scale makes the next one. Where the stretched copy cannot be
// had, the cursor as it is.
HCURSOR HandCursor(HWND control) {
  static HCURSOR cursor;
  static UINT cursorDpi;
  UINT dpi = WindowDpi(control);
  if (cursor && cursorDpi == dpi) return cursor;
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(control, GWLP_HINSTANCE));
  int side = ScaleForDpi(32, dpi);
  HCURSOR scaled = static_cast<HCURSOR>(
      LoadImageA(instance, MAKEINTRESOURCEA(CursorHand), IMAGE_CURSOR, side, side, 0));
  if (!scaled) return LoadCursorA(instance, MAKEINTRESOURCEA(CursorHand));
  if (cursor) DestroyCursor(cursor);
  cursor = scaled;
  cursorDpi = dpi;
  return cursor;
}

}  // namespace

LRESULT CALLBACK LinkStaticProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      if (PaintLink(control)) return 0;
      break;
    case WM_SETCURSOR:
      SetCursor(HandCursor(control));
      return 0;
    case WM_LBUTTONDOWN:
      // The click acts as the button goes down, anywhere on the control.
      OpenLinkAddress(control);
      return 0;
  }
  WNDPROC previous = PreviousProc(control);
  if (!previous) return DefWindowProcA(control, message, wParam, lParam);
  return CallWindowProcA(previous, control, message, wParam, lParam);
}

SysOk SubclassLinkStatic(HWND control) {
  LONG_PTR previous =
      SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(LinkStaticProc));
  if (!previous) return 0;
  SetWindowLongPtrA(control, GWLP_USERDATA, previous);
  return 1;
}

INT_PTR CALLBACK InfoDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // Should the subclassing fail, the address still shows as plain text.
    SubclassLinkStatic(GetDlgItem(dialog, InfoLinkId));
    SetDlgItemTextA(dialog, InfoLinkId, reinterpret_cast<const char*>(lParam));
    CenterWindow(dialog);
    // Both buttons carry the default style, and a dialog manager that keeps
    // the last one as the default would let Enter continue. Enter at first
    // is to cancel, as the focus on Cancel shows.
    SendMessageA(dialog, DM_SETDEFID, 1, 0);
    return TRUE;  // the focus goes to the first tab stop: Cancel
  }
  if (message != WM_COMMAND) return FALSE;
  // Cancel is id 1 and Continue id 2, so that Escape and the close box,
  // which send id 2, continue; Enter at first presses Cancel.
  switch (LOWORD(wParam)) {
    case 1: EndDialog(dialog, 1); return TRUE;
    case 2: EndDialog(dialog, 2); return TRUE;
    default: return FALSE;
  }
}

intptr_t ShowInfoDialog(SysWindow owner, uint32_t templateOffset, const char* address) {
  uint16_t templateId = static_cast<uint16_t>(LanguageBase + templateOffset);
  return DialogBoxParamA(static_cast<HINSTANCE>(GetAppInstance()), MAKEINTRESOURCEA(templateId),
                         static_cast<HWND>(owner), InfoDialogProc,
                         reinterpret_cast<LPARAM>(address));
}
