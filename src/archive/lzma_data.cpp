// The block's window and coder state outlive a record: they are the stage's
// own, one set for the run (the walk handles one record at a time). Input
// comes from the package in pieces; each run of the decoder fills the window
// as far as the record's bytes or the window's end, and what it made goes
// out through the branch converter when the record asks for it.
#include "archive/lzma_data.h"

#include "archive/archive.h"
#include "archive/archive_internal.h"
#include "archive/crc32.h"
#include "archive/lzma_decoder.h"
#include "archive/x86_branches.h"
#include "base/format.h"
#include "ui/progress.h"
#include "ui/report.h"

namespace {

constexpr uint32_t kInputBytes = 1u << 16;
constexpr uint32_t kConvertBytes = 1u << 16;

struct OpenBlock {
  LzmaDecoder decoder;
  uint8_t* window;  // SysAlloc'd, the block's dictionary size; null: no block open
};
OpenBlock block;

// The record's stream bytes as they come in, with LzmaSymbolInput zeros
// after the last one the record has.
struct RecordInput {
  uint8_t bytes[kInputBytes + LzmaSymbolInput];
  const uint8_t* next;
  const uint8_t* end;
  uint32_t unread;  // of the record's bytes, not yet in `bytes`
};
RecordInput input;

// Decoded bytes on their way out: converted back when the record's were.
struct RecordOutput {
  SysWindow owner;
  ExtractJob* job;
  uint32_t crc;
  bool convert;
  X86BranchState branches;
  uint32_t converted;  // record bytes through the converter
  uint32_t held;       // bytes at the front of `pending` that wait for the bytes after them
  uint8_t pending[kConvertBytes + 4];
};
RecordOutput output;

void ReportDataError(SysWindow owner, ExtractJob* job, uint32_t code, uint32_t systemError) {
  ReportAbortOnly(owner, code, systemError, job->modulePath, job->currentFilePath);
}

// Moves what is left to the front and reads on, as far as the record goes.
SysOk Refill(SysWindow owner, ExtractJob* job) {
  uint32_t kept = static_cast<uint32_t>(input.end - input.next);
  for (uint32_t i = 0; i < kept; i++) input.bytes[i] = input.next[i];
  const uint32_t room = kInputBytes - kept;
  const uint32_t wanted = input.unread < room ? input.unread : room;
  uint32_t done = 0;
  if (wanted > 0 && (!ArchiveRead(job, input.bytes + kept, wanted, &done) || done < wanted)) {
    ReportDataError(owner, job, ErrorRead, SysGetLastError());
    return 0;
  }
  input.unread -= done;
  input.next = input.bytes;
  input.end = input.bytes + kept + done;
  for (uint32_t i = 0; i < LzmaSymbolInput; i++) input.bytes[kept + done + i] = 0;
  return 1;
}

SysOk WriteBytes(const uint8_t* data, uint32_t size) {
  if (size == 0) return 1;
  ExtractJob* job = output.job;
  uint32_t done = 0;
  if (!WriteWhole(job->outputHandle, data, size, &done)) {
    ReportWriteError(output.owner, job, SysGetLastError(), true);
    return 0;
  }
  output.crc = Crc32Update(data, done, output.crc);
  job->progressDone += done;
  UpdateProgress(output.owner, job->progressDone, job->requiredBytes);
  return 1;
}

SysOk Emit(const uint8_t* data, uint32_t size) {
  if (!output.convert) return WriteBytes(data, size);
  while (size > 0) {
    const uint32_t room = kConvertBytes - output.held;
    const uint32_t take = size < room ? size : room;
    for (uint32_t i = 0; i < take; i++) output.pending[output.held + i] = data[i];
    const uint32_t total = output.held + take;
    const uint32_t done =
        static_cast<uint32_t>(X86BranchConvert(&output.branches, output.converted, false, output.pending, total));
    if (!WriteBytes(output.pending, done)) return 0;
    output.converted += done;
    output.held = total - done;
    for (uint32_t i = 0; i < output.held; i++) output.pending[i] = output.pending[done + i];
    data += take;
    size -= take;
  }
  return 1;
}

SysOk ReadExactly(SysWindow owner, ExtractJob* job, void* target, uint32_t size, uint32_t* left) {
  if (*left < size) {
    ReportDataError(owner, job, ErrorExplodeTruncated, 0);
    return 0;
  }
  uint32_t done = 0;
  if (!ArchiveRead(job, target, size, &done) || done < size) {
    ReportDataError(owner, job, ErrorRead, SysGetLastError());
    return 0;
  }
  *left -= size;
  return 1;
}

// A block's properties, its window and fresh state.
SysOk StartBlock(SysWindow owner, ExtractJob* job, uint32_t* left) {
  uint8_t bytes[sizeof(LzmaBlockProperties)];
  if (!ReadExactly(owner, job, bytes, sizeof bytes, left)) return 0;
  LzmaBlockProperties properties;
  if (!LzmaReadProperties(bytes, &properties)) {
    ReportDataError(owner, job, ErrorExplodeOther, 0);
    return 0;
  }
  ReleaseLzmaBlock();
  block.window = static_cast<uint8_t*>(SysAlloc(properties.dictionarySize));
  if (!block.window) {
    ReportAbortOnly(owner, ErrorOutOfMemory, SysGetLastError(), nullptr, nullptr);
    return 0;
  }
  LzmaStartBlock(&block.decoder, properties, block.window);
  return 1;
}

SysOk StartCoder(SysWindow owner, ExtractJob* job) {
  if (input.end - input.next < 5) {
    ReportDataError(owner, job, ErrorExplodeTruncated, 0);
    return 0;
  }
  if (!LzmaStartCoder(&block.decoder, input.next)) {
    ReportDataError(owner, job, ErrorExplodeOther, 0);
    return 0;
  }
  input.next += 5;
  return 1;
}

// Decodes `size` bytes of the record: runs while the input lasts, each run's
// bytes written out before the window moves on. The block's last record
// (`endsBlock`) ends with the coder's flush.
SysOk DecodeRecord(SysWindow owner, ExtractJob* job, uint32_t size, bool endsBlock) {
  LzmaDecoder* decoder = &block.decoder;
  while (size > 0) {
    const uint32_t start = decoder->dictPos;
    const uint32_t room = decoder->dictSize - start;
    const uint32_t limit = start + (size < room ? size : room);
    // With more to come, a symbol starts only where it cannot reach past
    // the bytes read; in the record's last piece also at its very end, as a
    // symbol may take no byte at all.
    const uint8_t* inputLimit = input.unread > 0 ? input.end - LzmaSymbolInput : input.end + 1;
    if (!LzmaDecodeRun(decoder, limit, &input.next, inputLimit)) {
      ReportDataError(owner, job, ErrorExplodeOther, 0);
      return 0;
    }
    const uint32_t made = decoder->dictPos - start;
    if (!Emit(decoder->dict + start, made)) return 0;
    size -= made;
    if (decoder->dictPos == decoder->dictSize) {
      decoder->dictPos = 0;
      decoder->dictFull = 1;
    }
    // Stopped at the window's end, or in a copy: the input is not the matter.
    if (size == 0) break;
    if (decoder->pendingLength > 0 || input.next < inputLimit) continue;
    if (input.unread == 0) {
      ReportDataError(owner, job, ErrorExplodeTruncated, 0);
      return 0;
    }
    if (!Refill(owner, job)) return 0;
  }
  const bool finished = !endsBlock || LzmaFinishBlock(decoder, &input.next);
  // The record's bytes are exactly those its symbols (and the flush) took.
  if (input.next > input.end) {
    ReportDataError(owner, job, ErrorExplodeTruncated, 0);
    return 0;
  }
  if (!finished || input.next != input.end || input.unread != 0) {
    ReportDataError(owner, job, ErrorExplodeOther, 0);
    return 0;
  }
  return 1;
}

}  // namespace

void ReleaseLzmaBlock() {
  SysFree(block.window);
  block.window = nullptr;
}

SysOk LzmaData(SysWindow owner, ExtractJob* job) {
  if (!SeekArchive(owner, job, job->recordOffset + job->record.recordHeaderSize)) return 0;
  uint32_t left = job->recordTail.packedSize;
  uint8_t flags = 0;
  if (!ReadExactly(owner, job, &flags, 1, &left)) return 0;
  const bool starts = flags & LzmaBlockStart;
  if ((flags & ~LzmaKnownFlags) != 0 || (!starts && !block.window)) {
    ReportDataError(owner, job, ErrorExplodeOther, 0);
    return 0;
  }
  if (starts && !StartBlock(owner, job, &left)) return 0;
  input.next = input.end = input.bytes;
  input.unread = left;
  if (!Refill(owner, job)) return 0;
  if (starts && !StartCoder(owner, job)) return 0;
  output.owner = owner;
  output.job = job;
  output.crc = Crc32Start;
  output.convert = flags & LzmaX86Branches;
  X86BranchStart(&output.branches);
  output.converted = 0;
  output.held = 0;
  const bool endsBlock = flags & LzmaBlockEnd;
  if (!DecodeRecord(owner, job, job->recordTail.spareValue, endsBlock) || !WriteBytes(output.pending, output.held))
    return 0;
  // A record after the block's end must start a block of its own.
  if (endsBlock) ReleaseLzmaBlock();
  if (~output.crc == job->recordTail.fileCrc) return 1;
  ReportDataError(owner, job, ErrorFileChecksum, 0);
  return 0;
}
