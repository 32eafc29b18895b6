// The licence page: a package made with `zerud pack --licence` carries a
// licence that the user accepts before anything is extracted. The text lives
// in the stub's resources (DataLicence, UTF-16), where a stub without the
// page never looks, so the package still runs there, without the page.
#pragma once

#include <stdint.h>

#include "base/extract_job.h"
#include "platform/platform.h"

// The run's stage after the integrity pass. 1 without a licence, when the
// user accepts it, and under /Q or /P (the administrator who starts a
// package unattended accepts it for the users; the log says so). When the
// user declines, the run is cancelled (job->userCancelled) and 0 returned;
// nothing has been written.
SysOk AcceptLicence(SysWindow owner, ExtractJob* job);

// The two sides of the platform: whether the package has a licence, and the
// page itself (1 accepted, 0 declined or the page could not be shown).
SysOk PackageHasLicence();
SysOk ShowLicencePage(SysWindow owner);
