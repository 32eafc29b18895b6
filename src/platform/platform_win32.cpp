// The Win32 side of the seam: a thin mapping onto the ANSI calls, keeping
// their last-error behaviour.
#include <windows.h>

#include "platform/platform.h"

uint32_t SysGetLastError() { return GetLastError(); }
void SysSetLastError(uint32_t code) { SetLastError(code); }

void* SysAlloc(uint32_t bytes) { return LocalAlloc(LMEM_FIXED, bytes); }

void* SysReAlloc(void* block, uint32_t bytes) {
  return LocalReAlloc(block, bytes, LMEM_MOVEABLE);
}

void SysFree(void* block) {
  if (block) LocalFree(block);
}
