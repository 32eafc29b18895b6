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
  if (options.extractOnly) {
    LogAdd(&line, " /X \"");
    LogAdd(&line, options.extractOnlyDir);
    LogAdd(&line, "\"");
  }
  LogOption(&line, " /A ", options.addedArguments);
  LogEnd(&line);
}

// A package in a folder whose name the ANSI code page cannot hold (a
// Cyrillic folder on a Western system, `安装.exe`), or a Temp path that it
// cannot hold, could not even be opened through the ANSI calls: the run
// makes every path in UTF-8 from the start, through the wide calls, as a
// package with Unicode names does. The path options follow.
static bool NeedsUtf8Paths() { return !SysPathsAreUtf8() && !SysAnsiHoldsStartPaths(); }

// The package file is the running executable itself.
static SysOk OpenPackage(SysWindow owner, ExtractJob* job) {
  const bool toUtf8 = NeedsUtf8Paths();
  if (toUtf8) SysUseUtf8Paths();
  const SysOk converted = !toUtf8 || ConvertOptionPathsToUtf8();
  const uint32_t conversionError = SysGetLastError();
  const SysOk havePath = SysGetModulePath(job->modulePath, SysPathLimit());
  const uint32_t error = SysGetLastError();
  LogStart(job);
  if (toUtf8) LogEvent("paths outside the ANSI code page: every path from here on is UTF-8");
  if (!converted) {
    ReportAbortOnly(owner, ErrorOutOfMemory, conversionError, nullptr, nullptr);
    return 0;
  }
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

// ERROR_BAD_PATHNAME: /X without a directory.
constexpr uint32_t kErrorBadPathName = 161;

// A /X without a directory has nowhere to go.
static SysOk RefuseExtractOnlyWithoutDirectory(SysWindow owner) {
  ReportAbortOnly(owner, ErrorCreateChosenDirectory, kErrorBadPathName, "", nullptr);
  return 0;
}

static SysOk ChooseDirectory(SysWindow owner, ExtractJob* job) {
  if (ExtractsOnly() && !GivenTargetDir()) return RefuseExtractOnlyWithoutDirectory(owner);
  const char* wanted = job->defaultDirectory.text ? job->defaultDirectory.text : "";
  // /X extracts into its directory itself, whatever the package's default:
  // the way of a package that offers a directory, given /T's, so that every
  // rule for a given directory holds for /X's too.
  SysOk ok = strcmp(wanted, ArchiveTempDirectoryName) == 0 && !ExtractsOnly()
                 ? PrepareTempDirectory(owner, job)
                 : ChooseExtractionDirectory(owner, job) && HoldChosenDirectory(owner, job);
  if (ok) LogEvent("extraction directory: ", job->extractDir);
  return ok;
}

// Stages 2 to 5, with the package file open: header, component checks,
// checksum, directory, files.
static SysOk ReadCheckAndExtract(SysWindow owner, ExtractJob* job) {
  LogEvent("stage: reading the archive header");
  if (!ReadArchiveHeader(owner, job) || !AdoptUtf8Paths(owner, job)) return 0;
  // The files extracted with /X are the administrator's to keep.
  if (ExtractsOnly()) job->header.archiveFlags |= ArchiveNoRebootDelete;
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

uint32_t FailStart(const char* what, uint32_t systemError) {
  StartRunLog();
  if (LogWanted()) {
    LogLine line;
    LogBegin(&line, "start failed: ");
    LogAdd(&line, what);
    LogAdd(&line, " (system error ");
    LogAddNumber(&line, systemError);
    LogAdd(&line, ")");
    LogEnd(&line);
  }
  const uint32_t exitCode = StartFailureExitCode();
  LogEventNumber("end: failed, exit code ", exitCode);
  EndRunLog();
  return exitCode;
}

SysOk RunExtraction(SysWindow owner, uint32_t* exitCode) {
  static ExtractJob job;  // one per process; too large for comfort on the stack
  memset(&job, 0, sizeof job);
  job.archiveHandle = SysInvalidFile;
  job.outputHandle = SysInvalidFile;
  job.runDirectoryClaim = SysInvalidFile;

  StartRunLog();
  SysOk result = OpenPackage(owner, &job);
  if (result) {
    result = ReadCheckAndExtract(owner, &job);
    // The package is closed before the target runs.
    SysClose(job.archiveHandle);
    if (result && ExtractsOnly()) {
      LogEvent("extract only: the target is not started");
    } else if (result) {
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
      LogEvent(RemoveRunDirectory(&job) ? "removed " : "not wholly removed ", job.extractDir);
  }
  ReleaseHeldDirectories(&job);
  if (CurrentOptions.cleanupDir[0] != '\0') {
    // An extraction only registers nothing at all.
    if (ExtractsOnly())
      LogEvent("extract only: not registered for deletion at reboot: ", CurrentOptions.cleanupDir);
    else
      ScheduleCleanupDirectory(CurrentOptions.cleanupDir);
  }

  ReleaseJobTexts(&job);
  *exitCode = ExitCodeOf(job, result);
  LogEventNumber(result ? "end: succeeded, exit code " : "end: failed, exit code ", *exitCode);
  EndRunLog();
  return result;
}
