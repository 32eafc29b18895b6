// The window that owns the directory browser's dialog. The start-up code
// sets it to the main window; the Extraction Directory dialog puts itself
// there while the browser is open, so that the browser is owned by it.
#pragma once

#include "platform/platform.h"

SysWindow GetOwnerWindow();
void SetOwnerWindow(SysWindow window);
