// The directory browser: the platform's old-style open-file dialog with a
// template of our own (resource LanguageBase + 104) that shows only the path
// box, the directory list and the drive list, and a hook that keeps a dummy
// file chosen, so that OK always ends the dialog in the shown directory.
#pragma once

#include <windows.h>

#include <stdint.h>

#include "platform/platform.h"
#include "ui/resources.h"

// The template's controls (BrowserPathBox, BrowserDirectoryList, ...) carry
// the fixed ids by which the open-file dialog finds them (resources.h).

// The last text of the path box, written by the hook after every change.
extern char BrowsedPathText[SysPathChars];

// Lets the user walk to, or type, a directory, starting from the one in
// `path` (or its nearest existing ancestor). 1: `path` now holds the chosen
// directory, shorter than `size`. 0: cancelled, the dialog failed, or no
// directory could be formed; `path` is unchanged. Shows no message.
SysOk BrowseForDirectory(char* path, uint32_t size);

// The open-file dialog's hook.
UINT_PTR CALLBACK BrowserHook(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
