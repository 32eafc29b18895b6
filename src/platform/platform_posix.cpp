// The POSIX side of the seam: used by the host tests and the zerud tool.
#include <errno.h>
#include <stdlib.h>

#include "platform/platform.h"

static uint32_t lastError;

uint32_t SysGetLastError() { return lastError; }
void SysSetLastError(uint32_t code) { lastError = code; }

void* SysAlloc(uint32_t bytes) {
  void* block = malloc(bytes ? bytes : 1);
  if (!block) lastError = SysErrorNotEnoughMemory;
  return block;
}

void* SysReAlloc(void* block, uint32_t bytes) {
  void* grown = realloc(block, bytes ? bytes : 1);
  if (!grown) lastError = SysErrorNotEnoughMemory;
  return grown;
}

void SysFree(void* block) { free(block); }
