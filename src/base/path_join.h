// Joining a directory and a name in a fixed path buffer.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// Writes `directory`, a backslash unless it already ends with one, and
// `name` into `result` (SysPathBytes). 0 when the path is longer than a
// path may be (SysPathLimit); `result` is then empty.
SysOk JoinPath(char* result, const char* directory, const char* name);

// The "." and ".." entries of a directory listing.
bool IsDotEntry(const char* name);
