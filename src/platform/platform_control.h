// Host only: control of the host side of the seam, what a test or the
// zerud tool sets up before running portable code and reads back afterwards.
// Nothing here exists in the stub.
//
// - The running module: SysGetModulePath answers with the path set here (the
//   package being tested or extracted stands in for the stub's own file).
// - In-memory files: a path can be served from a byte block instead of the
//   disk, so that a fuzzer need not write every input out.
// - Faults: chosen calls of read, seek, write or alloc fail with a given last
//   error; allocations above a size can be refused; the rest of the backend
//   keeps working.
// - Typed paths: paths whose backslashes are part of names, not separators.
// - A hook between a listing and what follows it.
// - The process token: the user and elevation SysGetTokenIdentity answers.
// - Errors: the last error of a failed POSIX call on a path, as Windows
//   names it, for the backend's files beside this one.
// - Recordings: every registration for deletion at reboot and every directory
//   created with a security descriptor, in call order.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/platform.h"

// --- the running module ----------------------------------------------------
void HostSetModulePath(const char* path);  // 0: SysGetModulePath fails

// --- in-memory files ---------------------------------------------------------
// SysOpenRead(path) serves `size` bytes at `data` (not copied: they must stay
// alive while the file is open). Only reading and seeking work on it. One path
// at a time; 0 ends the serving.
void HostServeMemoryFile(const char* path, const void* data, uint32_t size);
// An output file that takes every write and keeps nothing, as the null
// device does but without a system call per write. Closed with SysClose.
SysFile HostOpenDiscardingOutput();

// --- paths as the user typed them ---------------------------------------------
// Backslashes separate the components of a seam path, and the host turns
// them into slashes; but a path the user typed (the zerud tool's package or
// directory) is a Linux path, where a backslash is part of a name. Where a
// seam path begins with `path`, followed by nothing or a backslash, that
// part reaches the disk as typed and only the backslashes after it separate.
void HostKeepTypedPath(const char* path);

// --- a directory held open -----------------------------------------------------
// Seam paths below `path` (as the disk sees it) are reached from the
// directory open as the descriptor `directory`, one component at a time and
// never through a symbolic link: a directory that others may rename, or
// replace with a link, while the calls work in it (the zerud tool's staging
// directory) keeps receiving them. Attributes, directory creation and output
// files go that way. One directory at a time; a null path ends it.
void HostAnchorPaths(const char* path, int directory);

// --- faults ------------------------------------------------------------------
enum HostOperation : uint32_t {
  HostOpRead,   // SysRead
  HostOpSeek,   // SysSeek
  HostOpWrite,  // SysWrite
  HostOpAlloc,  // SysAlloc and SysReAlloc
  HostOpDeleteFile,       // SysDeleteFile (a file held by another program: 32)
  HostOpRemoveDirectory,  // SysRemoveDirectory
  HostOpCount,
};
// Calls number first .. first + count - 1 of `operation`, counted from 1 at
// this call, fail with last error `error` without touching anything.
void HostFailCalls(HostOperation operation, uint32_t first, uint32_t count, uint32_t error);
// Writes of more than `keep` bytes, from call number `first` of SysWrite
// on (counted from 1 at this call), store `keep` bytes and succeed with the
// last error 0, as a write onto a volume that has just filled up can.
void HostShortenWritesFrom(uint32_t first, uint32_t keep);
// Allocations (and reallocations) of more than `bytes` fail with error 8.
void HostFailAllocAbove(uint32_t bytes);
// SysGetDiskFreeSpace answers with these numbers instead of asking the file
// system; a zero bytesPerSector goes back to asking.
void HostSetDiskFreeSpace(uint32_t sectorsPerCluster, uint32_t bytesPerSector,
                          uint32_t freeClusters, uint32_t totalClusters);

// --- between a listing and what follows it -----------------------------------
// hook(directory, name, context) runs each time a search hands out an entry
// (SysFindFirst, SysFindNext), after its attributes were read: a test can
// change the disk there, as another program could. `directory` is the disk
// path searched, ending in '/'. 0 ends it.
void HostSetFindHook(void (*hook)(const char* directory, const char* name, void* context), void* context);

// --- errors ------------------------------------------------------------------
// The last error for errno after a call on the disk path `diskPath` failed:
// 2 for a missing file, 3 for a missing directory on the way, 5 for no
// access, and so on.
void HostSetErrorFromErrno(const std::string& diskPath);

// --- the run's log --------------------------------------------------------------
// What SysWriteStandardError was given since the last reset.
const std::string& HostStandardError();
void HostClearStandardError();

// --- unique names --------------------------------------------------------------
// SysUniqueSeed answers `seed` while `fixed`, so that a test can make two
// runs pick the same names; by default the time and the process id.
void HostSetUniqueSeed(bool fixed, uint32_t seed);

// --- the process token --------------------------------------------------------
// What SysGetTokenIdentity answers: `userSid` and `elevated`, or a failure
// when userSid is 0. By default a fixed user SID, not elevated.
void HostSetTokenIdentity(const char* userSid, bool elevated);

// --- who may change a directory, and time slept ---------------------------------
// What SysGetSecurityText answers for `path` (as the seam names it), in
// place of what the disk suggests: by default the token's user owns
// everything and may write it, and so may everyone (WD) where the POSIX
// mode lets others write. 0 as the text: SysGetSecurityText fails for the
// path with access denied.
void HostSetSecurityText(const char* path, const char* descriptor);
// SysSleep does not sleep on the host: it adds up what was asked for.
uint32_t HostSleptMilliseconds();

// --- recordings ----------------------------------------------------------------
struct HostRebootMove {
  std::string existingPath;
  bool hasNewPath;
  std::string newPath;
};
const std::vector<HostRebootMove>& HostRebootMoves();
// SysAppendRebootDeletions records its paths among HostRebootMoves (as
// deletions) and counts its writes, or refuses with `error` when that is
// not 0 (5: the list's key is not open to the user).
void HostRefuseRebootList(uint32_t error);
uint32_t HostRebootListWrites();
// Every SysCreateDirectorySecured, in call order: the path and the descriptor.
struct HostSecuredDirectory {
  std::string path;
  std::string descriptor;
};
const std::vector<HostSecuredDirectory>& HostSecuredDirectories();

// SysAnsiHoldsStartPaths answers `holds` (true by default): a test stands in
// for a package or a Temp in a folder the ANSI code page cannot name.
void HostSetAnsiHoldsStartPaths(bool holds);

// Back to the start: no module path, no served file, no faults, no typed
// paths, no hook, no fixed seed, the default token and descriptors, no
// recordings, call counts and time slept at zero, ANSI paths that hold the
// start paths, nothing on standard error.
void HostResetPlatform();
