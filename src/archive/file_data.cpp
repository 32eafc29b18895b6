// Moving a record's data into its output file: stored data is copied block by
// block, imploded data runs through the decoder. Both check the CRC-32 of the
// bytes written against the record's fileCrc.
#include "archive/archive.h"
#include "archive/archive_internal.h"
#include "archive/crc32.h"
#include "archive/explode.h"
#include "ui/progress.h"
#include "ui/report.h"

// Reports a failure that concerns the record's output file as well as the
// package: both paths as details.
static void ReportFileError(SysWindow owner, ExtractJob* job, uint32_t code, uint32_t systemError) {
  ReportAbortOnly(owner, code, systemError, job->modulePath, job->currentFilePath);
}

static SysOk CheckFileCrc(SysWindow owner, ExtractJob* job, uint32_t crc) {
  if (~crc == job->recordTail.fileCrc) return 1;
  ReportFileError(owner, job, ErrorFileChecksum, 0);
  return 0;
}

// Writes the whole block or fails with the system's reason. A write that
// stores fewer bytes than asked and reports no error is a volume that has
// just filled up: it is named as the disk being full, never as "no error".
SysOk WriteWhole(SysFile file, const void* buffer, uint32_t count, uint32_t* done) {
  if (!SysWrite(file, buffer, count, done)) return 0;
  if (*done == count) return 1;
  SysSetLastError(SysErrorDiskFull);
  return 0;
}

// A write that failed for want of room ends the run as the free-space
// check's refusal does (the stub's exit code).
static bool IsOutOfSpace(uint32_t systemError) {
  return systemError == SysErrorDiskFull || systemError == SysErrorHandleDiskFull;
}

void ReportWriteError(SysWindow owner, ExtractJob* job, uint32_t systemError, bool bothPaths) {
  if (IsOutOfSpace(systemError)) job->spaceShort = 1;
  if (bothPaths) ReportFileError(owner, job, ErrorWrite, systemError);
  else ReportAbortOnly(owner, ErrorWrite, systemError, job->currentFilePath, nullptr);
}

// The largest copy buffer that can be had, from 65,535 bytes halved down to 3.
static void* AllocateCopyBuffer(uint32_t* size) {
  *size = CopyBufferSize;
  void* buffer = SysAlloc(*size);
  while (!buffer && *size / 2 >= 2) {
    *size /= 2;
    buffer = SysAlloc(*size);
  }
  return buffer;
}

static SysOk CopyBlocks(SysWindow owner, ExtractJob* job, char* buffer, uint32_t size) {
  uint32_t crc = Crc32Start;
  uint32_t remaining = job->recordTail.packedSize;
  while (remaining > 0) {
    uint32_t block = remaining < size ? remaining : size;
    uint32_t done = 0;
    const SysOk read = ArchiveRead(job, buffer, block, &done);
    if (!read || done < block) {
      // The package ending early is no failed call: system error 0.
      ReportPackageError(owner, job, ErrorRead, read ? 0 : SysGetLastError());
      return 0;
    }
    if (!WriteWhole(job->outputHandle, buffer, block, &done)) {
      ReportWriteError(owner, job, SysGetLastError(), false);
      return 0;
    }
    crc = Crc32Update(buffer, done, crc);
    job->progressDone += done;
    UpdateProgress(owner, job->progressDone, job->requiredBytes);
    remaining -= done;
  }
  return CheckFileCrc(owner, job, crc);
}

SysOk CopyStoredData(SysWindow owner, ExtractJob* job) {
  if (!SeekArchive(owner, job, job->recordOffset + job->record.recordHeaderSize)) return 0;
  uint32_t size = 0;
  char* buffer = static_cast<char*>(AllocateCopyBuffer(&size));
  if (!buffer) {
    ReportAbortOnly(owner, ErrorOutOfMemory, SysGetLastError(), nullptr, nullptr);
    return 0;
  }
  SysOk ok = CopyBlocks(owner, job, buffer, size);
  SysFree(buffer);
  return ok;
}

uint32_t ExplodeReadInput(char* buffer, uint32_t* size, void* context) {
  ExplodeContext* io = static_cast<ExplodeContext*>(context);
  uint32_t done = 0;
  if (ArchiveRead(io->job, buffer, *size, &done)) return done;
  io->ioOk = 0;
  io->ioErrorCode = ErrorRead;
  io->ioSystemError = SysGetLastError();
  return 0;
}

void ExplodeWriteOutput(char* buffer, uint32_t* size, void* context) {
  ExplodeContext* io = static_cast<ExplodeContext*>(context);
  ExtractJob* job = io->job;
  uint32_t done = 0;
  if (!WriteWhole(job->outputHandle, buffer, *size, &done)) {
    // The first failure is the one reported.
    if (io->ioOk) {
      io->ioOk = 0;
      io->ioErrorCode = ErrorWrite;
      io->ioSystemError = SysGetLastError();
    }
    return;
  }
  io->crc = Crc32Update(buffer, done, io->crc);
  job->progressDone += done;
  UpdateProgress(io->owner, job->progressDone, job->requiredBytes);
}

uint32_t ErrorForExplodeResult(ExplodeResult result) {
  switch (result) {
    case ExplodeBadDictionary: return ErrorExplodeDictionary;
    case ExplodeBadLiteralCoding: return ErrorExplodeLiteral;
    case ExplodeShortFirstBlock: return ErrorExplodeShortInput;
    case ExplodeInputEnded: return ErrorExplodeTruncated;
    default: return ErrorExplodeOther;
  }
}

static SysOk RunDecoder(SysWindow owner, ExtractJob* job, void* workArea) {
  ExplodeContext io = {job, Crc32Start, owner, 1, 0, 0};
  ExplodeResult result = Explode(ExplodeReadInput, ExplodeWriteOutput, workArea, &io);
  // A failed read or write explains whatever the decoder made of it.
  if (!io.ioOk) {
    if (io.ioErrorCode == ErrorWrite) ReportWriteError(owner, job, io.ioSystemError, true);
    else ReportFileError(owner, job, io.ioErrorCode, io.ioSystemError);
    return 0;
  }
  if (result != ExplodeOk) {
    ReportFileError(owner, job, ErrorForExplodeResult(result), 0);
    return 0;
  }
  return CheckFileCrc(owner, job, io.crc);
}

SysOk ExplodeData(SysWindow owner, ExtractJob* job) {
  if (!SeekArchive(owner, job, job->recordOffset + job->record.recordHeaderSize)) return 0;
  void* workArea = SysAlloc(ExplodeWorkAreaSize);
  if (!workArea) {
    ReportAbortOnly(owner, ErrorOutOfMemory, SysGetLastError(), nullptr, nullptr);
    return 0;
  }
  SysOk ok = RunDecoder(owner, job, workArea);
  SysFree(workArea);
  return ok;
}
