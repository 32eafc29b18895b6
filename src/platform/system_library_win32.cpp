#include "platform/system_library.h"

HMODULE LoadSystemLibrary(const char* name) {
  HMODULE module = LoadLibraryExA(name, 0, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module) return module;
  // Systems without the safe search flags refuse them. Name the file in the
  // system directory by its full path instead; the altered search then looks
  // for its own imports beside it, in the system directory, too.
  char path[MAX_PATH];
  UINT directoryLength = GetSystemDirectoryA(path, MAX_PATH);
  int nameLength = lstrlenA(name);
  if (directoryLength == 0 || directoryLength + 1 + nameLength >= MAX_PATH) return 0;
  path[directoryLength] = '\\';
  lstrcpyA(path + directoryLength + 1, name);
  return LoadLibraryExA(path, 0, LOAD_WITH_ALTERED_SEARCH_PATH);
}
