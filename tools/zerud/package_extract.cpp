// zerud extract's walk over the records, on every core: one thread walks
// the records as the stub's ExtractAllFiles does (reads each header, checks
// its sequence number, creates its directories and its output file through
// the seam, checks its storage method), and hands the open output on; the
// record's data stage then runs on whichever thread is free, each on a job
// of its own with the package open once more. The verdict is made in the
// stub's order: the first record that fails, as the stub would have met it.
//
// Records after a failing one may have been written meanwhile: they are in
// the staging directory, which a failed run removes whole, so what lands in
// the destination is what the stub's order gives.
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "base/extract_job.h"
#include "base/format.h"
#include "base/text.h"
#include "commands.h"
#include "console_report.h"
#include "pack/code_page.h"
#include "pack/pack_inputs.h"
#include "package_job.h"
#include "package_run.h"
#include "package_scan.h"
#include "tool_system.h"
#include "ui/progress.h"
#include "ui/report.h"

namespace {

// Records walked ahead of the verdict, each with its output open.
constexpr uint32_t kWritesAhead = 64;
// The most threads that write beside the walk.
constexpr unsigned kMostWriters = 32;

enum class WriteState { Free, Walked, Taken, Done };

// One record's data stage, as the walk hands it on.
struct DataWrite {
  WriteState state;
  uint32_t recordOffset;
  RecordFixedHead record;
  RecordFixedTail recordTail;
  char filePath[SysPathBytes];  // the output's path, which the data stages' reports name
  SysFile output;               // open from the walk until the stage has run
  std::string held;             // the stage's reports
  SysOk ok;
  uint32_t written;  // bytes the stage wrote
};

// A thread's own job and the read buffer it keeps for the run.
struct Writer {
  ExtractJob job;
  ArchiveReadBuffer buffer;
};

// What the walk's thread and the writing threads share, under `lock`
// unless said otherwise.
struct RecordWrites {
  ExtractJob* job;  // the walk's, on the walk's thread only
  WorkLock* lock;
  std::vector<DataWrite> writes;  // record n in writes[n % kWritesAhead]
  std::vector<Writer> writers;    // one per thread; writers[0] the walk's thread's
  uint32_t walked;                // records walked and handed on
  uint32_t taken;                 // of those, taken by a thread
  uint32_t decided;               // of those, counted in the verdict
  bool closing;                   // the verdict is made: no more work is taken
  // The walk's own, on the walk's thread only.
  bool walkEnded;
  bool walkFailed;  // at record `walked` + 1
  std::string walkHeld;
  std::set<std::string> paths;  // the records' names so far, folded
  uint32_t codePage;            // of the names
  // The verdict, made on the walk's thread.
  SysOk ok;
  std::string held;  // the failing record's reports
};

// The job a thread writes with: the package's path, header and marker and
// the directory, reading through `archive`. Its reports reach the progress
// handler, where an interruption is seen; the walk draws the progress.
void OpenWriterJob(const ExtractJob& job, SysFile archive, Writer* writer) {
  ExtractJob* data = &writer->job;
  memset(data, 0, sizeof *data);
  memcpy(data->modulePath, job.modulePath, sizeof job.modulePath);
  memcpy(data->extractDir, job.extractDir, sizeof job.extractDir);
  data->header = job.header;
  data->markerOffset = job.markerOffset;
  // Never 0: every block the stage writes must reach the progress handler,
  // where the unpacked-size bound is kept (an empty package declares 0).
  data->requiredBytes = job.requiredBytes != 0 ? job.requiredBytes : 1;
  data->tempDirCreated = job.tempDirCreated;
  data->archiveHandle = archive;
  data->outputHandle = SysInvalidFile;
}

// Jobs for the walk's thread and for up to `threads` more, each with the
// package open once more: as many as could be opened. False when not even
// the walk's thread's could.
bool OpenWriters(ExtractJob* job, unsigned threads, std::vector<Writer>* writers) {
  writers->resize(1 + threads);
  for (unsigned k = 0; k <= threads; k++) {
    const SysFile archive = SysOpenRead(job->modulePath);
    if (archive == SysInvalidFile) {
      writers->resize(k);
      return k > 0;
    }
    OpenWriterJob(*job, archive, &(*writers)[k]);
  }
  for (Writer& writer : *writers) BeginBufferedReads(&writer.job, &writer.buffer);
  return true;
}

void CloseWriters(std::vector<Writer>* writers) {
  for (size_t k = 0; k < writers->size(); k++) {
    EndBufferedReads(&(*writers)[k].job);
    SysClose((*writers)[k].job.archiveHandle);
  }
}

void CloseOutput(ExtractJob* job) {
  if (job->outputHandle != SysInvalidFile && job->outputHandle != nullptr) SysClose(job->outputHandle);
  job->outputHandle = SysInvalidFile;
}

thread_local ExtractJob* dataWriter = nullptr;  // the job whose data stage runs on this thread
bool writingOnEveryCore = false;

// The header's unpacked size, held as the records are written: the bounds
// scan before the stages counts the stored sizes alone, and what the
// streams decode to is counted here, as they are written, in one pass.
// Past the bound the writing thread's record is cut off (its output closed,
// its package handle taken away), so that its stage stops at its next
// block and the run fails; the staging directory then goes whole.
std::atomic<uint64_t> writtenByAll{0};
uint64_t unpackedBound = 0;
thread_local uint32_t writtenSeen = 0;     // of dataWriter's progressDone, counted in writtenByAll
thread_local SysFile cutOffArchive = nullptr;  // dataWriter's package handle, while cut off

void CutOff(ExtractJob* job) {
  CloseOutput(job);
  if (job->archiveHandle == SysInvalidFile) return;
  cutOffArchive = job->archiveHandle;
  job->archiveHandle = SysInvalidFile;
}

void RunDataWrite(ExtractJob* job, DataWrite* write) {
  job->recordOffset = write->recordOffset;
  job->record = write->record;
  job->recordTail = write->recordTail;
  memcpy(job->currentFilePath, write->filePath, sizeof write->filePath);
  job->outputHandle = write->output;
  job->progressDone = 0;
  std::string* const outer = HoldConsoleReports(&write->held);
  dataWriter = job;
  writtenSeen = 0;
  write->ok = job->record.storageMethod == StorageStored ? CopyStoredData(kNoWindow, job) : ExplodeData(kNoWindow, job);
  dataWriter = nullptr;
  if (cutOffArchive) {
    write->ok = 0;
    job->archiveHandle = cutOffArchive;
    cutOffArchive = nullptr;
  }
  HoldConsoleReports(outer);
  CloseOutput(job);
  write->output = SysInvalidFile;
  write->written = job->progressDone;
}

// With the lock held: takes the next record walked, if there is one, and
// writes its data on `job` with the lock released. False when there is none.
bool TakeWork(RecordWrites* writes, ExtractJob* job) {
  if (writes->closing || writes->taken == writes->walked) return false;
  DataWrite& write = writes->writes[writes->taken++ % kWritesAhead];
  write.state = WriteState::Taken;
  Unlock(writes->lock);
  RunDataWrite(job, &write);
  Lock(writes->lock);
  write.state = WriteState::Done;
  AnnounceChange(writes->lock);
  return true;
}

// The stub's ExtractRecord up to the output, on the walk's job: the record
// read and its sequence number checked. False (the reports in walkHeld)
// when the stub would stop there.
bool ReadRecordHead(RecordWrites* writes) {
  ExtractJob* job = writes->job;
  std::string* const outer = HoldConsoleReports(&writes->walkHeld);
  bool ok = ReadFileRecord(kNoWindow, job);
  if (ok && job->record.sequenceNumber != writes->walked + 1) {
    ReportAbortOnly(kNoWindow, ErrorSequence, 0, job->modulePath, nullptr);
    ok = false;
  }
  HoldConsoleReports(outer);
  if (!ok) ReleaseText(&job->fileName);
  return ok;
}

// The rest of it up to the data stage: the output created and left open in
// `write`, the storage method checked.
bool MakeRecordOutput(RecordWrites* writes, DataWrite* write) {
  ExtractJob* job = writes->job;
  std::string* const outer = HoldConsoleReports(&writes->walkHeld);
  bool ok = CreateOutputFile(kNoWindow, job);
  if (ok && (job->record.fileFlags & FileIsTarget)) CopyBounded(job->targetPath, job->currentFilePath, SysPathBytes);
  if (ok && job->record.storageMethod != StorageStored && job->record.storageMethod != StorageImploded) {
    ReportAbortOnly(kNoWindow, ErrorBadStorage, 0, job->modulePath, nullptr);
    ok = false;
  }
  HoldConsoleReports(outer);
  ReleaseText(&job->fileName);
  if (!ok) {
    CloseOutput(job);
    return false;
  }
  write->recordOffset = job->recordOffset;
  write->record = job->record;
  write->recordTail = job->recordTail;
  memcpy(write->filePath, job->currentFilePath, sizeof write->filePath);
  write->output = job->outputHandle;
  job->outputHandle = SysInvalidFile;
  job->recordOffset = job->recordOffset + job->record.recordHeaderSize + job->recordTail.packedSize;
  return true;
}

// With the lock held: counts the records whose data are written into the
// verdict, in order. False once it is made: a record failed or the records
// ran out.
bool DecideInOrder(RecordWrites* writes) {
  ExtractJob* job = writes->job;
  for (;;) {
    if (writes->decided == writes->walked) {
      if (!writes->walkEnded) return true;
      writes->ok = !writes->walkFailed;
      if (writes->walkFailed) writes->held = writes->walkHeld;
      return false;
    }
    DataWrite& write = writes->writes[writes->decided % kWritesAhead];
    if (write.state != WriteState::Done) return true;
    if (!write.ok) {
      writes->ok = 0;
      writes->held = write.held;
      return false;
    }
    job->progressDone += write.written;
    UpdateProgress(kNoWindow, job->progressDone, job->requiredBytes);
    write.held.clear();
    write.state = WriteState::Free;
    writes->decided++;
  }
}

// The record's name as Windows compares it: its UTF-8 form folded.
std::string FoldedName(const RecordWrites& writes) {
  const std::string name = writes.job->fileName.text ? writes.job->fileName.text : "";
  const bool utf8 = (writes.job->header.archiveFlags & ArchiveUtf8Names) || SysPathsAreUtf8();
  return FoldedUtf8(utf8 ? name : CodePageToUtf8(writes.codePage, name));
}

// With the lock held: the records walked before are all written. False
// when one of them failed (the verdict is made).
bool WaitForEveryWrite(RecordWrites* writes) {
  while (writes->decided < writes->walked && DecideInOrder(writes) && writes->decided < writes->walked)
    if (!TakeWork(writes, &writes->writers[0].job)) WaitForChange(writes->lock);
  return writes->decided == writes->walked;
}

// With the lock held: walks the next record into the free slot after the
// last one walked, and hands it on. A record whose name an earlier one had
// waits until every record walked is written: its file replaces the
// earlier one's, as in the stub's order.
void WalkNext(RecordWrites* writes) {
  ExtractJob* job = writes->job;
  DataWrite& write = writes->writes[writes->walked % kWritesAhead];
  Unlock(writes->lock);
  bool walked = ReadRecordHead(writes);
  Lock(writes->lock);
  if (walked && !writes->paths.insert(FoldedName(*writes)).second && !WaitForEveryWrite(writes)) {
    ReleaseText(&job->fileName);
    writes->walkEnded = true;  // not failed: the verdict is an earlier record's
    return;
  }
  if (walked) {
    Unlock(writes->lock);
    walked = MakeRecordOutput(writes, &write);
    Lock(writes->lock);
  }
  if (!walked) {
    writes->walkEnded = writes->walkFailed = true;
    return;
  }
  write.state = WriteState::Walked;
  writes->walked++;
  writes->walkEnded = writes->walked == job->header.fileCount;
  AnnounceChange(writes->lock);
}

// The walk's thread: walks ahead while there is room, writes when there is
// not, and makes the verdict as the records come in. An interruption makes
// it too: the threads then finish the record they are on and stop.
void WalkAndDecide(RecordWrites* writes) {
  writes->walkEnded = writes->job->header.fileCount == 0;
  Lock(writes->lock);
  while (!InterruptPending() && DecideInOrder(writes)) {
    if (!writes->walkEnded && writes->walked - writes->decided < kWritesAhead)
      WalkNext(writes);
    else if (!TakeWork(writes, &writes->writers[0].job))
      WaitForChange(writes->lock);
  }
  writes->closing = true;
  AnnounceChange(writes->lock);
  Unlock(writes->lock);
}

void WriteUntilDecided(RecordWrites* writes, ExtractJob* job) {
  Lock(writes->lock);
  for (;;) {
    if (TakeWork(writes, job)) continue;
    if (writes->closing) break;
    WaitForChange(writes->lock);
  }
  Unlock(writes->lock);
}

void RunRecordWrites(void* context, unsigned index) {
  RecordWrites* writes = static_cast<RecordWrites*>(context);
  if (index == 0) {
    AllowInterruptions();  // held while the writers were started
    WalkAndDecide(writes);
  } else {
    WriteUntilDecided(writes, &writes->writers[index].job);
  }
}

// The failing record's reports, where this thread's reports go now.
void PassOnReports(const std::string& held) {
  std::string* const outer = HoldConsoleReports(nullptr);
  HoldConsoleReports(outer);
  if (outer)
    *outer += held;
  else
    fputs(held.c_str(), stderr);
}

}  // namespace

bool ProgressOfADataWriter() {
  if (!dataWriter) return false;
  const uint32_t more = dataWriter->progressDone - writtenSeen;
  writtenSeen = dataWriter->progressDone;
  // Past the bound, or an interruption (the output must be closed before
  // the staging directory can go): the record is cut off.
  if (writtenByAll.fetch_add(more) + more > unpackedBound || InterruptPending()) CutOff(dataWriter);
  return true;
}

bool WritingOnEveryCore() { return writingOnEveryCore; }

SysOk ExtractAllFilesOnEveryCore(ExtractJob* job) {
  job->recordOffset = job->markerOffset + job->header.headerSize;
  job->outputHandle = SysInvalidFile;
  RecordWrites writes = {};
  writes.job = job;
  writes.codePage = ReadPackageCodePage(job);
  const unsigned others = ProcessorCount() - 1;
  const unsigned threads = others < 1 ? 1 : others > kMostWriters ? kMostWriters : others;
  // Without a handle of its own for even one thread, or with LZMA records
  // (a block's records go on from one decoder state, in order), the stub's
  // walk, the streams measured first.
  if (PackageHoldsLzmaRecords(job->archiveHandle) || !OpenWriters(job, threads, &writes.writers)) {
    std::string why;
    if (CheckPackageBounds(job->archiveHandle, BoundsScope::Everything, &why)) return ExtractAllFiles(kNoWindow, job);
    Failure(job->modulePath, why);
    return 0;
  }
  writtenByAll = 0;
  unpackedBound = job->header.unpackedSize;
  writes.writes.resize(kWritesAhead);
  for (DataWrite& write : writes.writes) write.output = SysInvalidFile;
  writes.lock = NewWorkLock();
  // The record headers come out of one read buffer, as in the stub's walk.
  ArchiveReadBuffer buffer;
  BeginBufferedReads(job, &buffer);
  writingOnEveryCore = true;
  // The writers start with interruptions held, and keep them so: on Linux
  // the signal then reaches the walk's thread alone, the one that makes
  // names in the staging directory, and the handler's removal of it races
  // nothing that makes more. The walk's thread allows them at once.
  DeferInterruptions();
  RunOnThreads(static_cast<unsigned>(writes.writers.size()), RunRecordWrites, &writes);
  writingOnEveryCore = false;
  EndBufferedReads(job);
  DeleteWorkLock(writes.lock);
  // Outputs walked and never written: the verdict came first.
  for (DataWrite& write : writes.writes)
    if (write.output != SysInvalidFile) SysClose(write.output);
  CloseWriters(&writes.writers);
  // Every output is closed: an interruption ends the run here.
  StopHereIfInterrupted(SysInvalidFile);
  if (!writes.ok) PassOnReports(writes.held);
  return writes.ok;
}
