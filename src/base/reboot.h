// Clean-up services: removing a directory tree, and registering a path for
// deletion (or a move) at the next start of Windows.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// Removes `path` with everything below it; 1 when the whole tree is gone.
SysOk DeleteTree(const char* path);
// Registers `existingPath` for deletion at reboot (newPath 0), or for a move
// to newPath. Non-zero on success. While a batch is open a deletion is only
// collected (and counted a success); moves are registered at once.
uint32_t ScheduleDeleteOnReboot(const char* existingPath, const char* newPath);

// From here on deletions are collected, to be registered together, in the
// order of the calls, by EndRebootBatch: one read and one write of the
// system's list for all of them, instead of a read and a rewrite of the
// whole list for each path; where the system refuses that write, each path
// is registered alone as without a batch.
void BeginRebootBatch();
void EndRebootBatch();
