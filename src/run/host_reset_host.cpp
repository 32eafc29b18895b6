#include "run/host_reset.h"

#include "base/launch_options.h"
#include "base/run_log.h"
#include "extractdir/choose_directory_control.h"
#include "launch/launch_control.h"
#include "platform/platform_control.h"
#include "prereq/component_control.h"
#include "run/options_control.h"
#include "ui/licence_control.h"
#include "ui/ui_control.h"

void HostResetControls() {
  HostResetPlatform();
  HostResetUi();
  HostSetLicence(false, false);
  HostResetComponents();
  HostResetLaunches();
  HostSetDirectoryDialogHandler(nullptr, nullptr);
  HostSetRegistryOption("0001", nullptr);
  HostSetRegistryOption("0002", nullptr);
  CurrentOptions = DefaultLaunchOptions;
  EndRunLog();
}
