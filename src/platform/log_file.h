// What the run's log needs of the system: a file opened once for appending,
// standard error for the word that it was refused, and the local time.
//   log_file_win32.cpp  CreateFileW without following a link, the file's
//                       own record on its handle, WriteFile, GetLocalTime;
//   log_file_host.cpp   the POSIX calls (O_NOFOLLOW, fstat).
// Like the system calls under them, they may change the thread's last error
// (CreateFileW with OPEN_ALWAYS sets it even when it opens a file that was
// there); the run's log keeps it around them (base/run_log.cpp).
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// Why a log could not be had.
enum SysLogOutcome : uint32_t {
  SysLogOpened = 0,
  SysLogNotOpened = 1,  // the system's reason is in the last error
  // Opened, but not a regular file with one link: a link (symbolic link or
  // junction) at the path itself, a directory, a device or a pipe, or a file
  // that other names (hard links) reach too. Nothing was written to it.
  SysLogRefused = 2,
};

// Opens `path` (a seam path, against the current directory) for appending,
// made if missing, without following a link at the path itself; others may
// read and append to it meanwhile. SysInvalidFile unless *outcome is
// SysLogOpened.
SysFile SysOpenLogFile(const char* path, SysLogOutcome* outcome);
// Appends `count` bytes through the handle. 0 when they were not all written.
SysOk SysAppendToLog(SysFile log, const void* bytes, uint32_t count);
// Closes what SysOpenLogFile opened; accepts SysInvalidFile.
void SysCloseLogFile(SysFile log);

// Writes `text` to the process's standard error, where it has one (a GUI
// program started from a console or with its handles redirected); else
// nothing.
void SysWriteStandardError(const char* text);

struct SysLocalTime {
  uint16_t year, month, day, hour, minute, second;
};
void SysGetLocalTime(SysLocalTime* now);
