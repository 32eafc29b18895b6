// The integrity pass: the CRC-32 of the whole archive body, checked before
// anything is written to disk.
#include "archive/archive.h"
#include "archive/archive_internal.h"
#include "archive/certificate_table.h"
#include "archive/crc32.h"
#include "ui/progress.h"
#include "ui/report.h"

namespace {

// The most zero bytes a signer puts before its certificate table.
constexpr uint32_t MaxSignerPadding = SignedLengthMultiple - 1;

// The CRC register over the region read so far, and the registers over it
// without its last 1 to MaxSignerPadding bytes as long as those are zero: a
// signer may have padded the package before its table, after the packer
// computed archiveCrc.
struct RegionCrc {
  uint32_t withoutLast[MaxSignerPadding + 1];  // [0] the register itself
  uint32_t zeroTail;                           // trailing zero bytes, at most MaxSignerPadding
};

void FeedByteByByte(RegionCrc* crc, const uint8_t* bytes, uint32_t length) {
  for (uint32_t i = 0; i < length; i++) {
    for (uint32_t k = MaxSignerPadding; k > 0; k--) crc->withoutLast[k] = crc->withoutLast[k - 1];
    crc->withoutLast[0] = Crc32Update(bytes + i, 1, crc->withoutLast[0]);
    crc->zeroTail = bytes[i] != 0 ? 0 : crc->zeroTail < MaxSignerPadding ? crc->zeroTail + 1 : MaxSignerPadding;
  }
}

// Only the last few bytes of a block go byte by byte: those a signer's
// padding could be.
void FeedRegion(RegionCrc* crc, const void* data, uint32_t length) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  const uint32_t tail = length < MaxSignerPadding ? length : MaxSignerPadding;
  crc->withoutLast[0] = Crc32Update(bytes, length - tail, crc->withoutLast[0]);
  FeedByteByByte(crc, bytes + length - tail, tail);
}

// The whole region's CRC; for a signed package, also the region without any
// number of its trailing zero bytes, up to the padding before the table.
bool RegionMatches(const RegionCrc& crc, uint32_t archiveCrc, uint32_t padding) {
  const uint32_t stripped = padding < crc.zeroTail ? padding : crc.zeroTail;
  for (uint32_t k = 0; k <= stripped; k++)
    if (~crc.withoutLast[k] == archiveCrc) return true;
  return false;
}

// The largest block that can be had, from 65,535 bytes halved down to 1.
void* AllocateReadBuffer(uint32_t* size) {
  *size = CopyBufferSize;
  void* buffer = SysAlloc(*size);
  while (!buffer && *size > 1) {
    *size /= 2;
    buffer = SysAlloc(*size);
  }
  return buffer;
}

}  // namespace

SysOk VerifyArchiveChecksum(SysWindow owner, ExtractJob* job) {
  const uint32_t regionStart = job->markerOffset + job->header.headerSize;
  // The region of a package packed to be signed, and signed, ends where its
  // certificate table begins; any other package's at the end of the file.
  uint32_t regionEnd = 0, padding = 0;
  const bool signedPackage =
      (job->header.archiveFlags & ArchiveMayBeSigned) &&
      FindSignedRegionEnd(job->archiveHandle, regionStart, job->header.fileCount, &regionEnd, &padding);
  SysOk ok = SeekArchive(owner, job, regionStart);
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
  RegionCrc crc = {{Crc32Start}, 0};
  uint32_t total = 0;
  for (;;) {
    uint32_t wanted = size;
    if (signedPackage && regionEnd - regionStart - total < wanted) wanted = regionEnd - regionStart - total;
    if (wanted == 0) break;
    uint32_t done = 0;
    if (!ReadArchiveField(owner, job, buffer, wanted, ErrorRead, 0, &done)) {
      ok = 0;
      break;
    }
    if (done == 0) break;
    FeedRegion(&crc, buffer, done);
    total += done;
    // The pass is the first tenth of the bar: set, not added.
    job->progressDone = TenthOf(total);
    UpdateProgress(owner, job->progressDone, job->requiredBytes);
  }
  SysFree(buffer);
  if (!ok) return 0;
  if (RegionMatches(crc, job->header.archiveCrc, signedPackage ? padding : 0)) return 1;
  ReportPackageError(owner, job, ErrorArchiveChecksum, SysGetLastError());
  return 0;
}
