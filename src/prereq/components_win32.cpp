// The component services on Windows: probes along the standard library
// search path (that is the point: is the component installed?), the version
// read from the library in the system directory, and the version functions
// of version.dll, taken from there too.
#include <windows.h>
#include <winver.h>

#include "platform/system_library.h"
#include "prereq/component_services.h"

namespace {

struct VersionFunctions {
  decltype(&GetFileVersionInfoSizeA) getSize;
  decltype(&GetFileVersionInfoA) getInfo;
  decltype(&VerQueryValueA) query;
};

// version.dll's three functions, loaded at first use; 0 when they are not
// to be had (the reason in the last error).
const VersionFunctions* VersionLibrary() {
  static VersionFunctions functions;
  if (!functions.query) {
    HMODULE module = LoadSystemLibrary("version.dll");
    if (!module) return 0;
    VersionFunctions found = {
        SystemFunction<decltype(&GetFileVersionInfoSizeA)>(module, "GetFileVersionInfoSizeA"),
        SystemFunction<decltype(&GetFileVersionInfoA)>(module, "GetFileVersionInfoA"),
        SystemFunction<decltype(&VerQueryValueA)>(module, "VerQueryValueA")};
    if (!found.getSize || !found.getInfo || !found.query) return 0;
    functions = found;
  }
  return &functions;
}

}  // namespace

ComponentProbe ProbeComponent(const char* name) {
  return LoadLibraryExA(name, 0, LOAD_LIBRARY_AS_DATAFILE);
}

void ReleaseComponent(ComponentProbe probe) { FreeLibrary(static_cast<HMODULE>(probe)); }

SysOk FindComponentPath(const char* name, char* path) {
  static_assert(SysPathChars == MAX_PATH, "the path buffer holds MAX_PATH characters");
  return SystemLibraryPath(name, path) ? 1 : 0;
}

uint32_t ComponentVersionInfoSize(const char* path) {
  const VersionFunctions* version = VersionLibrary();
  if (!version) return 0;
  DWORD ignored;
  return version->getSize(path, &ignored);
}

SysOk ReadComponentVersion(const char* path, void* block, uint32_t size,
                           uint32_t* mostSignificant, uint32_t* leastSignificant) {
  const VersionFunctions* version = VersionLibrary();
  if (!version || !version->getInfo(path, 0, size, block)) return 0;
  void* root = 0;
  UINT rootSize = 0;
  if (!version->query(block, "\\", &root, &rootSize) || !root ||
      rootSize < sizeof(VS_FIXEDFILEINFO)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return 0;
  }
  const VS_FIXEDFILEINFO* fixed = static_cast<const VS_FIXEDFILEINFO*>(root);
  *mostSignificant = fixed->dwFileVersionMS;
  *leastSignificant = fixed->dwFileVersionLS;
  return 1;
}
