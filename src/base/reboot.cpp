// Registration of paths for deletion (or a move) at the next start of Windows.
#include "base/reboot.h"

#include "base/run_log.h"
#include "base/wininit_ini.h"

// The system's own delayed move does the work. Where the system refuses it
// (systems without it), the [Rename] section of WinInit.Ini serves instead.
uint32_t ScheduleDeleteOnReboot(const char* existingPath, const char* newPath) {
  if (!newPath) LogEvent("registered for deletion at reboot: ", existingPath);
  if (SysMoveFileAtReboot(existingPath, newPath)) return 1;
  // The systems that read WinInit.Ini know only ANSI names: a UTF-8 path
  // there would name another file.
  if (SysPathsAreUtf8()) return 0;
  return RegisterInWinInitIni(existingPath, newPath);
}
