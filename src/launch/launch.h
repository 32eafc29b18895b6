// Starting the target application after extraction.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

struct ExtractJob;

// Room for the companion's command line: its name and two quoted paths of
// up to 1024 characters each (the size of the option buffers). A longer
// line is refused rather than cut, since a cut path would name another place.
constexpr uint32_t LaunchCommandLineSize = 4096;

// The target name that is not started itself; the companion program in its
// directory is started instead, hidden, and not waited for.
#define LaunchSpecialTargetName "QIB_ZAR.EXE"
#define LaunchSpecialCompanionName "QIB_ZAR_32.EXE"

struct LaunchPlan {
  char directory[SysPathChars];            // the target's directory: its working directory
  char commandLine[LaunchCommandLineSize];
  uint16_t companion;                      // 1: the special case (hidden, not waited for)
};

// Works out how the target is started: upper-cases the file name in the
// job's targetPath, and in the special case puts the companion's name in its
// place. `currentDirectory` is the default source directory of the special
// case (0 when the stub could not learn it), the package file (modulePath)
// its default source package. 0 when a path or the command line does not fit
// its buffer, or when the companion needs the unknown current directory.
SysOk PlanLaunch(ExtractJob* job, const char* currentDirectory, LaunchPlan* plan);

// Starts the target (or its companion) in its own directory and, unless it
// is the companion, waits for it while serving the window messages.
// 0 after error 41 or 42.
SysOk LaunchTarget(SysWindow owner, ExtractJob* job);
