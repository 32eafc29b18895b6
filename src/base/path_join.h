// Joining a directory and a name in a fixed path buffer.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// Writes `directory`, a backslash unless it already ends with one, and
// `name` into `result` (SysPathChars bytes). 0 when the path does not fit;
// `result` is then empty.
SysOk JoinPath(char* result, const char* directory, const char* name);

// The "." and ".." entries of a directory listing.
bool IsDotEntry(const char* name);
