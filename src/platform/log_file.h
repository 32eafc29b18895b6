// What the run's log needs of the system: appending to a file by its path,
// the full form of a path, and the local time.
//   log_file_win32.cpp  CreateFileA with append access, GetFullPathNameA,
//                       GetLocalTime;
//   log_file_host.cpp   the POSIX calls.
// Like the system calls under them, they may change the thread's last error
// (CreateFileA with OPEN_ALWAYS sets it even when it opens a file that was
// there); the run's log keeps it around them (base/run_log.cpp).
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// Appends `count` bytes to the file at `path`, made if missing, which others
// may read and append to meanwhile. 0 when it cannot be opened or written.
SysOk SysAppendToFile(const char* path, const void* bytes, uint32_t count);

// `path` made full against the current directory, into `out` (`capacity`
// bytes). 0 when it does not fit or cannot be formed.
SysOk SysFullPathName(const char* path, char* out, uint32_t capacity);

struct SysLocalTime {
  uint16_t year, month, day, hour, minute, second;
};
void SysGetLocalTime(SysLocalTime* now);
