// The walk over the file records: read each record header, create the output
// file under the extraction directory, and hand the data to its stage.
#include "archive/archive.h"
#include "archive/archive_internal.h"
#include "archive/lzma_data.h"
#include "base/format.h"
#include "base/reboot.h"
#include "base/run_log.h"
#include "base/text.h"
#include "ui/report.h"

SysOk ReadFileRecord(SysWindow owner, ExtractJob* job) {
  if (!SeekArchive(owner, job, job->recordOffset)) return 0;
  if (!ReadArchiveField(owner, job, &job->record.marker[0], 4, ErrorRecordMarkerRead, 1, nullptr) ||
      !ReadArchiveField(owner, job, &job->record.marker[1], 4, ErrorRecordMarkerRead, 1, nullptr))
    return 0;
  if (job->record.marker[0] != RecordMarkerWord1 || job->record.marker[1] != RecordMarkerWord2) {
    ReportPackageError(owner, job, ErrorRecordMarker, 0);
    return 0;
  }
  if (!ReadArchiveField(owner, job, &job->record.recordVersion, 1, ErrorRecordVersion, 1, nullptr) ||
      !ReadArchiveField(owner, job, &job->record.recordHeaderSize, 2, ErrorRecordHeaderSize, 1, nullptr) ||
      !ReadArchiveField(owner, job, &job->record.storageMethod, 2, ErrorRecordStorage, 1, nullptr) ||
      !ReadArchiveField(owner, job, &job->record.fileFlags, 4, ErrorRecordFlags, 1, nullptr) ||
      !ReadArchiveField(owner, job, &job->record.sequenceNumber, 4, ErrorRecordSequenceRead, 1, nullptr) ||
      !ReadArchiveString(owner, job, &job->fileName, ErrorRecordName, 0, 0))
    return 0;
  TextBuffer skippedRecordText = {nullptr, 0};
  SysOk ok = ReadArchiveString(owner, job, &skippedRecordText, ErrorRecordName, 0, 0);
  // With Unicode names the skipped text is the name the run uses.
  if (ok && (job->header.archiveFlags & ArchiveUtf8Names)) {
    TextBuffer ansiName = job->fileName;
    job->fileName = skippedRecordText;
    skippedRecordText = ansiName;
  }
  ReleaseText(&skippedRecordText);
  return ok &&
         ReadArchiveField(owner, job, &job->recordTail.packedSize, 4, ErrorRecordPackedSize, 1, nullptr) &&
         ReadArchiveField(owner, job, &job->recordTail.spareValue, 4, ErrorRecordSpare, 1, nullptr) &&
         ReadArchiveField(owner, job, &job->recordTail.fileCrc, 4, ErrorRecordCrc, 1, nullptr);
}

// --- names ------------------------------------------------------------------------
static bool IsForbiddenNameCharacter(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u < 32 || c == '/' || c == ':' || c == '<' || c == '>' || c == '"' || c == '|' ||
         c == '?' || c == '*';
}


// The port digits Windows reads in a device name: 1 to 9, and the
// superscripts one, two and three (U+00B9, U+00B2, U+00B3: in code page
// 1252 the bytes of the same value, in UTF-8 these bytes after 0xC2).
static bool IsPortDigit(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (c >= '1' && c <= '9') || u == 0xB9 || u == 0xB2 || u == 0xB3;
}

uint32_t DeviceNameLength(const char* component, uint32_t length, bool utf8) {
  // The stem is what comes before the first dot, without the blanks before
  // that dot: Windows drops them, so "CON .txt" is CON.
  uint32_t stem = 0;
  while (stem < length && component[stem] != '.') stem++;
  while (stem > 0 && component[stem - 1] == ' ') stem--;
  const uint32_t bytes = stem;
  const char digit = stem > 0 ? component[stem - 1] : 0;
  // A superscript digit takes two bytes in UTF-8; a byte of its own there
  // is no digit.
  if (utf8 && stem == 5 && static_cast<unsigned char>(component[3]) == 0xC2) stem = 4;
  else if (utf8 && stem == 4 && static_cast<unsigned char>(digit) >= 0x80) return 0;
  if (stem < 3 || stem > 4) return 0;
  char name[4];
  for (uint32_t i = 0; i < 3; i++) name[i] = UpperAscii(component[i]);
  name[3] = digit;
  static const char* const kThree[] = {"CON", "PRN", "AUX", "NUL"};
  if (stem == 3) {
    for (const char* device : kThree)
      if (name[0] == device[0] && name[1] == device[1] && name[2] == device[2]) return 3;
    return 0;
  }
  bool port = (name[0] == 'C' && name[1] == 'O' && name[2] == 'M') ||
              (name[0] == 'L' && name[1] == 'P' && name[2] == 'T');
  return port && IsPortDigit(name[3]) ? bytes : 0;
}

// A component is refused when it is empty, or ends in a dot or a blank:
// Windows drops those, so "..", ". ." or "a." would name something else.
static bool IsPlainComponent(const char* component, uint32_t length, bool utf8) {
  if (length == 0) return false;
  char last = component[length - 1];
  if (last == '.' || last == ' ') return false;
  return DeviceNameLength(component, length, utf8) == 0;
}

// The length of the UTF-8 character at `text`; 0 when the bytes there are
// none (a stray or missing continuation byte, an overlong form, a
// surrogate, a value above U+10FFFF): such a name has no UTF-16 form.
static uint32_t Utf8CharacterLength(const char* text) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  const uint32_t lead = bytes[0];
  if (lead < 0x80) return 1;
  const uint32_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4) return 0;
  uint32_t value = lead & (0x3Fu >> (length - 1));
  for (uint32_t i = 1; i < length; i++) {
    if ((bytes[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (bytes[i] & 0x3F);
  }
  if (length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) return 0;
  if (length == 4 && (value < 0x10000 || value > 0x10FFFF)) return 0;
  return length;
}

bool IsPlainRelativeName(const char* name, bool utf8) {
  uint32_t start = 0;
  for (uint32_t k = 0;; k++) {
    char c = name[k];
    if (c == '\\' || c == 0) {
      if (!IsPlainComponent(name + start, k - start, utf8)) return false;
      if (c == 0) return true;
      start = k + 1;
    } else if (IsForbiddenNameCharacter(c)) {
      return false;
    } else if (utf8 && static_cast<unsigned char>(c) >= 0x80) {
      const uint32_t length = Utf8CharacterLength(name + k);
      if (length == 0) return false;
      k += length - 1;
    }
  }
}

// --- the output file ---------------------------------------------------------------
// The bytes a path of the record walk may take with its NUL: the ANSI
// limit, or a whole path buffer for UTF-8 names, whose limit FitsWhole
// counts in UTF-16 units.
static uint32_t PathLimit(const ExtractJob* job) {
  return (job->header.archiveFlags & ArchiveUtf8Names) ? SysPathBytes : SysPathChars;
}

// currentFilePath = extractDir and one backslash; returns its length.
static uint32_t StartPathInExtractDir(ExtractJob* job) {
  uint32_t b = 0;
  while (job->extractDir[b] && b < PathLimit(job) - 1) {
    job->currentFilePath[b] = job->extractDir[b];
    b++;
  }
  job->currentFilePath[b++] = '\\';
  return b;
}

// The path the record's name would get, cut to what a path buffer holds,
// for the report of a refused name.
static void FormPathForName(ExtractJob* job) {
  uint32_t b = StartPathInExtractDir(job);
  const char* name = job->fileName.text;
  for (uint32_t k = 0; b + k < PathLimit(job); k++) {
    job->currentFilePath[b + k] = name[k];
    if (name[k] == 0) break;
  }
  job->currentFilePath[PathLimit(job) - 1] = 0;
}

// In a temporary directory the run made itself nothing can be a link unless
// someone else put it there, to have the files written behind it: such a
// name, directory or file, is refused (error 32, as for a name that could
// leave the directory). A directory the user chose is another matter: a
// link there may be the administrator's way to another drive, and is
// followed.
static bool IsForeignLink(const ExtractJob* job, uint32_t attributes) {
  return job->tempDirCreated && attributes != SysInvalidAttributes &&
         (attributes & SysAttributeReparsePoint);
}

static SysOk RefuseLink(SysWindow owner, ExtractJob* job) {
  ReportAbortOnly(owner, ErrorCreateFile, 0, job->currentFilePath, nullptr);
  return 0;
}

// Creates the directory named by currentFilePath unless it is there already,
// and registers a new one for deletion at reboot.
static SysOk CreatePathDirectory(SysWindow owner, ExtractJob* job) {
  uint32_t attributes = SysGetFileAttributes(job->currentFilePath);
  if (IsForeignLink(job, attributes)) return RefuseLink(owner, job);
  if (attributes != SysInvalidAttributes && (attributes & SysAttributeDirectory)) return 1;
  if (!SysCreateDirectory(job->currentFilePath)) {
    ReportAbortOnly(owner, ErrorCreateDirectory, 0, job->currentFilePath, nullptr);
    return 0;
  }
  if (!(job->header.archiveFlags & ArchiveNoRebootDelete))
    ScheduleDeleteOnReboot(job->currentFilePath, nullptr);
  return 1;
}

// UTF-16 units of a UTF-8 text: one for each character, two for each
// beyond U+FFFF (whose lead byte is 0xF0 or more).
static uint32_t Utf16Units(const char* text) {
  uint32_t units = 0;
  for (; *text; text++) {
    const unsigned char byte = static_cast<unsigned char>(*text);
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

// A Unicode name is never cut: cut, its UTF-8 would name another file, or
// none. The whole path must take at most 259 UTF-16 units, as Windows
// counts, and then fits its buffer.
static bool FitsWhole(ExtractJob* job) {
  if (!(job->header.archiveFlags & ArchiveUtf8Names)) return true;
  return Utf16Units(job->extractDir) + 1 + Utf16Units(job->fileName.text) < SysPathChars;
}

SysOk CreateOutputFile(SysWindow owner, ExtractJob* job) {
  // The name comes from the package: one that could leave extractDir, or
  // that Windows would read as something else, creates nothing.
  if (!IsPlainRelativeName(job->fileName.text, job->header.archiveFlags & ArchiveUtf8Names) || !FitsWhole(job)) {
    FormPathForName(job);
    ReportAbortOnly(owner, ErrorCreateFile, 0, job->currentFilePath, nullptr);
    return 0;
  }
  uint32_t b = StartPathInExtractDir(job);
  uint32_t room = PathLimit(job) - b;
  const char* name = job->fileName.text;
  for (uint32_t k = 0; k < room; k++) {
    char c = name[k];
    if (c == '\\') {
      job->currentFilePath[b + k] = 0;  // the directory formed so far
      if (!CreatePathDirectory(owner, job)) return 0;
    }
    job->currentFilePath[b + k] = c;
    if (c == 0) break;
  }
  job->currentFilePath[PathLimit(job) - 1] = 0;  // a longer ANSI path is cut here
  if (job->tempDirCreated && IsForeignLink(job, SysGetFileAttributes(job->currentFilePath)))
    return RefuseLink(owner, job);
  job->outputHandle = SysCreateOutput(job->currentFilePath);
  if (job->outputHandle == SysInvalidFile) {
    ReportAbortOnly(owner, ErrorCreateFile, 0, job->currentFilePath, nullptr);
    return 0;
  }
  if (!(job->header.archiveFlags & ArchiveNoRebootDelete))
    ScheduleDeleteOnReboot(job->currentFilePath, nullptr);
  return 1;
}

// --- the walk -------------------------------------------------------------------
// One record, from its header to its data. The output file, once open, is
// left for the caller to close.
static SysOk ExtractRecord(SysWindow owner, ExtractJob* job, uint32_t position) {
  if (!ReadFileRecord(owner, job)) return 0;
  if (job->record.sequenceNumber != position) {
    ReportPackageError(owner, job, ErrorSequence, 0);
    return 0;
  }
  if (!CreateOutputFile(owner, job)) return 0;
  // Remembered before the data is written; a later target replaces it.
  if (job->record.fileFlags & FileIsTarget) CopyBounded(job->targetPath, job->currentFilePath, SysPathBytes);
  switch (job->record.storageMethod) {
    case StorageStored: return CopyStoredData(owner, job);
    case StorageImploded: return ExplodeData(owner, job);
    case StorageLzma: return LzmaData(owner, job);
    default: ReportPackageError(owner, job, ErrorBadStorage, 0); return 0;
  }
}

// Closes the output file if one is open and releases the record's name
// (which a failed read may have left half-filled).
static void FinishRecord(ExtractJob* job) {
  if (job->outputHandle != SysInvalidFile && job->outputHandle != nullptr)
    SysClose(job->outputHandle);
  job->outputHandle = SysInvalidFile;
  ReleaseText(&job->fileName);
}

// The progress counts every byte written, so its growth is the file's size.
static void LogFileWritten(const ExtractJob* job, uint32_t bytes) {
  if (!LogWanted()) return;
  LogLine line;
  LogBegin(&line, "file written: ");
  LogAdd(&line, job->currentFilePath);
  LogAdd(&line, " (");
  LogAddNumber(&line, bytes);
  LogAdd(&line, " bytes)");
  LogEnd(&line);
}

// Every record in order; an LZMA block's window goes with the walk.
static SysOk WalkRecords(SysWindow owner, ExtractJob* job) {
  for (uint32_t i = 1; i - 1 < job->header.fileCount; i++) {
    const uint32_t before = job->progressDone;
    SysOk ok = ExtractRecord(owner, job, i);
    if (ok) LogFileWritten(job, job->progressDone - before);
    FinishRecord(job);
    if (!ok) return 0;
    job->recordOffset = job->recordOffset + job->record.recordHeaderSize + job->recordTail.packedSize;
  }
  return 1;
}

SysOk ExtractAllFiles(SysWindow owner, ExtractJob* job) {
  job->recordOffset = job->markerOffset + job->header.headerSize;
  job->outputHandle = SysInvalidFile;
  const SysOk ok = WalkRecords(owner, job);
  ReleaseLzmaBlock();
  return ok;
}
