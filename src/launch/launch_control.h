// Host only: the host cannot start Windows programs, so LaunchTarget records
// what it was asked to start and answers as a test says.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

struct HostLaunch {
  std::string targetPath;  // the job's targetPath when the launch was asked for
};

const std::vector<HostLaunch>& HostLaunches();
// The result of the following launches (1 at first).
void HostSetLaunchResult(SysOk result);
void HostResetLaunches();
