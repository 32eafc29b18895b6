// The stub's LoadResText: the module's string resources through LoadStringA,
// which converts their UTF-16 text to the system's ANSI code page.
#include <windows.h>

#include "ui/resources.h"

SysOk LoadResText(SysModule instance, uint32_t id, char* buffer, uint32_t capacity) {
  int length = LoadStringA(static_cast<HINSTANCE>(instance), id, buffer,
                           static_cast<int>(capacity));
  return length > 0 ? 1 : 0;
}
