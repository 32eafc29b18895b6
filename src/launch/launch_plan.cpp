#include <string.h>

#include "launch/launch.h"
#include "run/extract_job.h"
#include "run/options.h"

static void UpperCaseLetters(char* text) {
  for (; *text; ++text)
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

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

// Appends `text` at *used; false when it does not fit with the final zero.
static bool Append(char* line, uint32_t* used, const char* text) {
  size_t length = strlen(text);
  if (length >= LaunchCommandLineSize - *used) return false;
  memcpy(line + *used, text, length + 1);
  *used += static_cast<uint32_t>(length);
  return true;
}

// The companion's command line: its name, then the source directory and the
// source package, each in double quotes.
static SysOk PlanCompanion(ExtractJob* job, char* name, const char* currentDirectory, LaunchPlan* plan) {
  size_t nameOffset = static_cast<size_t>(name - job->targetPath);
  if (nameOffset + sizeof LaunchSpecialCompanionName > SysPathChars) return 0;
  memcpy(name, LaunchSpecialCompanionName, sizeof LaunchSpecialCompanionName);
  const char* sourceDir = CurrentOptions.sourceDir[0] ? CurrentOptions.sourceDir : currentDirectory;
  const char* sourcePackage = CurrentOptions.sourcePackage[0] ? CurrentOptions.sourcePackage : job->modulePath;
  plan->companion = 1;
  uint32_t used = 0;
  char* line = plan->commandLine;
  return Append(line, &used, name) && Append(line, &used, " \"") && Append(line, &used, sourceDir) &&
         Append(line, &used, "\" \"") && Append(line, &used, sourcePackage) && Append(line, &used, "\"");
}

SysOk PlanLaunch(ExtractJob* job, const char* currentDirectory, LaunchPlan* plan) {
  char* name = SplitTargetPath(job->targetPath, plan->directory);
  UpperCaseLetters(name);
  plan->companion = 0;
  if (strcmp(name, LaunchSpecialTargetName) == 0) return PlanCompanion(job, name, currentDirectory, plan);
  strcpy(plan->commandLine, name);
  return 1;
}
