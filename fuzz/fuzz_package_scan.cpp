// libFuzzer over the zerud tool's bound check (tools/zerud/package_scan):
// the input is a whole package file, served from memory. The scan must hold
// on any bytes, and when it lets a package through, the stub's readers that
// the tool runs next must keep within the sizes the package gives: the
// header reader ends within headerSize, each record reader within its
// recordHeaderSize, and the files add up to no more than unpackedSize.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "archive/archive.h"
#include "base/extract_job.h"
#include "fuzzed_package.h"
#include "package_scan.h"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "the scan let through a package whose %s\n", what);
  abort();
}

uint32_t Position(ExtractJob* job) {
  uint32_t position = 0;
  return SysSeek(job->archiveHandle, 0, SysSeekCurrent, &position) ? position : 0;
}

// What a record's data unpacks to, read as the stages read it; false where
// they would stop (data cut short, a stream that does not decode).
bool DataSize(ExtractJob* job, uint64_t fileSize, uint64_t* size) {
  const uint64_t data = uint64_t{job->recordOffset} + job->record.recordHeaderSize;
  if (data > 0x7FFFFFFF) return false;
  if (job->record.storageMethod == StorageStored) {
    *size = job->recordTail.packedSize;
    return data + *size <= fileSize;
  }
  if (!SysSeek(job->archiveHandle, static_cast<int32_t>(data), SysSeekBegin, nullptr)) return false;
  ExplodeResult result;
  uint32_t systemError;
  return MeasureStream(job->archiveHandle, UINT64_MAX, size, &result, &systemError) == StreamOutcome::Decoded;
}

// The stub's record walk: every record header read ends within its
// declared size, and the files add up to no more than the unpacked size,
// as far as the stages would get.
void WalkRecords(ExtractJob* job, uint64_t fileSize) {
  job->recordOffset = job->markerOffset + job->header.headerSize;
  uint64_t unpacked = 0;
  for (uint32_t i = 1; i - 1 < job->header.fileCount; i++) {
    SysOk ok = ReadFileRecord(nullptr, job);
    const uint32_t end = Position(job);
    ReleaseText(&job->fileName);
    if (!ok || job->record.sequenceNumber != i) return;
    Check(end - job->recordOffset <= job->record.recordHeaderSize, "record header runs past its size");
    if (job->record.storageMethod != StorageStored && job->record.storageMethod != StorageImploded) return;
    uint64_t size = 0;
    if (!DataSize(job, fileSize, &size)) return;
    unpacked += size;
    Check(unpacked <= job->header.unpackedSize, "files unpack to more than the unpacked size");
    job->recordOffset = job->recordOffset + job->record.recordHeaderSize + job->recordTail.packedSize;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  ExtractJob job;
  OpenFuzzedPackage(data, size, &job);

  std::string why;
  if (CheckPackageBounds(job.archiveHandle, BoundsScope::Everything, &why)) {
    if (ReadArchiveHeader(nullptr, &job)) {
      Check(Position(&job) - job.markerOffset <= job.header.headerSize, "header runs past its size");
      WalkRecords(&job, size);
    }
  } else if (why.empty()) {
    fprintf(stderr, "a refusal without a reason\n");
    abort();
  }
  SysClose(job.archiveHandle);
  ReleaseJobTexts(&job);
  return 0;
}
