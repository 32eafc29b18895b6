// Whether a program is a console program, from its PE headers: the
// subsystem field of the optional header, at the same place in PE32 and
// PE32+ headers.
#include <string.h>

#include "archive/certificate_table.h"
#include "launch/launch.h"

namespace {

constexpr uint32_t OptionalHeaderAt = 4 + 20;   // after "PE\0\0" and the COFF file header
constexpr uint32_t OptionalSizeField = 4 + 16;  // SizeOfOptionalHeader, in the COFF file header
constexpr uint32_t SubsystemField = 68;         // in the optional header, both kinds
constexpr uint16_t SubsystemConsole = 3;        // IMAGE_SUBSYSTEM_WINDOWS_CUI
constexpr uint32_t HeadersRead = OptionalHeaderAt + SubsystemField + 2;

uint16_t U16At(const uint8_t* bytes, uint32_t at) {
  uint16_t value;
  memcpy(&value, bytes + at, sizeof value);
  return value;
}

bool ReadAt(SysFile file, uint32_t offset, void* buffer, uint32_t count) {
  uint32_t done = 0;
  return SysSeek(file, static_cast<int32_t>(offset), SysSeekBegin, nullptr) && SysRead(file, buffer, count, &done) &&
         done == count;
}

}  // namespace

bool IsConsoleProgram(const char* path) {
  const uint32_t savedError = SysGetLastError();
  SysFile file = SysOpenRead(path);
  bool console = false;
  uint8_t dosHeader[DosHeaderBytes];
  uint8_t headers[HeadersRead];
  uint32_t headersAt = 0;
  if (file != SysInvalidFile && ReadAt(file, 0, dosHeader, sizeof dosHeader) &&
      PeHeadersOffset(dosHeader, &headersAt) && ReadAt(file, headersAt, headers, sizeof headers) &&
      memcmp(headers, "PE\0\0", 4) == 0 && U16At(headers, OptionalSizeField) >= SubsystemField + 2)
    console = U16At(headers, OptionalHeaderAt + SubsystemField) == SubsystemConsole;
  SysClose(file);
  SysSetLastError(savedError);
  return console;
}
