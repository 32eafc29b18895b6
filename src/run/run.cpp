// The extraction run. Each stage reports its own failures and returns 0;
// the run then only stops calling stages and goes on to its clean-up.
#include "run/run.h"

#include <string.h>

#include "archive/archive.h"
#include "base/extract_job.h"
#include "base/format.h"
#include "base/reboot.h"
#include "base/text.h"
#include "extractdir/directory_stages.h"
#include "launch/launch.h"
#include "prereq/components.h"
#include "run/options.h"
#include "ui/progress.h"
#include "ui/report.h"

// The package file is the running executable itself.
static SysOk OpenPackage(SysWindow owner, ExtractJob* job) {
  if (!SysGetModulePath(job->modulePath, SysPathChars)) {
    ReportAbortOnly(owner, ErrorModulePath, SysGetLastError(), nullptr, nullptr);
    return 0;
  }
  job->archiveHandle = SysOpenRead(job->modulePath);
  if (job->archiveHandle == SysInvalidFile) {
    ReportAbortOnly(owner, ErrorOpenArchive, SysGetLastError(), job->modulePath, nullptr);
    return 0;
  }
  return 1;
}

static SysOk ChooseDirectory(SysWindow owner, ExtractJob* job) {
  const char* wanted = job->defaultDirectory.text ? job->defaultDirectory.text : "";
  if (strcmp(wanted, ArchiveTempDirectoryName) == 0) return PrepareTempDirectory(owner, job);
  return ChooseExtractionDirectory(owner, job);
}

// Stages 2 to 5, with the package file open: header, component checks,
// checksum, directory, files.
static SysOk ReadCheckAndExtract(SysWindow owner, ExtractJob* job) {
  if (!ReadArchiveHeader(owner, job)) return 0;
  SetStatusText(job->titleText.text ? job->titleText.text : "");
  ReleaseText(&job->titleText);
  return RunComponentChecks(owner, job) && VerifyArchiveChecksum(owner, job) && ChooseDirectory(owner, job) &&
         ExtractAllFiles(owner, job);
}

// The /D directory of a launcher and its companion program in it go at the
// next reboot. A path too long for its buffer is not registered.
static void ScheduleCleanupDirectory(const char* cleanupDir) {
  static const char kCompanion[] = "Drasket.exe";
  size_t length = strlen(cleanupDir);
  if (length >= SysPathChars) return;
  ScheduleDeleteOnReboot(cleanupDir, nullptr);
  char companion[SysPathChars];
  uint32_t used = 0;
  if (AppendBounded(companion, SysPathChars, &used, cleanupDir) &&
      AppendBounded(companion, SysPathChars, &used, "\\") &&
      AppendBounded(companion, SysPathChars, &used, kCompanion)) {
    ScheduleDeleteOnReboot(companion, nullptr);
  }
  ScheduleDeleteOnReboot(cleanupDir, nullptr);
}

// A failure before the archive flags were read leaves them 0, and with
// them the exit code of a package that cannot tell what it asks for.
static uint32_t ExitCodeOf(const ExtractJob& job, SysOk result) {
  if (!(job.header.archiveFlags & ArchiveExitCode)) return 0;
  if (result) return job.targetAwaited ? job.targetExitCode : 0;
  return job.userCancelled ? ExitCodeUserCancelled : ExitCodeFailed;
}

SysOk RunExtraction(SysWindow owner, uint32_t* exitCode) {
  static ExtractJob job;  // one per process; too large for comfort on the stack
  memset(&job, 0, sizeof job);
  job.archiveHandle = SysInvalidFile;
  job.outputHandle = SysInvalidFile;

  SysOk result = OpenPackage(owner, &job);
  if (result) {
    result = ReadCheckAndExtract(owner, &job);
    // The package is closed before the target runs.
    SysClose(job.archiveHandle);
    if (result) result = LaunchTarget(owner, &job);
  }

  // Never while the target may still run.
  if (job.tempDirCreated && !(job.header.archiveFlags & ArchiveKeepFiles) && !job.targetUnwatched)
    DeleteTree(job.extractDir);
  if (CurrentOptions.cleanupDir[0] != '\0') ScheduleCleanupDirectory(CurrentOptions.cleanupDir);

  ReleaseJobTexts(&job);
  *exitCode = ExitCodeOf(job, result);
  return result;
}
