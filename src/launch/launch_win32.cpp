// Starting the target: in its own directory, by its full path (so that no
// program of the same name beside the package, in the current directory or
// on PATH is started instead), then waiting for it at idle priority while
// the stub's windows keep being served.
#include <windows.h>

#include "base/extract_job.h"
#include "launch/launch.h"
#include "ui/report.h"

static void WaitServingMessages(HANDLE process) {
  HANDLE self = GetCurrentProcess();
  DWORD savedPriority = GetPriorityClass(self);
  SetPriorityClass(self, IDLE_PRIORITY_CLASS);
  while (MsgWaitForMultipleObjects(1, &process, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
  }
  SetPriorityClass(self, savedPriority);
}

// The current directory, to restore at the end and as the companion's
// default source directory. 0 when it cannot be had whole: the call failed,
// or the directory is longer than the buffer, which is then left unfilled.
static SysOk SaveCurrentDirectory(char* directory) {
  DWORD length = GetCurrentDirectoryA(MAX_PATH, directory);
  if (length == 0) return 0;
  if (length >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  return 1;
}

// Creates the process in the plan's directory: the current one already, or
// `directory` when that is given.
static SysOk StartProcess(ExtractJob* job, LaunchPlan* plan, const char* directory, STARTUPINFOA* startup,
                          PROCESS_INFORMATION* started) {
  if (plan->companion) {
    startup->dwFlags |= STARTF_USESHOWWINDOW;
    startup->wShowWindow = SW_HIDE;
  }
  return CreateProcessA(job->targetPath, plan->commandLine, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                        nullptr, directory, startup, started)
             ? 1
             : 0;
}

SysOk LaunchTarget(SysWindow owner, ExtractJob* job) {
  // Without the current directory the stub stays where it is, since it could
  // not come back, and the target is given its directory directly.
  char savedDirectory[MAX_PATH];
  SysOk haveSaved = SaveCurrentDirectory(savedDirectory);
  DWORD savedError = haveSaved ? ERROR_FILENAME_EXCED_RANGE : GetLastError();
  SysOk result = 0;
  PROCESS_INFORMATION started = {};
  LaunchPlan plan;

  if (GetFileAttributesA(job->targetPath) == INVALID_FILE_ATTRIBUTES) {
    ReportAbortOnly(owner, ErrorTargetNotFound, GetLastError(), job->targetPath, nullptr);
  } else {
    STARTUPINFOA startup;
    GetStartupInfoA(&startup);
    if (PlanLaunch(job, haveSaved ? savedDirectory : nullptr, &plan)) {
      if (haveSaved) SetCurrentDirectoryA(plan.directory);
      result = StartProcess(job, &plan, haveSaved ? nullptr : plan.directory, &startup, &started);
    } else {
      SetLastError(savedError);  // a path too long, or no current directory for the companion
    }
    if (!result) ReportAbortOnly(owner, ErrorTargetStart, GetLastError(), job->targetPath, nullptr);
  }

  ShowWindow(static_cast<HWND>(owner), SW_HIDE);
  if (result) {
    if (!plan.companion) WaitServingMessages(started.hProcess);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
  }
  if (haveSaved) SetCurrentDirectoryA(savedDirectory);
  return result;
}
