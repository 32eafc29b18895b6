// Helpers shared by the archive stages and nothing else.
#pragma once

#include <stdint.h>

#include "base/extract_job.h"
#include "platform/platform.h"

// Reports `code` about the package file: Abort alone, the package path as the
// only detail.
void ReportPackageError(SysWindow owner, ExtractJob* job, uint32_t code, uint32_t systemError);

// Moves the package file's position to `offset` from its start. Positions
// are signed 32-bit, so an offset of 2^31 or more cannot be reached. Reports
// error 3 on failure.
SysOk SeekArchive(SysWindow owner, ExtractJob* job, uint32_t offset);
