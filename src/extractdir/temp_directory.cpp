// The temporary extraction directory: "QIB<hex>.tmp" under the temporary
// path, its name taken by creating it (never by a reserved file that is
// deleted first: another run could take the name in between), claimed by
// the run for as long as the run and its target live, and registered for
// deletion at reboot at once in case the run never reaches its own
// clean-up. The leftovers of earlier runs go first: whole trees where the
// run that made them is gone, the empty directories of the rest.
#include <string.h>

#include "base/extract_job.h"
#include "base/launch_options.h"
#include "base/path_join.h"
#include "base/reboot.h"
#include "base/run_log.h"
#include "base/text.h"
#include "extractdir/choose_directory.h"
#include "extractdir/directory_stages.h"

// ERROR_FILENAME_EXCED_RANGE: a /T directory too long for a path buffer.
constexpr uint32_t kErrorPathTooLong = 206;
// Names tried in all when making the run's directory fails for another
// reason than a name already taken.
constexpr uint32_t kOtherFailuresTried = 8;

// A directory link among the leftovers (anyone may make one named
// "qib1.tmp" in the Temp) is removed as a link, never walked: whatever it
// leads to is not a leftover.
static void PruneHeldDirectory(const char* directory);

// Calls `visit` for every directory of `directory` that matches `pattern`
// (never at a drive root such as C:\).
static void ForEachSubdirectory(const char* directory, const char* pattern,
                                void (*visit)(const char* directory, const SysFindData& entry)) {
  if (strlen(directory) < 4) return;
  char search[SysPathBytes];
  if (!JoinPath(search, directory, pattern)) return;
  SysFindData entry;
  SysFind find = SysFindFirst(search, &entry);
  if (find == SysInvalidFind) return;
  do {
    if ((entry.attributes & SysAttributeDirectory) && !IsDotEntry(entry.name)) visit(directory, entry);
  } while (SysFindNext(find, &entry));
  SysFindClose(find);
}

static void PruneEntry(const char* directory, const SysFindData& entry) {
  char child[SysPathBytes];
  if (!JoinPath(child, directory, entry.name)) return;  // too long to name: left alone
  if (!(entry.attributes & SysAttributeReparsePoint)) PruneHeldDirectory(child);
  SysRemoveDirectory(child);  // fails while files remain below it, which is fine
}

void PruneEmptyDirectories(const char* directory, const char* pattern) {
  ForEachSubdirectory(directory, pattern, PruneEntry);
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

// The first `count` characters of the two texts are the same but for the
// case of ASCII letters (a shorter text differs at its end).
static bool EqualsIgnoringCase(const char* text, const char* other, size_t count) {
  for (size_t at = 0; at < count; at++) {
    if (UpperAscii(text[at]) != UpperAscii(other[at])) return false;
    if (!text[at]) return true;
  }
  return true;
}

static bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// `name` is `prefix` (any case), one to four hexadecimal digits and ".tmp":
// the shape of a run directory's name ("qib"), and of one that a pruning
// run renamed to remove it ("~qib").
static bool IsNumberedName(const char* name, const char* prefix) {
  const size_t prefixLength = strlen(prefix);
  if (!EqualsIgnoringCase(name, prefix, prefixLength)) return false;
  const char* digits = name + prefixLength;
  size_t count = 0;
  while (IsHexDigit(digits[count])) count++;
  return count >= 1 && count <= 4 && EqualsIgnoringCase(digits + count, ".tmp", 5);
}

// A run that ended without its clean-up (killed, or its machine stopped)
// left its tree; nobody holds it any more. The rename is the test: it is
// refused while the run, its target or anyone working in the tree holds
// it, and once it is through no run can claim the tree under its old name
// (a run that has just made that name and not yet claimed it finds it
// gone and takes another). The renamed tree goes whole.
static void RemoveAbandonedRun(const char* directory, const char* name) {
  char from[SysPathBytes], renamedName[SysPathBytes], to[SysPathBytes];
  uint32_t length = 0;
  if (!JoinPath(from, directory, name) ||
      !AppendBounded(renamedName, SysPathLimit(), &length, "~qib") ||
      !AppendBounded(renamedName, SysPathLimit(), &length, name + 3) || !JoinPath(to, directory, renamedName))
    return;
  if (SysRenameDirectory(from, to)) DeleteTree(to);
}

// Whatever the entry is now is asked of the entry itself, as the pruning
// does; then it goes by its kind and its name.
static void RemoveLeftover(const char* directory, const SysFindData& entry) {
  char child[SysPathBytes];
  if (!JoinPath(child, directory, entry.name)) return;  // too long to name: left alone
  if (entry.attributes & SysAttributeReparsePoint) {
    SysRemoveDirectory(child);  // the link alone
    return;
  }
  if (IsNumberedName(entry.name, "qib")) {
    RemoveAbandonedRun(directory, entry.name);
  } else if (SysDirectoryInUse(child)) {
    return;
  } else if (IsNumberedName(entry.name, "~qib")) {
    DeleteTree(child);  // renamed by a pruning that did not finish
  } else {
    PruneHeldDirectory(child);  // a kept tree: its empty directories only
    SysRemoveDirectory(child);
  }
}

void RemoveStaleTempDirectories(const char* tempPath) {
  ForEachSubdirectory(tempPath, "qib*.tmp", RemoveLeftover);
  ForEachSubdirectory(tempPath, "~qib*", RemoveLeftover);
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

// "<base>\QIB<hex>.tmp" into `path`; a package that keeps its files gets
// "QIB<hex>-kept.tmp", whose tree later runs never take for an abandoned
// run's (they prune its empty directories only).
static SysOk RunDirectoryName(char* path, const char* base, uint32_t unique, bool kept) {
  static const char kDigits[] = "0123456789ABCDEF";
  char name[24] = "QIB";
  uint32_t length = 3;
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const uint32_t digit = (unique >> shift) & 0xF;
    if (!digit && !started) continue;
    started = true;
    name[length++] = kDigits[digit];
  }
  name[length] = 0;
  AppendBounded(name, sizeof name, &length, kept ? "-kept.tmp" : ".tmp");
  if (JoinPath(path, base, name)) return 1;
  SysSetLastError(kErrorPathTooLong);
  return 0;
}

// The fresh directory is claimed at once. Where that fails because it is
// gone or held (another run's pruning took it in the moment between), the
// run takes the next name; where it is no plain directory any more, the
// run stops.
enum ClaimOutcome { Claimed, TakeAnotherName, ClaimRefused };

static ClaimOutcome ClaimRunDirectory(ExtractJob* job) {
  uint32_t attributes = SysInvalidAttributes;
  SysFile claim = SysClaimDirectory(job->extractDir, &attributes);
  if (claim == SysInvalidFile) {
    const uint32_t error = SysGetLastError();
    if (error == SysErrorFileNotFound || error == SysErrorPathNotFound || error == SysErrorSharingViolation)
      return TakeAnotherName;
    if (error != SysErrorCallNotImplemented) return ClaimRefused;
    attributes = SysGetFileAttributes(job->extractDir);  // a system without the call
  }
  if (attributes == SysInvalidAttributes || !(attributes & SysAttributeDirectory) ||
      (attributes & SysAttributeReparsePoint)) {
    SysClose(claim);
    SysSetLastError(SysErrorReparsePointEncountered);
    return ClaimRefused;
  }
  job->runDirectoryClaim = claim;
  return Claimed;
}

// Tries the names from a number that differs between runs, as the
// platform's unique-file service does, until one is made and claimed. A
// name that fails otherwise than by being taken may be one that another
// run is removing at that moment (Windows refuses a name whose deletion is
// pending): a few more names are tried before the failure stands.
static SysOk CreateRunDirectory(SysWindow owner, ExtractJob* job, const char* base) {
  const bool kept = (job->header.archiveFlags & ArchiveKeepFiles) != 0;
  const uint32_t seed = SysUniqueSeed();
  uint32_t otherFailures = 0;
  for (uint32_t tried = 0; tried < 0x10000; tried++) {
    const uint32_t unique = (seed + tried) & 0xFFFF;
    if (unique == 0) continue;
    if (!RunDirectoryName(job->extractDir, base, unique, kept)) return Fail(owner, ErrorTempFileName, base);
    if (!CreatePrivateDirectory(job->extractDir)) {
      if (SysGetLastError() == SysErrorAlreadyExists) continue;
      if (++otherFailures < kOtherFailuresTried) continue;
      return Fail(owner, ErrorCreateDirectory, job->extractDir);
    }
    const ClaimOutcome outcome = ClaimRunDirectory(job);
    if (outcome == Claimed) return 1;
    if (outcome == ClaimRefused && ++otherFailures >= kOtherFailuresTried)
      return Fail(owner, ErrorCreateDirectory, job->extractDir);
  }
  SysSetLastError(SysErrorFileExists);
  return Fail(owner, ErrorTempFileName, base);
}

SysOk PrepareTempDirectory(SysWindow owner, ExtractJob* job) {
  char tempPath[SysPathBytes];
  uint32_t length = TemporaryBase(tempPath);
  if (length == 0 || length >= SysPathLimit()) return Fail(owner, ErrorTempPath, nullptr);
  // A /T directory that is not there yet is made, with its parents.
  if (GivenTargetDir() && !CreateDirectoryPath(tempPath)) return Fail(owner, ErrorCreateDirectory, tempPath);

  // From here on nothing on the way to the temporary path can be renamed
  // or replaced until the clean-up ends. A way that cannot be held is
  // refused where the directory would be made, after the space check, as a
  // temporary path that cannot take it always was; nothing is pruned there.
  char failedPath[SysPathBytes];
  const SysOk held = HoldDirectoryChain(&job->heldDirectories, tempPath, failedPath);
  const uint32_t holdError = SysGetLastError();
  if (held) RemoveStaleTempDirectories(tempPath);

  uint32_t space = CheckFreeSpace(owner, job, tempPath);
  if (space != SpaceSufficient && space != ChoiceIgnore) return 0;

  if (!held) {
    LogEvent("refused, not a directory that can be held: ", failedPath);
    SysSetLastError(holdError);
    return Fail(owner, ErrorTempFileName, tempPath);
  }
  if (!CreateRunDirectory(owner, job, tempPath)) return 0;
  job->tempDirCreated = 1;
  ScheduleDeleteOnReboot(job->extractDir, nullptr);
  return 1;
}

SysOk RemoveRunDirectory(ExtractJob* job) {
  char pattern[SysPathBytes];
  if (!JoinPath(pattern, job->extractDir, "*.*")) return 0;
  SysFindData entry;
  SysFind search = SysFindFirst(pattern, &entry);
  if (search != SysInvalidFind) {
    do {
      char child[SysPathBytes];
      if (!IsDotEntry(entry.name) && JoinPath(child, job->extractDir, entry.name)) DeleteTree(child);
    } while (SysFindNext(search, &entry));
    SysFindClose(search);
  }
  // The claim goes last: the directory cannot be removed while it is held.
  // A target's process that still holds the handle it inherited keeps the
  // directory, and with it the claim, until it ends.
  if (job->runDirectoryClaim != SysInvalidFile) SysClose(job->runDirectoryClaim);
  job->runDirectoryClaim = SysInvalidFile;
  return SysRemoveDirectory(job->extractDir);
}
