// The text side of the directory browser: turning what the open-file dialog
// showed and returned back into a directory, and finding where the dialog
// can start. Portable; the existence checks go through the platform seam.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// The first occurrence of `wanted` in `text`, or 0 when there is none. The
// letters A to Z match their lower-case forms; every other byte (accented
// letters included) matches only itself. An empty `wanted` is found at the
// start of `text`.
const char* FindNoCase(const char* text, const char* wanted);

// Turns the dialog's answer into the chosen directory.
//   result  in: the full path of the file the dialog returned (the dummy
//           file in the directory it was showing); out: the directory.
//   shown   the last text of the dialog's path box.
//   size    the capacity of `result`.
// Without "..." in `shown`, the directory is `shown` itself. With it, the
// part of `shown` from the first backslash behind the "..." (the tail) is
// located in `result` (the longest leading part of the tail of at least two
// characters that occurs there, first occurrence), and the whole tail is put
// in place of everything from there on. 1 when a directory was formed; on 0
// `result` is unchanged.
SysOk ReconstructBrowsedPath(char* result, const char* shown, uint32_t size);

// Writes into `output` (SysPathChars bytes) the longest leading part of
// `path`, ending before a backslash, that exists; the empty text when not
// even the first component does.
void NearestExistingDirectory(char* output, const char* path);
