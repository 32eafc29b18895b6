// Finding the certificate table of a signed package from its PE headers.
#include "archive/certificate_table.h"

#include <string.h>

#include "base/format.h"

namespace {

constexpr uint32_t PeOffsetField = 0x3C;      // e_lfanew in the DOS header
constexpr uint32_t FileHeaderBytes = 20;      // the COFF file header after "PE\0\0"
constexpr uint32_t OptionalSizeField = 4 + 16;  // SizeOfOptionalHeader
constexpr uint32_t OptionalHeaderAt = 4 + FileHeaderBytes;
constexpr uint16_t MagicPe32 = 0x10B;
constexpr uint16_t MagicPe32Plus = 0x20B;
// Where the data directories begin in each kind of optional header; the
// count of directories is the field just before them.
constexpr uint32_t DirectoriesPe32 = 96;
constexpr uint32_t DirectoriesPe32Plus = 112;
constexpr uint32_t SecurityDirectory = 4;
constexpr uint32_t DirectoryEntryBytes = 8;  // file offset (for this entry), size
// A table shorter than one WIN_CERTIFICATE header holds no signature.
constexpr uint32_t MinimumTableBytes = 8;
// WIN_CERTIFICATE: dwLength (the entry's bytes, header included),
// wRevision, wCertificateType; the table is padded to a multiple of 8.
constexpr uint32_t CertificateRevision2 = 0x0200;
constexpr uint32_t CertificatePkcsSignedData = 2;
constexpr uint32_t CertificateAlignment = 8;

static_assert(OptionalHeaderAt + DirectoriesPe32Plus + (SecurityDirectory + 1) * DirectoryEntryBytes ==
                  PeHeadersBytes,
              "PeHeadersBytes reaches the end of a PE32+ header's security entry");

uint16_t U16At(const uint8_t* bytes, uint32_t at) {
  uint16_t value;
  memcpy(&value, bytes + at, sizeof value);
  return value;
}

uint32_t U32At(const uint8_t* bytes, uint32_t at) {
  uint32_t value;
  memcpy(&value, bytes + at, sizeof value);
  return value;
}

// Reads exactly `count` bytes, from the file's position or from `offset`;
// false on a failure or a short read.
bool ReadNext(SysFile file, void* buffer, uint32_t count) {
  uint32_t done = 0;
  return SysRead(file, buffer, count, &done) && done == count;
}

bool ReadAt(SysFile file, uint32_t offset, void* buffer, uint32_t count) {
  return SysSeek(file, static_cast<int32_t>(offset), SysSeekBegin, nullptr) && ReadNext(file, buffer, count);
}

bool ReadCertificateTable(SysFile file, CertificateTable* table) {
  uint8_t dosHeader[DosHeaderBytes];
  uint32_t headersAt = 0;
  if (!ReadAt(file, 0, dosHeader, sizeof dosHeader) || !PeHeadersOffset(dosHeader, &headersAt)) return false;
  uint8_t headers[PeHeadersBytes];
  // As many bytes as the longer kind of header needs: a package, with its
  // archive behind the headers, always has them.
  return ReadAt(file, headersAt, headers, sizeof headers) && ParseSecurityEntry(headers, sizeof headers, table);
}

}  // namespace

bool PeHeadersOffset(const uint8_t* dosHeader, uint32_t* offset) {
  if (dosHeader[0] != 'M' || dosHeader[1] != 'Z') return false;
  *offset = U32At(dosHeader, PeOffsetField);
  // Positions are signed 32-bit; the headers lie near the start anyway.
  return *offset <= 0x7FFFFFFFu - PeHeadersBytes;
}

bool ParseSecurityEntry(const uint8_t* headers, uint32_t length, CertificateTable* table) {
  if (length < OptionalHeaderAt + 2 || memcmp(headers, "PE\0\0", 4) != 0) return false;
  const uint16_t magic = U16At(headers, OptionalHeaderAt);
  uint32_t directories = 0;
  if (magic == MagicPe32) directories = DirectoriesPe32;
  else if (magic == MagicPe32Plus) directories = DirectoriesPe32Plus;
  else return false;
  const uint32_t entry = directories + SecurityDirectory * DirectoryEntryBytes;
  const uint32_t entryEnd = entry + DirectoryEntryBytes;
  if (U16At(headers, OptionalSizeField) < entryEnd || length < OptionalHeaderAt + entryEnd) return false;
  if (U32At(headers, OptionalHeaderAt + directories - 4) <= SecurityDirectory) return false;
  table->offset = U32At(headers, OptionalHeaderAt + entry);
  table->size = U32At(headers, OptionalHeaderAt + entry + 4);
  return table->size >= MinimumTableBytes;
}

namespace {

// The table is one entry, a signature, filling it up to the next multiple
// of 8, and it starts on a multiple of 8. (A second signature is nested in
// the first; Windows reads no other entry.)
bool IsSignersTable(SysFile file, uint32_t at, uint32_t size) {
  uint32_t header[2];  // dwLength; wRevision and wCertificateType
  // (A length beyond the table wraps the difference past 7.)
  return (at | size) % CertificateAlignment == 0 && ReadAt(file, at, header, sizeof header) &&
         size - header[0] < CertificateAlignment && header[0] >= MinimumTableBytes &&
         header[1] == (CertificatePkcsSignedData << 16 | CertificateRevision2);
}

// Where the records end, walked as the extraction walks them: a record's
// texts are read a byte at a time up to their zeros, and its data follow
// its header. Every record's fields lie within its header size and before
// `limit`, and so do the records; false when they do not. (Records that
// start after `limit` end after it too, and fail the caller's check.)
bool RecordsEnd(SysFile file, uint32_t regionStart, uint32_t fileCount, uint32_t limit, uint32_t* end) {
  uint32_t at = regionStart;
  for (uint32_t left = fileCount; left != 0; left--) {
    RecordFixedHead head;
    RecordFixedTail tail;
    uint32_t fields = sizeof head;
    if (!ReadAt(file, at, &head, sizeof head)) return false;
    for (uint32_t zeros = 0; zeros < 2; fields++) {
      uint8_t c = 0;
      if (fields >= limit - at || !ReadNext(file, &c, 1)) return false;
      zeros += c == 0;
    }
    // A header size below its fields' own is no packer's, and would let the
    // walk stand still.
    const uint32_t room = limit - at;
    if (!ReadNext(file, &tail, sizeof tail) || head.recordHeaderSize < fields + sizeof tail ||
        head.recordHeaderSize > room || tail.packedSize > room - head.recordHeaderSize)
      return false;
    at += head.recordHeaderSize + tail.packedSize;
  }
  *end = at;
  return true;
}

bool FindRealTable(SysFile file, uint32_t regionStart, uint32_t fileCount, uint32_t* regionEnd, uint32_t* padding) {
  CertificateTable table;
  uint32_t fileSize = 0, recordsEnd = 0;
  // The last thing in the file, after the records and within a few bytes
  // of their end (so also after the archive header).
  if (!ReadCertificateTable(file, &table) || !SysSeek(file, 0, SysSeekEnd, &fileSize) ||
      fileSize - table.offset != table.size || !IsSignersTable(file, table.offset, table.size) ||
      !RecordsEnd(file, regionStart, fileCount, table.offset, &recordsEnd) ||
      table.offset - recordsEnd >= CertificateAlignment)
    return false;
  *regionEnd = table.offset;
  *padding = table.offset - recordsEnd;
  return true;
}

}  // namespace

bool FindSignedRegionEnd(SysFile file, uint32_t regionStart, uint32_t fileCount, uint32_t* regionEnd,
                         uint32_t* padding) {
  // Unseen by the reports that follow: a later report's system error is the
  // one it would have been without this look.
  const uint32_t savedError = SysGetLastError();
  const bool found = FindRealTable(file, regionStart, fileCount, regionEnd, padding);
  SysSetLastError(savedError);
  return found;
}
