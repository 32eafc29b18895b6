// The host side of the licence page: no licence unless a test gives one.
#include "ui/licence.h"
#include "ui/licence_control.h"

namespace {
bool licencePresent;
bool licenceAccepted;
uint32_t pagesShown;
}  // namespace

void HostSetLicence(bool present, bool accepted) {
  licencePresent = present;
  licenceAccepted = accepted;
  pagesShown = 0;
}

uint32_t HostLicencePagesShown() { return pagesShown; }

SysOk PackageHasLicence() { return licencePresent ? 1 : 0; }

SysOk ShowLicencePage(SysWindow) {
  ++pagesShown;
  return licenceAccepted ? 1 : 0;
}
