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

// Creates the process; the plan's directory is already the current one.
static SysOk StartProcess(ExtractJob* job, LaunchPlan* plan, STARTUPINFOA* startup, PROCESS_INFORMATION* started) {
  if (plan->companion) {
    startup->dwFlags |= STARTF_USESHOWWINDOW;
    startup->wShowWindow = SW_HIDE;
  }
  return CreateProcessA(job->targetPath, plan->commandLine, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                        nullptr, nullptr, startup, started)
             ? 1
             : 0;
}

SysOk LaunchTarget(SysWindow owner, ExtractJob* job) {
  char savedDirectory[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, savedDirectory);
  SysOk result = 0;
  PROCESS_INFORMATION started = {};
  LaunchPlan plan;

  if (GetFileAttributesA(job->targetPath) == INVALID_FILE_ATTRIBUTES) {
    ReportAbortOnly(owner, ErrorTargetNotFound, GetLastError(), job->targetPath, nullptr);
  } else {
    STARTUPINFOA startup;
    GetStartupInfoA(&startup);
    if (PlanLaunch(job, savedDirectory, &plan)) {
      SetCurrentDirectoryA(plan.directory);
      result = StartProcess(job, &plan, &startup, &started);
    } else {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
    }
    if (!result) ReportAbortOnly(owner, ErrorTargetStart, GetLastError(), job->targetPath, nullptr);
  }

  ShowWindow(static_cast<HWND>(owner), SW_HIDE);
  if (result) {
    if (!plan.companion) WaitServingMessages(started.hProcess);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
  }
  SetCurrentDirectoryA(savedDirectory);
  return result;
}
