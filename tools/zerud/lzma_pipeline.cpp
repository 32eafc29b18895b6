/*
 * Codes the blocks of files in parallel and lets one thread store their records. WriteLzmaRecords
 * fills a Pipeline and starts the threads: thread 0 runs Coordinate, which does all the writing
 * and codes blocks while it waits, and the others run Work, which only codes. Both take blocks
 * through RunABlock. The lock covers `claimed`, `done`, `written` and `stopping`, while reading,
 * encoding and writing go on outside it. `written` moves on only after a block is stored and
 * bounds how far ahead coding may run, so finished records cannot pile up in memory.
 */
#include "lzma_pipeline.h"

#include <stdint.h>

#include <algorithm>
#include <memory>

#include "base/format.h"
#include "pack/lzma_encoder.h"
#include "tool_system.h"

namespace {

struct BlockJob {
  size_t first = 0, count = 0;  // its files
  // Both change only under the lock. Whoever sets `claimed` alone touches the output fields until
  // `done` is set; after that they belong to Coordinate.
  bool claimed = false, done = false;
  // Output.
  bool ok = false;
  PackProblem problem;
  std::vector<uint32_t> crcs;
  std::vector<std::vector<uint8_t>> records;
};

struct Pipeline {
  PackageStream* stream;
  const std::vector<PackFile>* files;
  PackSettings settings;
  PackReport* report;
  WorkLock* lock;
  std::vector<BlockJob> blocks;
  size_t written = 0;  // blocks written so far, in order
  bool stopping = false;
  // Set by thread 0 alone and read once the threads have ended, so neither this nor `problem`
  // needs the lock.
  bool failed = false;
  PackProblem problem;
};

// A file read whole; it must still have the size it was planned with.
bool ReadFileOfBlock(const PackFile& file, std::vector<uint8_t>* data, PackProblem* problem) {
  InputFile input;
  std::string why;
  if (!OpenInputFile(file.sourcePath, &input, &why)) {
    *problem = PackProblem{file.sourcePath, why, {}};
    return false;
  }
  // The spare byte reveals a file that has grown: planned at 10 bytes, the buffer takes 11, and a
  // total of 11 no longer matches. A file that shrank ends the loop early with got == 0.
  data->resize(static_cast<size_t>(file.size) + 1);
  size_t total = 0, got = 1;
  bool ok = true;
  while (ok && got > 0 && total < data->size()) {
    ok = ReadInputFile(&input, data->data() + total, data->size() - total, &got, &why);
    total += got;
  }
  CloseInputFile(&input);
  if (!ok) *problem = PackProblem{file.sourcePath, why, {}};
  else if (total != file.size) *problem = PackProblem{file.sourcePath, "changed while it was being packed", {}};
  data->resize(static_cast<size_t>(file.size));
  return ok && total == file.size;
}

// Runs without the lock. An early return leaves job.ok false with the problem filled in;
// WriteBlock reports it when the block's turn comes, so the failure reported is the first in file
// order, not in time.
void RunBlock(const Pipeline& pipeline, BlockJob& job) {
  std::vector<std::vector<uint8_t>> contents(job.count);
  std::vector<LzmaBlockFile> block;
  for (size_t i = 0; i < job.count; i++) {
    const PackFile& file = (*pipeline.files)[job.first + i];
    // WriteBlock stores the unpacked size in the 32-bit spareValue, where a larger one would be
    // cut off.
    if (file.size > UINT32_MAX) {
      job.problem = PackProblem{file.sourcePath, "too large for an LZMA record (4 GiB or more)", {}};
      return;
    }
    if (!ReadFileOfBlock(file, &contents[i], &job.problem)) return;
    // Taken over the unpacked bytes; EndRecord gets it later, when the contents are gone.
    job.crcs.push_back(FileCrcOf(contents[i].data(), contents[i].size()));
    block.push_back(LzmaBlockFile{contents[i].data(), contents[i].size()});
  }
  std::string why;
  job.ok = EncodeLzmaBlock(block, pipeline.settings.lzma, &job.records, &why);
  if (!job.ok) job.problem = PackProblem{(*pipeline.files)[job.first].sourcePath, why, {}};
}

// A worker holds its block, its stream and the encoder's tables, some 11
// times the dictionary: in a 32-bit process (the win32 zerud.exe), whose
// address space is 2 GiB, no more than this many go at once. The bytes are
// the same for any number.
constexpr unsigned kMostWorkers32 = 3;

// Asked for 8, a 32-bit process gets 3 and a 64-bit one 8; asked for 0, either gets 1.
unsigned WorkersFor(unsigned asked) {
  return sizeof(void*) == 4 && asked > kMostWorkers32 ? kMostWorkers32 : std::max(1u, asked);
}

// Blocks ahead of the one to be written next that may be coded (and held)
// at once.
size_t WindowBlocks(const Pipeline& pipeline) { return pipeline.settings.workers + 1; }

// Under the lock: runs the first block not taken within the window, the
// lock released meanwhile. False when there is none.
bool RunABlock(Pipeline& pipeline) {
  // With 4 workers and written == 2 the end is 7, so blocks 2 to 6 may be taken. The block being
  // written still counts, as `written` has not passed it yet.
  const size_t end = std::min(pipeline.blocks.size(), pipeline.written + WindowBlocks(pipeline));
  for (size_t b = pipeline.written; b < end && !pipeline.stopping; b++) {
    BlockJob& job = pipeline.blocks[b];
    if (job.claimed) continue;
    job.claimed = true;
    // `claimed` is set before the lock goes, so no other thread takes this block. The reference
    // stays valid because `blocks` does not change size once the threads run.
    Unlock(pipeline.lock);
    RunBlock(pipeline, job);
    Lock(pipeline.lock);
    job.done = true;
    AnnounceChange(pipeline.lock);
    return true;
  }
  return false;
}

bool Fail(Pipeline& pipeline, const PackProblem& problem) {
  pipeline.failed = true;
  pipeline.problem = problem;
  return false;
}

// Runs on thread 0 only, so the stream and the report see the files one at a time and in order.
bool WriteBlock(Pipeline& pipeline, BlockJob& job) {
  if (!job.ok) return Fail(pipeline, job.problem);
  for (size_t i = 0; i < job.count; i++) {
    const size_t index = job.first + i;
    const PackFile& file = (*pipeline.files)[index];
    const std::vector<uint8_t>& data = job.records[i];
    uint64_t dataStart = 0;
    // Asked for each record just before it is started, since the stream's length depends on the
    // packed sizes of those before it. The list holds one record, so index 0 means this one.
    if (FirstUnreachableRecord(pipeline.stream->length, 0,
                               {RecordExtent{file.storedName.size() + file.recordText.size(), 0}}, &dataStart) == 0)
      return Fail(pipeline, PackProblem{pipeline.settings.packageName, WhyUnreachable(file.shownName, dataStart), {}});
    pipeline.report->FileStarting(index);
    PackageEntry entry;
    entry.name = file.storedName;
    entry.skippedText = file.recordText;
    // The target is an index into the whole package, hence `index` and not `i`: with job.first 5
    // and i 2 it is file 7.
    entry.fileFlags = index == pipeline.settings.target ? FileIsTarget : 0;
    entry.spareValue = static_cast<uint32_t>(file.size);  // the record's unpacked size
    std::string why;
    if (!StartRecord(pipeline.stream, entry, StorageLzma, &why) ||
        !AppendRecordData(pipeline.stream, data.data(), data.size(), &why) ||
        !EndRecord(pipeline.stream, job.crcs[i], &why))
      return Fail(pipeline, PackProblem{file.shownName, why, {}});
    pipeline.report->FileWritten(index, StorageLzma, data.size());
  }
  return true;
}

// Writes the blocks in order, each once it is coded, coding blocks itself
// while it waits.
void Coordinate(Pipeline& pipeline) {
  bool ok = true;
  for (size_t b = 0; ok && b < pipeline.blocks.size(); b++) {
    Lock(pipeline.lock);
    // Here `written` equals b, so block b is inside the window: either another thread has it or
    // RunABlock takes it first. A single thread therefore codes every block itself and never
    // waits.
    while (!pipeline.blocks[b].done) {
      if (!RunABlock(pipeline)) WaitForChange(pipeline.lock);
    }
    Unlock(pipeline.lock);
    ok = WriteBlock(pipeline, pipeline.blocks[b]);
    Lock(pipeline.lock);
    // The swap gives the memory back before the window moves on and lets another block be taken.
    std::vector<std::vector<uint8_t>>().swap(pipeline.blocks[b].records);
    pipeline.written = b + 1;
    AnnounceChange(pipeline.lock);
    Unlock(pipeline.lock);
  }
  // Reached after success and failure alike; without it the workers would wait forever. One in the
  // middle of a block finishes it first, then sees `stopping`.
  Lock(pipeline.lock);
  pipeline.stopping = true;
  pipeline.written = pipeline.blocks.size();
  AnnounceChange(pipeline.lock);
  Unlock(pipeline.lock);
}

void Work(Pipeline& pipeline) {
  Lock(pipeline.lock);
  while (!pipeline.stopping) {
    if (!RunABlock(pipeline)) WaitForChange(pipeline.lock);
  }
  Unlock(pipeline.lock);
}

void RunPipelineThread(void* context, unsigned index) {
  Pipeline& pipeline = *static_cast<Pipeline*>(context);
  if (index == 0) Coordinate(pipeline);
  else Work(pipeline);
}

}  // namespace

bool WriteLzmaRecords(PackageStream* stream, const std::vector<PackFile>& files, const PackSettings& settings,
                      PackReport* report, PackProblem* problem) {
  Pipeline pipeline;
  pipeline.stream = stream;
  pipeline.files = &files;
  pipeline.settings = settings;
  pipeline.settings.workers = WorkersFor(settings.workers);
  pipeline.report = report;
  std::vector<uint64_t> sizes;
  for (const PackFile& file : files) sizes.push_back(file.size);
  const std::vector<size_t> starts = LzmaBlockStarts(sizes, settings.lzma.solidBlock);
  for (size_t b = 0; b < starts.size(); b++) {
    BlockJob job;
    job.first = starts[b];
    // A block ends where the next starts, the last at the end of the files: starts 0, 3, 5 with 7
    // files give counts 3, 2, 2.
    job.count = (b + 1 < starts.size() ? starts[b + 1] : files.size()) - starts[b];
    pipeline.blocks.push_back(std::move(job));
  }
  pipeline.lock = NewWorkLock();
  // No more threads than blocks, but at least one, since Coordinate needs index 0.
  const unsigned threads = static_cast<unsigned>(std::min<size_t>(pipeline.settings.workers, std::max<size_t>(1, starts.size())));
  // The threads work on this function's local Pipeline, so all of them must have finished before
  // the lock is deleted.
  RunOnThreads(threads, RunPipelineThread, &pipeline);
  DeleteWorkLock(pipeline.lock);
  if (pipeline.failed) *problem = pipeline.problem;
  return !pipeline.failed;
}
