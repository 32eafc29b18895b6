// Starting the target's process, with the shell's elevation as the way out
// for a target that needs administrator rights, and awaiting it.
#include "base/extract_job.h"
#include "launch/launch.h"
#include "launch/target_process.h"

SysOk StartTargetProcess(SysWindow owner, ExtractJob* job, LaunchPlan* plan, TargetProcess* process) {
  *process = 0;
  if (CreateProcessOf(job->targetPath, plan, process)) return 1;
  // The stub runs with the rights of the user who started it; only the
  // shell can ask for the consent such a target needs.
  if (SysGetLastError() != SysErrorElevationRequired) return 0;
  if (ShellExecuteOf(owner, job->targetPath, plan, process)) return 1;
  if (SysGetLastError() == SysErrorCancelled) job->userCancelled = 1;
  return 0;
}

void AwaitTargetProcess(ExtractJob* job, const LaunchPlan* plan, TargetProcess process) {
  if (!plan->companion && process && WaitForProcessEnd(process))
    job->targetAwaited = ReadProcessExitCode(process, &job->targetExitCode);
  CloseProcess(process);
}
