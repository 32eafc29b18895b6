// Windows only: functions of system DLLs that the stub does not import but
// loads at first use, from the system directory alone. A package is often
// started from a downloads folder, where anyone may have left a DLL of the
// same name; the loader's ordinary search would look there first.
#pragma once

#include <windows.h>

// The full path of `name` in the system directory, into `path` (MAX_PATH
// characters). 0 when the directory is unknown or the path does not fit
// (the reason in the last error).
BOOL SystemLibraryPath(const char* name, char* path);

// The system library `name` ("version.dll"), loaded from the system
// directory only; 0 when that fails (the reason in the last error).
HMODULE LoadSystemLibrary(const char* name);

// `function` of the system library `module` (0 gives 0), as the function
// pointer type the caller knows it by.
template <typename Function>
Function SystemFunction(HMODULE module, const char* function) {
  FARPROC address = module ? GetProcAddress(module, function) : 0;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}
