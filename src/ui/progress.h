// The progress window's operations used by the run, and the message pump.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// Shows progressDone against requiredBytes and dispatches the window's
// pending messages. Returns at once while requiredBytes is 0.
void UpdateProgress(SysWindow window, uint32_t progressDone, uint32_t requiredBytes);
// Makes `text` the status line.
void SetStatusText(const char* text);
// Shows the main window with the start-up show command, or hides it.
void ShowMainWindow(SysWindow window, uint16_t hidden);
// Centres a top-level window on the screen.
void CenterWindow(SysWindow window);
