// Finding the certificate table of a signed package from its PE headers.
#include "archive/certificate_table.h"

#include <string.h>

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

bool FindSignedRegionEnd(SysFile file, uint32_t regionStart, uint32_t* regionEnd) {
  // Unseen by the reports that follow: a later report's system error is the
  // one it would have been without this look.
  const uint32_t savedError = SysGetLastError();
  CertificateTable table;
  uint32_t fileSize = 0;
  const bool found = ReadCertificateTable(file, &table) && SysSeek(file, 0, SysSeekEnd, &fileSize);
  SysSetLastError(savedError);
  if (!found) return false;
  // Wholly after the archive header, and the last thing in the file: a
  // table anywhere else leaves the region as it is.
  if (table.offset < regionStart || static_cast<uint64_t>(table.offset) + table.size != fileSize) return false;
  *regionEnd = table.offset;
  return true;
}
