// The progress window: layout, the status line, the painted bar and the
// run's message pump.
#include "ui/progress_window.h"

#include "ui/progress_math.h"
#include "ui/resources.h"

namespace {

HWND statusText;
HWND progressBar;
HFONT statusFont;
WNDPROC savedEditProc;
uint32_t progressPercent;
uint32_t lastPercent;
ProgressPumpPace pumpPace;
int showCommand;  // set at start-up (SetShowCommand), so that the stub has no .data

HFONT MakeStatusFont(HWND window) {
  HDC dc = GetDC(window);
  int pixelsPerInch = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(window, dc);
  // 8 points as a character height.
  return CreateFontA(-MulDiv(8, pixelsPerInch, 72), 0, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE,
                     ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, "MS Sans Serif");
}

HWND MakeChild(HWND parent, const char* className, DWORD style, int x, int y, int width,
               int height) {
  return CreateWindowExA(0, className, "", WS_CHILD | style, x, y, width, height, parent, 0,
                         static_cast<HINSTANCE>(GetAppInstance()), 0);
}

WNDPROC Subclass(HWND control, WNDPROC procedure) {
#ifdef _WIN64
  return reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure)));
#else
  return reinterpret_cast<WNDPROC>(
      SetWindowLongA(control, GWL_WNDPROC, reinterpret_cast<LONG>(procedure)));
#endif
}

// The bar's fill: the pattern of bitmap 103 from (3, 3), F pixels wide,
// down to three pixels above the bottom.
void PaintFill(HDC dc, const RECT& client) {
  int32_t width = client.right - client.left;
  if (width <= 6 || progressPercent == 0) return;
  int32_t fill = ProgressFillWidth(width, progressPercent);
  HBITMAP pattern = LoadBitmapA(static_cast<HINSTANCE>(GetAppInstance()),
                                MAKEINTRESOURCEA(BitmapProgressPattern));
  if (!pattern) return;
  LOGBRUSH style = {BS_PATTERN, 0, reinterpret_cast<ULONG_PTR>(pattern)};
  HBRUSH brush = CreateBrushIndirect(&style);
  if (brush) {
    RECT area = {client.left + 3, client.top + 3, client.left + 3 + fill, client.bottom - 3};
    FillRect(dc, &area, brush);
    DeleteObject(brush);
  }
  DeleteObject(pattern);
}

void PaintBar(HWND bar) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(bar, &paint);
  RECT client;
  GetClientRect(bar, &client);
  PaintFill(dc, client);
  DrawSunkenBorder(bar);
  EndPaint(bar, &paint);
}

}  // namespace

HWND GetStatusText() { return statusText; }
HWND GetProgressBar() { return progressBar; }
HFONT GetStatusFont() { return statusFont; }
uint32_t GetProgressPercent() { return progressPercent; }

void SetShowCommand(int command) { showCommand = command; }

uint16_t BuildProgressWindow(HWND window) {
  ProgressLayout layout = ReadProgressLayout(GetAppInstance(), LanguageBase);
  int m = static_cast<int>(layout.margin);
  int w = static_cast<int>(layout.width);
  int s = static_cast<int>(layout.statusHeight);
  int b = static_cast<int>(layout.barHeight);

  int frameX = GetSystemMetrics(SM_CXDLGFRAME);
  int frameY = GetSystemMetrics(SM_CYDLGFRAME);
  SetWindowPos(window, 0, 0, 0, w + 2 * (frameX + m),
               3 * m + s + b + GetSystemMetrics(SM_CYCAPTION) + 2 * frameY,
               SWP_NOMOVE | SWP_NOZORDER);
  CenterWindow(window);

  statusText = MakeChild(window, "STATIC", SS_NOPREFIX, m, m, w, s);
  if (!statusText) return 0;
  statusFont = MakeStatusFont(window);
  if (statusFont) {
    SendMessageA(statusText, WM_SETFONT, reinterpret_cast<WPARAM>(statusFont), TRUE);
  }

  progressBar = MakeChild(window, "EDIT", ES_READONLY, m, s + 2 * m, w, b);
  if (!progressBar) return 0;
  savedEditProc = Subclass(progressBar, ProgressBarProc);
  if (!savedEditProc) return 0;

  SetProgressPercent(progressBar, 0);
  ShowWindow(statusText, SW_SHOW);
  ShowWindow(progressBar, SW_SHOW);
  return 1;
}

void CenterWindow(SysWindow target) {
  HWND window = static_cast<HWND>(target);
  RECT frame;
  GetWindowRect(window, &frame);
  int x = (GetSystemMetrics(SM_CXSCREEN) - (frame.right - frame.left)) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) - (frame.bottom - frame.top)) / 2;
  SetWindowPos(window, 0, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

void SetStatusText(const char* text) {
  if (statusText) SetWindowTextA(statusText, text);
}

void ShowMainWindow(SysWindow window, uint16_t hidden) {
  ShowWindow(static_cast<HWND>(window), hidden ? SW_HIDE : showCommand);
}

void SetProgressPercent(HWND bar, uint32_t percent) {
  progressPercent = ClampPercent(percent);
  if (progressPercent != lastPercent) {
    InvalidateRect(bar, 0, TRUE);
    lastPercent = progressPercent;
  }
}

void UpdateProgress(SysWindow target, uint32_t progressDone, uint32_t requiredBytes) {
  if (requiredBytes == 0 || !progressBar) return;
  const uint32_t shown = progressPercent;
  SetProgressPercent(progressBar, ProgressPercentOf(progressDone, requiredBytes));
  // The run works inside the dispatch of a message: let the window and its
  // controls paint and answer before the next piece of work, at each step
  // of the bar and every few milliseconds between.
  if (!ProgressPumpDue(&pumpPace, GetTickCount(), progressPercent != shown)) return;
  HWND window = static_cast<HWND>(target);
  MSG message;
  while (PeekMessageA(&message, window, 0, 0, PM_REMOVE)) {
    if (!IsDialogMessageA(window, &message)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
}

LRESULT CALLBACK ProgressBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETFOCUS:
      return 0;  // no focus state, no caret
    case WM_PAINT:
      PaintBar(window);
      return 0;
    default:
      return CallWindowProcA(savedEditProc, window, message, wParam, lParam);
  }
}

void DrawSunkenBorder(HWND control) {
  RECT c;
  GetClientRect(control, &c);
  // Outer dark grey and white, inner black and light grey, in this order: a
  // later line paints over an earlier one where they cross.
  struct Line {
    RECT area;
    int stockBrush;
  };
  const Line lines[] = {
      {{c.left, c.top, c.right, c.top + 1}, DKGRAY_BRUSH},
      {{c.left, c.top, c.left + 1, c.bottom}, DKGRAY_BRUSH},
      {{c.left, c.bottom - 1, c.right, c.bottom}, WHITE_BRUSH},
      {{c.right - 1, c.top, c.right, c.bottom}, WHITE_BRUSH},
      {{c.left + 1, c.top + 1, c.right - 1, c.top + 2}, BLACK_BRUSH},
      {{c.left + 1, c.top + 1, c.left + 2, c.bottom - 1}, BLACK_BRUSH},
      {{c.left + 1, c.bottom - 2, c.right - 1, c.bottom - 1}, LTGRAY_BRUSH},
      {{c.right - 2, c.top + 1, c.right - 1, c.bottom - 1}, LTGRAY_BRUSH},
  };
  for (const Line& line : lines) {
    HDC dc = GetDC(control);
    HRGN region = CreateRectRgn(line.area.left, line.area.top, line.area.right,
                                line.area.bottom);
    HGDIOBJ previous = SelectObject(dc, GetStockObject(line.stockBrush));
    PaintRgn(dc, region);
    SelectObject(dc, previous);
    DeleteObject(region);
    ReleaseDC(control, dc);
  }
}
