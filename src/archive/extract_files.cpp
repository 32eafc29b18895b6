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
  // An ANSI name joins UTF-8 paths when the run's own paths needed them.
  if (ok && !(job->header.archiveFlags & ArchiveUtf8Names) && SysPathsAreUtf8() &&
      !ConvertTextToUtf8(&job->fileName)) {
    ReportAbortOnly(owner, ErrorOutOfMemory, SysGetLastError(), nullptr, nullptr);
    return 0;
  }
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
  // The console's own two, which Windows opens as devices too.
  static const char* const kConsole[] = {"CONIN$", "CONOUT$"};
  for (const char* device : kConsole) {
    uint32_t k = 0;
    while (device[k] && k < bytes && UpperAscii(component[k]) == device[k]) k++;
    if (device[k] == 0 && k == bytes) return bytes;
  }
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
// Names are UTF-8 in a package with Unicode names, and once the run's own
// paths are (ReadFileRecord converts the ANSI ones then).
static bool NamesAreUtf8(const ExtractJob* job) {
  return (job->header.archiveFlags & ArchiveUtf8Names) || SysPathsAreUtf8();
}

// The bytes a path of the record walk may take with its NUL: the ANSI
// limit, or a whole path buffer for UTF-8 names, whose limit FitsWhole
// counts in UTF-16 units.
static uint32_t PathLimit(const ExtractJob* job) { return NamesAreUtf8(job) ? SysPathBytes : SysPathChars; }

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

// In a temporary directory the run made itself nothing can be a link, or
// a file with other names, unless someone else put it there, to have the
// files written behind it: such a name, directory or file, is refused
// (error 32, as for a name that could leave the directory).
static bool IsLink(const SysEntryFacts& facts) { return (facts.attributes & SysAttributeReparsePoint) != 0; }
static bool IsLinkOrShared(const SysEntryFacts& facts) { return IsLink(facts) || facts.links > 1; }

static SysOk RefuseLink(SysWindow owner, ExtractJob* job) {
  ReportAbortOnly(owner, ErrorCreateFile, 0, job->currentFilePath, nullptr);
  return 0;
}

// Anywhere else (a directory the user chose, or /T's) such a name is
// replaced: the link goes itself, never what it leads to, and so does the
// one name of a file that has others; the walk then makes its own entry
// there. Written through, the file would land behind the link, or change
// the other names' file too.
static SysOk RemoveFoundEntry(const char* path, const SysEntryFacts& facts) {
  const bool directoryLink = IsLink(facts) && (facts.attributes & SysAttributeDirectory);
  if (!(directoryLink ? SysRemoveDirectory(path) : SysDeleteFile(path))) return 0;
  LogEvent(IsLink(facts) ? "replaced a link, not written through: "
                         : "replaced a file with other names (hard links), not written through: ",
           path);
  return 1;
}

// What is at `path`, asked of the name itself; where the system cannot
// open it so (Windows 95 opens no directory), its attributes by name, as
// one name. False when nothing is there.
static bool FindEntry(const char* path, SysEntryFacts* found) {
  if (SysInspectEntry(path, found)) return true;
  found->attributes = SysGetFileAttributes(path);
  found->links = 1;
  return found->attributes != SysInvalidAttributes;
}

// Creates the directory named by currentFilePath unless it is there already,
// and registers a new one for deletion at reboot.
static SysOk CreatePathDirectory(SysWindow owner, ExtractJob* job) {
  SysEntryFacts found;
  bool exists = FindEntry(job->currentFilePath, &found);
  if (exists && IsLink(found)) {
    if (job->tempDirCreated) return RefuseLink(owner, job);
    if (!RemoveFoundEntry(job->currentFilePath, found)) {
      ReportAbortOnly(owner, ErrorCreateDirectory, 0, job->currentFilePath, nullptr);
      return 0;
    }
    exists = false;
  }
  if (exists && (found.attributes & SysAttributeDirectory)) return 1;
  if (!SysCreateDirectory(job->currentFilePath)) {
    ReportAbortOnly(owner, ErrorCreateDirectory, 0, job->currentFilePath, nullptr);
    return 0;
  }
  if (!(job->header.archiveFlags & ArchiveNoRebootDelete))
    ScheduleDeleteOnReboot(job->currentFilePath, nullptr);
  return 1;
}

// Opens the output file at currentFilePath. A name with nothing there, or
// whose link or shared file was just taken away, is made new: whatever
// appears there meanwhile is not written through either.
static SysFile OpenOutputFile(ExtractJob* job) {
  SysEntryFacts found;
  if (!FindEntry(job->currentFilePath, &found)) return SysCreateNewOutput(job->currentFilePath);
  if (!IsLinkOrShared(found)) return SysCreateOutput(job->currentFilePath);
  if (job->tempDirCreated || !RemoveFoundEntry(job->currentFilePath, found)) return SysInvalidFile;
  return SysCreateNewOutput(job->currentFilePath);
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

// The length of a path as Windows counts it: bytes of an ANSI path, UTF-16
// units of a UTF-8 one.
static uint32_t PathUnits(const char* text, bool utf8) {
  if (utf8) return Utf16Units(text);
  uint32_t length = 0;
  while (text[length]) length++;
  return length;
}

// No path is cut: cut, a name would be another file's (a target's
// trailing blanks dropped make it the target itself), or none. The error
// is that of the first part that does not fit.
uint32_t PathDoesNotFit(const char* extractDir, const char* name, bool utf8) {
  const uint32_t base = PathUnits(extractDir, utf8) + 1;
  if (base + PathUnits(name, utf8) < SysPathChars) return 0;
  uint32_t units = base;
  for (uint32_t k = 0; name[k]; k++) {
    if (name[k] == '\\' && units >= SysPathChars) return ErrorCreateDirectory;
    const unsigned char byte = static_cast<unsigned char>(name[k]);
    if (!utf8 || (byte & 0xC0) != 0x80) units += utf8 && byte >= 0xF0 ? 2 : 1;
  }
  return ErrorCreateFile;
}

SysOk CreateOutputFile(SysWindow owner, ExtractJob* job) {
  // The name comes from the package: one that could leave extractDir, or
  // that Windows would read as something else, creates nothing.
  const bool utf8 = NamesAreUtf8(job);
  const bool plain = IsPlainRelativeName(job->fileName.text, utf8);
  const uint32_t refusal = plain ? PathDoesNotFit(job->extractDir, job->fileName.text, utf8) : ErrorCreateFile;
  if (refusal != 0) {
    FormPathForName(job);
    ReportAbortOnly(owner, refusal, 0, job->currentFilePath, nullptr);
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
  job->currentFilePath[PathLimit(job) - 1] = 0;
  job->outputHandle = OpenOutputFile(job);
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
static SysOk ExtractEveryRecord(SysWindow owner, ExtractJob* job) {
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

// What the walk registers for deletion at reboot goes to the system in one
// write when the walk ends, however it ends: before the target starts.
// Until then the run's own directory, registered on its creation, covers
// a run that dies midway.
SysOk ExtractAllFiles(SysWindow owner, ExtractJob* job) {
  job->recordOffset = job->markerOffset + job->header.headerSize;
  job->outputHandle = SysInvalidFile;
  BeginRebootBatch();
  // The record headers and the data come out of one read buffer.
  ArchiveReadBuffer buffer;
  BeginBufferedReads(job, &buffer);
  SysOk ok = ExtractEveryRecord(owner, job);
  EndBufferedReads(job);
  EndRebootBatch();
  ReleaseLzmaBlock();
  return ok;
}
