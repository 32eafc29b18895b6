// The extraction run: every stage in order, then the clean-up that applies
// whatever the outcome.
#pragma once

#include "platform/platform.h"

// One whole run with `owner` (the main window) as the owner of every dialog.
// 1 when every stage that ran and the launch succeeded.
SysOk RunExtraction(SysWindow owner);
