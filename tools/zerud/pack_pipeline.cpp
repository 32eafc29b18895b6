#include "pack_pipeline.h"

#include <algorithm>
#include <deque>
#include <memory>

#include "base/format.h"
#include "lzma_pipeline.h"
#include "pack/crc32_combine.h"
#include "tool_system.h"

namespace {

// Reads of stored files and of the mode vote go this many bytes at a time.
constexpr size_t kReadBytes = 1 << 20;

// The most jobs and input bytes held at once, for `workers` workers: enough
// to keep every worker busy while the front job is written.
size_t PackWindowJobs(unsigned workers) { return 2 * size_t{workers} + 2; }
uint64_t PackWindowBytes(unsigned workers) { return (uint64_t{workers} + 1) * 2 * ImplodeSegmentBytes; }

enum class JobKind {
  WholeFile,  // a file of up to one segment, compressed in one piece
  Stored,     // a file stored as it is: read while its record is written
  FileStart,  // the record of a segmented file opens
  Segment,    // one segment of a segmented file
};

struct Job {
  JobKind kind;
  size_t file;
  // Input: the file's bytes (WholeFile); the history, then the segment's
  // bytes (Segment).
  std::vector<uint8_t> input;
  uint32_t history = 0;
  uint32_t segmentBytes = 0;  // Segment: its length, the history not counted
  uint64_t heldBytes = 0;     // what the job counts against the window
  ImplodeLiteralMode mode = ImplodeLiteralsPlain;
  bool lastSegment = false;
  // State, under the lock.
  bool claimed = false;
  bool done = false;
  // Output.
  uint32_t crc = 0;  // of the file (WholeFile) or of the segment's bytes
  ImplodedData imploded{};
  ImplodeBitString bits{};
};

// The record being written of a segmented file.
struct OpenStream {
  ImplodeStreamJoin join;
  uint32_t crc;
  uint64_t segmentedBytes;  // of the file, in the segments written so far
  std::vector<uint8_t> bytes;  // handed out by the join, written at once
};

struct Pipeline {
  PackageStream* stream;
  const std::vector<PackFile>* files;
  PackSettings settings;
  PackReport* report;
  WorkLock* lock;
  std::deque<std::unique_ptr<Job>> queue;  // in file order; the front is written next
  uint64_t queuedBytes = 0;
  bool closed = false;  // no more jobs will come
  OpenStream open{};
  bool failed = false;
  PackProblem problem;
};

bool Fail(Pipeline& pipeline, const std::string& what, const std::string& why) {
  pipeline.failed = true;
  pipeline.problem = PackProblem{what, why, {}};
  return false;
}

const PackFile& FileOf(const Pipeline& pipeline, const Job& job) { return (*pipeline.files)[job.file]; }
size_t FileIndexOf(const Pipeline& pipeline, const PackFile& file) {
  return static_cast<size_t>(&file - pipeline.files->data());
}

void RunJob(const Pipeline& pipeline, Job& job) {
  if (job.kind == JobKind::WholeFile) {
    job.crc = FileCrcOf(job.input.data(), job.input.size());
    if (!pipeline.settings.store && !job.input.empty())
      job.imploded = ImplodeBest(job.input.data(), job.input.size(), pipeline.settings.level);
  } else if (job.kind == JobKind::Segment) {
    job.crc = FileCrcOf(job.input.data() + job.history, job.segmentBytes);
    job.bits = ImplodeSegment(job.input.data(), job.history, job.segmentBytes, job.mode, pipeline.settings.level);
    std::vector<uint8_t>().swap(job.input);
  }
}

// Under the lock.
Job* FirstUnclaimed(Pipeline& pipeline) {
  for (const std::unique_ptr<Job>& job : pipeline.queue)
    if (!job->claimed) return job.get();
  return nullptr;
}

// Under the lock: runs one unclaimed job, the lock released meanwhile.
bool RunAJob(Pipeline& pipeline) {
  Job* job = FirstUnclaimed(pipeline);
  if (!job) return false;
  job->claimed = true;
  Unlock(pipeline.lock);
  RunJob(pipeline, *job);
  Lock(pipeline.lock);
  job->done = true;
  AnnounceChange(pipeline.lock);
  return true;
}

void Work(void* context, unsigned) {
  Pipeline& pipeline = *static_cast<Pipeline*>(context);
  Lock(pipeline.lock);
  while (RunAJob(pipeline) || !pipeline.closed) {
    if (!FirstUnclaimed(pipeline) && !pipeline.closed) WaitForChange(pipeline.lock);
  }
  Unlock(pipeline.lock);
}

// ---- Writing, in file order ----

bool Append(Pipeline& pipeline, const PackFile& file, const uint8_t* data, size_t size) {
  std::string why;
  return AppendRecordData(pipeline.stream, data, size, &why) || Fail(pipeline, file.shownName, why);
}

// The stub seeks to every record's data with a signed 32-bit offset.
bool StartFileRecord(Pipeline& pipeline, const Job& job, uint16_t storageMethod) {
  const PackFile& file = FileOf(pipeline, job);
  uint64_t dataStart = 0;
  if (FirstUnreachableRecord(pipeline.stream->length, 0, {RecordExtent{file.storedName.size() + file.recordText.size(), 0}}, &dataStart) == 0)
    return Fail(pipeline, pipeline.settings.packageName, WhyUnreachable(file.shownName, dataStart));
  pipeline.report->FileStarting(job.file);
  PackageEntry entry;
  entry.name = file.storedName;
  entry.skippedText = file.recordText;
  entry.fileFlags = job.file == pipeline.settings.target ? FileIsTarget : 0;
  std::string why;
  return StartRecord(pipeline.stream, entry, storageMethod, &why) || Fail(pipeline, file.shownName, why);
}

bool EndFileRecord(Pipeline& pipeline, const Job& job, uint32_t fileCrc) {
  std::string why;
  if (!EndRecord(pipeline.stream, fileCrc, &why)) return Fail(pipeline, FileOf(pipeline, job).shownName, why);
  pipeline.report->FileWritten(job.file, pipeline.stream->layout.storageMethods.back(), pipeline.stream->dataLength);
  return true;
}

bool Changed(Pipeline& pipeline, const PackFile& file) {
  return Fail(pipeline, file.sourcePath, "changed while it was being packed");
}

// Copies the file as it is into the open record, whose data is empty until
// then; *crc is the file's CRC, the record data's own. It must be
// `expectedCrc` when one is known (the file was read before).
bool CopyFile(Pipeline& pipeline, const PackFile& file, uint32_t* crc, const uint32_t* expectedCrc) {
  InputFile input;
  std::string why;
  if (!OpenInputFile(file.sourcePath, &input, &why)) return Fail(pipeline, file.sourcePath, why);
  std::vector<uint8_t> block(kReadBytes);
  uint64_t total = 0;
  bool ok = true;
  for (size_t got = 1; ok && got > 0;) {
    ok = ReadInputFile(&input, block.data(), block.size(), &got, &why) || Fail(pipeline, file.sourcePath, why);
    if (!ok || got == 0) break;
    total += got;
    ok = total <= file.size || Changed(pipeline, file);
    if (ok) ok = Append(pipeline, file, block.data(), got);
    if (ok) pipeline.report->FileProgress(FileIndexOf(pipeline, file), total);
  }
  CloseInputFile(&input);
  if (!ok) return false;
  *crc = RecordDataCrc(*pipeline.stream);
  if (total != file.size || (expectedCrc && *crc != *expectedCrc)) return Changed(pipeline, file);
  return true;
}

bool WriteWholeFile(Pipeline& pipeline, Job& job) {
  const PackFile& file = FileOf(pipeline, job);
  const bool imploded = ImplodedIsWorthStoring(job.input.size(), job.imploded.stream.size());
  const std::vector<uint8_t>& data = imploded ? job.imploded.stream : job.input;
  return StartFileRecord(pipeline, job, imploded ? StorageImploded : StorageStored) &&
         Append(pipeline, file, data.data(), data.size()) && EndFileRecord(pipeline, job, job.crc);
}

bool WriteStoredFile(Pipeline& pipeline, Job& job) {
  uint32_t crc = 0;
  return StartFileRecord(pipeline, job, StorageStored) &&
         CopyFile(pipeline, FileOf(pipeline, job), &crc, nullptr) && EndFileRecord(pipeline, job, crc);
}

bool FlushJoin(Pipeline& pipeline, const PackFile& file) {
  OpenStream& open = pipeline.open;
  const bool ok = Append(pipeline, file, open.bytes.data(), open.bytes.size());
  open.bytes.clear();
  return ok;
}

bool StartSegmentedFile(Pipeline& pipeline, Job& job) {
  if (!StartFileRecord(pipeline, job, StorageImploded)) return false;
  pipeline.open.crc = FileCrcOf(nullptr, 0);
  pipeline.open.segmentedBytes = 0;
  ImplodeJoinStart(pipeline.open.join, job.mode, ImplodeSegmentDictBits, pipeline.open.bytes);
  return FlushJoin(pipeline, FileOf(pipeline, job));
}

// A segmented file whose stream came out no smaller than itself is
// written again, stored.
bool WriteSegment(Pipeline& pipeline, Job& job) {
  const PackFile& file = FileOf(pipeline, job);
  OpenStream& open = pipeline.open;
  ImplodeJoinBits(open.join, job.bits, open.bytes);
  open.crc = Crc32Combine(open.crc, job.crc, job.segmentBytes);
  if (job.lastSegment) ImplodeJoinEnd(open.join, open.bytes);
  if (!FlushJoin(pipeline, file)) return false;
  open.segmentedBytes += job.segmentBytes;
  pipeline.report->FileProgress(job.file, open.segmentedBytes);
  if (!job.lastSegment) return true;
  if (!ImplodedIsWorthStoring(file.size, pipeline.stream->dataLength)) {
    std::string why;
    uint32_t crc = 0;
    if (!RestartRecordData(pipeline.stream, StorageStored, &why)) return Fail(pipeline, file.shownName, why);
    if (!CopyFile(pipeline, file, &crc, &open.crc)) return false;
  }
  return EndFileRecord(pipeline, job, open.crc);
}

bool WriteJob(Pipeline& pipeline, Job& job) {
  switch (job.kind) {
    case JobKind::WholeFile: return WriteWholeFile(pipeline, job);
    case JobKind::Stored: return WriteStoredFile(pipeline, job);
    case JobKind::FileStart: return StartSegmentedFile(pipeline, job);
    case JobKind::Segment: return WriteSegment(pipeline, job);
  }
  return false;
}

// Waits for the front job (compressing others meanwhile) and writes it.
bool WriteFront(Pipeline& pipeline) {
  Lock(pipeline.lock);
  while (!pipeline.queue.front()->done) {
    if (!RunAJob(pipeline)) WaitForChange(pipeline.lock);
  }
  std::unique_ptr<Job> job = std::move(pipeline.queue.front());
  pipeline.queue.pop_front();
  pipeline.queuedBytes -= job->heldBytes;
  Unlock(pipeline.lock);
  return WriteJob(pipeline, *job);
}

}  // namespace

// ---- Reading, in file order ----

namespace {

// Adds a job behind the others, once the window has room for it: until
// then the front jobs are written.
bool Push(Pipeline& pipeline, std::unique_ptr<Job> job) {
  job->heldBytes = job->input.size();
  const size_t mostJobs = PackWindowJobs(pipeline.settings.workers);
  const uint64_t mostBytes = PackWindowBytes(pipeline.settings.workers);
  for (;;) {
    Lock(pipeline.lock);
    const bool room = pipeline.queue.empty() || (pipeline.queue.size() < mostJobs &&
                                                 pipeline.queuedBytes + job->heldBytes <= mostBytes);
    if (room) {
      pipeline.queuedBytes += job->heldBytes;
      pipeline.queue.push_back(std::move(job));
      AnnounceChange(pipeline.lock);
      Unlock(pipeline.lock);
      return true;
    }
    Unlock(pipeline.lock);
    if (!WriteFront(pipeline)) return false;
  }
}

std::unique_ptr<Job> NewJob(JobKind kind, size_t file) {
  std::unique_ptr<Job> job(new Job);
  job->kind = kind;
  job->file = file;
  // Only the compressing kinds wait for a worker.
  job->claimed = job->done = kind == JobKind::Stored || kind == JobKind::FileStart;
  return job;
}

// Reads exactly `size` bytes more of `input` into `buffer`, which grows by
// them; a file that ends early has changed.
bool ReadMore(Pipeline& pipeline, const PackFile& file, InputFile* input, std::vector<uint8_t>* buffer, size_t size) {
  const size_t start = buffer->size();
  buffer->resize(start + size);
  size_t got = 0;
  std::string why;
  if (!ReadInputFile(input, buffer->data() + start, size, &got, &why)) return Fail(pipeline, file.sourcePath, why);
  return got == size || Changed(pipeline, file);
}

// After the last expected byte the file must end.
bool AtEnd(Pipeline& pipeline, const PackFile& file, InputFile* input) {
  uint8_t extra;
  size_t got = 0;
  std::string why;
  if (!ReadInputFile(input, &extra, 1, &got, &why)) return Fail(pipeline, file.sourcePath, why);
  return got == 0 || Changed(pipeline, file);
}

// Opens a file, runs `read` on it, closes it.
template <typename Read>
bool WithFile(Pipeline& pipeline, const PackFile& file, Read read) {
  InputFile input;
  std::string why;
  if (!OpenInputFile(file.sourcePath, &input, &why)) return Fail(pipeline, file.sourcePath, why);
  const bool ok = read(&input) && AtEnd(pipeline, file, &input);
  CloseInputFile(&input);
  return ok;
}

bool PushWholeFile(Pipeline& pipeline, size_t index) {
  const PackFile& file = (*pipeline.files)[index];
  std::unique_ptr<Job> job = NewJob(JobKind::WholeFile, index);
  return WithFile(pipeline, file,
                  [&](InputFile* input) {
                    return ReadMore(pipeline, file, input, &job->input, static_cast<size_t>(file.size));
                  }) &&
         Push(pipeline, std::move(job));
}

// The literal mode of a segmented file, from all of its bytes.
bool VoteMode(Pipeline& pipeline, const PackFile& file, ImplodeLiteralMode* mode) {
  ImplodeModeVote vote;
  std::vector<uint8_t> block;
  const bool ok = WithFile(pipeline, file, [&](InputFile* input) {
    for (uint64_t left = file.size; left > 0;) {
      const size_t size = static_cast<size_t>(std::min<uint64_t>(left, kReadBytes));
      block.clear();
      if (!ReadMore(pipeline, file, input, &block, size)) return false;
      ImplodeVoteAdd(vote, block.data(), size);
      left -= size;
    }
    return true;
  });
  *mode = ImplodeVotedMode(vote);
  return ok;
}

// Each segment goes with the window's worth of bytes before it.
bool PushSegments(Pipeline& pipeline, size_t index, ImplodeLiteralMode mode) {
  const PackFile& file = (*pipeline.files)[index];
  std::vector<uint8_t> history;
  return WithFile(pipeline, file, [&](InputFile* input) {
    for (uint64_t done = 0; done < file.size;) {
      std::unique_ptr<Job> job = NewJob(JobKind::Segment, index);
      job->mode = mode;
      job->history = static_cast<uint32_t>(history.size());
      job->segmentBytes = static_cast<uint32_t>(std::min<uint64_t>(file.size - done, ImplodeSegmentBytes));
      job->input = history;
      if (!ReadMore(pipeline, file, input, &job->input, job->segmentBytes)) return false;
      done += job->segmentBytes;
      job->lastSegment = done == file.size;
      history.assign(job->input.end() - std::min<size_t>(job->input.size(), ImplodeSegmentHistory),
                     job->input.end());
      if (!Push(pipeline, std::move(job))) return false;
    }
    return true;
  });
}

bool PushFile(Pipeline& pipeline, size_t index) {
  const PackFile& file = (*pipeline.files)[index];
  if (pipeline.settings.store || file.size > ImplodeMaxInputSize) return Push(pipeline, NewJob(JobKind::Stored, index));
  if (file.size <= ImplodeSegmentBytes) return PushWholeFile(pipeline, index);
  ImplodeLiteralMode mode = ImplodeLiteralsPlain;
  if (!VoteMode(pipeline, file, &mode)) return false;
  std::unique_ptr<Job> start = NewJob(JobKind::FileStart, index);
  start->mode = mode;
  return Push(pipeline, std::move(start)) && PushSegments(pipeline, index, mode);
}

bool QueueEmpty(Pipeline& pipeline) {
  Lock(pipeline.lock);
  const bool empty = pipeline.queue.empty();
  Unlock(pipeline.lock);
  return empty;
}

// Reads every file into jobs and writes them; then lets the workers go,
// after a failure without the jobs still waiting.
void Coordinate(Pipeline& pipeline) {
  bool ok = true;
  for (size_t index = 0; ok && index < pipeline.files->size(); ++index) ok = PushFile(pipeline, index);
  while (ok && !QueueEmpty(pipeline)) ok = WriteFront(pipeline);
  Lock(pipeline.lock);
  pipeline.closed = true;
  for (const std::unique_ptr<Job>& job : pipeline.queue) job->claimed = true;
  AnnounceChange(pipeline.lock);
  Unlock(pipeline.lock);
}

void RunPipelineThread(void* context, unsigned index) {
  if (index == 0) Coordinate(*static_cast<Pipeline*>(context));
  else Work(context, index);
}

}  // namespace

bool WritePackRecords(PackageStream* stream, const std::vector<PackFile>& files, const PackSettings& settings,
                      PackReport* report, PackProblem* problem) {
  if (settings.useLzma && !settings.store) return WriteLzmaRecords(stream, files, settings, report, problem);
  Pipeline pipeline;
  pipeline.stream = stream;
  pipeline.files = &files;
  pipeline.settings = settings;
  pipeline.settings.workers = std::max(1u, settings.workers);
  pipeline.report = report;
  pipeline.lock = NewWorkLock();
  RunOnThreads(pipeline.settings.workers, RunPipelineThread, &pipeline);
  DeleteWorkLock(pipeline.lock);
  if (pipeline.failed) *problem = pipeline.problem;
  return !pipeline.failed;
}
