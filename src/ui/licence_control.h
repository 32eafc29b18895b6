// Host only: the licence page's stand-in. A test says whether the package
// has a licence and how the page is answered; every page shown is counted.
#pragma once

#include <stdint.h>

void HostSetLicence(bool present, bool accepted);
uint32_t HostLicencePagesShown();
