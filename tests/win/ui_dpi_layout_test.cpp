// The windows at the display's DPI (the prefix's LogPixels under Wine; the
// e2e run repeats these cases at 144 and 192 DPI): every dialog of every
// language in the shell's dialog font at 8 points for that DPI, every text
// whole inside its control, and the progress window's layout numbers, its
// font and its relayout for another DPI scaled from their 96-DPI meaning.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdlib.h>

#include <string>

#include "ui/dpi.h"
#include "ui/progress_window.h"
#include "ui/resources.h"

namespace {

const int kLanguageBases[] = {0, 1000, 2000, 3000, 4000};
const int kDialogOffsets[] = {100, 101, 102, 103, 104};

INT_PTR CALLBACK PlainDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// The character height of the window's font as drawn (the font the system
// found, not the one asked for: a bitmap font stays small at any scale),
// negative as a LOGFONT gives it.
LONG FontHeight(HWND window) {
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
  if (!font) return 0;
  HDC dc = GetDC(window);
  HGDIOBJ previous = SelectObject(dc, font);
  TEXTMETRICW metrics = {};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, previous);
  ReleaseDC(window, dc);
  return -(metrics.tmHeight - metrics.tmInternalLeading);
}

std::string Utf8(const wchar_t* text) {
  char out[1024] = "";
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, 0, 0);
  return out;
}

// The room the control's text needs, drawn as the control draws it in its
// font: a static's lines wrap at its width, a button's text stands on one
// line between the button's edges, a check box's beside its box.
SIZE NeededRoom(HWND control, const wchar_t* text, UINT dpi) {
  wchar_t className[16] = L"";
  GetClassNameW(control, className, 16);
  const LONG style = GetWindowLongW(control, GWL_STYLE);
  RECT client;
  GetClientRect(control, &client);
  const bool isStatic = lstrcmpiW(className, L"Static") == 0;
  const bool isCheckBox = !isStatic && (style & 0xF) == BS_AUTOCHECKBOX;
  UINT format = DT_CALCRECT | ((isStatic && (style & SS_NOPREFIX)) ? DT_NOPREFIX : 0);
  RECT need = {0, 0, client.right, 0};
  if (isStatic) format |= DT_WORDBREAK;
  else need.right = 0;
  HDC dc = GetDC(control);
  HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  DrawTextW(dc, text, -1, &need, format | (isStatic ? 0 : DT_SINGLELINE));
  SelectObject(dc, previous);
  ReleaseDC(control, dc);
  SIZE room = {need.right - need.left, need.bottom - need.top};
  if (!isStatic) room.cx += isCheckBox ? ScaleForDpi(16, dpi) : 2 * ScaleForDpi(3, dpi);
  return room;
}

// Checks every visible text control of `dialog`.
void ExpectEveryTextFits(HWND dialog, UINT dpi) {
  for (HWND control = GetWindow(dialog, GW_CHILD); control; control = GetWindow(control, GW_HWNDNEXT)) {
    if (!(GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE)) continue;
    // The browser's read-only box is there for the open-file dialog to
    // hide; nobody sees it.
    if (GetDlgCtrlID(control) == BrowserReadOnlyBox) continue;
    wchar_t className[16] = L"", text[512] = L"";
    GetClassNameW(control, className, 16);
    if (lstrcmpiW(className, L"Static") != 0 && lstrcmpiW(className, L"Button") != 0) continue;
    if (GetWindowTextW(control, text, 512) == 0) continue;
    SCOPED_TRACE("control " + std::to_string(GetDlgCtrlID(control)) + " \"" + Utf8(text) + "\"");
    RECT client;
    GetClientRect(control, &client);
    const SIZE need = NeededRoom(control, text, dpi);
    EXPECT_LE(need.cx, client.right);
    EXPECT_LE(need.cy, client.bottom);
  }
}

TEST(DpiLayout, EveryDialogOfEveryLanguageInItsFontWithEveryTextWhole) {
  // The run at another DPI says which one it set.
  if (const char* expected = getenv("ZERUD_EXPECTED_DPI")) {
    ASSERT_EQ(WindowDpi(0), static_cast<UINT>(atoi(expected)));
  }
  const LONG expectedHeight = -MulDiv(8, static_cast<int>(WindowDpi(0)), 72);
  for (int base : kLanguageBases) {
    for (int offset : kDialogOffsets) {
      SCOPED_TRACE("dialog " + std::to_string(base + offset));
      HWND dialog = CreateDialogParamA(GetModuleHandleA(0), MAKEINTRESOURCEA(base + offset), 0,
                                       PlainDialogProc, 0);
      ASSERT_NE(dialog, nullptr);
      const UINT dpi = WindowDpi(dialog);
      EXPECT_EQ(dpi, WindowDpi(0));
      EXPECT_NEAR(FontHeight(dialog), expectedHeight, 1);
      ExpectEveryTextFits(dialog, dpi);
      DestroyWindow(dialog);
    }
  }
}

// The licence page is one dialog for every language: its caption and
// buttons are set when it opens, and the longest of them fits.
TEST(DpiLayout, TheLicencePageFitsTheLongestButtonText) {
  HWND dialog = CreateDialogParamA(GetModuleHandleA(0), MAKEINTRESOURCEA(DlgLicence), 0, PlainDialogProc, 0);
  ASSERT_NE(dialog, nullptr);
  EXPECT_NEAR(FontHeight(dialog), -MulDiv(8, static_cast<int>(WindowDpi(dialog)), 72), 1);
  for (int base : kLanguageBases) {
    for (uint32_t offset : {StrLicenceAccept, StrLicenceDecline}) {
      char text[128];
      ASSERT_TRUE(LoadResText(GetModuleHandleA(0), base + offset, text, sizeof text));
      SetDlgItemTextA(dialog, offset == StrLicenceAccept ? 1 : 2, text);
    }
    SCOPED_TRACE("language " + std::to_string(base));
    ExpectEveryTextFits(dialog, WindowDpi(dialog));
  }
  DestroyWindow(dialog);
}

const char kClassName[] = "ZeRudDpiTestWindow";

LRESULT CALLBACK TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) return BuildProgressWindow(window) ? 0 : -1;
  return DefWindowProcA(window, message, wParam, lParam);
}

RECT ChildRect(HWND parent, HWND child) {
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(0, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The layout numbers at 96 DPI (margin 14, width 350, status 36, bar 18,
// the English string table's) at `dpi`.
// The client area is checked at the window's own DPI only: for another the
// frame Windows draws is that of the monitor the window moves to.
void ExpectLaidOutFor(HWND window, UINT dpi, bool ownDpi) {
  SCOPED_TRACE("at " + std::to_string(dpi) + " DPI");
  const int m = ScaleForDpi(14, dpi), w = ScaleForDpi(350, dpi), s = ScaleForDpi(36, dpi),
            b = ScaleForDpi(18, dpi);
  RECT status = ChildRect(window, GetStatusText());
  RECT bar = ChildRect(window, GetProgressBar());
  EXPECT_EQ(status.left, m);
  EXPECT_EQ(status.top, m);
  EXPECT_EQ(status.right - status.left, w);
  EXPECT_EQ(status.bottom - status.top, s);
  EXPECT_EQ(bar.top, s + 2 * m);
  EXPECT_EQ(bar.right - bar.left, w);
  EXPECT_EQ(bar.bottom - bar.top, b);
  if (ownDpi) {
    RECT client;
    GetClientRect(window, &client);
    EXPECT_NEAR(client.right, w + 2 * m, 2);
    EXPECT_NEAR(client.bottom, 3 * m + s + b, 2);
  }
  EXPECT_NEAR(FontHeight(GetStatusText()), -MulDiv(8, static_cast<int>(dpi), 72), 1);
}

TEST(DpiLayout, TheProgressWindowIsScaledAndLaidOutAgainForAnotherDpi) {
  SetAppInstance(GetModuleHandleA(0));
  LanguageBase = 0;
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = TestWindowProc;
  windowClass.hInstance = GetModuleHandleA(0);
  windowClass.lpszClassName = kClassName;
  RegisterClassA(&windowClass);
  HWND window = CreateWindowExA(0, kClassName, "Progress", WS_CAPTION, 0, 0, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0,
                                GetModuleHandleA(0), 0);
  ASSERT_NE(window, nullptr);
  const UINT dpi = WindowDpi(window);
  ExpectLaidOutFor(window, dpi, true);
  // Moved to a monitor of twice the scale: the window goes where Windows
  // suggests, at the layout's own size.
  RECT suggested = {40, 30, 41, 31};
  RelayOutProgressWindow(window, 2 * dpi, &suggested);
  ExpectLaidOutFor(window, 2 * dpi, false);
  RECT frame;
  GetWindowRect(window, &frame);
  EXPECT_EQ(frame.left, 40);
  EXPECT_EQ(frame.top, 30);
  RelayOutProgressWindow(window, dpi, &suggested);
  ExpectLaidOutFor(window, dpi, true);
  if (GetStatusFont()) DeleteObject(GetStatusFont());
  DestroyWindow(window);
}

}  // namespace
