// The progress window's operations used by the run, and the message pump.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

struct ExtractJob;

// Shows the job's progressDone against requiredBytes and dispatches the
// window's pending messages. Returns at once while requiredBytes is 0.
void UpdateProgress(SysWindow window, ExtractJob* job);
// Makes `text` the status line.
void SetStatusText(const char* text);
// Shows the main window with the start-up show command, or hides it.
void ShowMainWindow(SysWindow window, uint16_t hidden);
// Centres a top-level window on the screen.
void CenterWindow(SysWindow window);
