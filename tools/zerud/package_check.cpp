// zerud test's run of the stub's stages: the header reader, the integrity
// pass, the record reader and the data stages run as in the stub, but each
// file's data goes to an output that keeps nothing instead of a file, so
// that every CRC is checked where the stub checks it and nothing is
// created. What the stub would meet in creating the files is checked on
// the names alone: a name it refuses, and a name that one record makes a
// file and another a directory. The records' data are decoded on every
// core, the integrity pass beside them; the verdict is the stub's all the
// same: the first stage, in the stub's order, that fails.
#include <stdio.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/lzma_data.h"
#include "base/extract_job.h"
#include "base/text.h"
#include "commands.h"
#include "console_report.h"
#include "package_job.h"
#include "package_run.h"
#include "package_scan.h"
#include "pack/code_page.h"
#include "pack/pack_inputs.h"
#include "tool_system.h"
#include "ui/progress.h"
#include "ui/report.h"

namespace {

// The names the records have made so far, letter case folded as Windows
// folds them: the stub cannot make a directory where a record made a file,
// nor a file where one made a directory. In a package with Unicode names
// the ANSI forms are kept apart, for a stub that knows only them.
struct NameSets {
  std::set<std::string> files;
  std::set<std::string> directories;
};
struct MadeNames {
  NameSets used;  // the names the stub uses
  NameSets ansi;  // with Unicode names, their ANSI forms
  uint32_t codePage;  // of the names
  // Where the stub extracts: the package's directory, or for TEMP the
  // shortest temporary directory the stub makes.
  std::string extractDir;
};

// A name as Windows compares it: its UTF-8 form folded.
std::string Folded(const MadeNames& made, bool utf8, const char* name, size_t length) {
  const std::string text(name, length);
  return FoldedUtf8(utf8 ? text : CodePageToUtf8(made.codePage, text));
}

// Reports `code` naming the first `length` bytes of the name: with no
// directory made, the name is the file's path.
bool RefuseName(ExtractJob* job, uint32_t code, size_t length) {
  if (length < SysPathBytes) job->currentFilePath[length] = 0;
  ReportAbortOnly(kNoWindow, code, 0, job->currentFilePath, nullptr);
  return false;
}

// The checks of the stub's CreateOutputFile that do not depend on what is
// on the disk, for one form of the name. Leaves the name in
// currentFilePath, where the data stages' reports take it from.
bool CheckNameForm(ExtractJob* job, const MadeNames& made, NameSets* sets, const char* name, bool utf8) {
  const size_t length = strlen(name);
  CopyBounded(job->currentFilePath, name, SysPathBytes);
  if (!IsPlainRelativeName(name, utf8)) return RefuseName(job, ErrorCreateFile, length);
  const uint32_t fits = PathDoesNotFit(made.extractDir.c_str(), name, utf8);
  if (fits != 0) return RefuseName(job, fits, length);
  std::vector<std::string> directories;
  for (size_t k = 0; k < length; k++) {
    if (name[k] != '\\') continue;
    const std::string directory = Folded(made, utf8, name, k);
    if (sets->files.count(directory)) return RefuseName(job, ErrorCreateDirectory, k);
    directories.push_back(directory);
  }
  const std::string file = Folded(made, utf8, name, length);
  if (sets->directories.count(file)) return RefuseName(job, ErrorCreateFile, length);
  sets->directories.insert(directories.begin(), directories.end());
  sets->files.insert(file);
  return true;
}

// Where a stub on Windows extracts the package: its directory, or for TEMP
// the shortest temporary directory the stub makes.
std::string WindowsExtractionDirectory(const ExtractJob* job) {
  const char* directory = job->defaultDirectory.text ? job->defaultDirectory.text : "";
  return strcmp(directory, ArchiveTempDirectoryName) == 0 ? ShortestTempExtractionDirectory : directory;
}

// The record's ANSI form, under Unicode names: the record's name, which
// ReadFileRecord drops for the UTF-8 one. Read again after the record's
// fixed head.
bool ReadAnsiName(ExtractJob* job, TextBuffer* ansi) {
  return SysSeek(job->archiveHandle, static_cast<int32_t>(job->recordOffset + sizeof(RecordFixedHead)), SysSeekBegin,
                 nullptr) &&
         ReadArchiveString(kNoWindow, job, ansi, ErrorRecordName, 0, 0);
}

// Both forms of the record's name, each as the stub that uses it checks it;
// the name the stub uses last, in currentFilePath.
bool CheckRecordName(ExtractJob* job, MadeNames* made) {
  const bool utf8 = job->header.archiveFlags & ArchiveUtf8Names;
  if (utf8) {
    TextBuffer ansi = {nullptr, 0};
    const bool ok = ReadAnsiName(job, &ansi) && CheckNameForm(job, *made, &made->ansi, ansi.text, false);
    ReleaseText(&ansi);
    if (!ok) return false;
  }
  return CheckNameForm(job, *made, &made->used, job->fileName.text, utf8);
}

}  // namespace

bool CheckAnsiNameForms(ExtractJob* job) {
  if (!(job->header.archiveFlags & ArchiveUtf8Names)) return true;
  MadeNames made;
  made.codePage = ReadPackageCodePage(job);
  made.extractDir = WindowsExtractionDirectory(job);
  job->recordOffset = job->markerOffset + job->header.headerSize;
  bool ok = true;
  for (uint32_t i = 1; ok && i - 1 < job->header.fileCount; i++) {
    ok = ReadFileRecord(kNoWindow, job);
    TextBuffer ansi = {nullptr, 0};
    ok = ok && ReadAnsiName(job, &ansi) && CheckNameForm(job, made, &made.ansi, ansi.text, false);
    ReleaseText(&ansi);
    ReleaseText(&job->fileName);
    job->recordOffset = job->recordOffset + job->record.recordHeaderSize + job->recordTail.packedSize;
  }
  return ok;
}

namespace {

// ---- The records, checked on every core ----
//
// The walk reads the records' headers in order and checks each one as the
// stub's ExtractRecord would before it creates the file: its sequence
// number, its name and its storage method. The data of the records walked
// are decoded and checked by whichever thread is free, each thread on a job
// of its own with the package open once more; the integrity pass is the
// first piece of work taken. The verdict is then made in the stub's order:
// the integrity pass, then the records one by one, the first that fails
// being where the stub would have stopped.

// Records walked ahead of the verdict: a name and a few numbers each.
constexpr uint32_t kChecksAhead = 256;
// The most threads that decode beside the walk.
constexpr unsigned kMostDataThreads = 32;

enum class CheckState { Free, Walked, Taken, Done };

// One record's data check, as the walk hands it on.
struct DataCheck {
  CheckState state;
  uint32_t recordOffset;
  RecordFixedHead record;
  RecordFixedTail recordTail;
  char filePath[SysPathBytes];  // what the data stages' reports name
  std::string held;             // their reports
  SysOk ok;
  uint32_t unpacked;  // bytes the data stage wrote
};

// What the walk's thread and the decoding threads share, under `lock`
// unless said otherwise.
struct RecordChecks {
  ExtractJob* job;  // the walk's, on the walk's thread only
  uint32_t recordCount;  // the records walked at most: all, or those before a broken bound
  WorkLock* lock;
  std::vector<DataCheck> checks;  // record n in checks[n % kChecksAhead]
  std::vector<ExtractJob> jobs;   // one per thread; jobs[0] the walk's thread's
  uint32_t walked;                // records walked and handed on
  uint32_t taken;                 // of those, taken by a thread
  uint32_t decided;               // of those, counted in the verdict
  bool integrityTaken;
  bool closing;  // the verdict is made: no more work is taken
  // The integrity pass's outcome, read once every thread has ended.
  SysOk integrityOk;
  std::string integrityHeld;
  // The walk's own, on the walk's thread only.
  bool walkEnded;
  bool walkFailed;  // at record `walked`
  std::string walkHeld;
  MadeNames made;
  // The verdict so far, made on the walk's thread.
  std::string* held;  // the failing record's reports go here
  SysOk recordsOk;
  uint64_t unpacked;
  uint32_t stopped;  // the step the verdict stopped at (BoundsStep...)
};

// A job for a thread that decodes: the package's path, header and marker,
// reading through `archive` and writing to an output that keeps nothing.
// With no total it draws no progress: the walk draws it as it decides.
bool OpenDataJob(const ExtractJob& job, SysFile archive, ExtractJob* data) {
  memset(data, 0, sizeof *data);
  memcpy(data->modulePath, job.modulePath, sizeof job.modulePath);
  data->header = job.header;
  data->markerOffset = job.markerOffset;
  data->archiveHandle = archive;
  data->outputHandle = OpenDiscardingOutput();
  return data->outputHandle != SysInvalidFile;
}

// Jobs for the walk's thread (on the walk's own handle) and for up to
// `threads` more, each with the package open once more; as many as could
// be opened. False when not even the first could.
bool OpenDataJobs(ExtractJob* job, unsigned threads, std::vector<ExtractJob>* jobs) {
  jobs->resize(1 + threads);
  if (!OpenDataJob(*job, job->archiveHandle, &(*jobs)[0])) return false;
  for (unsigned k = 1; k <= threads; k++) {
    const SysFile archive = SysOpenRead(job->modulePath);
    if (archive == SysInvalidFile || !OpenDataJob(*job, archive, &(*jobs)[k])) {
      if (archive != SysInvalidFile) SysClose(archive);
      jobs->resize(k);
      break;
    }
  }
  return true;
}

void CloseDataJobs(std::vector<ExtractJob>* jobs) {
  for (size_t k = 0; k < jobs->size(); k++) {
    if (k > 0) SysClose((*jobs)[k].archiveHandle);
    SysClose((*jobs)[k].outputHandle);
  }
}

SysOk RunDataStage(ExtractJob* job) {
  switch (job->record.storageMethod) {
    case StorageStored: return CopyStoredData(kNoWindow, job);
    case StorageLzma: return LzmaData(kNoWindow, job);
    default: return ExplodeData(kNoWindow, job);
  }
}

// With the lock held: the next record is an LZMA record and the one before
// it is still being checked. An LZMA record goes on from the state the one
// before left (lzma_data.h), so they are checked one at a time, in order,
// by whichever thread is free.
bool WaitsForRecordBefore(const RecordChecks* checks) {
  if (checks->taken == 0 || checks->taken - 1 < checks->decided) return false;
  const DataCheck& next = checks->checks[checks->taken % kChecksAhead];
  const DataCheck& before = checks->checks[(checks->taken - 1) % kChecksAhead];
  return next.record.storageMethod == StorageLzma && before.state != CheckState::Done;
}

void RunDataCheck(ExtractJob* job, DataCheck* check) {
  job->recordOffset = check->recordOffset;
  job->record = check->record;
  job->recordTail = check->recordTail;
  memcpy(job->currentFilePath, check->filePath, sizeof check->filePath);
  job->progressDone = 0;
  std::string* const outer = HoldConsoleReports(&check->held);
  check->ok = RunDataStage(job);
  HoldConsoleReports(outer);
  check->unpacked = job->progressDone;
}

// With the lock held: takes the next piece of work, if there is one, and
// does it on `job` with the lock released. False when there is none.
bool TakeWork(RecordChecks* checks, ExtractJob* job) {
  if (!checks->integrityTaken) {
    checks->integrityTaken = true;
    Unlock(checks->lock);
    std::string* const outer = HoldConsoleReports(&checks->integrityHeld);
    checks->integrityOk = VerifyArchiveChecksum(kNoWindow, job);
    HoldConsoleReports(outer);
    Lock(checks->lock);
    return true;
  }
  if (checks->closing || checks->taken == checks->walked || WaitsForRecordBefore(checks)) return false;
  DataCheck& check = checks->checks[checks->taken++ % kChecksAhead];
  check.state = CheckState::Taken;
  Unlock(checks->lock);
  RunDataCheck(job, &check);
  Lock(checks->lock);
  check.state = CheckState::Done;
  AnnounceChange(checks->lock);
  return true;
}

// Reads the record at the walk's offset into `check`, as the stub's
// ExtractRecord reads and judges it before creating the file. False (the
// reports in walkHeld) when it would stop there.
bool WalkRecord(RecordChecks* checks, DataCheck* check) {
  ExtractJob* job = checks->job;
  std::string* const outer = HoldConsoleReports(&checks->walkHeld);
  bool ok = ReadFileRecord(kNoWindow, job);
  if (ok && job->record.sequenceNumber != checks->walked + 1) {
    ReportAbortOnly(kNoWindow, ErrorSequence, 0, job->modulePath, nullptr);
    ok = false;
  }
  ok = ok && CheckRecordName(job, &checks->made);
  if (ok && job->record.storageMethod != StorageStored && job->record.storageMethod != StorageImploded &&
      job->record.storageMethod != StorageLzma) {
    ReportAbortOnly(kNoWindow, ErrorBadStorage, 0, job->modulePath, nullptr);
    ok = false;
  }
  HoldConsoleReports(outer);
  ReleaseText(&job->fileName);
  if (!ok) return false;
  check->recordOffset = job->recordOffset;
  check->record = job->record;
  check->recordTail = job->recordTail;
  memcpy(check->filePath, job->currentFilePath, sizeof check->filePath);
  job->recordOffset = job->recordOffset + job->record.recordHeaderSize + job->recordTail.packedSize;
  return true;
}

// With the lock held: walks the next record into the free check after the
// last one walked, and hands it on.
void WalkNext(RecordChecks* checks) {
  DataCheck& check = checks->checks[checks->walked % kChecksAhead];
  Unlock(checks->lock);
  const bool walked = WalkRecord(checks, &check);
  Lock(checks->lock);
  if (!walked) {
    checks->walkEnded = checks->walkFailed = true;
    return;
  }
  check.state = CheckState::Walked;
  checks->walked++;
  checks->walkEnded = checks->walked == checks->recordCount;
  AnnounceChange(checks->lock);
}

// With the lock held: counts the records whose checks are done into the
// verdict, in order, as the stub's loop would meet them. False once the
// verdict is made: a record failed, the records ran out, or the files
// unpack to more than the header says (where the stub's loop stops too).
bool DecideInOrder(RecordChecks* checks) {
  ExtractJob* job = checks->job;
  for (;;) {
    if (checks->unpacked > job->header.unpackedSize) {
      checks->recordsOk = 1;
      checks->stopped = BoundsStepOfRecord(checks->decided);
      return false;
    }
    if (checks->decided == checks->walked) {
      if (!checks->walkEnded) return true;
      checks->recordsOk = !checks->walkFailed;
      if (checks->walkFailed) {
        *checks->held += checks->walkHeld;
        checks->stopped = BoundsStepOfRecord(checks->walked + 1);
      }
      return false;
    }
    DataCheck& check = checks->checks[checks->decided % kChecksAhead];
    if (check.state != CheckState::Done) return true;
    if (!check.ok) {
      checks->recordsOk = 0;
      *checks->held += check.held;
      checks->stopped = BoundsStepOfRecord(checks->decided + 1);
      return false;
    }
    checks->unpacked += check.unpacked;
    job->progressDone += check.unpacked;
    UpdateProgress(kNoWindow, job->progressDone, job->requiredBytes);
    check.held.clear();
    check.state = CheckState::Free;
    checks->decided++;
  }
}

// The walk's thread: walks ahead while there is room, decodes when there
// is not, and makes the verdict as the checks come in. Once it is made,
// the integrity pass is run here if no other thread has taken it.
void WalkAndDecide(RecordChecks* checks) {
  ExtractJob* job = checks->job;
  job->recordOffset = job->markerOffset + job->header.headerSize;
  checks->walkEnded = checks->recordCount == 0;
  Lock(checks->lock);
  while (DecideInOrder(checks)) {
    if (!checks->walkEnded && checks->walked - checks->decided < kChecksAhead)
      WalkNext(checks);
    else if (!TakeWork(checks, &checks->jobs[0]))
      WaitForChange(checks->lock);
  }
  checks->closing = true;
  AnnounceChange(checks->lock);
  if (!checks->integrityTaken) TakeWork(checks, &checks->jobs[0]);
  Unlock(checks->lock);
}

// A decoding thread: works until the verdict is made. One that the system
// would not start runs once the verdict is made, and finds at most the
// integrity pass left.
void DecodeUntilDecided(RecordChecks* checks, ExtractJob* job) {
  Lock(checks->lock);
  for (;;) {
    if (TakeWork(checks, job)) continue;
    if (checks->closing) break;
    WaitForChange(checks->lock);
  }
  Unlock(checks->lock);
}

void RunRecordChecks(void* context, unsigned index) {
  RecordChecks* checks = static_cast<RecordChecks*>(context);
  if (index == 0)
    WalkAndDecide(checks);
  else
    DecodeUntilDecided(checks, &checks->jobs[index]);
}

// The integrity pass and the first `recordLimit` records, with the reports
// the stub would have made added to *held, the bytes the records unpack to
// counted in *unpacked as far as the verdict went, and the step it stopped
// at in *stopped.
SysOk CheckArchiveBody(ExtractJob* job, uint32_t recordLimit, uint64_t* unpacked, std::string* held,
                       uint32_t* stopped) {
  RecordChecks checks = {};
  checks.job = job;
  checks.made.codePage = ReadPackageCodePage(job);
  checks.made.extractDir = WindowsExtractionDirectory(job);
  checks.recordCount = job->header.fileCount < recordLimit ? job->header.fileCount : recordLimit;
  checks.held = held;
  checks.stopped = BoundsStepNone;
  // One core walks and decides, and decodes when it has nothing else to do.
  const unsigned others = ProcessorCount() - 1;
  const unsigned threads = others < 1 ? 1 : others > kMostDataThreads ? kMostDataThreads : others;
  if (!OpenDataJobs(job, threads, &checks.jobs)) {
    const uint32_t why = SysGetLastError();
    *stopped = BoundsStepIntegrity;
    if (!VerifyArchiveChecksum(kNoWindow, job)) return 0;
    *stopped = BoundsStepOfRecord(1);
    ReportAbortOnly(kNoWindow, ErrorCreateFile, why, nullptr, nullptr);
    return 0;
  }
  checks.checks.resize(kChecksAhead);
  checks.lock = NewWorkLock();
  // The bar starts where the integrity pass would have left it: its tenth.
  job->progressDone = TenthOf(job->header.unpackedSize);
  RunOnThreads(static_cast<unsigned>(checks.jobs.size()), RunRecordChecks, &checks);
  DeleteWorkLock(checks.lock);
  CloseDataJobs(&checks.jobs);
  ReleaseLzmaBlock();
  *unpacked = checks.unpacked;
  *stopped = checks.stopped;
  if (checks.integrityOk) return checks.recordsOk;
  // The stub checks the whole archive before it reads a record.
  *held = checks.integrityHeld;
  *stopped = BoundsStepIntegrity;
  return 0;
}

// The stages on the open package, up to `recordLimit` records, their
// reports held in *held and the step they stopped at in *stopped. False
// when a stage failed or the files unpack to more than the header says.
bool RunStagesIntoNothing(ExtractJob* job, ProgressBar* progress, uint32_t recordLimit, std::string* held,
                          uint32_t* stopped) {
  ProgressBar silent;
  FollowProgress(progress, &silent);
  HoldConsoleReports(held);
  uint64_t unpacked = 0;
  *stopped = BoundsStepHeader;
  const bool ok = ReadArchiveHeader(kNoWindow, job) && CheckArchiveBody(job, recordLimit, &unpacked, held, stopped);
  HoldConsoleReports(nullptr);
  if (progress) ClearProgress(progress);
  return ok && unpacked <= job->header.unpackedSize;
}

}  // namespace

// The findings are those of `zerud extract`, which holds the package to its
// bounds before the stages read it, and the verdict is what the stub would
// meet first. A quick look at the texts' bounds comes first: the stages
// never read a text that runs past its header's size, and run only up to
// the record before. The unpacked size is counted as the stages decode:
// each stream is decoded once. Whenever that leaves the verdict open (a
// bound broken, a stage failed), the whole bounds scan finds the first
// broken bound, and whichever comes first in the stub's order, it or the
// failed stage, is reported.
PackageRunResult CheckPackageStages(const std::string& packagePath, ProgressBar* progress) {
  PackageRunResult result = {false, 0, DefaultCodePage};
  std::string stagePath, why;
  const bool fromMemory = StagePath(packagePath, &stagePath) && ServePackageFromMemory(packagePath, stagePath);
  ExtractJob job;
  if (OpenPackageFile(packagePath, &job)) {
    uint32_t boundAt = BoundsStepNone;
    const bool fits = CheckPackageBounds(job.archiveHandle, BoundsScope::WithoutStreams, &why, &boundAt);
    std::string held;
    uint32_t stopped = BoundsStepHeader;
    if (boundAt != BoundsStepHeader) {
      const uint32_t recordLimit = fits ? 0xFFFFFFFFu : boundAt - BoundsStepOfRecord(1);
      result.ok = RunStagesIntoNothing(&job, progress, recordLimit, &held, &stopped) && fits;
      if (result.ok) stopped = BoundsStepNone;
    }
    if (!result.ok) {
      std::string firstWhy;
      uint32_t firstAt = BoundsStepNone;
      if (CheckPackageBounds(job.archiveHandle, BoundsScope::Everything, &firstWhy, &firstAt)) firstWhy = why, firstAt = boundAt;
      if (firstAt != BoundsStepNone && (firstAt <= stopped || held.empty()))
        Failure(packagePath, firstWhy);
      else
        fputs(held.c_str(), stderr);
    }
  }
  result.fileCount = job.header.fileCount;
  ClosePackage(&job);
  if (fromMemory) StopServingPackage();
  return result;
}
