// The stages that read the package archive: locating it and reading its
// header, checking its CRC-32, walking the file records, and moving each
// file's data (stored or imploded) into its output file.
//
// Every stage takes the owner window (the main window, owner of the error
// dialogs) and the run's ExtractJob, returns 1 or 0, and reports its own
// failure through ReportError before it returns 0; callers only stop.
#pragma once

#include <stdint.h>

#include "archive/explode.h"
#include "base/extract_job.h"
#include "base/text_buffer.h"
#include "platform/platform.h"

// --- arithmetic ----------------------------------------------------------------
// One tenth of `count` as the progress total and the integrity pass count
// it: the product with the single-precision constant nearest to 0.1
// (0.100000001490116...), formed in double precision and cut toward zero.
uint32_t TenthOf(uint32_t count);
// unpackedSize plus its tenth, wrapping modulo 2^32.
uint32_t RequiredBytesFor(uint32_t unpackedSize);

// --- the checked readers ----------------------------------------------------------
// Reads up to byteCount bytes from the package file at its position. Fails
// when the read fails, or when it gives 0 bytes and requireData is 1; a
// shorter read succeeds. Reports errorCode on failure (last error, the
// package path). *bytesRead (may be 0) receives the count read.
SysOk ReadArchiveField(SysWindow owner, ExtractJob* job, void* destination, uint32_t byteCount,
                       uint32_t errorCode, uint16_t requireData, uint32_t* bytesRead);
// Reads one zero-terminated string, a byte per read, into a new text buffer
// in `destination`, between the texts of the string ids prefixId and
// suffixId (absolute ids; 0 or a missing string: nothing). Reports errorCode
// when the file fails or ends first, error 11 when memory runs out. On
// failure the buffer stays in `destination` with what it held.
SysOk ReadArchiveString(SysWindow owner, ExtractJob* job, TextBuffer* destination,
                        uint32_t errorCode, uint32_t prefixId, uint32_t suffixId);

// --- reading the package through a buffer ---------------------------------------
// A stage that reads the package in many small pieces (the marker scan,
// the header's fields and texts, the record headers, the decoder's input)
// reads it through one buffer of CopyBufferSize bytes, halved while memory
// is short, instead of asking the system for every piece. Between
// BeginBufferedReads and EndBufferedReads, ArchiveRead, ArchiveSeek and
// ArchivePosition serve the job's package from the buffer where they can
// and ask the file only when it is spent: a failing read or seek of the
// file fails the piece that needed it, with the system's last error, as
// the direct call would. The buffer starts at the first seek; before it,
// and without memory for any buffer, every call goes to the file directly.
struct ArchiveReadBuffer {
  uint8_t* bytes;
  uint32_t size;        // bytes allocated
  uint16_t positioned;  // 1 once a seek told where the file stands
  uint32_t start;       // file offset of bytes[0]
  uint32_t length;      // bytes held; the file stands at start + length
  uint32_t cursor;      // the reader's position within them
};
void BeginBufferedReads(ExtractJob* job, ArchiveReadBuffer* buffer);
// Releases the buffer and leaves the file at the reader's position, as the
// direct calls would have left it.
void EndBufferedReads(ExtractJob* job);
// SysRead, SysSeek from the start, and SysSeek's position query, on the
// package.
SysOk ArchiveRead(ExtractJob* job, void* destination, uint32_t count, uint32_t* done);
SysOk ArchiveSeek(ExtractJob* job, int32_t offset);
SysOk ArchivePosition(ExtractJob* job, uint32_t* position);

// --- the header -------------------------------------------------------------------
// Probes offsets 0, 4, 8, ... for the archive marker; sets markerOffset and
// leaves the position just after the marker.
SysOk LocateArchive(SysWindow owner, ExtractJob* job);
// Locates the archive and reads the header's fields and strings into the job;
// decides the main window's visibility while the start-hidden option is set.
SysOk ReadArchiveHeader(SysWindow owner, ExtractJob* job);
// A package with Unicode names (ArchiveUtf8Names) has the run make every
// path in UTF-8 from here on (SysUseUtf8Paths): the paths the job holds
// already, the default directory, the target's arguments and the path
// options follow. The title and addresses stay ANSI texts for the windows.
// A run whose paths are UTF-8 already (SysAnsiHoldsStartPaths, a command
// line outside the ANSI code page) converts the default directory and the
// target's arguments alone, with the flag or without it; with neither
// nothing changes. Reports error 1 when the package's path
// does not fit its buffer in UTF-8, 11 when memory runs out.
SysOk AdoptUtf8Paths(SysWindow owner, ExtractJob* job);

// --- the integrity pass -------------------------------------------------------------
// CRC-32 of everything after the header, compared with archiveCrc; drives the
// first tenth of the progress bar. In a signed package with
// ArchiveMayBeSigned the region ends where the certificate table begins, and
// it also matches without the zero bytes before the table
// (certificate_table.h).
SysOk VerifyArchiveChecksum(SysWindow owner, ExtractJob* job);

// --- the file records ----------------------------------------------------------------
// Extracts every record into extractDir, registering what it creates for
// deletion at reboot unless the archive says otherwise.
SysOk ExtractAllFiles(SysWindow owner, ExtractJob* job);
// Reads the record header at recordOffset into the job.
SysOk ReadFileRecord(SysWindow owner, ExtractJob* job);
// Builds currentFilePath from extractDir and fileName, creates the missing
// directories on the way and opens the output file into outputHandle. A name
// that is not a plain relative name (it could reach outside extractDir) is
// refused with error 32 before anything is created; so is, in a temporary
// directory the run made (tempDirCreated), a directory or file on the way
// that exists as a link. Under ArchiveUtf8Names the name is the record's
// UTF-8 name, and a path of more than 259 UTF-16 units (as Windows counts)
// is refused whole instead of cut.
SysOk CreateOutputFile(SysWindow owner, ExtractJob* job);
// True when `name` is a plain relative name: components separated by single
// backslashes, none empty, none ending in a dot or a blank (which covers "."
// and ".."), none a device name, no slash, colon or character that Windows
// forbids in names. With `utf8` the name is UTF-8: it must also be valid
// UTF-8 (no overlong forms, surrogates or values above U+10FFFF), and the
// superscript port digits are read in their UTF-8 form.
bool IsPlainRelativeName(const char* name, bool utf8 = false);
// Whether the path `extractDir`, a backslash and `name` fits the stub's
// path buffer (259 characters, counted as Windows counts them: bytes of an
// ANSI path, UTF-16 units of a UTF-8 one): 0 when it does, else the error
// the stub reports instead of cutting it, 18 when a directory of the name
// does not fit, 32 when the file does not.
uint32_t PathDoesNotFit(const char* extractDir, const char* name, bool utf8);
// When the component (`length` bytes of code page 1252, or of UTF-8 with
// `utf8`) names a Windows
// device, the length of the device's name at its start; else 0. Devices are
// CON, PRN, AUX, NUL, CONIN$, CONOUT$, and COM or LPT with a digit 1 to 9 or
// a superscript one, two or three, in any letter case, alone or before an extension, with
// or without blanks before the extension: "nul", "Com1.log", "CON .txt",
// "LPT\xB3" ("LPT\xC2\xB3" in UTF-8). The one rule of the stub and of the
// packer.
uint32_t DeviceNameLength(const char* component, uint32_t length, bool utf8 = false);

// --- the file data ----------------------------------------------------------------------
// Largest copy buffer tried; halved while the allocation fails.
constexpr uint32_t CopyBufferSize = 65535;
// Copies packedSize stored bytes from the record's data into the output file.
// In both data stages a write that stores less than its block is a failure
// (error 34) with the system's reason, the disk being full when the system
// gives none; a full disk also marks the run as ended by the space
// (spaceShort).
SysOk CopyStoredData(SysWindow owner, ExtractJob* job);
// Decodes the record's implode stream into the output file.
SysOk ExplodeData(SysWindow owner, ExtractJob* job);
// The error code that reports a decoder result other than ExplodeOk:
// 36 to 39 for results 1 to 4, 40 for any other.
uint32_t ErrorForExplodeResult(ExplodeResult result);

// What the decoder hands back to both callbacks.
struct ExplodeContext {
  ExtractJob* job;
  uint32_t crc;  // CRC register of the bytes written, from Crc32Start
  SysWindow owner;
  uint16_t ioOk;           // 1 until a callback fails
  uint32_t ioErrorCode;    // 4 (read) or 34 (write) after a failure, else 0
  uint32_t ioSystemError;  // the last error of the failed call, else 0
};
// The decoder's input: reads on from the package file's position, not bounded
// by packedSize. 0 at the end of the file or after a failure.
uint32_t ExplodeReadInput(char* buffer, uint32_t* size, void* context);
// The decoder's output: writes to the output file, feeds the CRC, counts the
// progress. A failure (a short write among them) is only noted, the first
// one kept; later blocks are still written.
void ExplodeWriteOutput(char* buffer, uint32_t* size, void* context);
