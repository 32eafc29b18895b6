// Starting the target's process, with the shell's elevation as the way out
// for a target that needs administrator rights, and awaiting it.
#include "base/extract_job.h"
#include "base/format.h"
#include "base/run_log.h"
#include "launch/launch.h"
#include "launch/target_process.h"

static SysOk StartProcess(SysWindow owner, ExtractJob* job, LaunchPlan* plan, TargetProcess* process) {
  LogEvent("target: ", plan->commandLine);
  LogEvent("target directory: ", plan->directory);
  if (plan->noConsoleWindow) LogEvent("quiet: a console program, started without a console window");
  if (CreateProcessOf(plan->program, plan, process)) {
    LogEvent(plan->companion ? "target started as a process, hidden, not awaited" : "target started as a process");
    return 1;
  }
  // The stub runs with the rights of the user who started it; only the
  // shell can ask for the consent such a target needs.
  if (SysGetLastError() != SysErrorElevationRequired) return 0;
  if (ShellExecuteOf(owner, plan->program, plan, process)) {
    LogEvent("target started through the shell, which asks for administrator rights");
    if (plan->group && *process) AddToTargetGroup(plan->group, *process);
    // Without a process there is nothing to wait for: the target may run
    // on after the stub, so its files must stay.
    if (!*process && !plan->companion) job->targetUnwatched = 1;
    return 1;
  }
  if (SysGetLastError() == SysErrorCancelled) job->userCancelled = 1;
  return 0;
}

SysOk StartTargetProcess(SysWindow owner, ExtractJob* job, LaunchPlan* plan, TargetProcess* process) {
  *process = 0;
  // Only an awaited target's processes are waited for.
  const bool waitForAll = (job->header.archiveFlags & ArchiveWaitForAll) && !plan->companion;
  plan->group = waitForAll ? CreateTargetGroup() : 0;
  if (StartProcess(owner, job, plan, process)) return 1;
  const uint32_t error = SysGetLastError();
  CloseTargetGroup(plan->group);
  plan->group = 0;
  SysSetLastError(error);
  return 0;
}

void AwaitTargetProcess(ExtractJob* job, const LaunchPlan* plan, TargetProcess process) {
  if (!plan->companion && process) {
    if (WaitForProcessEnd(process))
      job->targetAwaited = ReadProcessExitCode(process, &job->targetExitCode);
    else
      job->targetUnwatched = 1;  // a wait that failed says nothing of the target's end
  }
  if (job->targetAwaited)
    LogEventNumber("target ended with exit code ", job->targetExitCode);
  else if (!plan->companion)
    LogEvent("target not awaited: its end could not be learnt");
  CloseProcess(process);
  // What the target started may still use the extracted files.
  if (plan->group && !WaitForGroupEnd(plan->group)) job->targetUnwatched = 1;
  CloseTargetGroup(plan->group);
}
