// The progress window under Windows: its layout from the string table, the
// painted bar pixel by pixel, the percent's invalidation and the pump.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "client_capture.h"
#include "ui/progress_math.h"
#include "ui/progress_window.h"
#include "ui/resources.h"

namespace {

int dispatchedProbes;  // WM_APP messages the test window received
const char kClassName[] = "ZeRudProgressTestWindow";

LRESULT CALLBACK TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      return BuildProgressWindow(window) ? 0 : -1;
    case WM_DESTROY:
      if (GetStatusFont()) DeleteObject(GetStatusFont());
      return 0;
    case WM_APP:
      ++dispatchedProbes;
      return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void PumpAll() {
  MSG message;
  while (PeekMessageA(&message, 0, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

class ProgressWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAppInstance(GetModuleHandleA(0));
    LanguageBase = 0;
    WNDCLASSA windowClass = {};
    windowClass.style = CS_NOCLOSE;
    windowClass.lpfnWndProc = TestWindowProc;
    windowClass.hInstance = GetModuleHandleA(0);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
    windowClass.lpszClassName = kClassName;
    RegisterClassA(&windowClass);  // fails harmlessly when already registered
  }
  void TearDown() override {
    if (window) DestroyWindow(window);
    PumpAll();
    LanguageBase = 0;
  }
  void Create() {
    window = CreateWindowExA(0, kClassName, "Progress", WS_CAPTION, 0, 0, CW_USEDEFAULT,
                             CW_USEDEFAULT, 0, 0, GetModuleHandleA(0), 0);
    ASSERT_NE(window, nullptr);
  }
  // The rectangle of a child in its parent's client coordinates.
  RECT ChildRect(HWND child) {
    RECT rect;
    GetWindowRect(child, &rect);
    MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
  }
  HWND window = 0;
};

struct LayoutCase {
  int16_t base;
  int margin, width, statusHeight, barHeight;
};

TEST_F(ProgressWindow, LaysItselfOutFromTheStringTable) {
  const LayoutCase cases[] = {
      {0, 14, 350, 36, 18},     // the table's numbers: 378 x 96
      {2000, 14, 350, 36, 18},
      {9000, 10, 200, 50, 9},   // no strings: the defaults, 220 x 89
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.base);
    LanguageBase = c.base;
    Create();
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, c.width + 2 * c.margin);
    EXPECT_EQ(client.bottom, 3 * c.margin + c.statusHeight + c.barHeight);

    RECT status = ChildRect(GetStatusText());
    EXPECT_EQ(status.left, c.margin);
    EXPECT_EQ(status.top, c.margin);
    EXPECT_EQ(status.right - status.left, c.width);
    EXPECT_EQ(status.bottom - status.top, c.statusHeight);
    RECT bar = ChildRect(GetProgressBar());
    EXPECT_EQ(bar.left, c.margin);
    EXPECT_EQ(bar.top, c.statusHeight + 2 * c.margin);
    EXPECT_EQ(bar.right - bar.left, c.width);
    EXPECT_EQ(bar.bottom - bar.top, c.barHeight);

    // Centred on the screen.
    RECT frame;
    GetWindowRect(window, &frame);
    EXPECT_EQ(frame.left, (GetSystemMetrics(SM_CXSCREEN) - (frame.right - frame.left)) / 2);
    EXPECT_EQ(frame.top, (GetSystemMetrics(SM_CYSCREEN) - (frame.bottom - frame.top)) / 2);

    // Visible children without ids or tab stops; the status line in its font.
    for (HWND child : {GetStatusText(), GetProgressBar()}) {
      EXPECT_TRUE(GetWindowLongA(child, GWL_STYLE) & WS_VISIBLE);
      EXPECT_FALSE(GetWindowLongA(child, GWL_STYLE) & WS_TABSTOP);
      EXPECT_EQ(GetDlgCtrlID(child), 0);
    }
    EXPECT_NE(GetStatusFont(), nullptr);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageA(GetStatusText(), WM_GETFONT, 0, 0)),
              GetStatusFont());
    DestroyWindow(window);
    window = 0;
  }
}

TEST_F(ProgressWindow, StatusTextAndShowCommand) {
  Create();
  SetStatusText("Please wait while Demo is unpacked and tested for integrity.");
  char text[128];
  GetWindowTextA(GetStatusText(), text, sizeof text);
  EXPECT_STREQ(text, "Please wait while Demo is unpacked and tested for integrity.");

  SetShowCommand(SW_SHOWNORMAL);
  ShowMainWindow(window, 0);
  EXPECT_TRUE(IsWindowVisible(window));
  ShowMainWindow(window, 1);
  EXPECT_FALSE(IsWindowVisible(window));
}

const COLORREF kNavy = RGB(0, 0, 128);
const COLORREF kSilver = RGB(192, 192, 192);
const COLORREF kDarkGrey = RGB(64, 64, 64);
const COLORREF kWhite = RGB(255, 255, 255);
const COLORREF kBlack = RGB(0, 0, 0);

// The frame as the eight lines lay it, later lines over earlier ones; 0
// where the frame does not reach. Rectangles as (left, top, right, bottom)
// with the right and bottom edges excluded.
std::vector<COLORREF> ExpectedFrame(int w, int h) {
  struct Line {
    int left, top, right, bottom;
    COLORREF colour;
  };
  const Line lines[] = {
      {0, 0, w, 1, kDarkGrey},          {0, 0, 1, h, kDarkGrey},
      {0, h - 1, w, h, kWhite},         {w - 1, 0, w, h, kWhite},
      {1, 1, w - 1, 2, kBlack},         {1, 1, 2, h - 1, kBlack},
      {1, h - 2, w - 1, h - 1, kSilver}, {w - 2, 1, w - 1, h - 1, kSilver},
  };
  std::vector<COLORREF> frame(w * h, CLR_INVALID);
  for (const Line& line : lines) {
    for (int y = line.top; y < line.bottom; ++y) {
      for (int x = line.left; x < line.right; ++x) frame[y * w + x] = line.colour;
    }
  }
  return frame;
}

// Checks every pixel of the bar: the frame, the fill `fill` pixels wide
// from (3, 3) with navy at x mod 8 in 2..5 and silver elsewhere, and the
// background in the rest of the inside.
void ExpectBar(const Capture& bar, int fill) {
  std::vector<COLORREF> frame = ExpectedFrame(bar.width, bar.height);
  COLORREF background = bar.At(2, 2);  // inside the frame, never filled
  EXPECT_NE(background, kNavy);
  int mismatches = 0;
  for (int y = 0; y < bar.height; ++y) {
    for (int x = 0; x < bar.width; ++x) {
      COLORREF expected = frame[y * bar.width + x];
      if (expected == CLR_INVALID) {
        bool filled = x >= 3 && x < 3 + fill && y >= 3 && y < bar.height - 3;
        expected = !filled ? background : (x % 8 >= 2 && x % 8 <= 5) ? kNavy : kSilver;
      }
      if (bar.At(x, y) != expected && ++mismatches <= 5) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << bar.At(x, y)
                      << ", expected " << expected;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST_F(ProgressWindow, PaintsTheBarPixelByPixel) {
  Create();
  ShowWindow(window, SW_SHOWNORMAL);
  HWND bar = GetProgressBar();
  struct Case {
    uint32_t percent;
    int fill;
  };
  const Case cases[] = {{0, 0}, {1, 3}, {50, 171}, {100, 343}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    SetProgressPercent(bar, c.percent);
    RedrawWindow(window, 0, 0, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    PumpAll();
    Capture capture = CaptureClient(bar);
    ASSERT_EQ(capture.width, 350);
    ASSERT_EQ(capture.height, 18);
    ExpectBar(capture, c.fill);
    // The corners where the lines cross.
    EXPECT_EQ(capture.At(349, 0), kWhite);
    EXPECT_EQ(capture.At(0, 17), kWhite);
    EXPECT_EQ(capture.At(348, 1), kSilver);
    EXPECT_EQ(capture.At(1, 16), kSilver);
  }
}

TEST_F(ProgressWindow, NarrowBarShowsTheFrameAlone) {
  Create();
  ShowWindow(window, SW_SHOWNORMAL);
  HWND bar = GetProgressBar();
  SetWindowPos(bar, 0, 0, 0, 6, 18, SWP_NOMOVE | SWP_NOZORDER);
  SetProgressPercent(bar, 100);
  RedrawWindow(window, 0, 0, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  PumpAll();
  Capture capture = CaptureClient(bar);
  ASSERT_EQ(capture.width, 6);
  ExpectBar(capture, 0);
}

TEST_F(ProgressWindow, InvalidatesOnlyWhenThePercentChanges) {
  Create();
  ShowWindow(window, SW_SHOWNORMAL);  // hidden windows keep no update region
  PumpAll();
  HWND bar = GetProgressBar();
  RECT update;
  SetProgressPercent(bar, 250);
  EXPECT_EQ(GetProgressPercent(), 100u);
  ValidateRect(bar, nullptr);
  SetProgressPercent(bar, 100);
  EXPECT_FALSE(GetUpdateRect(bar, &update, FALSE));
  SetProgressPercent(bar, 0xFFFFFFFFu);  // a negative count also shows 100
  EXPECT_FALSE(GetUpdateRect(bar, &update, FALSE));
  SetProgressPercent(bar, 99);
  EXPECT_TRUE(GetUpdateRect(bar, &update, FALSE));
  EXPECT_EQ(GetProgressPercent(), 99u);
}

TEST_F(ProgressWindow, UpdateProgressComputesThePercentAndPumps) {
  Create();
  HWND bar = GetProgressBar();
  SetProgressPercent(bar, 7);
  PumpAll();

  // No total yet: nothing computed, nothing dispatched.
  dispatchedProbes = 0;
  PostMessageA(window, WM_APP, 0, 0);
  UpdateProgress(window, 50, 0);
  EXPECT_EQ(GetProgressPercent(), 7u);
  EXPECT_EQ(dispatchedProbes, 0);

  struct Case {
    uint32_t done, required, percent;
  };
  const Case cases[] = {{50, 100, 50}, {97, 97, 99}, {300, 100, 100}};
  for (const Case& c : cases) {
    UpdateProgress(window, c.done, c.required);
    EXPECT_EQ(GetProgressPercent(), c.percent) << c.done << " of " << c.required;
  }
  EXPECT_EQ(dispatchedProbes, 1);  // the pending message went out with the first update
  MSG left;
  EXPECT_FALSE(PeekMessageA(&left, window, 0, 0, PM_NOREMOVE));

  // At the same percent the pump waits for its interval, then runs.
  Sleep(ProgressPumpIntervalMs + 20);
  PostMessageA(window, WM_APP, 0, 0);
  UpdateProgress(window, 300, 100);
  EXPECT_EQ(GetProgressPercent(), 100u);
  EXPECT_EQ(dispatchedProbes, 2);
}

TEST_F(ProgressWindow, BarTakesNoCaret) {
  Create();
  ShowWindow(window, SW_SHOWNORMAL);
  SetForegroundWindow(window);
  SetFocus(GetProgressBar());
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetGUIThreadInfo(GetCurrentThreadId(), &info));
  EXPECT_NE(info.hwndCaret, GetProgressBar());
}

TEST_F(ProgressWindow, CentresAWindowWiderThanTheScreenToANegativeX) {
  int screen = GetSystemMetrics(SM_CXSCREEN);
  HWND wide = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, screen + 200, 100, 0, 0,
                              GetModuleHandleA(0), 0);
  ASSERT_NE(wide, nullptr);
  CenterWindow(wide);
  RECT frame;
  GetWindowRect(wide, &frame);
  EXPECT_EQ(frame.left, -100);
  EXPECT_EQ(frame.top, (GetSystemMetrics(SM_CYSCREEN) - 100) / 2);
  DestroyWindow(wide);
}

}  // namespace
