// Host only: the host has no dialogs, so the Extraction Directory dialog is
// answered by a handler that the test or the tool installs. The handler sees
// the owner and the path buffer, may change the path as the user would with
// the browser, and returns DirectoryDialogExtract, DirectoryDialogCancel or
// any other value for a dialog that could not be shown.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

typedef intptr_t (*HostDirectoryDialogHandler)(SysWindow owner, char* path, void* context);

// 0 as the handler: every showing is answered with DirectoryDialogExtract,
// so that the default directory is accepted as it stands.
void HostSetDirectoryDialogHandler(HostDirectoryDialogHandler handler, void* context);
