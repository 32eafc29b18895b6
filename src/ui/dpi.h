// Windows only: the display scale of a window. The stub declares itself
// aware of each monitor's DPI (the manifest), so Windows no longer stretches
// its windows as a bitmap; what the resources give in pixels (the progress
// window's layout numbers, the bar's pattern, the hand cursor, the point
// sizes of the fonts drawn by hand) means pixels at 96 DPI and is scaled
// here. The calls of newer Windows are found at run time: the stub imports
// nothing that Windows XP lacks.
#pragma once

#include <windows.h>

// The DPI that the resources' pixel numbers are meant for.
constexpr UINT BaseDpi = 96;

// Sent to a top-level window moved to a monitor of another scale (Windows
// 8.1 and later): the new DPI in HIWORD(wParam), the suggested window
// rectangle at lParam.
constexpr UINT MessageDpiChanged = 0x02E0;

// The DPI `window` is drawn at: its monitor's under per-monitor awareness,
// else the system's. A window of 0 gives the system's.
UINT WindowDpi(HWND window);

// `value`, a number of pixels at 96 DPI, at `dpi`, rounded.
int ScaleForDpi(int value, UINT dpi);

// GetSystemMetrics(index) as it is at `dpi` (the system's own value where
// Windows cannot tell it for another DPI).
int SystemMetricForDpi(int index, UINT dpi);
