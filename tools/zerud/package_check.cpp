// zerud test's run of the stub's stages: the header reader, the integrity
// pass, the record reader and the data stages run as in the stub, but each
// file's data goes to an output that keeps nothing instead of a file, so
// that every CRC is checked where the stub checks it and nothing is
// created. What the stub would meet in creating the files is checked on
// the names alone: a name it refuses, and a name that one record makes a
// file and another a directory.
#include <stdio.h>
#include <string.h>

#include <set>
#include <string>

#include "archive/archive.h"
#include "base/extract_job.h"
#include "base/text.h"
#include "console_report.h"
#include "package_job.h"
#include "package_run.h"
#include "pack/code_page_1252.h"
#include "tool_system.h"
#include "ui/report.h"

namespace {

// The names the records have made so far, letter case folded as Windows
// folds them: the stub cannot make a directory where a record made a file,
// nor a file where one made a directory.
struct MadeNames {
  std::set<std::string> files;
  std::set<std::string> directories;
};

std::string Folded(const char* name, size_t length) {
  std::string folded(name, length);
  for (char& c : folded) c = static_cast<char>(Cp1252UpperCase(static_cast<uint8_t>(c)));
  return folded;
}

// Reports `code` naming the first `length` bytes of the record's name: with
// no directory made, the name is the file's path.
bool RefuseName(ExtractJob* job, uint32_t code, size_t length) {
  if (length < SysPathChars) job->currentFilePath[length] = 0;
  ReportAbortOnly(kNoWindow, code, 0, job->currentFilePath, nullptr);
  return false;
}

// The checks of the stub's CreateOutputFile that do not depend on what is
// on the disk. Leaves the name in currentFilePath, where the data stages'
// reports take it from.
bool CheckRecordName(ExtractJob* job, MadeNames* made) {
  const char* name = job->fileName.text;
  const size_t length = strlen(name);
  CopyBounded(job->currentFilePath, name, SysPathChars);
  if (!IsPlainRelativeName(name)) return RefuseName(job, ErrorCreateFile, length);
  for (size_t k = 0; k < length; k++) {
    if (name[k] != '\\') continue;
    const std::string directory = Folded(name, k);
    if (made->files.count(directory)) return RefuseName(job, ErrorCreateDirectory, k);
    made->directories.insert(directory);
  }
  const std::string file = Folded(name, length);
  if (made->directories.count(file)) return RefuseName(job, ErrorCreateFile, length);
  made->files.insert(file);
  return true;
}

// One record, as the stub's ExtractRecord takes it, with the data going to
// the job's output handle. *unpacked grows by what the data stage wrote.
SysOk CheckRecord(ExtractJob* job, uint32_t position, MadeNames* made, uint64_t* unpacked) {
  if (!ReadFileRecord(kNoWindow, job)) return 0;
  if (job->record.sequenceNumber != position) {
    ReportAbortOnly(kNoWindow, ErrorSequence, 0, job->modulePath, nullptr);
    return 0;
  }
  if (!CheckRecordName(job, made)) return 0;
  const uint32_t before = job->progressDone;
  SysOk ok = 0;
  switch (job->record.storageMethod) {
    case StorageStored: ok = CopyStoredData(kNoWindow, job); break;
    case StorageImploded: ok = ExplodeData(kNoWindow, job); break;
    default: ReportAbortOnly(kNoWindow, ErrorBadStorage, 0, job->modulePath, nullptr); return 0;
  }
  *unpacked += job->progressDone - before;
  return ok;
}

// Every record in order, as the stub's ExtractAllFiles walks them; stops
// early, with success, once the files unpack to more than the header says.
SysOk CheckAllRecords(ExtractJob* job, uint64_t* unpacked) {
  job->outputHandle = OpenDiscardingOutput();
  if (job->outputHandle == SysInvalidFile) {
    ReportAbortOnly(kNoWindow, ErrorCreateFile, SysGetLastError(), nullptr, nullptr);
    return 0;
  }
  MadeNames made;
  SysOk ok = 1;
  job->recordOffset = job->markerOffset + job->header.headerSize;
  for (uint32_t i = 1; ok && i - 1 < job->header.fileCount && *unpacked <= job->header.unpackedSize; i++) {
    ok = CheckRecord(job, i, &made, unpacked);
    ReleaseText(&job->fileName);
    job->recordOffset = job->recordOffset + job->record.recordHeaderSize + job->recordTail.packedSize;
  }
  SysClose(job->outputHandle);
  job->outputHandle = SysInvalidFile;
  return ok;
}

// The integrity pass reads the whole package before the records read it
// again. Run beside the records, on a second thread with the package open
// once more, it costs the check no time of its own; its verdict still
// comes first, as the stub would have gone no further.
struct IntegrityPass {
  ExtractJob job;
  std::string held;  // its reports
  SysOk ok;
};

struct PassesBeside {
  ExtractJob* job;  // the records'
  uint64_t unpacked;
  SysOk recordsOk;
  IntegrityPass integrity;
};

// The pass's job: the package's own path, header and marker, on a handle
// of its own. With no total it draws no progress over the records'.
bool OpenIntegrityPass(const ExtractJob& job, IntegrityPass* pass) {
  memset(&pass->job, 0, sizeof pass->job);
  memcpy(pass->job.modulePath, job.modulePath, sizeof job.modulePath);
  pass->job.header = job.header;
  pass->job.markerOffset = job.markerOffset;
  pass->job.outputHandle = SysInvalidFile;
  pass->job.archiveHandle = SysOpenRead(job.modulePath);
  pass->ok = 0;
  return pass->job.archiveHandle != SysInvalidFile;
}

void RunPassBeside(void* context, unsigned index) {
  PassesBeside* passes = static_cast<PassesBeside*>(context);
  if (index == 0) {
    passes->recordsOk = CheckAllRecords(passes->job, &passes->unpacked);
    return;
  }
  IntegrityPass& integrity = passes->integrity;
  HoldConsoleReports(&integrity.held);
  integrity.ok = VerifyArchiveChecksum(kNoWindow, &integrity.job);
  HoldConsoleReports(nullptr);
}

// The integrity pass and the records, with the reports the stub would have
// made added to *held: beside each other when the package opens twice,
// else one after the other.
SysOk CheckArchiveBody(ExtractJob* job, uint64_t* unpacked, std::string* held) {
  PassesBeside passes = {job, 0, 0, {}};
  if (!OpenIntegrityPass(*job, &passes.integrity))
    return VerifyArchiveChecksum(kNoWindow, job) && CheckAllRecords(job, unpacked);
  // The bar starts where the pass would have left it: its first tenth.
  job->progressDone = TenthOf(job->header.unpackedSize);
  RunOnThreads(2, RunPassBeside, &passes);
  SysClose(passes.integrity.job.archiveHandle);
  *unpacked = passes.unpacked;
  if (passes.integrity.ok) return passes.recordsOk;
  *held = passes.integrity.held;
  return 0;
}

// The stages on the open package, their reports held in *held. False when
// a stage failed or the files unpack to more than the header says.
bool RunStagesIntoNothing(ExtractJob* job, ProgressBar* progress, std::string* held) {
  ProgressBar silent;
  FollowProgress(progress, &silent);
  HoldConsoleReports(held);
  uint64_t unpacked = 0;
  const bool ok = ReadArchiveHeader(kNoWindow, job) && CheckArchiveBody(job, &unpacked, held);
  HoldConsoleReports(nullptr);
  if (progress) ClearProgress(progress);
  return ok && unpacked <= job->header.unpackedSize;
}

}  // namespace

// The findings are those of `zerud extract`, which holds the package to its
// bounds before the stages read it. Here the texts' bounds are looked at
// first, and the unpacked size is counted as the stages decode: each stream
// is decoded once. Whenever that leaves the verdict open (a bound broken, a
// stage failed), the whole bounds scan decides what is reported: its
// finding, or else the stages' held reports.
PackageRunResult CheckPackageStages(const std::string& packagePath, ProgressBar* progress) {
  PackageRunResult result = {false, 0};
  std::string stagePath, why;
  const bool fromMemory = StagePath(packagePath, &stagePath) && ServePackageFromMemory(packagePath, stagePath);
  ExtractJob job;
  if (OpenPackageFile(packagePath, &job)) {
    bool boundsScanned = false;
    bool fits = CheckPackageBounds(job.archiveHandle, BoundsScope::WithoutStreams, &why);
    if (!fits) {
      fits = CheckOpenPackageBounds(&job, packagePath, BoundsScope::Everything);
      boundsScanned = true;
    }
    std::string held;
    if (fits) result.ok = RunStagesIntoNothing(&job, progress, &held);
    if (fits && !result.ok && (boundsScanned || CheckOpenPackageBounds(&job, packagePath, BoundsScope::Everything)))
      fputs(held.c_str(), stderr);
  }
  result.fileCount = job.header.fileCount;
  ClosePackage(&job);
  if (fromMemory) StopServingPackage();
  return result;
}
