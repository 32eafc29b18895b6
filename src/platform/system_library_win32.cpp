#include "platform/system_library.h"

HMODULE LoadSystemLibrary(const char* name) {
  // By its full path in the system directory first: a load by name hands
  // back any module already loaded under that name, and a copy planted
  // beside the package may already be loaded, pulled in by the imports of
  // another DLL. The altered search looks for the library's own imports in
  // the system directory too.
  char path[MAX_PATH];
  UINT directoryLength = GetSystemDirectoryA(path, MAX_PATH);
  int nameLength = lstrlenA(name);
  if (directoryLength != 0 && directoryLength + 1 + nameLength < MAX_PATH) {
    path[directoryLength] = '\\';
    lstrcpyA(path + directoryLength + 1, name);
    HMODULE module = LoadLibraryExA(path, 0, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module) return module;
  }
  return LoadLibraryExA(name, 0, LOAD_LIBRARY_SEARCH_SYSTEM32);
}
