// The free disk space check: the drive of the extraction directory must
// hold requiredBytes; when it does not, or cannot tell, the user decides.
#include <string.h>

#include "base/extract_job.h"
#include "base/run_log.h"
#include "extractdir/directory_stages.h"
#include "ui/message_text.h"
#include "ui/resources.h"

static const char kRequiredFallback[] = "This product requires %lu bytes to unpack.";
static const char kShortfallFallback[] = "There are %lu bytes free in extraction directory %s.";
constexpr uint32_t kTextSize = 256;

static void LoadFormat(uint32_t offset, char* format, const char* fallback) {
  if (!LoadResText(GetAppInstance(), LanguageBase + offset, format, kTextSize)) strcpy(format, fallback);
}

void FreeSpaceRootPath(char* root, const char* directory) {
  size_t k = 0;
  for (; k < SysPathLimit() - 1 && directory[k]; ++k) {
    root[k] = directory[k];
    if (directory[k] == '\\') {
      ++k;
      break;
    }
  }
  root[k] = '\0';
}

static ErrorChoice Report(SysWindow owner, uint32_t code, uint32_t buttons, uint32_t systemError,
                          const char* detail1, const char* detail2) {
  ErrorRequest request = {owner,       buttons, code, static_cast<uint32_t>(LanguageBase + StrMessageBase),
                          systemError, detail1, detail2};
  return ReportError(request);
}

// The stub counts in 32 bits; a count beyond them is plenty for any package.
static uint32_t Clamp32(uint64_t count) {
  return count > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(count);
}

static void LogSpace(uint64_t neededBytes, uint64_t clusterBytes, const char* root, uint64_t freeBytes) {
  if (!LogWanted()) return;
  LogLine line;
  LogBegin(&line, "free space: ");
  if (neededBytes > 0xFFFFFFFFu) LogAdd(&line, "over ");
  LogAddNumber(&line, Clamp32(neededBytes));
  LogAdd(&line, " bytes needed in clusters of ");
  LogAddNumber(&line, Clamp32(clusterBytes));
  LogAdd(&line, " bytes, ");
  if (freeBytes > 0xFFFFFFFFu) LogAdd(&line, "over ");
  LogAddNumber(&line, Clamp32(freeBytes));
  LogAdd(&line, " bytes free on ");
  LogAdd(&line, root);
  LogEnd(&line);
}

// requiredBytes counts in 32 bits and wraps for a header that claims close
// to 4 GB (3,904,515,719 bytes give 0); the space asked of the drive is the
// whole sum, which is below 2^33 and wraps at most once.
static uint64_t RequiredSpace(const ExtractJob* job) {
  const uint64_t wrapped = job->requiredBytes < job->header.unpackedSize ? uint64_t{1} << 32 : 0;
  return wrapped + job->requiredBytes;
}

uint64_t SpaceNeededInClusters(uint64_t requiredBytes, uint32_t fileCount, uint64_t clusterBytes) {
  const uint64_t slack = clusterBytes > 0 ? clusterBytes - 1 : 0;
  return requiredBytes + uint64_t{fileCount} * slack;
}

uint32_t CheckFreeSpace(SysWindow owner, ExtractJob* job, const char* directory) {
  job->spaceShort = 0;
  char format[kTextSize];
  char requirement[kTextSize];
  LoadFormat(StrRequiredBytes, format, kRequiredFallback);
  FormatCountAndText(format, job->requiredBytes, directory, requirement, kTextSize);

  char root[SysPathBytes];
  FreeSpaceRootPath(root, directory);
  for (;;) {
    uint32_t sectorsPerCluster, bytesPerSector, freeClusters, totalClusters;
    if (!SysGetDiskFreeSpace(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters))
      return Report(owner, ErrorFreeSpaceQuery, ButtonsAbortIgnore, SysGetLastError(), root, requirement);

    const uint64_t clusterBytes = uint64_t{bytesPerSector} * sectorsPerCluster;
    const uint64_t freeBytes = uint64_t{freeClusters} * clusterBytes;
    // Every file takes whole clusters: what the drive must hold is the
    // requirement counted in them, which the texts then name.
    const uint64_t needed = SpaceNeededInClusters(RequiredSpace(job), job->header.fileCount, clusterBytes);
    LogSpace(needed, clusterBytes, root, freeBytes);
    if (needed <= freeBytes) return SpaceSufficient;

    LoadFormat(StrRequiredBytes, format, kRequiredFallback);
    FormatCountAndText(format, Clamp32(needed), directory, requirement, kTextSize);
    char shortfall[kTextSize];
    LoadFormat(StrFreeBytes, format, kShortfallFallback);
    FormatCountAndText(format, Clamp32(freeBytes), directory, shortfall, kTextSize);
    ErrorChoice choice = Report(owner, ErrorFreeSpaceShort, ButtonsAll, 0, shortfall, requirement);
    // Abort (the answer with nobody at the screen) or no dialog: the space
    // is what ends the run, unless the user then picks another directory.
    if (choice == ChoiceAbort || choice == ChoiceFailed) job->spaceShort = 1;
    if (choice != ChoiceRetry) return choice;
  }
}
