// Finding the archive in the package file and reading its header; the checked
// readers that every archive stage uses.
#include "archive/archive.h"
#include "archive/archive_internal.h"
#include "base/double_math.h"
#include "base/format.h"
#include "base/launch_options.h"
#include "base/run_log.h"
#include "ui/progress.h"
#include "ui/report.h"
#include "ui/resources.h"

uint32_t TenthOf(uint32_t count) { return static_cast<uint32_t>(DoubleProduct(count, 0.1f)); }

uint32_t RequiredBytesFor(uint32_t unpackedSize) { return unpackedSize + TenthOf(unpackedSize); }

void ReportPackageError(SysWindow owner, ExtractJob* job, uint32_t code, uint32_t systemError) {
  ReportAbortOnly(owner, code, systemError, job->modulePath, nullptr);
}

SysOk SeekArchive(SysWindow owner, ExtractJob* job, uint32_t offset) {
  if (ArchiveSeek(job, static_cast<int32_t>(offset))) return 1;
  ReportPackageError(owner, job, ErrorSeek, SysGetLastError());
  return 0;
}

SysOk ReadArchiveField(SysWindow owner, ExtractJob* job, void* destination, uint32_t byteCount,
                       uint32_t errorCode, uint16_t requireData, uint32_t* bytesRead) {
  uint32_t done = 0;
  SysOk ok = ArchiveRead(job, destination, byteCount, &done);
  if (bytesRead) *bytesRead = done;
  if (ok && (done != 0 || !requireData)) return 1;
  // The end of the file is no failed call: system error 0.
  ReportPackageError(owner, job, errorCode, ok ? 0 : SysGetLastError());
  return 0;
}

// A localised text framing a string; a missing one is the empty text.
static void LoadFrameText(uint32_t id, char* text, uint32_t capacity) {
  text[0] = 0;
  if (id != 0 && !LoadResText(GetAppInstance(), id, text, capacity)) text[0] = 0;
}

static uint32_t Length(const char* text) {
  uint32_t n = 0;
  while (text[n]) n++;
  return n;
}

SysOk ReadArchiveString(SysWindow owner, ExtractJob* job, TextBuffer* destination,
                        uint32_t errorCode, uint32_t prefixId, uint32_t suffixId) {
  char prefix[256], suffix[256];
  LoadFrameText(prefixId, prefix, sizeof prefix);
  LoadFrameText(suffixId, suffix, sizeof suffix);

  destination->text = static_cast<char*>(SysAlloc(TextBufferInitialSize));
  destination->capacity = destination->text ? TextBufferInitialSize : 0;
  bool outOfMemory = !destination->text;
  if (!outOfMemory) {
    // The length is kept here: the string is read one byte per call (out of
    // the reader's buffer), and measuring the text for every byte would
    // make long strings slow.
    uint32_t length = 0;
    destination->text[0] = 0;
    outOfMemory = !AppendBytes(destination, &length, prefix, Length(prefix));
    for (uint32_t read = 0; !outOfMemory; read++) {
      char byte = 0;
      uint32_t done = 0;
      if (read == PackageTextLimit) {
        ReportAbortOnly(owner, errorCode, 0, nullptr, nullptr);
        return 0;
      }
      const SysOk got = ArchiveRead(job, &byte, 1, &done);
      if (!got || done == 0) {
        ReportAbortOnly(owner, errorCode, got ? 0 : SysGetLastError(), nullptr, nullptr);
        return 0;
      }
      if (byte == 0) break;
      outOfMemory = !AppendBytes(destination, &length, &byte, 1);
    }
    if (!outOfMemory) outOfMemory = !AppendBytes(destination, &length, suffix, Length(suffix));
    if (!outOfMemory) return 1;
  }
  ReportAbortOnly(owner, ErrorOutOfMemory, SysGetLastError(), nullptr, nullptr);
  return 0;
}

// Reads one 4-byte probe word; a short read at the end of the file leaves the
// missing bytes 0. Fails (without a find) on a failed read or at the end.
static SysOk ReadProbeWord(SysWindow owner, ExtractJob* job, uint32_t* word) {
  uint32_t done = 0;
  *word = 0;
  return ReadArchiveField(owner, job, word, 4, ErrorRead, 0, &done) && done != 0;
}

SysOk LocateArchive(SysWindow owner, ExtractJob* job) {
  // A failed rewind is reported, and the scan runs from wherever it stands.
  SeekArchive(owner, job, 0);
  bool found = false;
  for (;;) {
    uint32_t position = 0;
    if (!ArchivePosition(job, &position)) {
      ReportPackageError(owner, job, ErrorSeek, SysGetLastError());
      break;
    }
    // Read into aligned words: the header record in the job is packed.
    uint32_t first = 0, second = 0;
    if (!ReadProbeWord(owner, job, &first)) break;
    job->header.marker[0] = first;
    if (first == ArchiveMarkerWord1) {
      if (!ReadProbeWord(owner, job, &second)) break;
      job->header.marker[1] = second;
      if (second == ArchiveMarkerWord2) {
        job->markerOffset = position;
        found = true;
        break;
      }
    }
    UpdateProgress(owner, job->progressDone, job->requiredBytes);
  }
  if (found) return 1;
  ReportPackageError(owner, job, ErrorMarkerNotFound, 0);
  return 0;
}

// While the start-hidden option is set, the archive decides whether the main
// window is shown; once decided, the option holds the archive's choice. A
// quiet run (/Q) shows no window whatever the archive asks.
static void ApplyHiddenFlag(SysWindow owner, ExtractJob* job) {
  if (!CurrentOptions.startHidden) return;
  uint16_t hidden = ((job->header.archiveFlags & ArchiveHidden) || CurrentOptions.quiet) ? 1 : 0;
  CurrentOptions.startHidden = hidden;
  ShowMainWindow(owner, hidden);
}

static SysOk ReadFixedHeaderFields(SysWindow owner, ExtractJob* job) {
  if (!ReadArchiveField(owner, job, &job->header.archiveVersion, 1, ErrorHeaderVersion, 1, nullptr) ||
      !ReadArchiveField(owner, job, &job->header.headerSize, 2, ErrorHeaderSize, 1, nullptr) ||
      !ReadArchiveField(owner, job, &job->header.archiveFlags, 4, ErrorHeaderFlags, 1, nullptr))
    return 0;
  ApplyHiddenFlag(owner, job);
  return ReadArchiveField(owner, job, &job->header.archiveCrc, 4, ErrorHeaderCrc, 1, nullptr) &&
         ReadArchiveField(owner, job, &job->header.fileCount, 4, ErrorHeaderFileCount, 1, nullptr) &&
         ReadArchiveField(owner, job, &job->header.unpackedSize, 4, ErrorHeaderUnpackedSize, 1, nullptr);
}

static SysOk ReadHeaderStrings(SysWindow owner, ExtractJob* job) {
  uint32_t base = static_cast<uint32_t>(LanguageBase);
  if (!ReadArchiveString(owner, job, &job->titleText, ErrorHeaderTitle, base + StrStatusPrefix,
                         base + StrStatusSuffix) ||
      !ReadArchiveString(owner, job, &job->internetInfoUrl, ErrorHeaderUrl, 0, 0) ||
      !ReadArchiveString(owner, job, &job->browserInfoUrl, ErrorHeaderUrl, 0, 0) ||
      !ReadArchiveString(owner, job, &job->defaultDirectory, ErrorHeaderDirectory, 0, 0))
    return 0;
  // The last string is read and dropped, unless it holds the target's arguments.
  if (job->header.archiveFlags & ArchiveTargetArguments)
    return ReadArchiveString(owner, job, &job->targetArguments, ErrorHeaderDirectory, 0, 0);
  TextBuffer skippedText = {nullptr, 0};
  SysOk ok = ReadArchiveString(owner, job, &skippedText, ErrorHeaderDirectory, 0, 0);
  ReleaseText(&skippedText);
  return ok;
}

SysOk ConvertTextToUtf8(TextBuffer* buffer) {
  if (!buffer->text) return 1;
  uint32_t length = 0;
  while (buffer->text[length]) length++;
  const uint32_t capacity = length * 3 + 1;
  char* converted = static_cast<char*>(SysAlloc(capacity));
  if (!converted) return 0;
  if (!SysAnsiToUtf8(buffer->text, converted, capacity)) {
    SysFree(converted);
    return 0;
  }
  ReleaseText(buffer);
  *buffer = TextBuffer{converted, capacity};
  return 1;
}

// Paths already in UTF-8 from the start (a package's path, a Temp path or a
// command line outside the ANSI code page) stay as they are; the header's
// texts become UTF-8 whichever way the run came to UTF-8 paths.
SysOk AdoptUtf8Paths(SysWindow owner, ExtractJob* job) {
  const bool switching = (job->header.archiveFlags & ArchiveUtf8Names) && !SysPathsAreUtf8();
  if (!switching && !SysPathsAreUtf8()) return 1;
  if (switching) {
    LogEvent("file names in UTF-8: every path from here on is UTF-8");
    SysUseUtf8Paths();
    if (!SysAnsiToUtf8(job->modulePath, job->modulePath, SysPathBytes) ||
        !SysAnsiToUtf8(job->extractDir, job->extractDir, SysPathBytes)) {
      ReportAbortOnly(owner, ErrorModulePath, SysGetLastError(), nullptr, nullptr);
      return 0;
    }
  }
  if (!ConvertTextToUtf8(&job->defaultDirectory) || !ConvertTextToUtf8(&job->targetArguments) ||
      (switching && !ConvertOptionPathsToUtf8())) {
    ReportAbortOnly(owner, ErrorOutOfMemory, SysGetLastError(), nullptr, nullptr);
    return 0;
  }
  return 1;
}

static SysOk ReadWholeHeader(SysWindow owner, ExtractJob* job) {
  if (!LocateArchive(owner, job)) return 0;
  if (!ReadFixedHeaderFields(owner, job)) return 0;
  job->requiredBytes = RequiredBytesFor(job->header.unpackedSize);
  return ReadHeaderStrings(owner, job);
}

// The scan's probes, the fields and the texts byte by byte all come out of
// one buffer.
SysOk ReadArchiveHeader(SysWindow owner, ExtractJob* job) {
  ArchiveReadBuffer buffer;
  BeginBufferedReads(job, &buffer);
  SysOk ok = ReadWholeHeader(owner, job);
  EndBufferedReads(job);
  return ok;
}
