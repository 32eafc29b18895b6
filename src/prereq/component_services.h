// What the component checks need of the system, behind a seam of their own
// so that the lists, the walk order and the version comparison run on the
// host too:
//   components_win32.cpp   library probes, the system directory, the version
//                          functions of version.dll, and the information
//                          dialog;
//   components_host.cpp    a scripted fake that tests set up
//                          (component_control.h).
// Every service leaves its reason for a failure in the thread's last error.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

typedef void* ComponentProbe;  // a library mapped as a data file; 0 when none

// Maps the library `name` as a data file, searched along the standard library
// search path, so that none of its code runs. 0 when it cannot be found or
// mapped: the component is missing.
ComponentProbe ProbeComponent(const char* name);
void ReleaseComponent(ComponentProbe probe);

// The full path of library `name` in the system directory, into `path`
// (SysPathChars): the library whose version counts. The stub limits its
// library search to that directory, so that is where the probe looked; a
// path search would look beside the package first, where anyone may have
// left a file of that name. 0 when the path cannot be formed.
SysOk FindComponentPath(const char* name, char* path);

// Size in bytes of the version resource of the file at `path`; 0 when it has
// none or it cannot be read.
uint32_t ComponentVersionInfoSize(const char* path);

// Reads the version resource of `path` into `block` (`size` bytes, as
// ComponentVersionInfoSize gave) and takes the two file version words of its
// fixed file information. 0 when the resource cannot be read or holds no
// fixed file information.
SysOk ReadComponentVersion(const char* path, void* block, uint32_t size,
                           uint32_t* mostSignificant, uint32_t* leastSignificant);

// Shows the information dialog `templateOffset` (plus LanguageBase) owned by
// `owner`, with `address` as the link. Returns the dialog's result: 2
// Continue, 1 Cancel, -1 when it cannot be shown.
intptr_t ShowInfoDialog(SysWindow owner, uint32_t templateOffset, const char* address);
