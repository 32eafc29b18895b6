// What the zerud tool needs of the system beyond the stub's own seam:
// walking input trees, reading whole files, writing the package through a
// temporary file, staging directories, the terminal. One implementation per
// system (tool_system_host.cpp, tool_system_win32.cpp).
//
// Paths and names are UTF-8 on both systems; the Windows side converts them
// to UTF-16 at the API, so names reach the tool as the wide API gives them.
// Failures come back as a reason in words (`why`).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/platform.h"

enum class PathKind { File, Directory, Other };

struct PathInfo {
  PathKind kind;
  uint64_t size;         // files
  bool isLink;           // the path itself is a symbolic link (or another reparse point)
  uint64_t volume;       // with `object`: the identity of what the path leads to,
  uint64_t object;       // the same for every path that reaches it
};

// Follows symbolic links. False when the path (or where it leads) is missing
// or cannot be queried.
bool QueryPath(const std::string& path, PathInfo* info, std::string* why);
// The entries of a directory without "." and "..", in the order the system
// gives them.
bool ListDirectory(const std::string& path, std::vector<std::string>* names, std::string* why);
// `directory` and `name` joined with the system's separator.
std::string JoinPath(const std::string& directory, const std::string& name);
// The last component of a path (trailing separators ignored).
std::string BaseName(const std::string& path);
// The directory part of a path ("." when there is none).
std::string DirectoryName(const std::string& path);

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* data, std::string* why);

// A file read piece by piece, front to back.
struct InputFile {
  intptr_t handle = -1;  // descriptor or HANDLE
};
bool OpenInputFile(const std::string& path, InputFile* file, std::string* why);
// Fills `buffer` up to `size` bytes, fewer only at the end of the file;
// *got is 0 at the end.
bool ReadInputFile(InputFile* file, uint8_t* buffer, size_t size, size_t* got, std::string* why);
void CloseInputFile(InputFile* file);

// The package is written to a temporary file beside its final path and
// renamed into place only when complete, its bytes on the disk first; until
// then an interruption (SIGINT, SIGTERM, SIGHUP; Ctrl+C on Windows) removes
// the temporary file. On Linux the file is locked while it is written, and
// the temporary files of the same output that killed runs left (no live
// process holds their lock) are removed when the next one begins.
struct PendingOutput {
  std::string finalPath;
  std::string temporaryPath;
  intptr_t handle;  // descriptor or HANDLE
};
bool BeginOutput(const std::string& finalPath, PendingOutput* output, std::string* why);
bool WriteOutput(PendingOutput* output, const void* data, size_t size, std::string* why);
// Writes over bytes written earlier; the next WriteOutput still appends.
bool OverwriteOutput(PendingOutput* output, uint64_t offset, const void* data, size_t size, std::string* why);
// Drops everything from `length` on; the next WriteOutput appends there.
bool TruncateOutput(PendingOutput* output, uint64_t length, std::string* why);
// Closes and renames into place (replacing an existing file).
bool CommitOutput(PendingOutput* output, std::string* why);
// Closes and removes the temporary file.
void AbandonOutput(PendingOutput* output);

// The running tool's own file.
bool ExecutablePath(std::string* path);

// Creates a fresh directory inside `parent`, named `prefix` and a few
// random characters.
bool MakeUniqueDirectory(const std::string& parent, const std::string& prefix, std::string* path,
                         std::string* why);
// Renames a file, replacing an existing file of the new name.
bool MovePath(const std::string& from, const std::string& to, std::string* why);

// What a path itself is, a link not followed.
enum class EntryKind { Missing, File, Directory, Link, Other };
EntryKind EntryAt(const std::string& path);
// Creates a directory unless it exists.
bool EnsureDirectory(const std::string& path, std::string* why);

// A directory held open while an extraction works in it. Everything below
// it is reached from the held directory one name at a time, and a name that
// is a link is never passed through: a directory swapped for a link after
// it was checked cannot send a file elsewhere. On Linux the calls work
// relative to the descriptor (openat, renameat, ...); on Windows the
// directory is opened without following a reparse point and without
// sharing its deletion, so that nobody can rename or replace it while it
// is held, and the calls take the held directory's path.
struct HeldDirectory {
  intptr_t handle = -1;  // descriptor or HANDLE
  std::string path;      // for messages; on Windows, for the calls
  HeldDirectory() = default;
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;
  ~HeldDirectory();
};
// Opens the directory at `path`, links in it followed (the destination as
// the user named it).
bool HoldDirectory(const std::string& path, HeldDirectory* held, std::string* why);
// Opens the directory `name` inside `parent` without following a link:
// false for a link, or anything else that is not a directory.
bool HoldEntry(const HeldDirectory& parent, const std::string& name, HeldDirectory* held, std::string* why);
// Closes the held directory (its destructor does the same).
void ReleaseDirectory(HeldDirectory* held);
// What `name` inside `parent` is, a link not followed.
EntryKind EntryIn(const HeldDirectory& parent, const std::string& name);
bool ListHeld(const HeldDirectory& directory, std::vector<std::string>* names, std::string* why);
// Creates the directory `name` inside `parent`; fails when anything has
// that name.
bool MakeDirectoryIn(const HeldDirectory& parent, const std::string& name, std::string* why);
// Renames `name` in `from` to `newName` in `to`, replacing a file (or a
// link itself) of that name.
bool MoveEntry(const HeldDirectory& from, const std::string& name, const HeldDirectory& to,
               const std::string& newName, std::string* why);
// A file moved out of a private directory (MakeOwnDirectory) into `directory`
// as `name` keeps the rights it was made with; this gives it those that
// `directory` passes on instead, as a file made there gets (Windows; on
// Linux a file's mode is its own, and nothing changes).
void TakeRightsOfDirectory(const HeldDirectory& directory, const std::string& name);
// Removes the empty directory `name` inside `parent`, itself, never through
// a link. On Windows the directory must not be held.
bool RemoveDirectoryIn(const HeldDirectory& parent, const std::string& name);

// While deferred, an interruption (SIGINT, SIGTERM, SIGHUP; Ctrl+C on
// Windows) waits: it takes effect, as usual, when allowed again. What
// happens between the two calls is finished or undone before the process
// ends. Not nested.
void DeferInterruptions();
void AllowInterruptions();

// A name as ListDirectory gives it for a file the stub's stages created
// under a name in the package's `codePage`, converted to UTF-8: on Linux
// the bytes are the stored ones; on Windows the system has converted them
// already (in its own ANSI code page, as for the stub). Once the stages'
// paths are UTF-8 (a package with Unicode names), the name as it stands.
std::string StubCreatedName(const std::string& listedName, uint32_t codePage);

// The path as the stub's archive stages take it: the same bytes on Linux;
// the ANSI code page on Windows (false when a character has no ANSI form).
bool StagePath(const std::string& path, std::string* stagePath);

// A directory an extraction makes for its own use inside the held
// destination (the staging directory; the place where replaced files wait),
// named `prefix` and a few random characters. It is private: on Linux mode
// 0700, on Windows the stub's rights for its own directory (full control
// for SYSTEM, the Administrators and the user, nothing inherited). It is
// held from its making to its removal, and while held it is known to be in
// use (on Linux a lock on it, on Windows the handle that shares no
// deletion), so that a later run can tell what a killed one left.
struct OwnDirectory {
  HeldDirectory held;
  std::string name;  // in the parent
};
bool MakeOwnDirectory(const HeldDirectory& parent, const std::string& prefix, OwnDirectory* made, std::string* why);
// Removes everything below the held directory through its handle, never
// following a link (on Linux, each directory reached from the one above it
// by descriptor), then the directory itself from `parent`, where its name
// there still leads to it. Releases it; true when all is gone.
bool RemoveOwnDirectory(const HeldDirectory& parent, OwnDirectory* own);
// Removes what killed runs of the same user left in `parent`: directories
// named `prefix`... made by MakeOwnDirectory that no live process holds.
void RemoveAbandonedDirectories(const HeldDirectory& parent, const std::string& prefix);
// The stub's stages, given `stagePath` (the held directory's path), reach
// the directory through its held handle (on Linux: one that is renamed, or
// replaced by a link, meanwhile keeps receiving the files). An empty path
// ends it.
void AnchorStages(const std::string& stagePath, const OwnDirectory& own);

// Until released, an interruption (SIGINT, SIGTERM, SIGHUP; Ctrl+C on
// Windows) removes the directory with everything in it, as
// RemoveOwnDirectory does: a staging directory, so that an interrupted run
// leaves nothing half-done behind. One directory at a time.
void GuardDirectory(const HeldDirectory& parent, const OwnDirectory& own);
void ReleaseDirectoryGuard();
// Where the stub's stages may stop for an interruption while they write into
// the guarded directory; `open` is the file they are writing (or
// SysInvalidFile). On Windows, whose console runs its handler on a thread of
// its own, a pending Ctrl+C ends the process here, once the file is closed
// and the directory removed: the handler's removal would race the writing.
// On Linux the signal handler interrupts the writing thread itself, and
// this does nothing.
void StopHereIfInterrupted(SysFile open);
// Whether an interruption waits for the stages to stop (StopHereIfInterrupted
// would end the run now); never on the host, whose handler ends it itself.
bool InterruptPending();

// Extraction into `destination` goes through a staging directory inside it
// (the stub's stages write there, under the stored names), and the files are
// moved into place once every one of them has been written and checked: a
// failed or interrupted extraction leaves nothing behind, and on Linux the
// names become UTF-8 on the way, read in the package's code page.
bool BeginExtraction(const std::string& destination, std::string* staging, std::string* why);
enum class FinishOutcome {
  Done,
  Refused,  // a destination is blocked or a link: nothing was moved
  Failed,   // a move failed part of the way: the moves made were undone
};
// Checks every destination before the first move: a file where the package
// has a directory, a directory where it has a file, or a symbolic link on
// the way (the files would land behind it) refuses the extraction, naming
// the path in *why. Then moves the files, every directory reached from the
// held destination without following links; a move that fails, or a
// directory that has turned into a link, undoes every move made (a
// replaced file returns). *placed receives the path of every file put in
// place, in order (empty unless Done). The staging directory is removed
// either way. Interruptions wait until all of it is over.
FinishOutcome FinishExtraction(const std::string& staging, const std::string& destination, uint32_t codePage,
                               std::vector<std::string>* placed, std::string* why);
void AbandonExtraction(const std::string& staging);

// The stub's readers take a package a few bytes per call (the archive
// marker is probed a word at a time, names a byte at a time). Where the
// seam allows it, SysOpenRead of `stagePath` is served from the package
// at `path` mapped into memory until StopServingPackage: on Linux, for a
// regular file of up to 1 GiB; should the file be cut short meanwhile,
// the tool exits with status 1 and says so. False when it is not served;
// the stages then read the file itself, with the same results.
bool ServePackageFromMemory(const std::string& path, const std::string& stagePath);
void StopServingPackage();
// An output for the stages that takes every write and keeps nothing: on
// Linux one of the seam's own, on Windows the NUL device. SysInvalidFile
// when it cannot be had (the last error says why).
SysFile OpenDiscardingOutput();

bool StderrIsTerminal();
// Prepares stdout and stderr for UTF-8 text (the Windows console).
void PrepareConsole();

// ---- Workers ----

// The processors this process may run on (at least 1).
unsigned ProcessorCount();
// Runs work(context, index) for index 0 .. count-1, each on its own thread
// (index 0 on the calling one), and returns when all have returned.
void RunOnThreads(unsigned count, void (*work)(void* context, unsigned index), void* context);
// A lock with one condition, for threads that share a queue: whoever
// changes what the others wait for announces it.
struct WorkLock;
WorkLock* NewWorkLock();
void DeleteWorkLock(WorkLock* lock);
void Lock(WorkLock* lock);
void Unlock(WorkLock* lock);
// Releases the lock until an announcement (or spuriously), then holds it again.
void WaitForChange(WorkLock* lock);
void AnnounceChange(WorkLock* lock);
