// Helpers shared by the archive stages and nothing else.
#pragma once

#include <stdint.h>

#include "platform/platform.h"
#include "run/extract_job.h"

// Appends textLength bytes to a buffer whose text is *length bytes long,
// under AppendText's growth rule, and advances *length.
SysOk AppendBytes(TextBuffer* buffer, uint32_t* length, const char* text, uint32_t textLength);

// Reports `code` about the package file: Abort alone, the package path as the
// only detail.
void ReportPackageError(SysWindow owner, ExtractJob* job, uint32_t code, uint32_t systemError);

// Moves the package file's position to `offset` from its start. Positions
// are signed 32-bit, so an offset of 2^31 or more cannot be reached. Reports
// error 3 on failure.
SysOk SeekArchive(SysWindow owner, ExtractJob* job, uint32_t offset);
