// Registration of paths for deletion (or a move) at the next start of Windows.
#include "launch/reboot.h"

// The system's own delayed move does the work. Systems without it need the
// [Rename] section of WinInit.Ini instead; that fallback belongs here, taken
// when the delayed move fails.
uint32_t ScheduleDeleteOnReboot(const char* existingPath, const char* newPath) {
  return SysMoveFileAtReboot(existingPath, newPath);
}
