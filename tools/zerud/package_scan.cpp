#include "package_scan.h"

#include <string.h>

#include <vector>

#include "archive/archive.h"
#include "base/format.h"
#include "pack/pack_inputs.h"

namespace {

// Reads up to `count` bytes at `offset`; the count read, 0 on any failure.
uint32_t ReadAt(SysFile file, uint32_t offset, uint8_t* buffer, uint32_t count) {
  if (offset > MaxReachableOffset || !SysSeek(file, static_cast<int32_t>(offset), SysSeekBegin, nullptr)) return 0;
  uint32_t got = 0;
  while (got < count) {
    uint32_t done = 0;
    if (!SysRead(file, buffer + got, count - got, &done) || done == 0) break;
    got += done;
  }
  return got;
}

// The file's 4-byte words from its start, read a block at a time; offsets
// asked for only grow.
class WordReader {
 public:
  explicit WordReader(SysFile file) : file_(file), start_(0), length_(0), ok_(SysSeek(file, 0, SysSeekBegin, nullptr)) {}

  // False at the end of the file (a last word cut short included).
  bool WordAt(uint64_t offset, uint32_t* word) {
    while (ok_ && offset + 4 > start_ + length_) {
      start_ += length_;
      uint32_t done = 0;
      ok_ = SysRead(file_, block_, sizeof block_, &done) && done > 0;
      length_ = done;
    }
    if (!ok_ || offset < start_) return false;
    memcpy(word, block_ + (offset - start_), 4);
    return true;
  }

 private:
  SysFile file_;
  uint64_t start_;
  uint32_t length_;
  bool ok_;
  uint8_t block_[1 << 16];
};

// Where the stub's probe finds the archive marker: words at 0, 4, 8, ...;
// after a first word whose next word is not the second, the probe goes on
// after that next word. (A word cut short at the end never matches: both
// marker words have a high byte other than 0.)
bool FindMarker(SysFile file, uint32_t* markerOffset) {
  WordReader words(file);
  uint32_t word = 0;
  for (uint64_t at = 0; at <= 0xFFFFFFF0u && words.WordAt(at, &word);) {
    if (word != ArchiveMarkerWord1) {
      at += 4;
      continue;
    }
    uint32_t second = 0;
    if (!words.WordAt(at + 4, &second)) return false;
    if (second == ArchiveMarkerWord2) {
      *markerOffset = static_cast<uint32_t>(at);
      return true;
    }
    at += 8;
  }
  return false;
}

// Where `count` zero-terminated strings that start at `from` end (just
// after the last zero), looking no further than `end`; 0 when they do not.
uint32_t EndOfStrings(const uint8_t* bytes, uint32_t from, uint32_t end, uint32_t count) {
  for (uint32_t at = from; at < end; at++)
    if (bytes[at] == 0 && --count == 0) return at + 1;
  return 0;
}

enum class Verdict { Sound, Unbounded, Stop };

struct Scan {
  SysFile file;
  BoundsScope scope;
  std::string* why;
  std::vector<uint8_t> block = std::vector<uint8_t>(0xFFFF);
  uint32_t unpackedSize = 0;
  uint64_t unpacked = 0;  // what the records so far unpack to
  uint32_t step = BoundsStepHeader;  // where the scan is
  uint64_t fileSize = 0;
  bool lzmaSeen = false;  // a record of the LZMA method was met
};

Verdict Unbounded(Scan* scan, const std::string& why) {
  *scan->why = why;
  return Verdict::Unbounded;
}

Verdict CheckHeader(Scan* scan, uint32_t markerOffset, ArchiveFixedHeader* header) {
  uint8_t* bytes = scan->block.data();
  if (ReadAt(scan->file, markerOffset, bytes, sizeof *header) < sizeof *header) return Verdict::Stop;
  memcpy(header, bytes, sizeof *header);
  const uint32_t size = header->headerSize;
  const uint32_t got = ReadAt(scan->file, markerOffset, bytes, size);
  if (EndOfStrings(bytes, sizeof *header, got, 5) != 0) return Verdict::Sound;
  if (got < size) return Verdict::Stop;  // the file ends first: the stub reports that
  return Unbounded(scan, "the archive header's texts run past the header's own size of " + GroupedNumber(size) +
                             " bytes");
}

std::string RecordName(uint32_t position) { return "the header of record " + GroupedNumber(position); }

// One record header: its strings and tail within recordHeaderSize. Sets
// *head, *packedSize and *spareValue (an LZMA record's unpacked size).
Verdict CheckRecordHeader(Scan* scan, uint32_t offset, uint32_t position, RecordFixedHead* head,
                          uint32_t* packedSize, uint32_t* spareValue) {
  uint8_t* bytes = scan->block.data();
  if (ReadAt(scan->file, offset, bytes, sizeof *head) < sizeof *head) return Verdict::Stop;
  memcpy(head, bytes, sizeof *head);
  if (head->marker[0] != RecordMarkerWord1 || head->marker[1] != RecordMarkerWord2) return Verdict::Stop;
  const uint32_t size = head->recordHeaderSize;
  const uint32_t got = ReadAt(scan->file, offset, bytes, size);
  const uint32_t strings = EndOfStrings(bytes, sizeof *head, got, 2);
  const uint32_t tail = strings + sizeof(RecordFixedTail);
  if (strings != 0 && tail <= size) {
    if (got < tail) return Verdict::Stop;
    memcpy(packedSize, bytes + strings + offsetof(RecordFixedTail, packedSize), 4);
    memcpy(spareValue, bytes + strings + offsetof(RecordFixedTail, spareValue), 4);
    return Verdict::Sound;
  }
  if (got < size && strings == 0) return Verdict::Stop;
  return Unbounded(scan, RecordName(position) + " runs past its own size of " + GroupedNumber(size) + " bytes");
}

Verdict TooMuch(Scan* scan) {
  return Unbounded(scan, "its files unpack to more than the header's unpacked size of " +
                             GroupedNumber(scan->unpackedSize) + " bytes");
}

// What the record's data unpacks to, added to the count.
Verdict MeasureRecord(Scan* scan, uint32_t dataOffset, const RecordFixedHead& head, uint32_t packedSize,
                      uint32_t spareValue) {
  const uint64_t room = scan->unpackedSize - scan->unpacked;
  // Stored and LZMA records say their unpacked size; the decoder keeps to it.
  const bool sized = head.storageMethod == StorageStored || head.storageMethod == StorageLzma;
  if (sized) {
    const uint32_t size = head.storageMethod == StorageStored ? packedSize : spareValue;
    if (size > room) return TooMuch(scan);
    scan->unpacked += size;
    return Verdict::Sound;
  }
  if (head.storageMethod == StorageImploded && scan->scope == BoundsScope::WithoutStreams) return Verdict::Sound;
  if (head.storageMethod != StorageImploded || dataOffset > MaxReachableOffset ||
      !SysSeek(scan->file, static_cast<int32_t>(dataOffset), SysSeekBegin, nullptr))
    return Verdict::Stop;
  uint64_t size = 0;
  ExplodeResult result = ExplodeOk;
  uint32_t systemError = 0;
  switch (MeasureStream(scan->file, room, &size, &result, &systemError)) {
    case StreamOutcome::Decoded: scan->unpacked += size; return Verdict::Sound;
    case StreamOutcome::TooLarge: return TooMuch(scan);
    default: return Verdict::Stop;
  }
}

// The records in file order, as the stub walks them (offsets wrap at 32
// bits as its do).
Verdict CheckRecords(Scan* scan, uint32_t offset, uint32_t fileCount) {
  for (uint32_t position = 1; position - 1 < fileCount; position++) {
    scan->step = BoundsStepOfRecord(position);
    RecordFixedHead head;
    uint32_t packedSize = 0, spareValue = 0;
    const Verdict verdict = CheckRecordHeader(scan, offset, position, &head, &packedSize, &spareValue);
    if (verdict != Verdict::Sound) return verdict;
    if (head.sequenceNumber != position) return Verdict::Stop;
    if (head.storageMethod == StorageLzma) scan->lzmaSeen = true;
    const uint32_t dataOffset = offset + head.recordHeaderSize;
    if (uint64_t{dataOffset} + packedSize > scan->fileSize)
      return Unbounded(scan, "record " + GroupedNumber(position) + " runs past the end of the package: its " +
                                 GroupedNumber(packedSize) + " bytes of data from offset " + GroupedNumber(dataOffset) +
                                 " would end beyond the file's " + GroupedNumber(scan->fileSize) + " bytes");
    const Verdict measured = MeasureRecord(scan, dataOffset, head, packedSize, spareValue);
    if (measured != Verdict::Sound) return measured;
    offset = dataOffset + packedSize;
  }
  return Verdict::Sound;
}

// The decoder's callbacks while a stream is measured.
struct Counter {
  SysFile file;
  ExtractJob* job;  // read through the job's buffer instead, when given
  uint64_t limit;
  uint64_t written;
  bool tooLarge;
  bool readFailed;
  uint32_t systemError;
};

uint32_t ReadCounted(char* buffer, uint32_t* size, void* context) {
  Counter* counter = static_cast<Counter*>(context);
  if (counter->tooLarge) return 0;  // no more input: the decoder stops
  uint32_t done = 0;
  const SysOk read =
      counter->job ? ArchiveRead(counter->job, buffer, *size, &done) : SysRead(counter->file, buffer, *size, &done);
  if (read) return done;
  counter->readFailed = true;
  counter->systemError = SysGetLastError();
  return 0;
}

void CountOutput(char*, uint32_t* size, void* context) {
  Counter* counter = static_cast<Counter*>(context);
  counter->written += *size;
  if (counter->written > counter->limit) counter->tooLarge = true;
}

}  // namespace

static StreamOutcome Measure(Counter counter, uint64_t* size, ExplodeResult* result, uint32_t* systemError) {
  static thread_local char workArea[ExplodeWorkAreaSize];  // streams are measured on every core
  *result = Explode(ReadCounted, CountOutput, workArea, &counter);
  *size = counter.written;
  *systemError = counter.systemError;
  if (counter.tooLarge) return StreamOutcome::TooLarge;
  if (counter.readFailed) return StreamOutcome::ReadFailed;
  return *result == ExplodeOk ? StreamOutcome::Decoded : StreamOutcome::Broken;
}

StreamOutcome MeasureStream(SysFile package, uint64_t limit, uint64_t* size, ExplodeResult* result,
                            uint32_t* systemError) {
  return Measure(Counter{package, nullptr, limit, 0, false, false, 0}, size, result, systemError);
}

StreamOutcome MeasureJobStream(ExtractJob* job, uint64_t limit, uint64_t* size, ExplodeResult* result,
                               uint32_t* systemError) {
  return Measure(Counter{job->archiveHandle, job, limit, 0, false, false, 0}, size, result, systemError);
}

// A file that starts as a Windows program does ("MZ").
bool StartsAsWindowsProgram(SysFile file) {
  WordReader words(file);
  uint32_t word = 0;
  return words.WordAt(0, &word) && (word & 0xFFFF) == ('M' | 'Z' << 8);
}

bool PackageHoldsLzmaRecords(SysFile package) {
  std::string why;
  Scan scan{package, BoundsScope::WithoutStreams, &why};
  uint32_t markerOffset = 0;
  if (!FindMarker(package, &markerOffset)) return false;
  uint32_t end = 0;
  scan.fileSize = SysSeek(package, 0, SysSeekEnd, &end) ? end : 0xFFFFFFFFu;
  ArchiveFixedHeader header;
  if (CheckHeader(&scan, markerOffset, &header) == Verdict::Sound) {
    scan.unpackedSize = header.unpackedSize;
    CheckRecords(&scan, markerOffset + header.headerSize, header.fileCount);
  }
  return scan.lzmaSeen;
}

bool CheckPackageBounds(SysFile package, BoundsScope scope, std::string* why, uint32_t* step) {
  Scan scan{package, scope, why};
  if (step) *step = BoundsStepNone;
  uint32_t markerOffset = 0;
  if (!FindMarker(package, &markerOffset)) {
    if (step) *step = BoundsStepHeader;  // before anything the stub reads
    *why = StartsAsWindowsProgram(package) ? "not a ZeRud package: a Windows program without an archive, which "
                                             "the stub would report as Error ZRK005"
                                           : "not a ZeRud package (nor a Windows program)";
    return false;
  }
  uint32_t end = 0;
  scan.fileSize = SysSeek(package, 0, SysSeekEnd, &end) ? end : 0xFFFFFFFFu;
  ArchiveFixedHeader header;
  Verdict verdict = CheckHeader(&scan, markerOffset, &header);
  if (verdict == Verdict::Sound) {
    scan.unpackedSize = header.unpackedSize;
    verdict = CheckRecords(&scan, markerOffset + header.headerSize, header.fileCount);
  }
  if (verdict != Verdict::Unbounded) return true;
  if (step) *step = scan.step;
  return false;
}
