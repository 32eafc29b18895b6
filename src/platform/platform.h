// The seam between the portable logic and the operating system.
//
// Everything the archive, directory, launch and text logic needs of the
// system goes through these few procedures. Two backends implement them:
//   platform_win32.cpp  a thin mapping onto the ANSI Win32 calls, with the
//                       same last-error behaviour (the stub);
//   platform_host.cpp   POSIX calls for the host tests and the zerud tool.
//
// Conventions, the same on both sides:
// - Success is a 16-bit flag, 1 or 0 (SysOk); the failing call leaves its
//   reason in the thread's last error (SysGetLastError), a Win32 error code.
// - Paths are zero-terminated ANSI texts with the backslash as separator,
//   or UTF-8 texts once SysUseUtf8Paths was called (a package whose names
//   are Unicode). The POSIX backend maps backslashes to slashes when it
//   touches the disk, except inside a path the user typed
//   (platform_control.h).
// - Heap blocks are fixed; a null pointer means no memory.
#pragma once

#include <stdint.h>

typedef uint16_t SysOk;  // 1 success, 0 failure; callers test these 16 bits

// Opaque system handles. Portable code never looks inside them.
typedef void* SysFile;    // an open file; SysInvalidFile when none
typedef void* SysFind;    // a directory search; SysInvalidFind when none
typedef void* SysWindow;  // a window (HWND on Windows); 0 when none
typedef void* SysModule;  // a module instance (HINSTANCE on Windows)

#define SysInvalidFile ((SysFile)(intptr_t)-1)
#define SysInvalidFind ((SysFind)(intptr_t)-1)

enum : uint32_t {
  SysPathChars = 260,                  // ANSI paths: 259 characters and a NUL
  // Path buffers, for paths in either encoding: the 259 UTF-16 units of a
  // path take at most three bytes each in UTF-8.
  SysPathBytes = 3 * (SysPathChars - 1) + 1,
  SysInvalidAttributes = 0xFFFFFFFFu,  // GetFileAttributesA's failure value
  SysAttributeDirectory = 0x10,
  SysAttributeReadOnly = 0x01,
  // A junction or symbolic link (with the directory bit when it stands for a
  // directory). Its attributes are the link's own: whatever it leads to is
  // somewhere else, and clean-up removes the link without following it.
  SysAttributeReparsePoint = 0x400,
};

// Win32 error codes the backends set or the logic checks.
enum : uint32_t {
  SysErrorFileNotFound = 2,
  SysErrorPathNotFound = 3,
  SysErrorAccessDenied = 5,
  SysErrorInvalidHandle = 6,
  SysErrorNotEnoughMemory = 8,
  SysErrorWriteFault = 29,
  SysErrorReadFault = 30,
  SysErrorHandleEof = 38,
  SysErrorHandleDiskFull = 39,
  SysErrorFileExists = 80,
  SysErrorInvalidParameter = 87,
  SysErrorDiskFull = 112,
  SysErrorNegativeSeek = 131,
  SysErrorDirNotEmpty = 145,
  SysErrorAlreadyExists = 183,
  SysErrorElevationRequired = 740,  // the program's manifest asks for administrator rights
  SysErrorCancelled = 1223,         // the user said no (to the consent prompt)
  SysErrorCallNotImplemented = 120,
  SysErrorNoMoreFiles = 18,
  SysErrorSharingViolation = 32,  // another handle's sharing refuses the access
  // A directory on the way is a link: what the run works in must be a real
  // directory, not a name that leads somewhere else.
  SysErrorReparsePointEncountered = 4395,
};

enum SysSeekOrigin : uint32_t { SysSeekBegin = 0, SysSeekCurrent = 1, SysSeekEnd = 2 };

// --- the encoding of paths ---------------------------------------------------
// From this call on, for the rest of the process, every path handed to the
// seam or received from it is UTF-8, and the Win32 side makes its calls with
// the wide (UTF-16) forms. Before it, paths are in the ANSI code page. The
// host's paths are the file system's bytes either way.
void SysUseUtf8Paths();
bool SysPathsAreUtf8();
// `text`, in the ANSI code page, as UTF-8 into `out` (`capacity` bytes); 0
// when it does not fit. On the host, where the ANSI side already holds the
// file system's bytes, a copy.
SysOk SysAnsiToUtf8(const char* text, char* out, uint32_t capacity);
// Whether the ANSI code page holds, character for character (no best-fit
// look-alikes), the two paths every run starts from: the program's own path
// (GetModuleFileNameW) and the Temp path (GetTempPathW). A package in
// `C:\Users\Zdeněk\` on a Western system, or one named `安装.exe`, is not:
// its run makes its paths in UTF-8 from the start. True when a path cannot be
// asked for: its own call then fails as it always did. Always true on the
// host, unless a test says otherwise (platform_control.h).
bool SysAnsiHoldsStartPaths();
// The bytes a path may take with its NUL: SysPathChars for ANSI paths (a
// longer one is cut or refused as it always was), SysPathBytes for UTF-8
// ones, whose limit in the units Windows counts, 259 UTF-16 units, the
// Win32 side holds where it converts them (and the name checks before).
uint32_t SysPathLimit();

// --- last error ------------------------------------------------------------
uint32_t SysGetLastError();
void SysSetLastError(uint32_t code);

// --- heap (LocalAlloc fixed / LocalReAlloc / LocalFree) -----------------------
void* SysAlloc(uint32_t bytes);
// Grows or shrinks a block; on failure returns 0 and leaves the block as it was.
void* SysReAlloc(void* block, uint32_t bytes);
void SysFree(void* block);  // accepts 0

// --- files ------------------------------------------------------------------
// Full path of the running program (GetModuleFileNameA); 0 on failure.
SysOk SysGetModulePath(char* buffer, uint32_t capacity);
// Read access, others may read, the file must exist.
SysFile SysOpenRead(const char* path);
// Write access, no sharing, always create (replaces an existing file).
SysFile SysCreateOutput(const char* path);
// Reads up to `count` bytes; *done receives what was read (0 at the end).
SysOk SysRead(SysFile file, void* buffer, uint32_t count, uint32_t* done);
// Writes up to `count` bytes; *done receives what was written.
SysOk SysWrite(SysFile file, const void* buffer, uint32_t count, uint32_t* done);
// SetFilePointer with a signed 32-bit distance; *position receives the new
// position (may be 0). A position that would be negative fails.
SysOk SysSeek(SysFile file, int32_t distance, SysSeekOrigin origin, uint32_t* position);
void SysClose(SysFile file);  // accepts SysInvalidFile

// --- names in the file system -------------------------------------------------
// The attributes of the name itself: a link reports its own (reparse point,
// and directory when it is a directory link). SysInvalidAttributes on failure.
uint32_t SysGetFileAttributes(const char* path);
SysOk SysCreateDirectory(const char* path);
// Removes an empty directory, or a directory link itself (never what it
// leads to).
SysOk SysRemoveDirectory(const char* path);
SysOk SysDeleteFile(const char* path);
// Opens what `path` names without following a link there, and holds it:
// *attributes receives the attributes of what was opened (a link's own
// when the name is a link). On Windows the name cannot be renamed or
// removed by anyone while it is held. Closed with SysClose; SysInvalidFile
// on failure.
SysFile SysOpenDirectoryHeld(const char* path, uint32_t* attributes);
// A run's claim on its own directory: held as SysOpenDirectoryHeld holds,
// and inheritable, so that a started target carries the claim for as long
// as it lives. While a claim is held nobody can open the directory for
// deletion, rename or remove it: not another run's pruning either.
SysFile SysClaimDirectory(const char* path, uint32_t* attributes);
// 1 when the directory cannot be opened for deletion now: a run's claim, a
// process working in it, or anything else that refuses delete sharing
// (also when it cannot be opened at all). 0 when nobody holds it so.
SysOk SysDirectoryInUse(const char* path);
// MoveFileExA(from, to, 0) on a directory: never replaces an existing
// `to`; fails while anyone holds `from` (or a directory in it) without
// delete sharing.
SysOk SysRenameDirectory(const char* from, const char* to);

struct SysFindData {
  uint32_t attributes;  // of the entry itself, as SysGetFileAttributes gives them
  char name[SysPathBytes];
};
// FindFirstFileA on a pattern whose last component may hold * and ?;
// matching ignores letter case. SysInvalidFind when nothing matches.
SysFind SysFindFirst(const char* pattern, SysFindData* found);
SysOk SysFindNext(SysFind search, SysFindData* found);
void SysFindClose(SysFind search);

// --- temporary names and free space ---------------------------------------------
// GetTempPathA: length of the path written (ending in a backslash), 0 on failure;
// a result of `capacity` or more means the buffer was too small.
uint32_t SysGetTempPath(char* buffer, uint32_t capacity);
// GetTempFileNameA with unique 0: creates an empty file "<prefix><hex>.tmp"
// in `directory` and writes its full path into `result` (SysPathBytes).
// Returns the unique number, 0 on failure.
uint32_t SysGetTempFileName(const char* directory, const char* prefix, char* result);
// A number that differs between processes and over time (the tick count and
// the process id), where unique names start.
uint32_t SysUniqueSeed();
// GetDiskFreeSpaceA on a root path.
SysOk SysGetDiskFreeSpace(const char* root, uint32_t* sectorsPerCluster, uint32_t* bytesPerSector,
                          uint32_t* freeClusters, uint32_t* totalClusters);

// --- the process token and private directories -----------------------------------
enum : uint32_t {
  SysSidChars = 188,         // a SID as text, "S-1-5-21-...", and its NUL
  SysDescriptorChars = 400,  // the security descriptors the logic writes, as text
};
struct SysTokenIdentity {
  char userSid[SysSidChars];  // the token's user, as text
  uint16_t elevated;          // 1: an elevated (administrator) token
};
// The user of the process token and whether the token is elevated (0 where
// the system knows no elevation). 0 when the token cannot be read.
SysOk SysGetTokenIdentity(SysTokenIdentity* identity);
// CreateDirectoryA with the security descriptor `descriptor`, written in
// the system's descriptor text (SDDL).
SysOk SysCreateDirectorySecured(const char* path, const char* descriptor);

// --- what a name is, and who may change a directory -----------------------------
struct SysEntryFacts {
  uint32_t attributes;  // the name's own, as SysGetFileAttributes gives them (a link's when it is one)
  uint32_t links;       // names of the same file (hard links); 1 for a directory or a link
};
// What `path` names, asked without following a link there. 0 with the
// reason in the last error when nothing can be asked of it (nothing there).
SysOk SysInspectEntry(const char* path, SysEntryFacts* facts);
// Write access, no sharing, a new file only (CREATE_NEW): fails when
// anything is at `path`, a link too, so that nothing is written through it.
SysFile SysCreateNewOutput(const char* path);
// The owner and the access list of what `path` names, as descriptor text
// ("O:...D:..."), in a heap block for the caller to SysFree. 0 with the
// reason in the last error when it cannot be read.
SysOk SysGetSecurityText(const char* path, char** descriptor);
// Lets the thread sleep (Sleep).
void SysSleep(uint32_t milliseconds);

// --- deletion at reboot -----------------------------------------------------------
// MoveFileExA(existing, new or none, MOVEFILE_DELAY_UNTIL_REBOOT).
SysOk SysMoveFileAtReboot(const char* existingPath, const char* newPath);
// Registers `count` paths for deletion at reboot (`paths`: each one
// zero-terminated, one after the other) in one read and one write of the
// system's list of pending deletions, appending them in this order in
// exactly the form MoveFileExW gives one deletion (its NT path, then an
// empty new name). Entries already in the list stay as they are, in their
// order. 0 when the list cannot be read and written whole (no right to it,
// a value that is no well-formed list, no memory): nothing is written then,
// and the last error says why.
SysOk SysAppendRebootDeletions(const char* paths, uint32_t count);
