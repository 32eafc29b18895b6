// The extraction run: every stage in order, then the clean-up that applies
// whatever the outcome.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// Exit codes of a package with ArchiveExitCode, or of a run with nobody at
// the screen (/Q, /P), beyond the target's own: the codes by which Windows
// installers tell deployment tools that the user cancelled, that the disk
// has too little space, and that the installation failed.
constexpr uint32_t ExitCodeUserCancelled = 1602;
constexpr uint32_t ExitCodeDiskFull = 112;
constexpr uint32_t ExitCodeFailed = 1603;

// One whole run with `owner` (the main window) as the owner of every dialog.
// 1 when every stage that ran and the launch succeeded. *exitCode receives
// the exit code the stub ends with: 0, unless the package asks for
// ArchiveExitCode or the run is unattended; then the awaited target's exit
// code, 0 when the target was not awaited (the companion),
// ExitCodeUserCancelled when the user cancelled, ExitCodeDiskFull when the
// free-space check ended the run, ExitCodeFailed after any other failure.
SysOk RunExtraction(SysWindow owner, uint32_t* exitCode);

// The exit code of a stub that could not even start its run (no window
// class, no window): 0, or ExitCodeFailed when the run is unattended.
uint32_t StartFailureExitCode();
// A stub that could not start its run: `what` failed with `systemError`.
// Logs it under /L as every other failure, with the end line, and gives the
// exit code (StartFailureExitCode).
uint32_t FailStart(const char* what, uint32_t systemError);
