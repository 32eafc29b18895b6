// A control's client area read back from the screen, for pixel checks.
#pragma once

#include <windows.h>

#include <vector>

struct Capture {
  int width = 0, height = 0;
  std::vector<COLORREF> pixels;
  // Rows follow one another from the top: in a width of 10, At(3, 2) is element 23. The bounds are
  // the caller's to keep.
  COLORREF At(int x, int y) const { return pixels[y * width + x]; }
};

inline Capture CaptureClient(HWND control) {
  RECT client;
  GetClientRect(control, &client);
  Capture capture;
  capture.width = client.right;
  capture.height = client.bottom;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = capture.width;
  info.bmiHeader.biHeight = -capture.height;  // top down
  info.bmiHeader.biPlanes = 1;
  // At 4 bytes a pixel the rows need no padding, so one index can run over all of them below.
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(control);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP section = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, 0, 0);
  HGDIOBJ previous = SelectObject(memory, section);
  BitBlt(memory, 0, 0, capture.width, capture.height, screen, 0, 0, SRCCOPY);
  // GDI may still hold the copy in its batch; the bits are read directly, so it must be carried
  // out first.
  GdiFlush();
  const uint32_t* data = static_cast<const uint32_t*>(bits);
  for (int i = 0; i < capture.width * capture.height; ++i) {
    uint32_t p = data[i];  // 0x00RRGGBB
    // Red and blue change places: 0x00FF8000 becomes RGB(255, 128, 0), stored as 0x000080FF.
    capture.pixels.push_back(RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
  }
  SelectObject(memory, previous);
  DeleteObject(section);
  DeleteDC(memory);
  ReleaseDC(control, screen);
  return capture;
}
