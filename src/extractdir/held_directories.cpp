// The directories a run works in, held open from the moment it has them
// until its clean-up ends. A held directory cannot be renamed or removed,
// so no name on the way from the volume's root to the extraction directory
// can be swapped for a link once the run holds it: every path the run
// makes below (the files, the target, the clean-up) stays inside the tree
// it checked. Each directory is checked on its own handle, after it is
// held: a link or junction anywhere on the way is refused.
#include <string.h>

#include "base/extract_job.h"
#include "base/launch_options.h"
#include "extractdir/directory_stages.h"
#include "ui/report.h"
#include "ui/resources.h"

// ERROR_DIRECTORY: a name on the way is a file.
constexpr uint32_t kErrorNotADirectory = 267;

// Where the first directory below the volume's root starts: behind "C:\",
// or behind "\\server\share\"; 0 for a path with neither.
static uint32_t VolumeRootLength(const char* path) {
  if (path[0] && path[1] == ':' && path[2] == '\\') return 3;
  if (path[0] != '\\' || path[1] != '\\') return 0;
  uint32_t separators = 0, at = 2;
  for (; path[at]; at++)
    if (path[at] == '\\' && ++separators == 2) return at + 1;
  return at;
}

// A directory, and no link: what the handle says, or on a system without
// held directories what the name says.
static SysOk CheckHeld(SysFile held, const char* path, uint32_t attributes) {
  if (held == SysInvalidFile) {
    if (SysGetLastError() != SysErrorCallNotImplemented) return 0;
    attributes = SysGetFileAttributes(path);
    if (attributes == SysInvalidAttributes) return 0;
  }
  if (attributes & SysAttributeReparsePoint) {
    SysSetLastError(SysErrorReparsePointEncountered);
    return 0;
  }
  if (!(attributes & SysAttributeDirectory)) {
    SysSetLastError(kErrorNotADirectory);
    return 0;
  }
  return 1;
}

SysOk HoldDirectory(HeldDirectories* held, const char* path) {
  uint32_t attributes = SysInvalidAttributes;
  SysFile handle = SysOpenDirectoryHeld(path, &attributes);
  if (!CheckHeld(handle, path, attributes)) {
    uint32_t error = SysGetLastError();
    SysClose(handle);
    SysSetLastError(error);
    return 0;
  }
  if (handle == SysInvalidFile) return 1;  // nothing to hold on this system
  if (held->count == HeldDirectoryLimit) {
    SysClose(handle);
    SysSetLastError(SysErrorInvalidParameter);
    return 0;
  }
  held->handles[held->count++] = handle;
  return 1;
}

SysOk HoldDirectoryChain(HeldDirectories* held, const char* path, char* failedPath) {
  const uint32_t length = static_cast<uint32_t>(strlen(path));
  for (uint32_t end = VolumeRootLength(path); end < length; end++) {
    // Each directory once: at the separator behind it, and at the end.
    const bool last = end + 1 == length;
    if (path[end] != '\\' && !last) continue;
    const uint32_t cut = path[end] == '\\' ? end : length;
    if (cut == 0 || path[cut - 1] == '\\') continue;
    memcpy(failedPath, path, cut);
    failedPath[cut] = 0;
    if (!HoldDirectory(held, failedPath)) return 0;
  }
  failedPath[0] = 0;
  return 1;
}

void ReleaseHeldDirectories(ExtractJob* job) {
  if (job->runDirectoryClaim != SysInvalidFile) SysClose(job->runDirectoryClaim);
  job->runDirectoryClaim = SysInvalidFile;
  // The deepest first, the way they were taken in reverse.
  HeldDirectories& held = job->heldDirectories;
  while (held.count) SysClose(held.handles[--held.count]);
}

SysOk HoldChosenDirectory(SysWindow owner, ExtractJob* job) {
  char failedPath[SysPathBytes];
  for (;;) {
    if (HoldDirectoryChain(&job->heldDirectories, job->extractDir, failedPath)) return 1;
    const uint32_t error = SysGetLastError();
    ReleaseHeldDirectories(job);
    ErrorRequest request = {owner,
                            ButtonsAbortRetry,
                            ErrorCreateChosenDirectory,
                            static_cast<uint32_t>(LanguageBase + StrMessageBase),
                            error,
                            failedPath,
                            nullptr};
    // With nobody at the screen a retry would only meet the same link.
    if (ReportError(request) != ChoiceRetry || RunsUnattended()) return 0;
  }
}
