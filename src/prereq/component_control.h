// Host only: the scripted system behind the component checks. A test says
// which libraries exist, whether one lies in the system directory, what version
// resource they carry and how the information dialog is answered; afterwards
// it reads which libraries were probed and which dialogs were shown.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/platform.h"

// The last errors the fake leaves, as Windows would.
enum : uint32_t {
  HostErrorModNotFound = 126,           // a probe of a missing library
  HostErrorResourceTypeNotFound = 1813, // no version resource
  HostErrorResourceDataNotFound = 1812, // the version resource cannot be read
  HostErrorFilenameExcedRange = 206,    // a path that does not fit
};

enum HostVersionResource {
  HostVersionPresent,           // the fixed file information holds the two words
  HostVersionNone,              // the size query gives 0
  HostVersionUnreadable,        // sized, but reading it fails
  HostVersionWithoutFixedInfo,  // read, but without a root block
};

struct HostLibrary {
  bool present;       // the data-file probe finds it
  bool inSystemDirectory;  // it lies in the system directory, where its version is read
  HostVersionResource versionResource;
  uint32_t mostSignificant;   // file version words
  uint32_t leastSignificant;
};

// The library `name` (matched ignoring case), created as present, in the
// system directory, with the version 6.0.2900.2180 when first named.
HostLibrary& HostComponentLibrary(const char* name);

struct HostInfoDialog {
  SysWindow owner;
  uint32_t templateOffset;  // 101 Internet, 103 browser
  std::string address;
};

// Every probe in call order, by the name asked for.
const std::vector<std::string>& HostProbedNames();
// Probes not yet released.
int32_t HostOpenProbes();
const std::vector<HostInfoDialog>& HostInfoDialogs();
// What the information dialog returns (2 Continue, 1 Cancel, -1 not shown).
void HostSetInfoDialogResult(intptr_t result);

// Back to the start: the five libraries of the checks installed, shdocvw.dll
// at 6.0.2900.2180; no recordings; the dialog answers Continue.
void HostResetComponents();
