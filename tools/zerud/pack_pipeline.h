// The records of a package, read, compressed and written in flat memory on
// every core.
//
// One thread (the caller's) reads the files in their order and cuts them
// into jobs: a file up to one segment is one job, a longer one a job per
// segment (see ImplodeSegmentBytes). Workers compress the jobs in any order;
// the reading thread writes the results in file order as they complete, and
// compresses jobs itself while it waits. Only a bounded window of jobs is
// in memory at once, whatever the sizes of the files. Every job's result
// depends on its bytes alone, so the package is the same for any number of
// workers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "pack/implode_encoder.h"
#include "pack/lzma_encoder.h"
#include "pack/pack_inputs.h"

struct PackSettings {
  ImplodeLevel level = ImplodeLevel::Default;
  bool store = false;    // every file stored as it is
  // With `useLzma`, every file goes in LZMA records in solid blocks
  // (lzma_pipeline.h), coded as `lzma` says.
  bool useLzma = false;
  LzmaSettings lzma;
  unsigned workers = 1;  // threads that compress, the caller's included
  size_t target = 0;     // the index of the file flagged as the target; files.size(): none
  std::string packageName;  // named when the package grows too large
};

// What the caller shows while the records are written (on the caller's
// thread).
class PackReport {
 public:
  virtual ~PackReport() = default;
  // The file's record is next to be written.
  virtual void FileStarting(size_t index) = 0;
  // Of the file whose record is open, `bytesDone` bytes are written so far
  // (counted unpacked): a large file reports as it goes, segment by segment
  // or block by block. The count starts again when a file goes stored after
  // all.
  virtual void FileProgress(size_t index, uint64_t bytesDone) = 0;
  // The file's record is written: how and how large its data came out.
  virtual void FileWritten(size_t index, uint16_t storageMethod, uint64_t dataBytes) = 0;
};

// Writes the record of every file into `stream` (started with files.size()
// records). On failure *problem says what and why; the records written so
// far stay in the stream for the caller to abandon.
bool WritePackRecords(PackageStream* stream, const std::vector<PackFile>& files, const PackSettings& settings,
                      PackReport* report, PackProblem* problem);
