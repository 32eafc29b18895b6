// The integrity pass: the CRC-32 of the whole archive body, checked before
// anything is written to disk.
#include "archive/archive.h"
#include "archive/archive_internal.h"
#include "archive/certificate_table.h"
#include "archive/crc32.h"
#include "ui/progress.h"
#include "ui/report.h"

namespace {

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

// Whether the header matches the CRC its note holds, read through `buffer`
// (of `size` bytes); true too for a header without the note. The note counts
// only where it lies after the header's five strings: the strings' bytes
// never make one.
bool HeaderMatchesItsNote(SysWindow owner, ExtractJob* job, uint8_t* buffer, uint32_t size, SysOk* ok) {
  const uint32_t headerSize = job->header.headerSize;
  if (headerSize < ArchiveHeaderBase + ArchiveHeaderCrcNoteSize) return true;
  const uint32_t noteStart = headerSize - ArchiveHeaderCrcNoteSize;
  *ok = SeekArchive(owner, job, job->markerOffset);
  uint32_t crc = Crc32Start, at = 0, zeros = 0, stringsEnd = 0;
  while (*ok && at < noteStart) {
    const uint32_t wanted = noteStart - at < size ? noteStart - at : size;
    uint32_t done = 0;
    *ok = ReadArchiveField(owner, job, buffer, wanted, ErrorRead, 1, &done);
    if (!*ok) break;
    crc = Crc32Update(buffer, done, crc);
    for (uint32_t i = 0; i < done && stringsEnd == 0; i++)
      if (at + i >= sizeof(ArchiveFixedHeader) && buffer[i] == 0 && ++zeros == 5) stringsEnd = at + i + 1;
    at += done;
  }
  uint8_t note[ArchiveHeaderCrcNoteSize];
  uint32_t done = 0;
  if (!*ok || !ReadArchiveField(owner, job, note, sizeof note, ErrorRead, 1, &done)) {
    *ok = 0;
    return false;
  }
  if (stringsEnd == 0 || done < sizeof note) return true;
  bool tagged = true;
  for (uint32_t i = 0; i < sizeof ArchiveHeaderCrcNoteTag; i++) tagged = tagged && note[i] == static_cast<uint8_t>(ArchiveHeaderCrcNoteTag[i]);
  const uint32_t noted = note[4] | (note[5] << 8) | (note[6] << 16) | (static_cast<uint32_t>(note[7]) << 24);
  return !tagged || ~crc == noted;
}

}  // namespace

SysOk VerifyArchiveChecksum(SysWindow owner, ExtractJob* job) {
  const uint32_t regionStart = job->markerOffset + job->header.headerSize;
  // The region of a package packed to be signed, and signed, ends where its
  // certificate table begins, after `padding` zero bytes that archiveCrc
  // may cover in part or not at all; any other package's region ends at the
  // end of the file.
  uint32_t regionEnd = 0, padding = 0;
  const bool signedPackage =
      (job->header.archiveFlags & ArchiveMayBeSigned) &&
      FindSignedRegionEnd(job->archiveHandle, regionStart, job->header.fileCount, &regionEnd, &padding);
  const uint32_t length = signedPackage ? regionEnd - regionStart : 0xFFFFFFFFu;
  const uint32_t body = length - padding;
  SysOk ok = SeekArchive(owner, job, regionStart);
  uint32_t size = 0;
  uint8_t* buffer = static_cast<uint8_t*>(AllocateReadBuffer(&size));
  if (!buffer) {
    ReportAbortOnly(owner, ErrorOutOfMemory, SysGetLastError(), nullptr, nullptr);
    return 0;
  }
  if (!ok) {
    SysFree(buffer);
    return 0;
  }
  uint32_t crc = Crc32Start, total = 0;
  bool matched = false;
  uint8_t nonZero = 0;
  for (;;) {
    // No block runs past the body into the padding.
    const uint32_t stop = total < body ? body : length;
    const uint32_t wanted = stop - total < size ? stop - total : size;
    uint32_t done = 0;
    if (wanted == 0) break;
    if (!ReadArchiveField(owner, job, buffer, wanted, ErrorRead, 0, &done)) {
      ok = 0;
      break;
    }
    if (done == 0) break;
    if (total < body) {
      crc = Crc32Update(buffer, done, crc);
    } else {
      // The padding: zero bytes, of which archiveCrc may cover any number.
      for (uint32_t i = 0; i < done; i++) {
        matched |= ~crc == job->header.archiveCrc;
        nonZero |= buffer[i];
        crc = Crc32Update(buffer + i, 1, crc);
      }
    }
    total += done;
    // The pass is the first tenth of the bar: set, not added.
    job->progressDone = TenthOf(total);
    UpdateProgress(owner, job->progressDone, job->requiredBytes);
  }
  const bool bodyMatches = ok && (matched || ~crc == job->header.archiveCrc) && !nonZero;
  const bool headerMatches = bodyMatches && HeaderMatchesItsNote(owner, job, buffer, size, &ok);
  SysFree(buffer);
  if (!ok) return 0;
  if (headerMatches) return 1;
  // No call failed: whatever the last error holds is older than the pass.
  ReportPackageError(owner, job, ErrorArchiveChecksum, 0);
  return 0;
}
