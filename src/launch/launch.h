// Starting the target application after extraction.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

struct ExtractJob;

// Room for a command line: the companion's name and two quoted paths of up
// to 1024 characters each (the size of the option buffers), or a target's
// name and the package's arguments for it. A longer line is refused rather
// than cut, since a cut path would name another place.
constexpr uint32_t LaunchCommandLineSize = 4096;

// The target name that is not started itself; the companion program in its
// directory is started instead, hidden, and not waited for.
#define LaunchSpecialTargetName "QIB_ZAR.EXE"
#define LaunchSpecialCompanionName "QIB_ZAR_32.EXE"

// A Windows Installer package as target (ArchiveInstallerTarget) is
// installed by this program of the system directory, started by its full
// path with this command line, the package's full path in quotes, and the
// target's arguments.
#define LaunchInstallerProgram "msiexec.exe"
#define LaunchInstallerCommand LaunchInstallerProgram " /i "

typedef void* TargetGroup;  // a job object for the target and what it starts; 0 when none

struct LaunchPlan {
  char program[SysPathBytes];              // the program file started: the target, or msiexec.exe
  char directory[SysPathBytes];            // the target's directory: its working directory
  char commandLine[LaunchCommandLineSize];
  uint32_t argumentsAt;                    // where the arguments begin in commandLine; its length when none
  uint16_t companion;                      // 1: the special case (hidden, not waited for)
  TargetGroup group;                       // set when the target starts, with ArchiveWaitForAll
  uint16_t givenDirectory;                 // 1: the process is given `directory`, the stub's own stays
  uint16_t noConsoleWindow;                // 1: a console program started under /Q: no console window
};

// Works out how the target is started: upper-cases the file name in the
// job's targetPath, and in the special case puts the companion's name in its
// place. `currentDirectory` is the default source directory of the special
// case (0 when the stub could not learn it), the package file (modulePath)
// its default source package. A package with ArchiveTargetArguments has its
// arguments follow an ordinary target's name after a blank, and the /A
// arguments follow those (after a blank); the companion's line is its own
// and takes neither. A package with ArchiveInstallerTarget has msiexec.exe
// install its target. Under /Q a console program is started without a
// console window. 0 when a path or the command line does not fit its
// buffer, or when the companion needs the unknown current directory.
SysOk PlanLaunch(ExtractJob* job, const char* currentDirectory, LaunchPlan* plan);

// Whether the program file at `path` is a console program (its PE headers
// name the console subsystem). False when it cannot be read or is none;
// leaves the last error as it was.
bool IsConsoleProgram(const char* path);

// Starts the target (or its companion) in its own directory and, unless it
// is the companion, waits for it while serving the window messages.
// 0 after error 41 or 42.
SysOk LaunchTarget(SysWindow owner, ExtractJob* job);

// The steps of LaunchTarget around the target's process, written once for
// both sides of the process seam (target_process.h).
typedef void* TargetProcess;  // a process handle; 0 when none

// Creates the planned process, the plan's directory being the current one.
// A target whose manifest asks for administrator rights cannot be created by
// a stub that runs with the user's rights (last error 740): it is then
// started through the shell, which asks the user for consent. A refused
// consent marks the job as cancelled by the user. 0 with the reason in the
// last error when the process could not be started; *process may be 0 also
// on success, when the shell hands back no process.
SysOk StartTargetProcess(SysWindow owner, ExtractJob* job, LaunchPlan* plan, TargetProcess* process);
// With ArchiveWaitForAll the target starts in a group of its own (a job
// object) that every process it starts joins too; without a group (the flag
// clear, or the system refused one) only the target is awaited.
//
// Waits for a started target (not the companion) and keeps its exit code
// in the job; then lets go of the process, and waits until the processes of
// its group have ended too.
void AwaitTargetProcess(ExtractJob* job, const LaunchPlan* plan, TargetProcess process);
