// Clean-up services: removing a directory tree, and registering a path for
// deletion (or a move) at the next start of Windows.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// Removes `path` with everything below it; 1 when the whole tree is gone.
SysOk DeleteTree(const char* path);
// Registers `existingPath` for deletion at reboot (newPath 0), or for a move
// to newPath. Non-zero on success.
uint32_t ScheduleDeleteOnReboot(const char* existingPath, const char* newPath);
