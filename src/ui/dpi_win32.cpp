// The display scale of a window, through the calls of Windows 10 where it
// has them and the system DPI everywhere else.
#include "ui/dpi.h"

namespace {

typedef UINT(WINAPI* GetDpiForWindowFn)(HWND);
typedef int(WINAPI* GetSystemMetricsForDpiFn)(int, UINT);

// user32.dll is loaded with the stub (it imports from it), so the lookup
// loads nothing.
FARPROC User32Function(const char* name) {
  return GetProcAddress(GetModuleHandleA("user32.dll"), name);
}

UINT SystemDpi() {
  HDC dc = GetDC(0);
  int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 0;
  if (dc) ReleaseDC(0, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : BaseDpi;
}

}  // namespace

UINT WindowDpi(HWND window) {
  auto forWindow = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void (*)()>(User32Function("GetDpiForWindow")));
  UINT dpi = (window && forWindow) ? forWindow(window) : 0;
  return dpi ? dpi : SystemDpi();
}

int ScaleForDpi(int value, UINT dpi) { return MulDiv(value, static_cast<int>(dpi), BaseDpi); }

int SystemMetricForDpi(int index, UINT dpi) {
  auto forDpi = reinterpret_cast<GetSystemMetricsForDpiFn>(
      reinterpret_cast<void (*)()>(User32Function("GetSystemMetricsForDpi")));
  return forDpi ? forDpi(index, dpi) : GetSystemMetrics(index);
}
