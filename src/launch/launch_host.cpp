#include "base/extract_job.h"
#include "launch/launch.h"
#include "launch/launch_control.h"

static std::vector<HostLaunch> launches;
static SysOk launchResult = 1;

const std::vector<HostLaunch>& HostLaunches() { return launches; }
void HostSetLaunchResult(SysOk result) { launchResult = result; }
void HostResetLaunches() {
  launches.clear();
  launchResult = 1;
}

SysOk LaunchTarget(SysWindow, ExtractJob* job) {
  launches.push_back({job->targetPath});
  return launchResult;
}
