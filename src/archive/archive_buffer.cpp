// Reading the package through one buffer: the many small reads of the
// scan, the headers and the decoder's input come out of memory.
#include <string.h>

#include "archive/archive.h"
#include "archive/archive_internal.h"

void BeginBufferedReads(ExtractJob* job, ArchiveReadBuffer* buffer) {
  *buffer = ArchiveReadBuffer{};
  buffer->size = CopyBufferSize;
  buffer->bytes = static_cast<uint8_t*>(SysAlloc(buffer->size));
  while (!buffer->bytes && buffer->size / 2 >= 2) {
    buffer->size /= 2;
    buffer->bytes = static_cast<uint8_t*>(SysAlloc(buffer->size));
  }
  // Without memory for it the stage reads as it would without a buffer.
  job->readBuffer = buffer->bytes ? buffer : nullptr;
}

void EndBufferedReads(ExtractJob* job) {
  ArchiveReadBuffer* buffer = job->readBuffer;
  if (!buffer) return;
  job->readBuffer = nullptr;
  if (buffer->positioned && buffer->cursor != buffer->length)
    SysSeek(job->archiveHandle, static_cast<int32_t>(buffer->start + buffer->cursor), SysSeekBegin, nullptr);
  SysFree(buffer->bytes);
  *buffer = ArchiveReadBuffer{};
}

SysOk ArchiveSeek(ExtractJob* job, int32_t offset) {
  ArchiveReadBuffer* buffer = job->readBuffer;
  const uint32_t at = static_cast<uint32_t>(offset);
  if (buffer && buffer->positioned && offset >= 0 && at >= buffer->start && at - buffer->start <= buffer->length) {
    buffer->cursor = at - buffer->start;
    return 1;
  }
  if (!SysSeek(job->archiveHandle, offset, SysSeekBegin, nullptr)) return 0;
  if (buffer) {
    buffer->positioned = 1;
    buffer->start = at;
    buffer->length = buffer->cursor = 0;
  }
  return 1;
}

SysOk ArchivePosition(ExtractJob* job, uint32_t* position) {
  const ArchiveReadBuffer* buffer = job->readBuffer;
  if (!buffer || !buffer->positioned) return SysSeek(job->archiveHandle, 0, SysSeekCurrent, position);
  *position = buffer->start + buffer->cursor;
  return 1;
}

// Moves the buffer on to where the file stands and fills it from there.
// A read as large as the buffer goes straight into `destination` instead.
static SysOk Refill(ExtractJob* job, ArchiveReadBuffer* buffer, uint8_t* destination, uint32_t wanted,
                    uint32_t* direct) {
  buffer->start += buffer->length;
  buffer->length = buffer->cursor = 0;
  *direct = 0;
  if (wanted >= buffer->size) {
    if (!SysRead(job->archiveHandle, destination, wanted, direct)) return 0;
    buffer->start += *direct;
    return 1;
  }
  return SysRead(job->archiveHandle, buffer->bytes, buffer->size, &buffer->length);
}

SysOk ArchiveRead(ExtractJob* job, void* destination, uint32_t count, uint32_t* done) {
  ArchiveReadBuffer* buffer = job->readBuffer;
  if (!buffer || !buffer->positioned) return SysRead(job->archiveHandle, destination, count, done);
  uint8_t* out = static_cast<uint8_t*>(destination);
  *done = 0;
  while (*done < count) {
    if (buffer->cursor == buffer->length) {
      uint32_t direct = 0;
      if (!Refill(job, buffer, out + *done, count - *done, &direct)) return 0;
      *done += direct;
      // The end of the file, or a large read served whole by the file.
      if (direct != 0 || buffer->length == 0) return 1;
    }
    uint32_t piece = buffer->length - buffer->cursor;
    if (piece > count - *done) piece = count - *done;
    memcpy(out + *done, buffer->bytes + buffer->cursor, piece);
    buffer->cursor += piece;
    *done += piece;
  }
  return 1;
}
