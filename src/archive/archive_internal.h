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

// --- reading the package through a buffer ---------------------------------------
// A stage that reads the package in many small pieces (the marker scan,
// the header's fields and texts, the record headers, the decoder's input)
// reads it through one buffer of CopyBufferSize bytes, halved while memory
// is short, instead of asking the system for every piece. Between
// BeginBufferedReads and EndBufferedReads, ArchiveRead, ArchiveSeek and
// ArchivePosition serve the job's package from the buffer where they can
// and ask the file only when it is spent: a failing read or seek of the
// file fails the piece that needed it, with the system's last error, as
// the direct call would. The buffer starts at the first seek; before it,
// and without memory for any buffer, every call goes to the file directly.
struct ArchiveReadBuffer {
  uint8_t* bytes;
  uint32_t size;        // bytes allocated
  uint16_t positioned;  // 1 once a seek told where the file stands
  uint32_t start;       // file offset of bytes[0]
  uint32_t length;      // bytes held; the file stands at start + length
  uint32_t cursor;      // the reader's position within them
};
void BeginBufferedReads(ExtractJob* job, ArchiveReadBuffer* buffer);
// Releases the buffer and leaves the file at the reader's position, as the
// direct calls would have left it.
void EndBufferedReads(ExtractJob* job);
// SysRead, SysSeek from the start, and SysSeek's position query, on the
// package.
SysOk ArchiveRead(ExtractJob* job, void* destination, uint32_t count, uint32_t* done);
SysOk ArchiveSeek(ExtractJob* job, int32_t offset);
SysOk ArchivePosition(ExtractJob* job, uint32_t* position);
