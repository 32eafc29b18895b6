#include "platform/system_library.h"

BOOL SystemLibraryPath(const char* name, char* path) {
  UINT directoryLength = GetSystemDirectoryA(path, MAX_PATH);
  if (directoryLength == 0) return FALSE;
  int nameLength = lstrlenA(name);
  if (directoryLength + 1 + nameLength >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  path[directoryLength] = '\\';
  lstrcpyA(path + directoryLength + 1, name);
  return TRUE;
}

HMODULE LoadSystemLibrary(const char* name) {
  // By its full path in the system directory first: a load by name hands
  // back any module already loaded under that name, and a copy planted
  // beside the package may already be loaded, pulled in by the imports of
  // another DLL. The altered search looks for the library's own imports in
  // the system directory too.
  char path[MAX_PATH];
  if (SystemLibraryPath(name, path)) {
    HMODULE module = LoadLibraryExA(path, 0, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module) return module;
  }
  return LoadLibraryExA(name, 0, LOAD_LIBRARY_SEARCH_SYSTEM32);
}
