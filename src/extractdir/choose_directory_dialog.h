// The Extraction Directory dialog (resource LanguageBase + 102).
#pragma once

#include <windows.h>

#include "ui/resources.h"  // the dialog's control ids

// The dialog's procedure; its parameter is the address of the 260-character
// path buffer. Ends with DirectoryDialogExtract or DirectoryDialogCancel.
INT_PTR CALLBACK ExtractionDirectoryProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
