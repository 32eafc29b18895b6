/*
 * Imitates launching on a host that cannot start Windows programs: calls are recorded in static
 * vectors and answered from static settings. LaunchTarget answers from its own settings and never
 * goes through the process calls below it, which follow processScript instead. All this state
 * outlives a single launch, so HostResetLaunches must run between tests that should not see each
 * other's recordings or settings.
 */
#include <string.h>

#include "base/extract_job.h"
#include "launch/launch.h"
#include "launch/launch_control.h"
#include "launch/target_process.h"

static std::vector<HostLaunch> launches;
static SysOk launchResult = 1;
static uint16_t launchAwaited = 1;
static uint32_t launchExitCode = 0;
static bool launchUnwatched;
static bool launchCancelled;

static std::vector<HostProcessStart> processStarts;
static std::vector<TargetProcess> awaitedProcesses;
static std::vector<TargetProcess> closedProcesses;
static HostProcessScript processScript;
static std::vector<std::string> groupCalls;
// Only the address matters: it is a non-null group handle, and nothing reads or writes the int.
static int hostGroup;  // the stand-in group's address

// Made-up, distinct, non-null values, so a recorded handle tells which call produced it. They must
// never be dereferenced.
const TargetProcess HostCreatedProcess = reinterpret_cast<TargetProcess>(0xC1);
const TargetProcess HostShellProcess = reinterpret_cast<TargetProcess>(0x5E);

const std::vector<HostLaunch>& HostLaunches() { return launches; }
void HostSetLaunchResult(SysOk result) { launchResult = result; }
void HostSetLaunchUnwatched(bool unwatched) { launchUnwatched = unwatched; }
void HostSetLaunchCancelled(bool cancelled) { launchCancelled = cancelled; }
void HostSetLaunchEnd(uint16_t awaited, uint32_t exitCode) {
  launchAwaited = awaited;
  launchExitCode = exitCode;
}

const std::vector<HostProcessStart>& HostProcessStarts() { return processStarts; }
const std::vector<TargetProcess>& HostAwaitedProcesses() { return awaitedProcesses; }
const std::vector<TargetProcess>& HostClosedProcesses() { return closedProcesses; }
const std::vector<std::string>& HostGroupCalls() { return groupCalls; }
void HostSetProcessScript(const HostProcessScript& script) { processScript = script; }

// References handed out earlier by the accessors stay valid but now show empty vectors.
void HostResetLaunches() {
  launches.clear();
  launchResult = 1;
  launchAwaited = 1;
  launchExitCode = 0;
  launchUnwatched = false;
  launchCancelled = false;
  processStarts.clear();
  awaitedProcesses.clear();
  closedProcesses.clear();
  processScript = HostProcessScript();
  groupCalls.clear();
}

// The request is recorded even when the launch is set to fail. A failed launch leaves the awaited,
// exit code and unwatched fields of the job as they were.
SysOk LaunchTarget(SysWindow, ExtractJob* job) {
  launches.push_back({job->targetPath});
  if (launchResult) {
    job->targetAwaited = launchAwaited;
    job->targetExitCode = launchExitCode;
    job->targetUnwatched = launchUnwatched ? 1 : 0;
  } else if (launchCancelled) {
    job->userCancelled = 1;
  }
  return launchResult;
}

// A scripted failure: 0 with the error as the last error.
static SysOk Answer(uint32_t error) {
  if (error == 0) return 1;
  SysSetLastError(error);
  return 0;
}

// The length test leaves room for the terminator: "msiexec.exe" gives 19 + 1 + 11 = 31 characters,
// and 32 bytes are copied.
SysOk SystemProgramPath(const char* name, char* path) {
  const std::string full = std::string(HostSystemDirectory) + "\\" + name;
  if (full.size() >= SysPathChars) return 0;
  memcpy(path, full.c_str(), full.size() + 1);
  return 1;
}

SysOk CreateProcessOf(const char* program, LaunchPlan* plan, TargetProcess* process) {
  processStarts.push_back({HostCreateProcess, nullptr, program, plan->commandLine, "", plan->companion != 0});
  if (!Answer(processScript.createError)) return 0;
  *process = HostCreatedProcess;
  // A group that refuses the process does not fail the start.
  if (plan->group) AddToTargetGroup(plan->group, *process);
  return 1;
}

SysOk ShellExecuteOf(SysWindow owner, const char* program, const LaunchPlan* plan, TargetProcess* process) {
  // With an installer line, argumentsAt is 12, so the recorded parameters begin at "/i"; without
  // arguments it is the line's length and they are empty.
  processStarts.push_back({HostShellExecute, owner, program, plan->commandLine + plan->argumentsAt,
                           plan->directory, plan->companion != 0});
  if (!Answer(processScript.shellError)) return 0;
  *process = processScript.shellGivesProcess ? HostShellProcess : nullptr;
  return 1;
}

TargetGroup CreateTargetGroup() {
  groupCalls.push_back("create");
  return processScript.groupCreatable ? &hostGroup : nullptr;
}

SysOk AddToTargetGroup(TargetGroup, TargetProcess) {
  groupCalls.push_back("add");
  return processScript.groupAccepts ? 1 : 0;
}

SysOk WaitForGroupEnd(TargetGroup) {
  groupCalls.push_back("wait");
  return processScript.groupWaitEnds ? 1 : 0;
}

void CloseTargetGroup(TargetGroup group) {
  // A group that could not be created leaves no "close" in the recording.
  if (group) groupCalls.push_back("close");
}

SysOk WaitForProcessEnd(TargetProcess process) {
  awaitedProcesses.push_back(process);
  return processScript.waitEnds ? 1 : 0;
}

SysOk ReadProcessExitCode(TargetProcess, uint32_t* exitCode) {
  // The caller's exitCode stays untouched on failure.
  if (!processScript.exitCodeReadable) return 0;
  *exitCode = processScript.exitCode;
  return 1;
}

void CloseProcess(TargetProcess process) {
  // The shell may hand back no process, and then no close is recorded.
  if (process) closedProcesses.push_back(process);
}
