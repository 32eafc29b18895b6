// The host side of the seam, in POSIX calls: used by the host tests and the
// zerud tool.
//
// It behaves like the Win32 calls it stands for, as far as the portable code
// can tell: Win32 error codes in the last error, a successful call leaves the
// last error alone (except where Win32 sets it on success), backslashes as
// separators, and seeks with signed 32-bit distances. Host-only controls
// (platform_control.h) add the running module's path, in-memory files, fault
// injection and recordings.
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_control.h"

namespace {

constexpr uint32_t ErrorTooManyOpenFiles = 4;
constexpr uint32_t ErrorGenFailure = 31;
constexpr uint32_t ErrorInsufficientBuffer = 122;
constexpr uint32_t ErrorFilenameTooLong = 206;
constexpr uint32_t ErrorDirectory = 267;  // ERROR_DIRECTORY: not a directory
constexpr uint32_t AttributeArchive = 0x20;

// Each thread's own, as on Windows: the zerud tool runs stages on two
// threads at once.
thread_local uint32_t lastError;

// --- control state ---------------------------------------------------------
struct FaultWindow {
  uint32_t calls;  // calls made since the window was set
  uint32_t first;  // 0: no fault
  uint32_t count;
  uint32_t error;
};
// Counted per thread, so that a second thread's calls neither race with the
// test's counts nor shift them.
thread_local FaultWindow faults[HostOpCount];
// Short writes: from call `first` of SysWrite on (0: never), at most `keep` bytes.
struct ShortWrites {
  uint32_t first;
  uint32_t keep;
};
thread_local ShortWrites shortWrites;
uint32_t allocLimit = 0xFFFFFFFFu;
std::string modulePath;
bool hasModulePath;
std::string memoryPath;
const uint8_t* memoryData;
uint32_t memorySize;
std::vector<HostRebootMove> rebootMoves;
uint32_t rebootListRefusal;  // the error SysAppendRebootDeletions fails with; 0: none
uint32_t rebootListWrites;
std::vector<HostSecuredDirectory> securedDirectories;
void (*findHook)(const char* directory, const char* name, void* context);
void* findHookContext;
bool utf8Paths;
constexpr const char* DefaultUserSid = "S-1-5-21-1004336348-1177238915-682003330-1000";
std::string tokenUserSid = DefaultUserSid;
bool hasTokenUser = true;
bool tokenElevated;
bool hasUniqueSeed;  // SysUniqueSeed answers uniqueSeed (HostSetUniqueSeed)
uint32_t uniqueSeed;
struct DiskSpace {
  uint32_t sectorsPerCluster, bytesPerSector, freeClusters, totalClusters;
} diskSpace;

// Counts a call of `operation`; true when this call is to fail, with the
// last error already set.
bool InjectedFault(HostOperation operation) {
  FaultWindow& fault = faults[operation];
  fault.calls++;
  if (fault.first == 0 || fault.calls < fault.first || fault.calls - fault.first >= fault.count)
    return false;
  lastError = fault.error;
  return true;
}

// --- files -----------------------------------------------------------------
// What a SysFile points to: a descriptor, or a block of memory.
struct HostFile {
  int fd;  // -1 for a memory file and a discarding output
  const uint8_t* data;
  uint32_t size;
  uint32_t position;
  bool discards;  // writes succeed and keep nothing
  bool claims = false;  // a directory claim (SysClaimDirectory) on inode `claimed`
  std::pair<dev_t, ino_t> claimed{};
};

// The directories claimed in this process: the host has no sharing modes,
// so the seam refuses what Windows refuses another handle while a claim is
// held (removing, renaming, claiming again).
std::vector<std::pair<dev_t, ino_t>> claims;

bool IsClaimed(const std::string& disk) {
  struct stat st;
  if (lstat(disk.c_str(), &st) != 0) return false;
  for (const auto& claim : claims)
    if (claim.first == st.st_dev && claim.second == st.st_ino) return true;
  return false;
}

HostFile* AsFile(SysFile file) {
  if (file == SysInvalidFile || file == nullptr) return nullptr;
  return static_cast<HostFile*>(file);
}

std::vector<std::string> typedPaths;

// How much of `path` is a typed path: the longest one it starts with, ending
// there or at a backslash. 0 when none.
size_t TypedPartOf(const char* path) {
  size_t longest = 0;
  for (const std::string& typed : typedPaths) {
    size_t n = typed.size();
    if (n > longest && strncmp(path, typed.c_str(), n) == 0 && (path[n] == 0 || path[n] == '\\'))
      longest = n;
  }
  return longest;
}

// The path as the disk sees it: every backslash a slash, except inside a
// path the user typed.
std::string DiskPath(const char* path) {
  std::string disk(path);
  for (size_t i = TypedPartOf(path); i < disk.size(); i++)
    if (disk[i] == '\\') disk[i] = '/';
  return disk;
}

bool ParentExists(const std::string& diskPath) {
  size_t slash = diskPath.find_last_of('/');
  if (slash == std::string::npos) return true;
  if (slash == 0) return true;
  struct stat st;
  std::string parent = diskPath.substr(0, slash);
  return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Win32 tells a missing file (2) from a missing directory on the way (3).
uint32_t Win32ErrorOf(int error, const std::string& diskPath) {
  switch (error) {
    case ENOENT: return ParentExists(diskPath) ? SysErrorFileNotFound : SysErrorPathNotFound;
    case ENOTDIR: return SysErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return SysErrorAccessDenied;
    case EEXIST: return SysErrorAlreadyExists;
    case ENOTEMPTY: return SysErrorDirNotEmpty;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return SysErrorDiskFull;
    case EBADF: return SysErrorInvalidHandle;
    case ENOMEM: return SysErrorNotEnoughMemory;
    case EMFILE:
    case ENFILE: return ErrorTooManyOpenFiles;
    case ENAMETOOLONG: return ErrorFilenameTooLong;
    case EINVAL: return SysErrorInvalidParameter;
    default: return ErrorGenFailure;
  }
}

void SetErrorFromErrno(const std::string& diskPath) { lastError = Win32ErrorOf(errno, diskPath); }

// The held directory of HostAnchorPaths.
std::string anchorPath;
int anchorDirectory = -1;

// A disk path below the held directory: its parent reached from there.
struct AnchoredPath {
  int parent = -1;   // the descriptor to use; owned unless it is the anchor's
  std::string leaf;  // the last component
  ~AnchoredPath() {
    if (parent >= 0 && parent != anchorDirectory) close(parent);
  }
};

// False for a path that is not below the anchor. For one that is, *anchored
// holds its parent, or a descriptor of -1 with errno set when a component
// on the way is missing, not a directory, or a link.
bool Anchored(const std::string& disk, AnchoredPath* anchored) {
  const size_t n = anchorPath.size();
  if (anchorDirectory < 0 || disk.size() <= n + 1 || disk.compare(0, n, anchorPath) != 0 || disk[n] != '/')
    return false;
  int at = anchorDirectory;
  size_t start = n + 1;
  for (size_t slash; (slash = disk.find('/', start)) != std::string::npos; start = slash + 1) {
    const int next = openat(at, disk.substr(start, slash - start).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    if (at != anchorDirectory) close(at);
    if (next < 0) {
      errno = error == ELOOP ? ENOTDIR : error;
      return true;
    }
    at = next;
  }
  anchored->parent = at;
  anchored->leaf = disk.substr(start);
  return true;
}

}  // namespace

void HostAnchorPaths(const char* path, int directory) {
  anchorPath = path ? path : "";
  anchorDirectory = path ? directory : -1;
}

namespace {

// lstat and stat, below the anchor through its descriptor.
int StatEntry(const std::string& disk, struct stat* st, bool follow) {
  AnchoredPath anchored;
  if (!Anchored(disk, &anchored)) return follow ? stat(disk.c_str(), st) : lstat(disk.c_str(), st);
  if (anchored.parent < 0) return -1;
  return fstatat(anchored.parent, anchored.leaf.c_str(), st, follow ? 0 : AT_SYMLINK_NOFOLLOW);
}

int MakeDirectoryEntry(const std::string& disk, mode_t mode) {
  AnchoredPath anchored;
  if (!Anchored(disk, &anchored)) return mkdir(disk.c_str(), mode);
  if (anchored.parent < 0) return -1;
  return mkdirat(anchored.parent, anchored.leaf.c_str(), mode);
}

// An output file below the anchor is never opened through a link.
int OpenOutputEntry(const std::string& disk, int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC) {
  AnchoredPath anchored;
  if (!Anchored(disk, &anchored)) return open(disk.c_str(), flags, 0644);
  if (anchored.parent < 0) return -1;
  return openat(anchored.parent, anchored.leaf.c_str(), flags | O_NOFOLLOW, 0644);
}

// unlink and rmdir, below the anchor through its descriptor.
int RemoveEntry(const std::string& disk, bool directory) {
  AnchoredPath anchored;
  if (!Anchored(disk, &anchored)) return directory ? rmdir(disk.c_str()) : unlink(disk.c_str());
  if (anchored.parent < 0) return -1;
  return unlinkat(anchored.parent, anchored.leaf.c_str(), directory ? AT_REMOVEDIR : 0);
}

}  // namespace

void HostSetErrorFromErrno(const std::string& diskPath) { SetErrorFromErrno(diskPath); }

namespace {

SysFile NewFile(int fd, const uint8_t* data, uint32_t size) {
  HostFile* file = new HostFile{fd, data, size, 0, false};
  return file;
}

}  // namespace

void SysUseUtf8Paths() { utf8Paths = true; }
bool SysPathsAreUtf8() { return utf8Paths; }
uint32_t SysPathLimit() { return utf8Paths ? SysPathBytes : SysPathChars; }

static bool ansiHoldsStartPaths = true;
void HostSetAnsiHoldsStartPaths(bool holds) { ansiHoldsStartPaths = holds; }
bool SysAnsiHoldsStartPaths() { return ansiHoldsStartPaths; }

SysOk SysAnsiToUtf8(const char* text, char* out, uint32_t capacity) {
  const size_t length = strlen(text);
  if (length >= capacity) {
    lastError = ErrorInsufficientBuffer;
    return 0;
  }
  memmove(out, text, length + 1);
  return 1;
}

uint32_t SysGetLastError() { return lastError; }
void SysSetLastError(uint32_t code) { lastError = code; }

// --- heap --------------------------------------------------------------------
void* SysAlloc(uint32_t bytes) {
  if (InjectedFault(HostOpAlloc)) return nullptr;
  void* block = bytes <= allocLimit ? malloc(bytes ? bytes : 1) : nullptr;
  if (!block) lastError = SysErrorNotEnoughMemory;
  return block;
}

void* SysReAlloc(void* block, uint32_t bytes) {
  if (InjectedFault(HostOpAlloc)) return nullptr;
  void* grown = bytes <= allocLimit ? realloc(block, bytes ? bytes : 1) : nullptr;
  if (!grown) lastError = SysErrorNotEnoughMemory;
  return grown;
}

void SysFree(void* block) { free(block); }

// --- files -----------------------------------------------------------------------
SysOk SysGetModulePath(char* buffer, uint32_t capacity) {
  if (!hasModulePath) {
    lastError = SysErrorFileNotFound;
    return 0;
  }
  if (modulePath.size() >= capacity) {
    lastError = ErrorInsufficientBuffer;
    return 0;
  }
  memcpy(buffer, modulePath.c_str(), modulePath.size() + 1);
  return 1;
}

SysFile SysOpenRead(const char* path) {
  if (memoryData && memoryPath == path) return NewFile(-1, memoryData, memorySize);
  std::string disk = DiskPath(path);
  int fd = open(disk.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetErrorFromErrno(disk);
    return SysInvalidFile;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {  // CreateFileA refuses directories
    close(fd);
    lastError = SysErrorAccessDenied;
    return SysInvalidFile;
  }
  return NewFile(fd, nullptr, 0);
}

SysFile SysCreateOutput(const char* path) {
  std::string disk = DiskPath(path);
  struct stat st;
  bool existed = StatEntry(disk, &st, true) == 0;
  if (existed && S_ISDIR(st.st_mode)) {
    lastError = SysErrorAccessDenied;
    return SysInvalidFile;
  }
  int fd = OpenOutputEntry(disk);
  if (fd < 0) {
    SetErrorFromErrno(disk);
    return SysInvalidFile;
  }
  // CreateFileA with CREATE_ALWAYS sets the last error on success too.
  lastError = existed ? uint32_t{SysErrorAlreadyExists} : 0u;
  return NewFile(fd, nullptr, 0);
}

SysOk SysRead(SysFile handle, void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  HostFile* file = AsFile(handle);
  if (!file) {
    lastError = SysErrorInvalidHandle;
    return 0;
  }
  if (InjectedFault(HostOpRead)) return 0;
  if (file->fd < 0) {
    uint32_t left = file->position < file->size ? file->size - file->position : 0;
    uint32_t n = count < left ? count : left;
    memcpy(buffer, file->data + file->position, n);
    file->position += n;
    *done = n;
    return 1;
  }
  // Like ReadFile on a disk file: the whole count unless the end comes first.
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (*done < count) {
    ssize_t n = read(file->fd, out + *done, count - *done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      lastError = errno == EISDIR ? SysErrorAccessDenied : Win32ErrorOf(errno, "");
      return 0;
    }
    if (n == 0) break;
    *done += static_cast<uint32_t>(n);
  }
  return 1;
}

SysOk SysWrite(SysFile handle, const void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  HostFile* file = AsFile(handle);
  if (!file || (file->fd < 0 && !file->discards)) {
    lastError = file ? SysErrorAccessDenied : SysErrorInvalidHandle;
    return 0;
  }
  if (InjectedFault(HostOpWrite)) return 0;
  if (shortWrites.first != 0 && faults[HostOpWrite].calls >= shortWrites.first && count > shortWrites.keep) {
    count = shortWrites.keep;
    lastError = 0;
  }
  if (file->discards) {
    *done = count;
    return 1;
  }
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  while (*done < count) {
    ssize_t n = write(file->fd, in + *done, count - *done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      lastError = n == 0 ? SysErrorDiskFull : Win32ErrorOf(errno, "");
      return 0;
    }
    *done += static_cast<uint32_t>(n);
  }
  return 1;
}

// SetFilePointer without a high part: the distance is signed, a target
// before the start fails with ERROR_NEGATIVE_SEEK, one past the end is fine.
SysOk SysSeek(SysFile handle, int32_t distance, SysSeekOrigin origin, uint32_t* position) {
  HostFile* file = AsFile(handle);
  if (!file) {
    lastError = SysErrorInvalidHandle;
    return 0;
  }
  if (InjectedFault(HostOpSeek)) return 0;
  int64_t base = 0;
  if (origin == SysSeekCurrent) {
    base = file->fd < 0 ? file->position : lseek(file->fd, 0, SEEK_CUR);
  } else if (origin == SysSeekEnd) {
    struct stat st;
    if (file->fd >= 0 && fstat(file->fd, &st) != 0) {
      lastError = Win32ErrorOf(errno, "");
      return 0;
    }
    base = file->fd < 0 ? file->size : st.st_size;
  } else if (origin != SysSeekBegin) {
    lastError = SysErrorInvalidParameter;
    return 0;
  }
  if (base < 0) {
    lastError = Win32ErrorOf(errno, "");
    return 0;
  }
  int64_t target = base + distance;
  if (target < 0) {
    lastError = SysErrorNegativeSeek;
    return 0;
  }
  if (target > 0xFFFFFFFELL) {  // beyond what a 32-bit position can name
    lastError = SysErrorInvalidParameter;
    return 0;
  }
  if (file->fd < 0) {
    file->position = static_cast<uint32_t>(target);
  } else if (lseek(file->fd, target, SEEK_SET) < 0) {
    lastError = Win32ErrorOf(errno, "");
    return 0;
  }
  if (position) *position = static_cast<uint32_t>(target);
  return 1;
}

void SysClose(SysFile handle) {
  HostFile* file = AsFile(handle);
  if (!file) return;
  if (file->claims) {
    for (auto claim = claims.begin(); claim != claims.end(); ++claim)
      if (*claim == file->claimed) {
        claims.erase(claim);
        break;
      }
  }
  if (file->fd >= 0) close(file->fd);
  delete file;
}

// --- names in the file system ---------------------------------------------------------
// A symbolic link answers as Windows answers for a link, with attributes of
// its own: a reparse point, with the directory bit when it leads to a
// directory (as a junction or a directory link would), whatever the target's
// other attributes.
static uint32_t AttributesOnDisk(const std::string& disk) {
  struct stat st;
  if (StatEntry(disk, &st, false) != 0) {
    SetErrorFromErrno(disk);
    return SysInvalidAttributes;
  }
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    bool directory = StatEntry(disk, &target, true) == 0 && S_ISDIR(target.st_mode);
    return SysAttributeReparsePoint | (directory ? uint32_t{SysAttributeDirectory} : AttributeArchive);
  }
  if (S_ISDIR(st.st_mode)) return SysAttributeDirectory;
  uint32_t readOnly = (st.st_mode & S_IWUSR) ? 0u : uint32_t{SysAttributeReadOnly};
  return AttributeArchive | readOnly;
}

uint32_t SysGetFileAttributes(const char* path) { return AttributesOnDisk(DiskPath(path)); }

SysOk SysCreateDirectory(const char* path) {
  std::string disk = DiskPath(path);
  if (MakeDirectoryEntry(disk, 0755) != 0) {
    SetErrorFromErrno(disk);
    return 0;
  }
  return 1;
}

SysOk SysRemoveDirectory(const char* path) {
  if (InjectedFault(HostOpRemoveDirectory)) return 0;
  std::string disk = DiskPath(path);
  // RemoveDirectoryA takes a directory link away itself; a link to a file
  // is no directory.
  uint32_t attributes = AttributesOnDisk(disk);
  if (attributes != SysInvalidAttributes && (attributes & SysAttributeReparsePoint)) {
    if (!(attributes & SysAttributeDirectory)) {
      lastError = ErrorDirectory;
      return 0;
    }
    if (RemoveEntry(disk, false) != 0) {
      SetErrorFromErrno(disk);
      return 0;
    }
    return 1;
  }
  if (IsClaimed(disk)) {
    lastError = SysErrorSharingViolation;
    return 0;
  }
  if (RemoveEntry(disk, true) != 0) {
    SetErrorFromErrno(disk);
    return 0;
  }
  return 1;
}

SysOk SysDeleteFile(const char* path) {
  if (InjectedFault(HostOpDeleteFile)) return 0;
  std::string disk = DiskPath(path);
  struct stat st;
  if (StatEntry(disk, &st, true) == 0 && S_ISDIR(st.st_mode)) {  // DeleteFileA refuses directories
    lastError = SysErrorAccessDenied;
    return 0;
  }
  if (RemoveEntry(disk, false) != 0) {
    SetErrorFromErrno(disk);
    return 0;
  }
  return 1;
}

// O_PATH and O_NOFOLLOW open a link itself; the descriptor's own status
// says what was opened. Nothing can be pinned on the host: the check is the
// part that works here.
SysFile SysOpenDirectoryHeld(const char* path, uint32_t* attributes) {
  std::string disk = DiskPath(path);
  int fd = open(disk.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    SetErrorFromErrno(disk);
    if (fd >= 0) close(fd);
    return SysInvalidFile;
  }
  if (S_ISLNK(st.st_mode)) {
    *attributes = AttributesOnDisk(disk);
  } else if (S_ISDIR(st.st_mode)) {
    *attributes = SysAttributeDirectory;
  } else {
    *attributes = AttributeArchive | ((st.st_mode & S_IWUSR) ? 0u : uint32_t{SysAttributeReadOnly});
  }
  return NewFile(fd, nullptr, 0);
}

SysFile SysClaimDirectory(const char* path, uint32_t* attributes) {
  SysFile held = SysOpenDirectoryHeld(path, attributes);
  struct stat st;
  if (held == SysInvalidFile) return held;
  if (fstat(AsFile(held)->fd, &st) == 0) {
    AsFile(held)->claims = true;
    AsFile(held)->claimed = {st.st_dev, st.st_ino};
    claims.push_back(AsFile(held)->claimed);
  }
  return held;
}

SysOk SysDirectoryInUse(const char* path) {
  std::string disk = DiskPath(path);
  struct stat st;
  return IsClaimed(disk) || lstat(disk.c_str(), &st) != 0 ? 1 : 0;
}

SysOk SysRenameDirectory(const char* from, const char* to) {
  std::string diskFrom = DiskPath(from), diskTo = DiskPath(to);
  struct stat st;
  if (IsClaimed(diskFrom)) {
    lastError = SysErrorSharingViolation;
    return 0;
  }
  if (lstat(diskTo.c_str(), &st) == 0) {
    lastError = SysErrorAlreadyExists;
    return 0;
  }
  if (rename(diskFrom.c_str(), diskTo.c_str()) != 0) {
    SetErrorFromErrno(diskFrom);
    return 0;
  }
  return 1;
}

// --- directory search ---------------------------------------------------------------
namespace {

struct HostFind {
  DIR* dir;
  std::string directory;  // disk path of the searched directory, ending in '/'
  std::string pattern;    // the last component of the search pattern
};

// FindFirstFileA's matching, as far as the portable code uses it: * is any
// run of characters, ? any one character, letter case is ignored, and a
// trailing ".*" also matches a name without a dot ("*.*" is every name).
bool WildcardMatches(const char* pattern, const char* name) {
  const char* star = nullptr;  // the last * seen, and where its run now ends
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' || tolower(static_cast<unsigned char>(*pattern)) ==
                                      tolower(static_cast<unsigned char>(*name))) {
      pattern++;
      name++;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') pattern++;
  return *pattern == 0;
}

bool NameMatches(const std::string& pattern, const char* name) {
  if (WildcardMatches(pattern.c_str(), name)) return true;
  size_t n = pattern.size();
  if (n >= 2 && pattern.compare(n - 2, 2, ".*") == 0 && !strchr(name, '.'))
    return WildcardMatches(pattern.substr(0, n - 2).c_str(), name);
  return false;
}

bool NextMatch(HostFind* search, SysFindData* found) {
  while (struct dirent* entry = readdir(search->dir)) {
    if (!NameMatches(search->pattern, entry->d_name)) continue;
    size_t length = strlen(entry->d_name);
    if (length >= SysPathChars) continue;  // no Win32 name is this long
    memcpy(found->name, entry->d_name, length + 1);
    std::string full = search->directory + entry->d_name;
    found->attributes = AttributesOnDisk(full);
    if (found->attributes == SysInvalidAttributes) found->attributes = AttributeArchive;
    if (findHook) findHook(search->directory.c_str(), found->name, findHookContext);
    return true;
  }
  return false;
}

}  // namespace

SysFind SysFindFirst(const char* pattern, SysFindData* found) {
  std::string disk = DiskPath(pattern);
  size_t slash = disk.find_last_of('/');
  std::string directory = slash == std::string::npos ? "./" : disk.substr(0, slash + 1);
  std::string last = slash == std::string::npos ? disk : disk.substr(slash + 1);
  DIR* dir = opendir(directory.c_str());
  if (!dir) {
    lastError = errno == ENOENT || errno == ENOTDIR ? SysErrorPathNotFound
                                                    : Win32ErrorOf(errno, directory);
    return SysInvalidFind;
  }
  HostFind* search = new HostFind{dir, directory, last};
  if (!NextMatch(search, found)) {
    closedir(dir);
    delete search;
    lastError = SysErrorFileNotFound;
    return SysInvalidFind;
  }
  return search;
}

SysOk SysFindNext(SysFind handle, SysFindData* found) {
  if (handle == SysInvalidFind || handle == nullptr) {
    lastError = SysErrorInvalidHandle;
    return 0;
  }
  if (!NextMatch(static_cast<HostFind*>(handle), found)) {
    lastError = SysErrorNoMoreFiles;
    return 0;
  }
  return 1;
}

void SysFindClose(SysFind handle) {
  if (handle == SysInvalidFind || handle == nullptr) return;
  HostFind* search = static_cast<HostFind*>(handle);
  closedir(search->dir);
  delete search;
}

// --- temporary names and free space ------------------------------------------------------
uint32_t SysGetTempPath(char* buffer, uint32_t capacity) {
  const char* tmp = getenv("TMPDIR");
  std::string path = tmp && *tmp ? tmp : "/tmp";
  if (path.back() != '/' && path.back() != '\\') path += '\\';
  uint32_t length = static_cast<uint32_t>(path.size());
  if (length >= capacity) return length + 1;  // GetTempPathA: the size needed
  memcpy(buffer, path.c_str(), length + 1);
  return length;
}

uint32_t SysGetTempFileName(const char* directory, const char* prefix, char* result) {
  std::string dir(directory);
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
  std::string prefix3 = std::string(prefix).substr(0, 3);  // GetTempFileNameA uses three
  uint32_t start = (static_cast<uint32_t>(time(nullptr)) ^ static_cast<uint32_t>(getpid())) & 0xFFFF;
  for (uint32_t i = 0; i < 0x10000; i++) {
    uint32_t unique = (start + i) & 0xFFFF;
    if (unique == 0) continue;
    char name[32];
    snprintf(name, sizeof name, "%X.tmp", unique);
    std::string full = dir + prefix3 + name;
    if (full.size() >= SysPathLimit()) {
      lastError = ErrorFilenameTooLong;
      return 0;
    }
    std::string disk = DiskPath(full.c_str());
    int fd = open(disk.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      close(fd);
      memcpy(result, full.c_str(), full.size() + 1);
      return unique;
    }
    if (errno != EEXIST) {
      SetErrorFromErrno(disk);
      return 0;
    }
  }
  lastError = SysErrorFileExists;
  return 0;
}

uint32_t SysUniqueSeed() {
  if (hasUniqueSeed) return uniqueSeed;
  return static_cast<uint32_t>(time(nullptr)) ^ (static_cast<uint32_t>(getpid()) * 0x9E3779B1u);
}

SysOk SysGetDiskFreeSpace(const char* root, uint32_t* sectorsPerCluster, uint32_t* bytesPerSector,
                          uint32_t* freeClusters, uint32_t* totalClusters) {
  if (diskSpace.bytesPerSector) {
    *sectorsPerCluster = diskSpace.sectorsPerCluster;
    *bytesPerSector = diskSpace.bytesPerSector;
    *freeClusters = diskSpace.freeClusters;
    *totalClusters = diskSpace.totalClusters;
    return 1;
  }
  std::string disk = DiskPath(root);
  struct statvfs vfs;
  if (statvfs(disk.c_str(), &vfs) != 0) {
    SetErrorFromErrno(disk);
    return 0;
  }
  // Sectors of 512 bytes, clusters of the file system's block size; counts
  // that do not fit 32 bits are capped, as Windows caps them.
  uint64_t blockSize = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  uint64_t sectors = blockSize / 512 ? blockSize / 512 : 1;
  uint64_t freeCount = static_cast<uint64_t>(vfs.f_bavail) * blockSize / (sectors * 512);
  uint64_t totalCount = static_cast<uint64_t>(vfs.f_blocks) * blockSize / (sectors * 512);
  *sectorsPerCluster = static_cast<uint32_t>(sectors);
  *bytesPerSector = 512;
  *freeClusters = freeCount > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(freeCount);
  *totalClusters = totalCount > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(totalCount);
  return 1;
}

// --- the process token and private directories ------------------------------------------
SysOk SysGetTokenIdentity(SysTokenIdentity* identity) {
  if (!hasTokenUser || tokenUserSid.size() >= SysSidChars) {
    lastError = SysErrorAccessDenied;
    return 0;
  }
  memcpy(identity->userSid, tokenUserSid.c_str(), tokenUserSid.size() + 1);
  identity->elevated = tokenElevated ? 1 : 0;
  return 1;
}

// The descriptor is recorded, not applied: the directory is the user's
// alone, the nearest a POSIX mode comes to it.
SysOk SysCreateDirectorySecured(const char* path, const char* descriptor) {
  std::string disk = DiskPath(path);
  if (MakeDirectoryEntry(disk, 0700) != 0) {
    SetErrorFromErrno(disk);
    return 0;
  }
  securedDirectories.push_back(HostSecuredDirectory{path, descriptor});
  return 1;
}

// --- what a name is, and who may change a directory ------------------------------------
SysOk SysInspectEntry(const char* path, SysEntryFacts* facts) {
  std::string disk = DiskPath(path);
  struct stat st;
  if (StatEntry(disk, &st, false) != 0) {
    SetErrorFromErrno(disk);
    return 0;
  }
  facts->attributes = AttributesOnDisk(disk);
  facts->links = S_ISREG(st.st_mode) ? static_cast<uint32_t>(st.st_nlink) : 1u;
  return 1;
}

// O_EXCL fails on anything there, a dangling link too, as CREATE_NEW does.
SysFile SysCreateNewOutput(const char* path) {
  std::string disk = DiskPath(path);
  int fd = OpenOutputEntry(disk, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EEXIST) {
      lastError = SysErrorFileExists;
      return SysInvalidFile;
    }
    SetErrorFromErrno(disk);
    return SysInvalidFile;
  }
  lastError = 0;
  return NewFile(fd, nullptr, 0);
}

namespace {
struct SecurityAnswer {
  std::string path;
  bool readable;
  std::string descriptor;
};
std::vector<SecurityAnswer> securityAnswers;
uint32_t sleptMilliseconds;
}  // namespace

static char* HeapText(const std::string& text) {
  char* block = static_cast<char*>(SysAlloc(static_cast<uint32_t>(text.size() + 1)));
  if (block) memcpy(block, text.c_str(), text.size() + 1);
  return block;
}

SysOk SysGetSecurityText(const char* path, char** descriptor) {
  for (const SecurityAnswer& answer : securityAnswers) {
    if (answer.path != path) continue;
    if (!answer.readable) {
      lastError = SysErrorAccessDenied;
      return 0;
    }
    *descriptor = HeapText(answer.descriptor);
    return *descriptor ? 1 : 0;
  }
  std::string disk = DiskPath(path);
  struct stat st;
  if (stat(disk.c_str(), &st) != 0) {
    SetErrorFromErrno(disk);
    return 0;
  }
  std::string text = "O:" + tokenUserSid + "D:(A;OICI;FA;;;" + tokenUserSid + ")";
  if (st.st_mode & (S_IWGRP | S_IWOTH)) text += "(A;OICI;FA;;;WD)";
  *descriptor = HeapText(text);
  return *descriptor ? 1 : 0;
}

void SysSleep(uint32_t milliseconds) { sleptMilliseconds += milliseconds; }

// --- deletion at reboot ---------------------------------------------------------------
// Nothing is scheduled on the host: the calls are recorded for the tests.
SysOk SysMoveFileAtReboot(const char* existingPath, const char* newPath) {
  rebootMoves.push_back(HostRebootMove{existingPath, newPath != nullptr, newPath ? newPath : ""});
  return 1;
}

SysOk SysAppendRebootDeletions(const char* paths, uint32_t count) {
  if (rebootListRefusal) {
    lastError = rebootListRefusal;
    return 0;
  }
  for (uint32_t i = 0; i < count; i++, paths += strlen(paths) + 1)
    rebootMoves.push_back(HostRebootMove{paths, false, ""});
  rebootListWrites++;
  return 1;
}

// --- control -------------------------------------------------------------------------
void HostSetModulePath(const char* path) {
  hasModulePath = path != nullptr;
  modulePath = path ? path : "";
}

SysFile HostOpenDiscardingOutput() {
  HostFile* file = static_cast<HostFile*>(NewFile(-1, nullptr, 0));
  file->discards = true;
  return file;
}

void HostServeMemoryFile(const char* path, const void* data, uint32_t size) {
  memoryPath = path ? path : "";
  memoryData = path ? static_cast<const uint8_t*>(data) : nullptr;
  memorySize = path ? size : 0;
}

void HostFailCalls(HostOperation operation, uint32_t first, uint32_t count, uint32_t error) {
  faults[operation] = FaultWindow{0, first, count, error};
}

void HostShortenWritesFrom(uint32_t first, uint32_t keep) {
  faults[HostOpWrite].calls = 0;
  shortWrites = ShortWrites{first, keep};
}

void HostFailAllocAbove(uint32_t bytes) { allocLimit = bytes; }

void HostKeepTypedPath(const char* path) { typedPaths.push_back(path); }

void HostSetDiskFreeSpace(uint32_t sectorsPerCluster, uint32_t bytesPerSector,
                          uint32_t freeClusters, uint32_t totalClusters) {
  diskSpace = DiskSpace{sectorsPerCluster, bytesPerSector, freeClusters, totalClusters};
}

const std::vector<HostRebootMove>& HostRebootMoves() { return rebootMoves; }
void HostRefuseRebootList(uint32_t error) { rebootListRefusal = error; }
uint32_t HostRebootListWrites() { return rebootListWrites; }
const std::vector<HostSecuredDirectory>& HostSecuredDirectories() { return securedDirectories; }

void HostSetFindHook(void (*hook)(const char* directory, const char* name, void* context), void* context) {
  findHook = hook;
  findHookContext = context;
}

void HostSetUniqueSeed(bool fixed, uint32_t seed) {
  hasUniqueSeed = fixed;
  uniqueSeed = seed;
}

void HostSetTokenIdentity(const char* userSid, bool elevated) {
  hasTokenUser = userSid != nullptr;
  tokenUserSid = userSid ? userSid : "";
  tokenElevated = elevated;
}

void HostSetSecurityText(const char* path, const char* descriptor) {
  securityAnswers.push_back(SecurityAnswer{path, descriptor != nullptr, descriptor ? descriptor : ""});
}

uint32_t HostSleptMilliseconds() { return sleptMilliseconds; }

void HostResetPlatform() {
  securityAnswers.clear();
  sleptMilliseconds = 0;
  HostAnchorPaths(nullptr, -1);
  HostSetModulePath(nullptr);
  HostServeMemoryFile(nullptr, nullptr, 0);
  for (FaultWindow& fault : faults) fault = FaultWindow{};
  shortWrites = ShortWrites{};
  allocLimit = 0xFFFFFFFFu;
  diskSpace = DiskSpace{};
  rebootMoves.clear();
  rebootListRefusal = 0;
  rebootListWrites = 0;
  securedDirectories.clear();
  HostSetFindHook(nullptr, nullptr);
  HostSetTokenIdentity(DefaultUserSid, false);
  typedPaths.clear();
  utf8Paths = false;
  HostSetAnsiHoldsStartPaths(true);
  HostClearStandardError();
  HostSetUniqueSeed(false, 0);
  claims.clear();
}
