// Windows only: seam paths in the wide (UTF-16) form the system counts in,
// for the Win32 calls that take a path outside the seam itself.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// `path` (ANSI, or UTF-8 under SysUseUtf8Paths) as UTF-16 into `wide`
// (SysPathChars units: at most 259 and the zero). 0, with the system's
// reason in the last error, when it is not a text of its encoding or does
// not fit.
SysOk SysWidePath(const char* path, wchar_t* wide);
// The other way: a wide path as a seam path into `path` (`capacity` bytes).
SysOk SysNarrowPath(const wchar_t* wide, char* path, uint32_t capacity);
// Whether the ANSI code page holds the wide text character for character,
// with no best-fit look-alike.
bool SysAnsiHoldsText(const wchar_t* wide);
