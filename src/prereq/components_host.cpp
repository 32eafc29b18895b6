// The host's component services: libraries and dialogs as a test scripted
// them (component_control.h).
#include <string.h>
#include <strings.h>

#include <map>

#include "prereq/component_control.h"
#include "prereq/component_services.h"

namespace {

// 6.0.2900.2180, the shdocvw.dll of a fresh Wine prefix.
constexpr uint32_t DefaultMostSignificant = (6u << 16) | 0u;
constexpr uint32_t DefaultLeastSignificant = (2900u << 16) | 2180u;
// Any non-zero size will do: the fake never looks into the block.
constexpr uint32_t VersionBlockSize = 1024;

// Ordering without regard to case makes "WININET.DLL" and "wininet.dll" the same entry, as file
// names are on Windows.
struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

std::map<std::string, HostLibrary, NoCase> libraries;
// The names handed to ProbeComponent, in order and with repeats; a name is kept even when its
// library turns out to be missing.
std::vector<std::string> probedNames;
std::vector<HostInfoDialog> infoDialogs;
// Successful probes less releases: back at 0 once each probe that succeeded has been released.
int32_t openProbes;
// 2 is the dialog's Continue and 1 its Cancel, the ids InfoDialogProc ends with.
intptr_t infoDialogResult = 2;

// The fake's system directory: its paths are "C:\Windows\System32\" and
// the name.
const char SystemPrefix[] = "C:\\Windows\\System32\\";

// The pointer leads into the map's own entry, so it sees later changes to the entry and is good
// until HostResetComponents clears the map.
HostLibrary* FindLibrary(const char* name) {
  auto found = libraries.find(name);
  return found == libraries.end() ? nullptr : &found->second;
}

// The library whose file is at `path`: only those in the system directory
// have one there.
HostLibrary* LibraryAtPath(const char* path) {
  // sizeof counts the ending zero as well; without it the prefix is 20 characters, and path + 20
  // is the bare name.
  size_t prefix = sizeof SystemPrefix - 1;
  if (strncmp(path, SystemPrefix, prefix) != 0) return nullptr;
  HostLibrary* library = FindLibrary(path + prefix);
  return library && library->inSystemDirectory ? library : nullptr;
}

}  // namespace

// An unknown name is added as a present library with the default version. The caller gets the
// stored entry itself, so changing its fields scripts the later calls; the reference must not be
// used after a reset.
HostLibrary& HostComponentLibrary(const char* name) {
  auto found = libraries.find(name);
  if (found != libraries.end()) return found->second;
  HostLibrary library = {true, true, HostVersionPresent, DefaultMostSignificant,
                         DefaultLeastSignificant};
  return libraries.emplace(name, library).first->second;
}

const std::vector<std::string>& HostProbedNames() { return probedNames; }
int32_t HostOpenProbes() { return openProbes; }
const std::vector<HostInfoDialog>& HostInfoDialogs() { return infoDialogs; }
void HostSetInfoDialogResult(intptr_t result) { infoDialogResult = result; }

void HostResetComponents() {
  libraries.clear();
  for (const char* name : {"wininet.dll", "schannel.dll", "shdocvw.dll", "mshtml.dll", "urlmon.dll"}) {
    HostComponentLibrary(name);
  }
  probedNames.clear();
  infoDialogs.clear();
  openProbes = 0;
  infoDialogResult = 2;
}

ComponentProbe ProbeComponent(const char* name) {
  probedNames.push_back(name);
  // Only `present` counts here. A library can pass the probe and still have no file for the
  // version calls, which ask for inSystemDirectory too.
  HostLibrary* library = FindLibrary(name);
  if (!library || !library->present) {
    SysSetLastError(HostErrorModNotFound);
    return 0;
  }
  ++openProbes;
  return library;
}

void ReleaseComponent(ComponentProbe probe) {
  if (probe) --openProbes;
}

SysOk FindComponentPath(const char* name, char* path) {
  // The prefix's sizeof already includes the zero: 21 bytes and a 12 character name need 33. The
  // library itself is not looked up, so a missing one gets a path too and fails in
  // ComponentVersionInfoSize.
  if (sizeof SystemPrefix + strlen(name) > SysPathChars) {
    SysSetLastError(HostErrorFilenameExcedRange);
    return 0;
  }
  strcpy(path, SystemPrefix);
  strcat(path, name);
  return 1;
}

uint32_t ComponentVersionInfoSize(const char* path) {
  HostLibrary* library = LibraryAtPath(path);
  if (!library) {
    SysSetLastError(SysErrorFileNotFound);
    return 0;
  }
  // HostVersionUnreadable still gets a size here and fails only in ReadComponentVersion, so both
  // failures can be scripted apart.
  if (library->versionResource == HostVersionNone) {
    SysSetLastError(HostErrorResourceTypeNotFound);
    return 0;
  }
  return VersionBlockSize;
}

SysOk ReadComponentVersion(const char* path, void* block, uint32_t size,
                           uint32_t* mostSignificant, uint32_t* leastSignificant) {
  HostLibrary* library = LibraryAtPath(path);
  if (!library || size != VersionBlockSize || library->versionResource == HostVersionNone ||
      library->versionResource == HostVersionUnreadable) {
    SysSetLastError(HostErrorResourceDataNotFound);
    return 0;
  }
  memset(block, 0xA5, size);  // the whole block is the caller's to lend
  // Fails after the block is filled, and leaves both version words untouched.
  if (library->versionResource == HostVersionWithoutFixedInfo) {
    SysSetLastError(HostErrorResourceTypeNotFound);
    return 0;
  }
  *mostSignificant = library->mostSignificant;
  *leastSignificant = library->leastSignificant;
  return 1;
}

intptr_t ShowInfoDialog(SysWindow owner, uint32_t templateOffset, const char* address) {
  infoDialogs.push_back(HostInfoDialog{owner, templateOffset, address});
  return infoDialogResult;
}
