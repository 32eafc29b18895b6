#include "package_run.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "archive/archive.h"
#include "archive/explode.h"
#include "archive/lzma_decoder.h"
#include "base/extract_job.h"
#include "base/format.h"
#include "commands.h"
#include "console_report.h"
#include "pack/code_page.h"
#include "package_job.h"
#include "package_scan.h"
#include "tool_system.h"
#include "ui/report.h"
#include "ui/resources.h"
#include "ui/ui_control.h"

namespace {

// The code page the header's note names: the note lies after the five
// strings, within headerSize.
}  // namespace

uint32_t ReadPackageCodePage(ExtractJob* job) {
  std::vector<uint8_t> header(job->header.headerSize);
  uint32_t done = 0;
  if (!SysSeek(job->archiveHandle, static_cast<int32_t>(job->markerOffset), SysSeekBegin, nullptr) ||
      !SysRead(job->archiveHandle, header.data(), static_cast<uint32_t>(header.size()), &done) ||
      done != header.size())
    return DefaultCodePage;
  size_t at = sizeof(ArchiveFixedHeader);
  for (int strings = 0; strings < 5 && at < header.size(); at++)
    if (header[at] == 0) strings++;
  return at < header.size() ? CodePageOfHeaderNote(header.data() + at, header.size() - at) : DefaultCodePage;
}

namespace {


bool CopyStagePath(const std::string& path, char* field, const char* what) {
  std::string stagePath;
  if (!StagePath(path, &stagePath)) {
    Failure(path, std::string("the ") + what + " cannot be named in the system's ANSI code page");
    return false;
  }
  if (stagePath.size() >= SysPathChars) {
    Failure(path, std::string("the ") + what + " is longer than the stub's 259 characters");
    return false;
  }
  memcpy(field, stagePath.c_str(), stagePath.size() + 1);
  return true;
}

struct ProgressTarget {
  ProgressBar* bar;
  const ExtractJob* writer;  // the job writing files, or null
};
ProgressTarget progressTarget;

void DrawProgress(uint32_t done, uint32_t total, void* context) {
  if (ProgressOfADataWriter()) return;
  const ProgressTarget* target = static_cast<const ProgressTarget*>(context);
  if (target->writer && !WritingOnEveryCore()) StopHereIfInterrupted(target->writer->outputHandle);
  target->bar->total = total;
  ShowProgress(target->bar, done);
}

}  // namespace

bool OpenPackageFile(const std::string& packagePath, ExtractJob* job) {
  memset(job, 0, sizeof *job);
  job->archiveHandle = SysInvalidFile;
  job->outputHandle = SysInvalidFile;
  InstallConsoleReporter(packagePath);
  if (!CopyStagePath(packagePath, job->modulePath, "package path")) return false;
  job->archiveHandle = SysOpenRead(job->modulePath);
  if (job->archiveHandle == SysInvalidFile) {
    ReportAbortOnly(kNoWindow, ErrorOpenArchive, SysGetLastError(), job->modulePath, nullptr);
    return false;
  }
  return true;
}

bool CheckOpenPackageBounds(ExtractJob* job, const std::string& packagePath, BoundsScope scope) {
  std::string why;
  if (CheckPackageBounds(job->archiveHandle, scope, &why)) return true;
  Failure(packagePath, why);
  return false;
}

void ClosePackage(ExtractJob* job) {
  SysClose(job->archiveHandle);
  job->archiveHandle = SysInvalidFile;
  ReleaseJobTexts(job);
  HostSetProgressHandler(nullptr, nullptr);
}

void FollowProgress(ProgressBar* progress, ProgressBar* silent, const ExtractJob* writer) {
  StartProgress(silent, false, "", 0);
  progressTarget = ProgressTarget{progress ? progress : silent, writer};
  HostSetProgressHandler(DrawProgress, &progressTarget);
}

namespace {

// list, test and extract say the same of the same bad package: what `zerud
// test` finds, the first thing the stub would meet in its order (a listing
// that stops at a broken stream, or a bound the tool keeps, would otherwise
// name a later fault than the stub's checksum). A run's findings are held
// until then: they are its own (a full disk, a name in the way) only when
// the package is sound.
class OneVoice {
 public:
  explicit OneVoice(const std::string& packagePath) : packagePath_(packagePath) {
    before_ = HoldConsoleReports(&held_);
    HoldFailures(&held_);
  }
  ~OneVoice() { Release(); }
  void Judge(bool ok) {
    Release();
    if (!ok && CheckPackageStages(packagePath_, nullptr).ok) fputs(held_.c_str(), stderr);
  }

 private:
  void Release() {
    if (released_) return;
    released_ = true;
    HoldConsoleReports(before_);
    HoldFailures(nullptr);
  }
  const std::string& packagePath_;
  std::string held_;
  std::string* before_ = nullptr;
  bool released_ = false;
};

}  // namespace

PackageRunResult RunPackageStages(const std::string& packagePath, const std::string& extractDir,
                                  ProgressBar* progress) {
  PackageRunResult result = {false, 0, DefaultCodePage};
  ExtractJob job;
  OneVoice voice(packagePath);
  // What the streams decode to is held to the header's unpacked size as
  // they are written (ExtractAllFilesOnEveryCore): each is decoded once.
  if (!OpenPackageFile(packagePath, &job) || !CheckOpenPackageBounds(&job, packagePath, BoundsScope::WithoutStreams) ||
      !CopyStagePath(extractDir, job.extractDir, "directory")) {
    ClosePackage(&job);
    voice.Judge(false);
    return result;
  }
  // The directory is the tool's own, made fresh: as in the stub's own
  // temporary directory, nothing in it may be a link.
  job.tempDirCreated = 1;
  ProgressBar silent;
  FollowProgress(progress, &silent, &job);
  result.ok = ReadArchiveHeader(kNoWindow, &job) && AdoptUtf8Paths(kNoWindow, &job);
  if (result.ok) {
    job.header.archiveFlags |= ArchiveNoRebootDelete;
    result.ok = VerifyArchiveChecksum(kNoWindow, &job) && CheckAnsiNameForms(&job) &&
                ExtractAllFilesOnEveryCore(&job);
  }
  if (progress) ClearProgress(progress);
  result.fileCount = job.header.fileCount;
  // Read last: the stages read the package front to back.
  result.codePage = job.header.headerSize != 0 ? ReadPackageCodePage(&job) : DefaultCodePage;
  ClosePackage(&job);
  voice.Judge(result.ok);
  return result;
}

// --- listing ---------------------------------------------------------------------------

namespace {

// An LZMA record's size is its spareValue; its flags and, at a block's
// start, the block's properties lead its data. A record that goes on a
// block when none is open is reported as the stub reports it.
bool ReadLzmaRecordHead(ExtractJob* job, const PackageListing& listing, ListedFile* file) {
  uint8_t head[1 + sizeof(LzmaBlockProperties)] = {};
  uint32_t done = 0;
  const uint32_t wanted = job->recordTail.packedSize < sizeof head ? job->recordTail.packedSize : sizeof head;
  if (!SysSeek(job->archiveHandle, static_cast<int32_t>(job->recordOffset + job->record.recordHeaderSize), SysSeekBegin,
               nullptr) ||
      !SysRead(job->archiveHandle, head, wanted, &done) || done < wanted) {
    ReportAbortOnly(kNoWindow, ErrorRead, SysGetLastError(), job->modulePath, job->fileName.text);
    return false;
  }
  const ListedFile* before = nullptr;
  for (const ListedFile& listed : listing.files)
    if (listed.block != 0) before = &listed;
  LzmaBlockProperties properties;
  const bool starts = wanted > 0 && (head[0] & LzmaBlockStart);
  if (wanted == 0 || (head[0] & ~LzmaKnownFlags) || (!starts && !before) ||
      (starts && (wanted < sizeof head || !LzmaReadProperties(head + 1, &properties)))) {
    ReportAbortOnly(kNoWindow, ErrorExplodeOther, 0, job->modulePath, job->fileName.text);
    return false;
  }
  file->size = job->recordTail.spareValue;
  file->block = starts ? (before ? before->block + 1 : 1) : before->block;
  file->window = starts ? properties.dictionarySize : before->window;
  file->x86Branches = head[0] & LzmaX86Branches;
  return true;
}

bool TooMuchUnpacked(ExtractJob* job) {
  Failure(job->modulePath, "a file unpacks to more than the header's unpacked size");
  return false;
}

// Records the listing reads in order; an imploded one's stream is measured
// later, on whichever core is free.
bool ListRecord(ExtractJob* job, uint32_t position, PackageListing* listing, std::vector<uint32_t>* streams) {
  if (!ReadFileRecord(kNoWindow, job)) return false;
  if (job->record.sequenceNumber != position) {
    ReportAbortOnly(kNoWindow, ErrorSequence, 0, job->modulePath, nullptr);
    return false;
  }
  ListedFile file = {job->fileName.text, job->recordTail.packedSize, job->recordTail.packedSize, job->record.storageMethod, job->recordTail.fileCrc,
                     job->record.fileFlags};
  if (job->record.storageMethod == StorageImploded) {
    streams->push_back(job->recordOffset + job->record.recordHeaderSize);
  } else if (job->record.storageMethod == StorageLzma) {
    if (!ReadLzmaRecordHead(job, *listing, &file)) return false;
  } else if (job->record.storageMethod != StorageStored) {
    ReportAbortOnly(kNoWindow, ErrorBadStorage, 0, job->modulePath, job->fileName.text);
    return false;
  }
  listing->files.push_back(file);
  return true;
}

// One imploded stream's measure.
struct StreamMeasure {
  uint32_t dataOffset;
  bool seekFailed;
  StreamOutcome outcome;
  uint64_t size;
  ExplodeResult result;
  uint32_t systemError;
};

struct StreamMeasures {
  const ExtractJob* job;
  std::vector<StreamMeasure> measures;
  std::atomic<size_t> next{0};
};

void MeasureStreams(void* context, unsigned index) {
  StreamMeasures* all = static_cast<StreamMeasures*>(context);
  const SysFile package = index == 0 ? all->job->archiveHandle : SysOpenRead(all->job->modulePath);
  if (package == SysInvalidFile) return;  // the other threads take its share
  for (size_t k; (k = all->next++) < all->measures.size();) {
    StreamMeasure& m = all->measures[k];
    m.seekFailed = !SysSeek(package, static_cast<int32_t>(m.dataOffset), SysSeekBegin, nullptr);
    if (m.seekFailed)
      m.systemError = SysGetLastError();
    else
      m.outcome = MeasureStream(package, all->job->header.unpackedSize, &m.size, &m.result, &m.systemError);
  }
  if (index != 0) SysClose(package);
}

// The size the stream decodes to, with failures reported as the stub
// reports them for the file.
bool TakeMeasure(ExtractJob* job, const StreamMeasure& m, ListedFile* file) {
  const char* name = file->name.c_str();
  if (m.seekFailed) {
    ReportAbortOnly(kNoWindow, ErrorSeek, m.systemError, job->modulePath, name);
    return false;
  }
  switch (m.outcome) {
    case StreamOutcome::Decoded: file->size = m.size; return true;
    case StreamOutcome::TooLarge: return TooMuchUnpacked(job);
    case StreamOutcome::ReadFailed:
      ReportAbortOnly(kNoWindow, ErrorRead, m.systemError, job->modulePath, name);
      return false;
    default:
      ReportAbortOnly(kNoWindow, ErrorForExplodeResult(m.result), 0, job->modulePath, name);
      return false;
  }
}

// The imploded streams at `streams` measured on every core, then the files
// taken in order, each stream's size or failure as the listing meets it,
// the unpacked total held to the header's. The texts' bounds were checked
// when the package was opened; this bound is kept here, where each stream
// is decoded anyway, so that each is decoded once.
bool MeasureListedFiles(ExtractJob* job, const std::vector<uint32_t>& streams, PackageListing* listing) {
  StreamMeasures all;
  all.job = job;
  all.measures.resize(streams.size());
  for (size_t k = 0; k < streams.size(); k++) all.measures[k].dataOffset = streams[k];
  // No more threads than streams: a package of one or none starts none.
  const size_t cores = ProcessorCount() > 32 ? 32 : ProcessorCount();
  const size_t threads = streams.size() < cores ? streams.size() : cores;
  RunOnThreads(threads < 1 ? 1 : static_cast<unsigned>(threads), MeasureStreams, &all);
  uint64_t unpacked = 0;
  size_t stream = 0;
  for (ListedFile& file : listing->files) {
    if (file.storageMethod == StorageImploded && !TakeMeasure(job, all.measures[stream++], &file)) return false;
    if (file.size > job->header.unpackedSize - unpacked) return TooMuchUnpacked(job);
    unpacked += file.size;
  }
  return true;
}

// The title alone: the header reader frames it with the status texts.
std::string BareTitle(const char* statusLine) {
  char prefix[256], suffix[256];
  if (!LoadResText(GetAppInstance(), LanguageBase + StrStatusPrefix, prefix, sizeof prefix)) prefix[0] = 0;
  if (!LoadResText(GetAppInstance(), LanguageBase + StrStatusSuffix, suffix, sizeof suffix)) suffix[0] = 0;
  std::string title = statusLine ? statusLine : "";
  const size_t p = strlen(prefix), s = strlen(suffix);
  if (title.size() >= p + s) title = title.substr(p, title.size() - p - s);
  return title;
}

bool ReadUnpackedSize(ExtractJob* job, uint32_t* unpackedSize) {
  uint32_t done = 0;
  const uint32_t at = job->markerOffset + offsetof(ArchiveFixedHeader, unpackedSize);
  if (!SysSeek(job->archiveHandle, static_cast<int32_t>(at), SysSeekBegin, nullptr) ||
      !SysRead(job->archiveHandle, unpackedSize, 4, &done) || done != 4) {
    ReportAbortOnly(kNoWindow, ErrorHeaderUnpackedSize, SysGetLastError(), job->modulePath, nullptr);
    return false;
  }
  return true;
}

}  // namespace

// The bytes before the archive marker, read through the seam like the rest.
bool ReadStubImage(ExtractJob* job, std::vector<uint8_t>* image) {
  image->resize(job->markerOffset);
  uint32_t done = 0;
  if (!SysSeek(job->archiveHandle, 0, SysSeekBegin, nullptr)) {
    ReportAbortOnly(kNoWindow, ErrorSeek, SysGetLastError(), job->modulePath, nullptr);
    return false;
  }
  if (job->markerOffset != 0 &&
      (!SysRead(job->archiveHandle, image->data(), job->markerOffset, &done) || done != job->markerOffset)) {
    ReportAbortOnly(kNoWindow, ErrorRead, SysGetLastError(), job->modulePath, nullptr);
    return false;
  }
  return true;
}

bool ReadPackageListing(const std::string& packagePath, PackageListing* listing) {
  ExtractJob job;
  OneVoice voice(packagePath);
  ProgressBar silent;
  FollowProgress(nullptr, &silent);
  // The integrity pass, as in the stub, before the records: a damaged
  // package is refused for what the stub meets first. The streams' bound
  // is kept as they are measured, where each is decoded anyway.
  bool ok = OpenPackageFile(packagePath, &job) &&
            CheckOpenPackageBounds(&job, packagePath, BoundsScope::WithoutStreams) && ReadArchiveHeader(kNoWindow, &job) &&
            VerifyArchiveChecksum(kNoWindow, &job) && ReadUnpackedSize(&job, &listing->unpackedSize);
  if (ok) {
    listing->markerOffset = job.markerOffset;
    listing->archiveVersion = job.header.archiveVersion;
    listing->archiveFlags = job.header.archiveFlags;
    listing->title = BareTitle(job.titleText.text);
    listing->internetInfoUrl = job.internetInfoUrl.text ? job.internetInfoUrl.text : "";
    listing->browserInfoUrl = job.browserInfoUrl.text ? job.browserInfoUrl.text : "";
    listing->defaultDirectory = job.defaultDirectory.text ? job.defaultDirectory.text : "";
    listing->targetArguments = job.targetArguments.text ? job.targetArguments.text : "";
    listing->codePage = ReadPackageCodePage(&job);
    ok = ReadStubImage(&job, &listing->stubImage);
    job.recordOffset = job.markerOffset + job.header.headerSize;
    // The record headers and the streams measured come out of one buffer,
    // not a read per field and per byte of every name.
    ArchiveReadBuffer buffer;
    BeginBufferedReads(&job, &buffer);
    std::vector<uint32_t> streams;
    for (uint32_t i = 1; ok && i - 1 < job.header.fileCount; i++) {
      ok = ListRecord(&job, i, listing, &streams);
      ReleaseText(&job.fileName);
      job.recordOffset = job.recordOffset + job.record.recordHeaderSize + job.recordTail.packedSize;
    }
    EndBufferedReads(&job);
    ok = ok && MeasureListedFiles(&job, streams, listing);
  }
  ClosePackage(&job);
  voice.Judge(ok);
  return ok;
}
