// Obtaining the extraction directory: a fresh temporary one, or one the user
// confirms; both check the free space on its drive first.
#pragma once

#include <stdint.h>

#include "platform/platform.h"
#include "ui/report.h"

struct ExtractJob;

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
uint64_t SpaceNeededInClusters(uint32_t requiredBytes, uint32_t fileCount, uint64_t clusterBytes);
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
// Removes empty leftovers of earlier runs ("qib*.tmp", "~qib*") from the
// temporary path.
void RemoveStaleTempDirectories(const char* tempPath);
// Removes the sub-directories of `directory` that match `pattern` and hold
// no file anywhere below them; directories holding files keep them.
void PruneEmptyDirectories(const char* directory, const char* pattern);
