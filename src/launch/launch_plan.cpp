#include <string.h>

#include "base/extract_job.h"
#include "base/format.h"
#include "base/launch_options.h"
#include "base/text.h"
#include "launch/launch.h"
#include "launch/target_process.h"

// Splits targetPath at its last backslash (unless that is its first
// character): the part before it is the directory; returns the name behind it.
static char* SplitTargetPath(char* targetPath, char* directory) {
  char* lastSeparator = strrchr(targetPath, '\\');
  if (!lastSeparator || lastSeparator == targetPath) {
    strcpy(directory, targetPath);
    return lastSeparator ? lastSeparator + 1 : targetPath;
  }
  size_t length = static_cast<size_t>(lastSeparator - targetPath);
  memcpy(directory, targetPath, length);
  directory[length] = '\0';
  return lastSeparator + 1;
}

// Writes the command line of `count` parts, one after the other; the
// arguments begin with part `argumentsPart`. 0 when it does not fit.
static SysOk WriteCommandLine(LaunchPlan* plan, const char* const* parts, uint32_t count, uint32_t argumentsPart) {
  uint32_t used = 0;
  for (uint32_t i = 0; i < count; i++) {
    if (i == argumentsPart) plan->argumentsAt = used;
    if (!AppendBounded(plan->commandLine, LaunchCommandLineSize, &used, parts[i])) return 0;
  }
  return 1;
}

// The companion's command line: its name, then the source directory and the
// source package, each in double quotes.
static SysOk PlanCompanion(ExtractJob* job, char* name, const char* currentDirectory, LaunchPlan* plan) {
  size_t nameOffset = static_cast<size_t>(name - job->targetPath);
  if (nameOffset + sizeof LaunchSpecialCompanionName > SysPathLimit()) return 0;
  memcpy(name, LaunchSpecialCompanionName, sizeof LaunchSpecialCompanionName);
  const char* sourceDir = CurrentOptions.sourceDir[0] ? CurrentOptions.sourceDir : currentDirectory;
  if (!sourceDir) return 0;  // an empty or made-up source would mislead the companion
  const char* sourcePackage = CurrentOptions.sourcePackage[0] ? CurrentOptions.sourcePackage : job->modulePath;
  plan->companion = 1;
  // Its parameters, for a start through the shell, follow the name's blank.
  const char* parts[] = {name, " ", "\"", sourceDir, "\" \"", sourcePackage, "\""};
  return WriteCommandLine(plan, parts, 7, 2);
}

// The package's arguments for the target (with ArchiveTargetArguments),
// "" when it has none.
static const char* PackagedArguments(const ExtractJob* job) {
  const char* arguments = job->targetArguments.text;
  return (job->header.archiveFlags & ArchiveTargetArguments) && arguments ? arguments : "";
}

// Writes the `count` parts of `head`, which name the program, and then the
// arguments: the package's, and /A's after them, each after a blank. The
// parameters for a start through the shell begin at head's part
// `argumentsPart`, or, when that is `count`, with the arguments.
static SysOk WriteWithArguments(ExtractJob* job, LaunchPlan* plan, const char* const* head, uint32_t count,
                                uint32_t argumentsPart) {
  const char* packaged = PackagedArguments(job);
  const char* added = CurrentOptions.addedArguments ? CurrentOptions.addedArguments : "";
  const char* parts[8];
  for (uint32_t i = 0; i < count; i++) parts[i] = head[i];
  parts[count] = *packaged || *added ? " " : "";
  parts[count + 1] = packaged;
  parts[count + 2] = *packaged && *added ? " " : "";
  parts[count + 3] = added;
  return WriteCommandLine(plan, parts, count + 4, argumentsPart < count ? argumentsPart : count + 1);
}

// An ordinary target's command line: its name, and the arguments for it.
// A name with a blank in it is quoted, so that the target's first argument
// is not the rest of its own name: the shell quotes it so too when it
// starts the target.
static SysOk PlanTarget(ExtractJob* job, const char* name, LaunchPlan* plan) {
  const char* quote = strchr(name, ' ') ? "\"" : "";
  const char* head[] = {quote, name, quote};
  return WriteWithArguments(job, plan, head, 3, 3);
}

// A Windows Installer package is installed by msiexec.exe of the system
// directory, never one found by a search: "msiexec.exe /i "PACKAGE"" and
// the target's arguments. For a start through the shell, its parameters
// begin with the /i.
static SysOk PlanInstaller(ExtractJob* job, LaunchPlan* plan) {
  if (!SystemProgramPath(LaunchInstallerProgram, plan->program)) return 0;
  const char* head[] = {LaunchInstallerProgram, " ", "/i \"", job->targetPath, "\""};
  return WriteWithArguments(job, plan, head, 5, 2);
}

SysOk PlanLaunch(ExtractJob* job, const char* currentDirectory, LaunchPlan* plan) {
  char* name = SplitTargetPath(job->targetPath, plan->directory);
  UpperAsciiInPlace(name);
  plan->companion = 0;
  plan->group = 0;
  plan->givenDirectory = 0;
  plan->noConsoleWindow = 0;
  SysOk planned;
  if (strcmp(name, LaunchSpecialTargetName) == 0) planned = PlanCompanion(job, name, currentDirectory, plan);
  else if (job->header.archiveFlags & ArchiveInstallerTarget) return PlanInstaller(job, plan);
  else planned = PlanTarget(job, name, plan);
  // The target itself: by its full path, so that no program of the same
  // name elsewhere is started instead.
  CopyBounded(plan->program, job->targetPath, SysPathChars);
  // "No window at any time": a console program would otherwise get a
  // console window of its own. A program with windows shows its own.
  if (CurrentOptions.quiet && IsConsoleProgram(plan->program)) plan->noConsoleWindow = 1;
  return planned;
}
