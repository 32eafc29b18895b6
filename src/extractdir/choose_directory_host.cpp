// The host's stand-in for the Extraction Directory dialog.
#include "extractdir/choose_directory.h"
#include "extractdir/choose_directory_control.h"

// One handler and its context serve every later showing of the dialog; installing another pair
// replaces both.
static HostDirectoryDialogHandler dialogHandler;
// Kept as a bare pointer and never freed here; what it points to must outlive the handler's use.
static void* dialogContext;

void HostSetDirectoryDialogHandler(HostDirectoryDialogHandler handler, void* context) {
  dialogHandler = handler;
  dialogContext = context;
}

intptr_t ShowExtractionDirectoryDialog(SysWindow owner, char* path) {
  if (!dialogHandler) return DirectoryDialogExtract;
  return dialogHandler(owner, path, dialogContext);
}
