// What the launch needs of the system to start and await the target's
// process, behind a seam of its own so that the order of the calls, and the
// elevation fall-back with it, runs on the host too:
//   launch_win32.cpp  CreateProcessA, ShellExecuteExA (shell32 loaded from
//                     the system directory), the wait that serves messages
//   launch_host.cpp   recordings and scripted answers (launch_control.h)
// Every call that fails leaves its reason in the thread's last error.
#pragma once

#include <stdint.h>

#include "launch/launch.h"
#include "platform/platform.h"

// A job object for the target and the processes it starts, which lets no
// process leave it (a request to break away fails) and reports when its
// last process has ended; 0 when the system cannot make one.
TargetGroup CreateTargetGroup();
// Puts a started process into the group; 0 when it cannot be (the stub may
// already run in a job that forbids nesting).
SysOk AddToTargetGroup(TargetGroup group, TargetProcess process);
// Waits as WaitForProcessEnd does until no process of the group is left;
// at once when the group never held one. 0 when the wait failed.
SysOk WaitForGroupEnd(TargetGroup group);
void CloseTargetGroup(TargetGroup group);  // accepts 0

// The full path of the program `name` in the system directory, into `path`
// (SysPathChars); 0 when the directory is unknown or the path does not fit.
SysOk SystemProgramPath(const char* name, char* path);

// CreateProcessA with `program` as the program's path, the plan's command
// line (writable), no inherited handles, normal priority, the stub's
// environment, the current directory (or the plan's directory when it is
// given), and its own start-up information; the
// companion hidden. With the plan's group the process joins it before its
// first instruction runs, so that nothing it starts escapes the group.
SysOk CreateProcessOf(const char* program, LaunchPlan* plan, TargetProcess* process);

// ShellExecuteExA of `program` with the plan's arguments as its parameters,
// the plan's directory, the show command the stub was started with (the
// companion hidden), owned by `owner`; a process handle is asked for, and
// may still be 0 on success.
SysOk ShellExecuteOf(SysWindow owner, const char* program, const LaunchPlan* plan, TargetProcess* process);

// Lowers the stub's priority to idle and waits until the process has ended,
// serving the stub's window messages meanwhile; 1 when it ended, 0 when
// the wait failed.
SysOk WaitForProcessEnd(TargetProcess process);

// The exit code of a process that has ended.
SysOk ReadProcessExitCode(TargetProcess process, uint32_t* exitCode);

void CloseProcess(TargetProcess process);  // accepts 0
