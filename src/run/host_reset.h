// Host only: one call that puts every host stand-in back to its start, from
// the seam up (platform_control.h, ui_control.h and the stages' *_control.h).
#pragma once

// No module path, served file, faults, recordings or handlers; the scripted
// components, launches, directory dialog and registry options as at start,
// and the launch options as ParseCommandLine starts them.
void HostResetControls();
