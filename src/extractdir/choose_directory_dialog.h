// The Extraction Directory dialog (resource LanguageBase + 102).
#pragma once

#include <windows.h>

enum : int {
  ExtractionPathText = 112,  // static text showing the path
  ExtractionExtractButton = 110,
  ExtractionCancelButton = 109,
  ExtractionBrowseButton = 111,  // "..."
};

// The dialog's procedure; its parameter is the address of the 260-character
// path buffer. Ends with DirectoryDialogExtract or DirectoryDialogCancel.
INT_PTR CALLBACK ExtractionDirectoryProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
