// The user-chosen extraction directory: the dialog that shows it, and the
// creation of the confirmed directory with its missing parents.
// ChooseExtractionDirectory itself is declared with the other directory
// stages in directory_stages.h.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// Results of the Extraction Directory dialog; anything else means that the
// dialog could not be shown.
enum : intptr_t {
  DirectoryDialogExtract = 0,
  DirectoryDialogCancel = 1,
};

// Shows the Extraction Directory dialog, modal and owned by `owner`, with the
// 260-character buffer `path` (which the dialog may change through the
// browser). Windows: the dialog; host: the handler set up by the caller.
intptr_t ShowExtractionDirectoryDialog(SysWindow owner, char* path);

// Creates the directory `path` and every missing parent. 1 when the path
// exists at the end (a file of that name counts), else 0 with the reason in
// the last error.
SysOk CreateDirectoryPath(const char* path);
