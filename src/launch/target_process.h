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

// CreateProcessA with `program` as the program's path, the plan's command
// line (writable), no inherited handles, normal priority, the stub's
// environment and current directory and its own start-up information; the
// companion hidden.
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
