// The extraction run. Each stage reports its own failures and returns 0;
// the run then only stops calling stages and goes on to its clean-up.
#include "run/run.h"

#include <string.h>

#include "archive/archive.h"
#include "base/extract_job.h"
#include "base/format.h"
#include "base/reboot.h"
#include "base/run_log.h"
#include "base/text.h"
#include "extractdir/directory_stages.h"
#include "launch/launch.h"
#include "prereq/components.h"
#include "run/options.h"
#include "ui/licence.h"
#include "ui/progress.h"
#include "ui/report.h"

#ifndef ZERUD_VERSION_TEXT
#define ZERUD_VERSION_TEXT "unknown"
#endif

static void LogOption(LogLine* line, const char* letter, const char* value) {
  if (!value || !value[0]) return;
  LogAdd(line, letter);
  LogAdd(line, "\"");
  LogAdd(line, value);
  LogAdd(line, "\"");
}

// The log's first line: the package, the stub's version, the options given.
static void LogStart(const ExtractJob* job) {
  if (!LogWanted()) return;
  LogLine line;
  LogBegin(&line, "start: package ");
  LogAdd(&line, job->modulePath);
  LogAdd(&line, ", stub " ZERUD_VERSION_TEXT ", options");
  const LaunchOptions& options = CurrentOptions;
  LogOption(&line, " /D ", options.cleanupDir);
  LogOption(&line, " /O ", options.sourceDir);
  LogOption(&line, " /S ", options.sourcePackage);
  if (options.quiet) LogAdd(&line, " /Q");
  if (options.progressOnly) LogAdd(&line, " /P");
  LogOption(&line, " /T ", options.targetDir);
  LogOption(&line, " /L ", options.logPath);
  LogEnd(&line);
}

// The package file is the running executable itself.
static SysOk OpenPackage(SysWindow owner, ExtractJob* job) {
  const SysOk havePath = SysGetModulePath(job->modulePath, SysPathChars);
  const uint32_t error = SysGetLastError();
  LogStart(job);
  if (!havePath) {
    ReportAbortOnly(owner, ErrorModulePath, error, nullptr, nullptr);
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
  SysOk ok = strcmp(wanted, ArchiveTempDirectoryName) == 0 ? PrepareTempDirectory(owner, job)
                                                             : ChooseExtractionDirectory(owner, job);
  if (ok) LogEvent("extraction directory: ", job->extractDir);
  return ok;
}

// Stages 2 to 5, with the package file open: header, component checks,
// checksum, directory, files.
static SysOk ReadCheckAndExtract(SysWindow owner, ExtractJob* job) {
  LogEvent("stage: reading the archive header");
  if (!ReadArchiveHeader(owner, job) || !AdoptUtf8Paths(owner, job)) return 0;
  LogEvent("title, as the status line shows it: ", job->titleText.text);
  SetStatusText(job->titleText.text ? job->titleText.text : "");
  ReleaseText(&job->titleText);
  LogEvent("stage: component checks");
  if (!RunComponentChecks(owner, job)) return 0;
  LogEvent("stage: verifying the archive");
  if (!VerifyArchiveChecksum(owner, job) || !AcceptLicence(owner, job)) return 0;
  LogEvent("stage: extraction directory");
  if (!ChooseDirectory(owner, job)) return 0;
  LogEvent("stage: extracting the files");
  return ExtractAllFiles(owner, job);
}

// The /D directory of a launcher and its companion program in it go at the
// next reboot. A path too long for its buffer is not registered.
static void ScheduleCleanupDirectory(const char* cleanupDir) {
  static const char kCompanion[] = "Drasket.exe";
  size_t length = strlen(cleanupDir);
  if (length >= SysPathLimit()) return;
  ScheduleDeleteOnReboot(cleanupDir, nullptr);
  char companion[SysPathBytes];
  uint32_t used = 0;
  if (AppendBounded(companion, SysPathLimit(), &used, cleanupDir) &&
      AppendBounded(companion, SysPathLimit(), &used, "\\") &&
      AppendBounded(companion, SysPathLimit(), &used, kCompanion)) {
    ScheduleDeleteOnReboot(companion, nullptr);
  }
  ScheduleDeleteOnReboot(cleanupDir, nullptr);
}

// A failure before the archive flags were read leaves them 0, and with
// them the exit code of a package that cannot tell what it asks for; an
// unattended run tells it all the same.
static uint32_t ExitCodeOf(const ExtractJob& job, SysOk result) {
  if (!(job.header.archiveFlags & ArchiveExitCode) && !RunsUnattended()) return 0;
  if (result) return job.targetAwaited ? job.targetExitCode : 0;
  if (job.userCancelled) return ExitCodeUserCancelled;
  return job.spaceShort ? ExitCodeDiskFull : ExitCodeFailed;
}

uint32_t StartFailureExitCode() { return RunsUnattended() ? ExitCodeFailed : 0; }

SysOk RunExtraction(SysWindow owner, uint32_t* exitCode) {
  static ExtractJob job;  // one per process; too large for comfort on the stack
  memset(&job, 0, sizeof job);
  job.archiveHandle = SysInvalidFile;
  job.outputHandle = SysInvalidFile;

  StartRunLog();
  SysOk result = OpenPackage(owner, &job);
  if (result) {
    result = ReadCheckAndExtract(owner, &job);
    // The package is closed before the target runs.
    SysClose(job.archiveHandle);
    if (result) {
      LogEvent("stage: starting the target");
      result = LaunchTarget(owner, &job);
    }
  }

  LogEvent("stage: clean-up");
  // Never while the target may still run.
  if (job.tempDirCreated && !(job.header.archiveFlags & ArchiveKeepFiles)) {
    if (job.targetUnwatched)
      LogEvent("kept, the target may still run: ", job.extractDir);
    else
      LogEvent(DeleteTree(job.extractDir) ? "removed " : "not wholly removed ", job.extractDir);
  }
  if (CurrentOptions.cleanupDir[0] != '\0') ScheduleCleanupDirectory(CurrentOptions.cleanupDir);

  ReleaseJobTexts(&job);
  *exitCode = ExitCodeOf(job, result);
  LogEventNumber(result ? "end: succeeded, exit code " : "end: failed, exit code ", *exitCode);
  return result;
}
