#include <stdio.h>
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

static SysOk PlanCompanion(ExtractJob* job, char* name, const char* currentDirectory, LaunchPlan* plan) {
  size_t nameOffset = static_cast<size_t>(name - job->targetPath);
  if (nameOffset + sizeof LaunchSpecialCompanionName > SysPathChars) return 0;
  memcpy(name, LaunchSpecialCompanionName, sizeof LaunchSpecialCompanionName);
  const char* sourceDir = CurrentOptions.sourceDir[0] ? CurrentOptions.sourceDir : currentDirectory;
  const char* sourcePackage = CurrentOptions.sourcePackage[0] ? CurrentOptions.sourcePackage : job->modulePath;
  int length = snprintf(plan->commandLine, LaunchCommandLineSize, "%s \"%s\" \"%s\"", name, sourceDir,
                        sourcePackage);
  plan->companion = 1;
  return length > 0 && static_cast<uint32_t>(length) < LaunchCommandLineSize;
}

SysOk PlanLaunch(ExtractJob* job, const char* currentDirectory, LaunchPlan* plan) {
  char* name = SplitTargetPath(job->targetPath, plan->directory);
  UpperCaseLetters(name);
  plan->companion = 0;
  if (strcmp(name, LaunchSpecialTargetName) == 0) return PlanCompanion(job, name, currentDirectory, plan);
  strcpy(plan->commandLine, name);
  return 1;
}
