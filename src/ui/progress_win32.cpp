// The progress window: layout, the status line, the painted bar and the
// run's message pump.
#include "ui/progress_window.h"

#include "ui/dpi.h"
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
UINT layoutDpi = BaseDpi;  // the DPI the window is laid out for
int showCommand;  // set at start-up (SetShowCommand), so that the stub has no .data

HFONT MakeStatusFont(UINT dpi) {
  // 8 points as a character height, in the shell's dialog font: a bitmap
  // font such as "MS Sans Serif" has no sizes for a large display scale.
  return CreateFontA(-MulDiv(8, static_cast<int>(dpi), 72), 0, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE,
                     ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, "MS Shell Dlg 2");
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

// Bitmap 103 at `dpi`: its 8 x 8 pixels stretched to as many at 96 DPI
// (at 96 DPI the bitmap as it is).
HBITMAP LoadPattern(UINT dpi) {
  int side = ScaleForDpi(8, dpi);
  return static_cast<HBITMAP>(LoadImageA(static_cast<HINSTANCE>(GetAppInstance()),
                                         MAKEINTRESOURCEA(BitmapProgressPattern), IMAGE_BITMAP, side,
                                         side, LR_DEFAULTCOLOR));
}

// The bar's fill: the pattern of bitmap 103 from (3, 3), F pixels wide,
// down to three pixels above the bottom; at another DPI than 96 the three
// pixels and the pattern are scaled, and F is taken of the scaled span.
void PaintFill(HDC dc, const RECT& client) {
  int inset = ScaleForDpi(3, layoutDpi);
  int32_t width = client.right - client.left;
  if (width <= 2 * inset || progressPercent == 0) return;
  int32_t fill = ProgressFillWidth(width - 2 * inset + 6, progressPercent);
  HBITMAP pattern = LoadPattern(layoutDpi);
  if (!pattern) return;
  LOGBRUSH style = {BS_PATTERN, 0, reinterpret_cast<ULONG_PTR>(pattern)};
  HBRUSH brush = CreateBrushIndirect(&style);
  if (brush) {
    RECT area = {client.left + inset, client.top + inset, client.left + inset + fill,
                 client.bottom - inset};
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

namespace {

// Sizes the window and places the controls for `dpi`: the layout numbers
// are pixels at 96 DPI, the frame is the system's at `dpi`. The status
// line's font is made anew for it.
void LayOutProgressWindow(HWND window, UINT dpi) {
  layoutDpi = dpi;
  ProgressLayout layout = ReadProgressLayout(GetAppInstance(), LanguageBase);
  int m = ScaleForDpi(static_cast<int>(layout.margin), dpi);
  int w = ScaleForDpi(static_cast<int>(layout.width), dpi);
  int s = ScaleForDpi(static_cast<int>(layout.statusHeight), dpi);
  int b = ScaleForDpi(static_cast<int>(layout.barHeight), dpi);

  int frameX = SystemMetricForDpi(SM_CXDLGFRAME, dpi);
  int frameY = SystemMetricForDpi(SM_CYDLGFRAME, dpi);
  SetWindowPos(window, 0, 0, 0, w + 2 * (frameX + m),
               3 * m + s + b + SystemMetricForDpi(SM_CYCAPTION, dpi) + 2 * frameY,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  MoveWindow(statusText, m, m, w, s, TRUE);
  MoveWindow(progressBar, m, s + 2 * m, w, b, TRUE);

  HFONT previous = statusFont;
  statusFont = MakeStatusFont(dpi);
  if (statusFont) {
    SendMessageA(statusText, WM_SETFONT, reinterpret_cast<WPARAM>(statusFont), TRUE);
  }
  if (previous) DeleteObject(previous);
}

}  // namespace

uint16_t BuildProgressWindow(HWND window) {
  statusText = MakeChild(window, "STATIC", SS_NOPREFIX, 0, 0, 0, 0);
  if (!statusText) return 0;
  progressBar = MakeChild(window, "EDIT", ES_READONLY, 0, 0, 0, 0);
  if (!progressBar) return 0;
  savedEditProc = Subclass(progressBar, ProgressBarProc);
  if (!savedEditProc) return 0;
  LayOutProgressWindow(window, WindowDpi(window));
  CenterWindow(window);

  SetProgressPercent(progressBar, 0);
  ShowWindow(statusText, SW_SHOW);
  ShowWindow(progressBar, SW_SHOW);
  return 1;
}

void RelayOutProgressWindow(HWND window, UINT dpi, const RECT* suggested) {
  if (!statusText || !progressBar) return;
  LayOutProgressWindow(window, dpi);
  // Windows suggests where the window goes on its new monitor; the size is
  // the layout's own.
  if (suggested) {
    SetWindowPos(window, 0, suggested->left, suggested->top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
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
  // Each of the two lines is one pixel at 96 DPI.
  const int t = ScaleForDpi(1, WindowDpi(control));
  // Outer dark grey and white, inner black and light grey, in this order: a
  // later line paints over an earlier one where they cross.
  struct Line {
    RECT area;
    int stockBrush;
  };
  const Line lines[] = {
      {{c.left, c.top, c.right, c.top + t}, DKGRAY_BRUSH},
      {{c.left, c.top, c.left + t, c.bottom}, DKGRAY_BRUSH},
      {{c.left, c.bottom - t, c.right, c.bottom}, WHITE_BRUSH},
      {{c.right - t, c.top, c.right, c.bottom}, WHITE_BRUSH},
      {{c.left + t, c.top + t, c.right - t, c.top + 2 * t}, BLACK_BRUSH},
      {{c.left + t, c.top + t, c.left + 2 * t, c.bottom - t}, BLACK_BRUSH},
      {{c.left + t, c.bottom - 2 * t, c.right - t, c.bottom - t}, LTGRAY_BRUSH},
      {{c.right - 2 * t, c.top + t, c.right - t, c.bottom - t}, LTGRAY_BRUSH},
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
