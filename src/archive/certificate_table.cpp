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
// wRevision, wCertificateType; entries follow each other on multiples of 8.
constexpr uint32_t CertificateHeaderBytes = 8;
constexpr uint16_t CertificateRevision2 = 0x0200;
constexpr uint16_t CertificatePkcsSignedData = 2;
constexpr uint32_t CertificateAlignment = 8;
// A signer writes one entry, two at most; a table of many small entries is
// no signer's, and is not walked to its end.
constexpr uint32_t MostCertificateEntries = 16;
// How many bytes of a record's texts are looked at per read.
constexpr uint32_t TextChunkBytes = 128;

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

// Reads exactly `count` bytes at `offset`; false on a failure or a short read.
bool ReadAt(SysFile file, uint32_t offset, void* buffer, uint32_t count) {
  uint32_t done = 0;
  return SysSeek(file, static_cast<int32_t>(offset), SysSeekBegin, nullptr) && SysRead(file, buffer, count, &done) &&
         done == count;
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

uint32_t AlignedUp(uint32_t length) { return (length + CertificateAlignment - 1) & ~(CertificateAlignment - 1); }

// The table's entries tile it exactly, the first one a signature.
bool IsSignersTable(SysFile file, const CertificateTable& table) {
  if (table.offset % CertificateAlignment != 0) return false;
  const uint64_t end = static_cast<uint64_t>(table.offset) + table.size;
  uint64_t at = table.offset;
  for (uint32_t entry = 0; at < end; entry++) {
    uint8_t header[CertificateHeaderBytes];
    if (entry == MostCertificateEntries || !ReadAt(file, static_cast<uint32_t>(at), header, sizeof header))
      return false;
    const uint32_t length = U32At(header, 0);
    if (length < CertificateHeaderBytes || length > end - at) return false;
    if (entry == 0 && (U16At(header, 4) != CertificateRevision2 || U16At(header, 6) != CertificatePkcsSignedData))
      return false;
    at += AlignedUp(length);
  }
  return at == end;
}

// Where the zero-terminated texts that start at `at` end (just after the
// last zero), looking no further than `limit`; 0 when they do not.
uint32_t EndOfTexts(SysFile file, uint32_t at, uint32_t limit, uint32_t count) {
  while (at < limit) {
    uint8_t chunk[TextChunkBytes];
    const uint32_t wanted = limit - at < sizeof chunk ? limit - at : sizeof chunk;
    if (!ReadAt(file, at, chunk, wanted)) return 0;
    for (uint32_t k = 0; k < wanted; k++)
      if (chunk[k] == 0 && --count == 0) return at + k + 1;
    at += wanted;
  }
  return 0;
}

// Where the records end, walked as the extraction walks them, each at least
// a record header long and all of them before `limit`; false when they do
// not fit there.
bool RecordsEnd(SysFile file, uint32_t regionStart, uint32_t fileCount, uint32_t limit, uint32_t* end) {
  uint64_t at = regionStart;
  for (uint32_t position = 0; position < fileCount; position++) {
    RecordFixedHead head;
    if (at + RecordHeaderBase > limit || !ReadAt(file, static_cast<uint32_t>(at), &head, sizeof head)) return false;
    const uint32_t texts = EndOfTexts(file, static_cast<uint32_t>(at) + sizeof head, limit, 2);
    RecordFixedTail tail;
    if (texts == 0 || static_cast<uint64_t>(texts) + sizeof tail > limit || !ReadAt(file, texts, &tail, sizeof tail))
      return false;
    // A header size below its fields' own is no packer's, and would let the
    // walk stand still.
    if (head.recordHeaderSize < texts + sizeof tail - at) return false;
    at += static_cast<uint64_t>(head.recordHeaderSize) + tail.packedSize;
  }
  if (at > limit) return false;
  *end = static_cast<uint32_t>(at);
  return true;
}

bool AllZero(SysFile file, uint32_t at, uint32_t count) {
  uint8_t bytes[CertificateAlignment] = {};
  if (count == 0) return true;
  if (!ReadAt(file, at, bytes, count)) return false;
  for (uint32_t k = 0; k < count; k++)
    if (bytes[k] != 0) return false;
  return true;
}

bool FindRealTable(SysFile file, uint32_t regionStart, uint32_t fileCount, uint32_t* regionEnd, uint32_t* padding) {
  CertificateTable table;
  uint32_t fileSize = 0;
  if (!ReadCertificateTable(file, &table) || !SysSeek(file, 0, SysSeekEnd, &fileSize)) return false;
  // Wholly after the archive header, and the last thing in the file.
  if (table.offset < regionStart || static_cast<uint64_t>(table.offset) + table.size != fileSize) return false;
  uint32_t recordsEnd = 0;
  if (!IsSignersTable(file, table) || !RecordsEnd(file, regionStart, fileCount, table.offset, &recordsEnd))
    return false;
  const uint32_t gap = table.offset - recordsEnd;
  if (gap >= CertificateAlignment || !AllZero(file, recordsEnd, gap)) return false;
  *regionEnd = table.offset;
  *padding = gap;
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
