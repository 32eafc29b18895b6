// The progress window: the status line and the segmented bar inside the
// main window, and the process-wide handles that the main window's
// procedure needs (it deletes StatusFont when it is destroyed).
#pragma once

#include <stdint.h>
#include <windows.h>

#include "ui/progress.h"

// Lays the main window out from the string table, centres it and creates
// StatusText and ProgressBar. Called once while the main window handles
// WM_CREATE; 1 on success, 0 when a control or the subclassing failed.
uint16_t BuildProgressWindow(HWND window);

// The main window moved to a monitor of another scale (the DPI-changed
// message): lays it out again for `dpi` and moves it to Windows' suggested
// place, keeping the layout's size.
void RelayOutProgressWindow(HWND window, UINT dpi, const RECT* suggested);

// Sets the percent the bar shows (above 100 shows 100) and invalidates the
// bar when the percent changed since it was last invalidated.
void SetProgressPercent(HWND bar, uint32_t percent);

// Replaces the EDIT procedure of ProgressBar: paints the bar and keeps the
// focus (and so the caret) away from it.
LRESULT CALLBACK ProgressBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The sunken 3-D frame, two pixels wide at 96 DPI, on the control's client rectangle.
void DrawSunkenBorder(HWND control);

HWND GetStatusText();
HWND GetProgressBar();
HFONT GetStatusFont();
uint32_t GetProgressPercent();

// The show command the program was started with; ShowMainWindow uses it.
void SetShowCommand(int showCommand);
