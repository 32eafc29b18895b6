// The licence stage of the run.
#include "ui/licence.h"

#include "base/launch_options.h"
#include "base/run_log.h"

SysOk AcceptLicence(SysWindow owner, ExtractJob* job) {
  if (!PackageHasLicence()) return 1;
  // Tested before the page, which would wait for an absent user.
  if (RunsUnattended()) {
    LogEvent("licence: accepted by the administrator (/Q, /P)");
    return 1;
  }
  LogEvent("stage: licence");
  if (ShowLicencePage(owner)) {
    LogEvent("licence: accepted");
    return 1;
  }
  LogEvent("licence: declined");
  // Makes ExitCodeOf give 1602 rather than 1603 when the package asks for exit codes.
  job->userCancelled = 1;
  return 0;
}
