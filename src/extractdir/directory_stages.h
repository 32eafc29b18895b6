// Obtaining the extraction directory: a fresh temporary one, or one the user
// confirms; both check the free space on its drive first.
#pragma once

#include <stdint.h>

#include "platform/platform.h"
#include "ui/report.h"

struct ExtractJob;
struct HeldDirectories;

// CheckFreeSpace result beyond the ErrorChoice values: the free bytes cover
// the job's requiredBytes.
constexpr uint32_t SpaceSufficient = 5;

// Compares the free bytes of the drive of `directory` with requiredBytes
// counted in the drive's clusters (SpaceNeededInClusters); SpaceSufficient,
// or the user's ChoiceAbort/ChoiceIgnore at error 15 or 16, or
// ChoiceFailed. The requirement text of error 16 names the count compared.
uint32_t CheckFreeSpace(SysWindow owner, ExtractJob* job, const char* directory);
// The bytes `fileCount` files of `requiredBytes` in all take at most on a
// drive of `clusterBytes` clusters: each file's last cluster may be
// filled by a single byte. (The records do not say each file's unpacked
// size, so each is counted at its worst, one cluster less a byte above
// its size.)
uint64_t SpaceNeededInClusters(uint64_t requiredBytes, uint32_t fileCount, uint64_t clusterBytes);
// The root of `directory`: its text cut right behind the first backslash
// ("C:\Program Files\x" gives "C:\"), the whole text when it has none.
void FreeSpaceRootPath(char* root, const char* directory);

// Creates a new, uniquely named directory under the user's temporary path
// and makes it the job's extractDir, flagged for removal after the run.
// The directory is the token's user's (and SYSTEM's and the
// Administrators'), see TempDirectoryDescriptor.
SysOk PrepareTempDirectory(SysWindow owner, ExtractJob* job);
// The security descriptor of that directory, as descriptor text, into
// `descriptor` (SysDescriptorChars): full control for SYSTEM, the
// Administrators and the token's user, inherited by everything below,
// nothing from the parent; with a High mandatory label when the token is
// elevated. False when it does not fit.
bool TempDirectoryDescriptor(const SysTokenIdentity& identity, char* descriptor);
// Shows the Extraction Directory dialog with the archive's default directory,
// lets the user confirm, change or browse for it, checks the free space and
// creates the directory with its missing parents.
SysOk ChooseExtractionDirectory(SysWindow owner, ExtractJob* job);
// Removes the leftovers of earlier runs from the temporary path: whole
// trees of runs that ended without their clean-up ("qib<hex>.tmp", renamed
// to "~qib<hex>.tmp" while they go), the empty directories of other
// "qib*.tmp" and "~qib*" ones (a package that keeps its files). Nothing
// that a live run or its target holds (SysDirectoryInUse, the rename
// refused) is touched.
void RemoveStaleTempDirectories(const char* tempPath);
// Removes the sub-directories of `directory` that match `pattern` and hold
// no file anywhere below them; directories holding files keep them.
void PruneEmptyDirectories(const char* directory, const char* pattern);

// Holds `path` (see HeldDirectories) after checking on its handle that it
// is a directory and no link: 0 with the last error
// SysErrorReparsePointEncountered or ERROR_DIRECTORY otherwise, or the
// open's own.
SysOk HoldDirectory(HeldDirectories* held, const char* path);
// Holds every directory of `path` below its volume's root, from the top
// down, each checked as HoldDirectory checks it. On failure `failedPath`
// (SysPathBytes) names the directory that failed; those held before stay
// held.
SysOk HoldDirectoryChain(HeldDirectories* held, const char* path, char* failedPath);
// Holds the chosen directory and every directory on its way: error 47 with
// the directory that failed (Abort, Retry) otherwise.
SysOk HoldChosenDirectory(SysWindow owner, ExtractJob* job);
// Empties the run's own directory, then removes it, claim let go: 1 when it
// is gone. The held directories above it stay held.
SysOk RemoveRunDirectory(ExtractJob* job);
// Lets go of the run's claim and of every held directory.
void ReleaseHeldDirectories(ExtractJob* job);
