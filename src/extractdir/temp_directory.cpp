// The temporary extraction directory: "QIB<hex>.tmp" under the temporary
// path, reserved through the unique-file service, registered for deletion at
// reboot at once in case the run never reaches its own clean-up.
#include <string.h>

#include "base/extract_job.h"
#include "base/launch_options.h"
#include "base/path_join.h"
#include "base/reboot.h"
#include "base/text.h"
#include "extractdir/choose_directory.h"
#include "extractdir/directory_stages.h"

// ERROR_FILENAME_EXCED_RANGE: a /T directory too long for a path buffer.
constexpr uint32_t kErrorPathTooLong = 206;

// A directory link among the leftovers (anyone may make one named
// "qib1.tmp" in the Temp) is removed as a link, never walked: whatever it
// leads to is not a leftover.
static void PruneHeldDirectory(const char* directory);

void PruneEmptyDirectories(const char* directory, const char* pattern) {
  // Never at a drive root such as C:\.
  if (strlen(directory) < 4) return;
  char search[SysPathBytes];
  if (!JoinPath(search, directory, pattern)) return;
  SysFindData entry;
  SysFind find = SysFindFirst(search, &entry);
  if (find == SysInvalidFind) return;
  do {
    if (!(entry.attributes & SysAttributeDirectory) || IsDotEntry(entry.name)) continue;
    char child[SysPathBytes];
    if (!JoinPath(child, directory, entry.name)) continue;  // too long to name: left alone
    if (!(entry.attributes & SysAttributeReparsePoint)) PruneHeldDirectory(child);
    SysRemoveDirectory(child);  // fails while files remain below it, which is fine
  } while (SysFindNext(find, &entry));
  SysFindClose(find);
}

// The listing's word is not taken for the descent: the entry may have been
// swapped for a link since. It is walked only when its own handle says it
// is a directory, and held meanwhile.
static void PruneHeldDirectory(const char* directory) {
  uint32_t attributes = SysInvalidAttributes;
  SysFile held = SysOpenDirectoryHeld(directory, &attributes);
  if (held == SysInvalidFile) {
    if (SysGetLastError() != SysErrorCallNotImplemented) return;
    attributes = SysGetFileAttributes(directory);  // a system without the call
  }
  if (attributes != SysInvalidAttributes && (attributes & SysAttributeDirectory) &&
      !(attributes & SysAttributeReparsePoint))
    PruneEmptyDirectories(directory, "*");
  SysClose(held);
}

void RemoveStaleTempDirectories(const char* tempPath) {
  PruneEmptyDirectories(tempPath, "qib*.tmp");
  PruneEmptyDirectories(tempPath, "~qib*");
}

bool TempDirectoryDescriptor(const SysTokenIdentity& identity, char* descriptor) {
  uint32_t length = 0;
  descriptor[0] = 0;
  // P: nothing from the parent's list; OICI: every file and directory
  // below inherits the same three entries.
  bool fits = AppendBounded(descriptor, SysDescriptorChars, &length,
                            "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;") &&
              AppendBounded(descriptor, SysDescriptorChars, &length, identity.userSid) &&
              AppendBounded(descriptor, SysDescriptorChars, &length, ")");
  // High integrity, no write up: the same user's unelevated programs may
  // not add or change anything below.
  if (identity.elevated) fits = fits && AppendBounded(descriptor, SysDescriptorChars, &length, "S:(ML;OICI;NW;;;HI)");
  return fits;
}

// The run's own directory is private to the stub's user (and the system):
// under C:\Windows\Temp, or in an elevated user's Temp, others could
// otherwise plant a DLL beside the target or a link for the clean-up to
// follow. Where the token cannot be read, default security.
static SysOk CreatePrivateDirectory(const char* path) {
  SysTokenIdentity identity;
  char descriptor[SysDescriptorChars];
  if (!SysGetTokenIdentity(&identity) || !TempDirectoryDescriptor(identity, descriptor))
    return SysCreateDirectory(path);
  return SysCreateDirectorySecured(path, descriptor);
}

static SysOk Fail(SysWindow owner, uint32_t code, const char* detail) {
  ReportAbortOnly(owner, code, SysGetLastError(), detail, nullptr);
  return 0;
}

// Where the fresh directory goes: the /T directory when one was given, else
// the user's temporary path. The length of the text, 0 when there is none.
static uint32_t TemporaryBase(char* path) {
  const char* given = GivenTargetDir();
  if (!given) return SysGetTempPath(path, SysPathLimit());
  uint32_t length = static_cast<uint32_t>(strlen(given));
  if (length >= SysPathLimit()) {
    SysSetLastError(kErrorPathTooLong);
    return length;
  }
  memcpy(path, given, length + 1);
  return length;
}

SysOk PrepareTempDirectory(SysWindow owner, ExtractJob* job) {
  char tempPath[SysPathBytes];
  uint32_t length = TemporaryBase(tempPath);
  if (length == 0 || length >= SysPathLimit()) return Fail(owner, ErrorTempPath, nullptr);
  // A /T directory that is not there yet is made, with its parents.
  if (GivenTargetDir() && !CreateDirectoryPath(tempPath)) return Fail(owner, ErrorCreateDirectory, tempPath);

  RemoveStaleTempDirectories(tempPath);

  uint32_t space = CheckFreeSpace(owner, job, tempPath);
  if (space != SpaceSufficient && space != ChoiceIgnore) return 0;

  // The unique-file service creates an empty file to reserve the name; the
  // directory takes its place.
  if (!SysGetTempFileName(tempPath, "QIB", job->extractDir))
    return Fail(owner, ErrorTempFileName, tempPath);
  if (!SysDeleteFile(job->extractDir)) return Fail(owner, ErrorDeleteFile, job->extractDir);
  if (!CreatePrivateDirectory(job->extractDir)) return Fail(owner, ErrorCreateDirectory, job->extractDir);

  job->tempDirCreated = 1;
  ScheduleDeleteOnReboot(job->extractDir, nullptr);
  return 1;
}
