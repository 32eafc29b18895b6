// Starting the target: in its own directory, by its full path (so that no
// program of the same name beside the package, in the current directory or
// on PATH is started instead), then waiting for it at idle priority while
// the stub's windows keep being served.
#include <windows.h>

#include <shellapi.h>

#include "base/extract_job.h"
#include "base/run_log.h"
#include "launch/launch.h"
#include "launch/target_process.h"
#include "platform/system_library.h"
#include "platform/wide_path.h"
#include "ui/report.h"

SysOk SystemProgramPath(const char* name, char* path) { return SystemLibraryPath(name, path) ? 1 : 0; }

// The wide call, for UTF-8 paths: the command line is the plan's, in UTF-16.
static BOOL CreateProcessWide(const char* program, LaunchPlan* plan, DWORD flags, PROCESS_INFORMATION* started) {
  static WCHAR commandLine[LaunchCommandLineSize];
  WCHAR wideProgram[SysPathChars], directory[SysPathChars];
  if (!SysWidePath(program, wideProgram) || !SysWidePath(plan->directory, directory) ||
      !MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, plan->commandLine, -1, commandLine, LaunchCommandLineSize))
    return FALSE;
  STARTUPINFOW startup;
  GetStartupInfoW(&startup);
  if (plan->companion) {
    startup.dwFlags |= STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
  }
  return CreateProcessW(wideProgram, commandLine, nullptr, nullptr, TRUE, flags, nullptr,
                        plan->givenDirectory ? directory : nullptr, &startup, started);
}

static BOOL CreateProcessNarrow(const char* program, LaunchPlan* plan, DWORD flags, PROCESS_INFORMATION* started) {
  STARTUPINFOA startup;
  GetStartupInfoA(&startup);
  if (plan->companion) {
    startup.dwFlags |= STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
  }
  const char* directory = plan->givenDirectory ? plan->directory : nullptr;
  return CreateProcessA(program, plan->commandLine, nullptr, nullptr, TRUE, flags, nullptr, directory, &startup,
                        started);
}

// Handles are inherited: the one the stub makes inheritable is its claim on
// the run's directory, which the target so carries for as long as it lives.
SysOk CreateProcessOf(const char* program, LaunchPlan* plan, TargetProcess* process) {
  PROCESS_INFORMATION started = {};
  const DWORD flags = NORMAL_PRIORITY_CLASS | (plan->group ? CREATE_SUSPENDED : 0) |
                      (plan->noConsoleWindow ? CREATE_NO_WINDOW : 0);
  if (!(SysPathsAreUtf8() ? CreateProcessWide : CreateProcessNarrow)(program, plan, flags, &started)) return 0;
  if (plan->group) {
    AddToTargetGroup(plan->group, started.hProcess);
    ResumeThread(started.hThread);
  }
  CloseHandle(started.hThread);
  *process = started.hProcess;
  return 1;
}

// The show command a process created with the stub's start-up information
// would take. The shell has no way to start a console program without its
// console window: a hidden window is what it can do for one under /Q.
static int StartedShowCommand() {
  STARTUPINFOA startup;
  GetStartupInfoA(&startup);
  return (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWNORMAL;
}

// The wide call, for UTF-8 paths.
static SysOk ShellExecuteWide(SysWindow owner, const char* program, const LaunchPlan* plan, TargetProcess* process) {
  static decltype(&ShellExecuteExW) shellExecuteEx;
  if (!shellExecuteEx)
    shellExecuteEx = SystemFunction<decltype(&ShellExecuteExW)>(LoadSystemLibrary("shell32.dll"), "ShellExecuteExW");
  static WCHAR parameters[LaunchCommandLineSize];
  WCHAR file[SysPathChars], directory[SysPathChars];
  if (!shellExecuteEx || !SysWidePath(program, file) || !SysWidePath(plan->directory, directory) ||
      !MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, plan->commandLine + plan->argumentsAt, -1, parameters,
                           LaunchCommandLineSize))
    return 0;
  SHELLEXECUTEINFOW request = {};
  request.cbSize = sizeof request;
  request.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  request.hwnd = static_cast<HWND>(owner);
  request.lpFile = file;
  request.lpParameters = *parameters ? parameters : nullptr;
  request.lpDirectory = directory;
  request.nShow = plan->companion || plan->noConsoleWindow ? SW_HIDE : StartedShowCommand();
  if (!shellExecuteEx(&request)) return 0;
  *process = request.hProcess;
  return 1;
}

SysOk ShellExecuteOf(SysWindow owner, const char* program, const LaunchPlan* plan, TargetProcess* process) {
  if (SysPathsAreUtf8()) return ShellExecuteWide(owner, program, plan, process);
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
  request.nShow = plan->companion || plan->noConsoleWindow ? SW_HIDE : StartedShowCommand();
  if (!shellExecuteEx(&request)) return 0;
  *process = request.hProcess;
  return 1;
}

// While the stub waits it runs at idle priority, so that the programs it
// waits for come first; it gets its priority back when the wait ends.
class IdleWhileWaiting {
 public:
  IdleWhileWaiting() : saved_(GetPriorityClass(GetCurrentProcess())) {
    SetPriorityClass(GetCurrentProcess(), IDLE_PRIORITY_CLASS);
  }
  ~IdleWhileWaiting() { SetPriorityClass(GetCurrentProcess(), saved_); }

 private:
  DWORD saved_;
};

// The stub's windows keep being served while it waits.
static void DispatchPendingMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
}

SysOk WaitForProcessEnd(TargetProcess process) {
  IdleWhileWaiting idle;
  DWORD woken;
  while ((woken = MsgWaitForMultipleObjects(1, &process, FALSE, INFINITE, QS_ALLINPUT)) == WAIT_OBJECT_0 + 1)
    DispatchPendingMessages();
  return woken == WAIT_OBJECT_0 ? 1 : 0;
}

// The one group of a run: the job object, the completion port that hears of
// its processes, and whether the target got into it.
struct ProcessGroup {
  HANDLE job;
  HANDLE port;
  bool holdsProcess;
};
static ProcessGroup runGroup;

TargetGroup CreateTargetGroup() {
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  // No limit flags: in particular no break-away, so that a process asking
  // to leave the job is refused by the system (access denied) instead of
  // escaping the wait; one that then starts without the request is awaited.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {job, port};
  if (!job || !port || !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
      !SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &association, sizeof association)) {
    if (job) CloseHandle(job);
    if (port) CloseHandle(port);
    return 0;
  }
  runGroup = ProcessGroup{job, port, false};
  return &runGroup;
}

SysOk AddToTargetGroup(TargetGroup group, TargetProcess process) {
  ProcessGroup* members = static_cast<ProcessGroup*>(group);
  if (!AssignProcessToJobObject(members->job, process)) return 0;
  members->holdsProcess = true;
  return 1;
}

// True once the port has told that the group's last process has ended, or
// the job counts no active process: the system does not promise the
// message (the port's queue can be full, and a message can be lost).
static bool GroupEnded(const ProcessGroup* members) {
  DWORD message = 0;
  ULONG_PTR key = 0;
  LPOVERLAPPED detail = nullptr;
  while (GetQueuedCompletionStatus(members->port, &message, &key, &detail, 0))
    if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) return true;
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;
  return QueryInformationJobObject(members->job, JobObjectBasicAccountingInformation, &accounting,
                                   sizeof accounting, nullptr) &&
         accounting.ActiveProcesses == 0;
}

SysOk WaitForGroupEnd(TargetGroup group) {
  ProcessGroup* members = static_cast<ProcessGroup*>(group);
  if (!members->holdsProcess) return 1;
  IdleWhileWaiting idle;
  // The port cannot be waited for together with the messages: look at it
  // between them, at least ten times a second.
  while (!GroupEnded(members)) {
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT) == WAIT_FAILED) return 0;
    DispatchPendingMessages();
  }
  return 1;
}

void CloseTargetGroup(TargetGroup group) {
  if (!group) return;
  ProcessGroup* members = static_cast<ProcessGroup*>(group);
  CloseHandle(members->job);
  CloseHandle(members->port);
  *members = ProcessGroup{};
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

// The current directory, to restore at the end and as the companion's
// default source directory. 0 when it cannot be had whole: the call failed,
// or the directory is longer than the buffer, which is then left unfilled.
static SysOk SaveCurrentDirectory(char* directory) {
  WCHAR wide[MAX_PATH];
  DWORD length = SysPathsAreUtf8() ? GetCurrentDirectoryW(MAX_PATH, wide) : GetCurrentDirectoryA(MAX_PATH, directory);
  if (length == 0) return 0;
  if (length >= MAX_PATH || (SysPathsAreUtf8() && !SysNarrowPath(wide, directory, SysPathBytes))) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  return 1;
}

static BOOL EnterDirectory(const char* directory) {
  WCHAR wide[MAX_PATH];
  if (!SysPathsAreUtf8()) return SetCurrentDirectoryA(directory);
  return SysWidePath(directory, wide) && SetCurrentDirectoryW(wide);
}

SysOk LaunchTarget(SysWindow owner, ExtractJob* job) {
  // Without the current directory the stub stays where it is, since it could
  // not come back, and the target is given its directory directly.
  char savedDirectory[SysPathBytes];
  SysOk haveSaved = SaveCurrentDirectory(savedDirectory);
  DWORD savedError = haveSaved ? ERROR_FILENAME_EXCED_RANGE : GetLastError();
  SysOk result = 0;
  TargetProcess process = 0;
  LaunchPlan plan;

  if (SysGetFileAttributes(job->targetPath) == SysInvalidAttributes) {
    ReportAbortOnly(owner, ErrorTargetNotFound, GetLastError(), job->targetPath, nullptr);
  } else {
    if (PlanLaunch(job, haveSaved ? savedDirectory : nullptr, &plan)) {
      plan.givenDirectory = haveSaved ? 0 : 1;
      // The target starts in its own directory or not at all: one that
      // cannot be entered (held by another program, gone) would leave it
      // in the stub's. Given the directory, CreateProcess refuses it too.
      if (!haveSaved || EnterDirectory(plan.directory))
        result = StartTargetProcess(owner, job, &plan, &process);
      else
        LogEvent("the target's directory cannot be entered: ", plan.directory);
    } else {
      SetLastError(savedError);  // a path too long, or no current directory for the companion
    }
    if (!result) ReportAbortOnly(owner, ErrorTargetStart, GetLastError(), job->targetPath, nullptr);
  }

  ShowWindow(static_cast<HWND>(owner), SW_HIDE);
  if (result) AwaitTargetProcess(job, &plan, process);
  if (haveSaved) EnterDirectory(savedDirectory);
  return result;
}
