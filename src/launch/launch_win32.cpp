// Starting the target: in its own directory, by its full path (so that no
// program of the same name beside the package, in the current directory or
// on PATH is started instead), then waiting for it at idle priority while
// the stub's windows keep being served.
#include <windows.h>

#include <shellapi.h>

#include "base/extract_job.h"
#include "launch/launch.h"
#include "launch/target_process.h"
#include "platform/system_library.h"
#include "ui/report.h"

SysOk CreateProcessOf(const char* program, LaunchPlan* plan, TargetProcess* process) {
  STARTUPINFOA startup;
  GetStartupInfoA(&startup);
  if (plan->companion) {
    startup.dwFlags |= STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
  }
  PROCESS_INFORMATION started = {};
  if (!CreateProcessA(program, plan->commandLine, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                      &startup, &started))
    return 0;
  CloseHandle(started.hThread);
  *process = started.hProcess;
  return 1;
}

// The show command a process created with the stub's start-up information
// would take.
static int StartedShowCommand() {
  STARTUPINFOA startup;
  GetStartupInfoA(&startup);
  return (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWNORMAL;
}

SysOk ShellExecuteOf(SysWindow owner, const char* program, const LaunchPlan* plan, TargetProcess* process) {
  // shell32.dll is loaded from the system directory when first needed.
  static decltype(&ShellExecuteExA) shellExecuteEx;
  if (!shellExecuteEx)
    shellExecuteEx = SystemFunction<decltype(&ShellExecuteExA)>(LoadSystemLibrary("shell32.dll"), "ShellExecuteExA");
  if (!shellExecuteEx) return 0;
  const char* parameters = plan->commandLine + plan->argumentsAt;
  SHELLEXECUTEINFOA request = {};
  request.cbSize = sizeof request;
  // The stub reports a failure itself, with its own message.
  request.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  request.hwnd = static_cast<HWND>(owner);
  request.lpFile = program;
  request.lpParameters = *parameters ? parameters : nullptr;
  request.lpDirectory = plan->directory;
  request.nShow = plan->companion ? SW_HIDE : StartedShowCommand();
  if (!shellExecuteEx(&request)) return 0;
  *process = request.hProcess;
  return 1;
}

SysOk WaitForProcessEnd(TargetProcess process) {
  HANDLE self = GetCurrentProcess();
  DWORD savedPriority = GetPriorityClass(self);
  SetPriorityClass(self, IDLE_PRIORITY_CLASS);
  DWORD woken;
  while ((woken = MsgWaitForMultipleObjects(1, &process, FALSE, INFINITE, QS_ALLINPUT)) == WAIT_OBJECT_0 + 1) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
  }
  SetPriorityClass(self, savedPriority);
  return woken == WAIT_OBJECT_0 ? 1 : 0;
}

SysOk ReadProcessExitCode(TargetProcess process, uint32_t* exitCode) {
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return 0;
  *exitCode = code;
  return 1;
}

void CloseProcess(TargetProcess process) {
  if (process) CloseHandle(process);
}

SysOk LaunchTarget(SysWindow owner, ExtractJob* job) {
  char savedDirectory[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, savedDirectory);
  SysOk result = 0;
  TargetProcess process = 0;
  LaunchPlan plan;

  if (GetFileAttributesA(job->targetPath) == INVALID_FILE_ATTRIBUTES) {
    ReportAbortOnly(owner, ErrorTargetNotFound, GetLastError(), job->targetPath, nullptr);
  } else {
    if (PlanLaunch(job, savedDirectory, &plan)) {
      SetCurrentDirectoryA(plan.directory);
      result = StartTargetProcess(owner, job, &plan, &process);
    } else {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
    }
    if (!result) ReportAbortOnly(owner, ErrorTargetStart, GetLastError(), job->targetPath, nullptr);
  }

  ShowWindow(static_cast<HWND>(owner), SW_HIDE);
  if (result) AwaitTargetProcess(job, &plan, process);
  SetCurrentDirectoryA(savedDirectory);
  return result;
}
