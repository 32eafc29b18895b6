// The integrity pass: the CRC-32 of the whole archive body, checked before
// anything is written to disk.
#include "archive/archive.h"
#include "archive/archive_internal.h"
#include "archive/crc32.h"
#include "ui/progress.h"
#include "ui/report.h"

// The largest block that can be had, from 65,535 bytes halved down to 1.
static void* AllocateReadBuffer(uint32_t* size) {
  *size = CopyBufferSize;
  void* buffer = SysAlloc(*size);
  while (!buffer && *size > 1) {
    *size /= 2;
    buffer = SysAlloc(*size);
  }
  return buffer;
}

SysOk VerifyArchiveChecksum(SysWindow owner, ExtractJob* job) {
  SysOk ok = SeekArchive(owner, job, job->markerOffset + job->header.headerSize);
  uint32_t size = 0;
  void* buffer = AllocateReadBuffer(&size);
  if (!buffer) {
    ReportAbortOnly(owner, ErrorOutOfMemory, SysGetLastError(), nullptr, nullptr);
    return 0;
  }
  if (!ok) {
    SysFree(buffer);
    return 0;
  }
  uint32_t crc = Crc32Start;
  uint32_t total = 0;
  for (;;) {
    uint32_t done = 0;
    if (!ReadArchiveField(owner, job, buffer, size, ErrorRead, 0, &done)) {
      ok = 0;
      break;
    }
    if (done == 0) break;
    crc = Crc32Update(buffer, done, crc);
    total += done;
    // The pass is the first tenth of the bar: set, not added.
    job->progressDone = TenthOf(total);
    UpdateProgress(owner, job->progressDone, job->requiredBytes);
  }
  crc = ~crc;
  SysFree(buffer);
  if (!ok) return 0;
  if (crc == job->header.archiveCrc) return 1;
  ReportPackageError(owner, job, ErrorArchiveChecksum, SysGetLastError());
  return 0;
}
