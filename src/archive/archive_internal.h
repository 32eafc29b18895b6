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

// A text of the package in the ANSI code page, made UTF-8 in a new buffer
// (the old one released); a null text stays null. 0 when memory runs out.
SysOk ConvertTextToUtf8(TextBuffer* buffer);

// Writes the whole block to `file` or fails with the system's reason; a
// short write that names none is the disk being full (ERROR_DISK_FULL).
SysOk WriteWhole(SysFile file, const void* buffer, uint32_t count, uint32_t* done);

// Reports error 34 for the current file with `systemError`; a disk that is
// full marks the run as short of space (exit code 112). `bothPaths` names
// the package as well as the file, as the decoders' reports do.
void ReportWriteError(SysWindow owner, ExtractJob* job, uint32_t systemError, bool bothPaths);
