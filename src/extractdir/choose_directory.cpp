// The user-chosen extraction directory: confirm, change or browse for the
// archive's default directory, check its drive's free space, create it.
#include "extractdir/choose_directory.h"

#include <string.h>

#include "base/extract_job.h"
#include "base/launch_options.h"
#include "base/run_log.h"
#include "extractdir/directory_stages.h"
#include "extractdir/program_folder.h"
#include "ui/report.h"
#include "ui/resources.h"

// ERROR_FILENAME_EXCED_RANGE: the reason given for a path that does not fit
// a path buffer.
constexpr uint32_t kErrorPathTooLong = 206;

static bool Exists(const char* path) { return SysGetFileAttributes(path) != SysInvalidAttributes; }

SysOk CreateDirectoryPath(const char* path) {
  if (Exists(path)) return 1;
  size_t length = strlen(path);
  if (length >= SysPathLimit()) {
    SysSetLastError(kErrorPathTooLong);
    return 0;
  }
  char parent[SysPathBytes];
  memcpy(parent, path, length + 1);
  if (CreateFilesDirectory(parent)) return 1;

  // Missing parents: create the path without its last component first.
  char* last = strrchr(parent, '\\');
  if (!last || last == parent) return 0;
  *last = '\0';
  if (!CreateDirectoryPath(parent)) return 0;
  // With a trailing backslash, the parent just made is the path itself.
  if (Exists(path)) return 1;
  return CreateFilesDirectory(path);
}

// The default directory becomes the text the dialog starts from: the /T
// directory when one was given, else the archive's. A text that does not fit
// a path buffer is refused rather than cut: a cut path names another
// directory.
static SysOk TakeDefaultDirectory(SysWindow owner, ExtractJob* job) {
  const char* text = job->defaultDirectory.text ? job->defaultDirectory.text : "";
  if (GivenTargetDir()) text = GivenTargetDir();
  size_t length = strlen(text);
  if (length >= SysPathLimit()) {
    ReportAbortOnly(owner, ErrorCreateChosenDirectory, kErrorPathTooLong, nullptr, nullptr);
    return 0;
  }
  memcpy(job->extractDir, text, length + 1);
  return 1;
}

// The directory is given, not asked for: with nobody at the screen (/Q,
// /P), or by /X, which names where the files go. The dialog would only
// show it again.
static bool DirectoryIsGiven() { return RunsUnattended() || ExtractsOnly(); }

enum CreateOutcome { Created, ShowDialogAgain, GiveUp };

// A directory that exists already is where the files go directly. Where it
// came with /T, or nobody is at the screen to confirm it, an elevated run
// does not put them where others may change them before the target runs,
// or after.
static SysOk ProvideChosenDirectory(const char* path) {
  if (!Exists(path)) return CreateDirectoryPath(path);
  if (!GivenTargetDir() && !RunsUnattended()) return 1;
  return MayHoldElevatedFiles(path);
}

// Creates the confirmed directory; on failure the user may retry, or go
// back to the dialog (Abort) to pick another one.
static CreateOutcome CreateChosenDirectory(SysWindow owner, ExtractJob* job) {
  for (;;) {
    if (ProvideChosenDirectory(job->extractDir)) return Created;
    ErrorRequest request = {owner,
                            ButtonsAbortRetry,
                            ErrorCreateChosenDirectory,
                            static_cast<uint32_t>(LanguageBase + StrMessageBase),
                            SysGetLastError(),
                            job->extractDir,
                            nullptr};
    ErrorChoice choice = ReportError(request);
    if (choice == ChoiceFailed) return GiveUp;
    // With nobody at the screen the dialog would only give the same answer.
    if (choice == ChoiceAbort) return DirectoryIsGiven() ? GiveUp : ShowDialogAgain;
  }
}

// With nobody at the screen the dialog is answered Extract, as it stands:
// with the /T directory or the archive's; with /X, with /X's.
static intptr_t AskForDirectory(SysWindow owner, ExtractJob* job) {
  if (!DirectoryIsGiven()) return ShowExtractionDirectoryDialog(owner, job->extractDir);
  LogEvent(RunsUnattended() ? "unattended: the Extraction Directory dialog is not shown; answered Extract with "
                            : "extract only: the Extraction Directory dialog is not shown; answered Extract with ",
           job->extractDir);
  return DirectoryDialogExtract;
}

SysOk ChooseExtractionDirectory(SysWindow owner, ExtractJob* job) {
  if (!TakeDefaultDirectory(owner, job)) return 0;
  for (;;) {
    intptr_t answer = AskForDirectory(owner, job);
    if (answer == DirectoryDialogCancel) {
      job->userCancelled = 1;
      return 0;
    }
    if (answer != DirectoryDialogExtract) {
      ReportAbortOnly(owner, ErrorDirectoryDialog, 0, nullptr, nullptr);
      return 0;
    }

    // Abort at the free-space check shows the dialog again, so that the
    // user can pick another drive.
    uint32_t space = CheckFreeSpace(owner, job, job->extractDir);
    if (space == ChoiceAbort && DirectoryIsGiven()) return 0;
    if (space == ChoiceAbort) {
      job->spaceShort = 0;  // the user goes on to pick another directory
      continue;
    }
    if (space == ChoiceFailed) return 0;

    CreateOutcome created = CreateChosenDirectory(owner, job);
    if (created == Created) return 1;
    if (created == GiveUp) return 0;
  }
}
