// The Win32 side of the seam: a thin mapping onto the ANSI calls, keeping
// their last-error behaviour; onto the wide calls once paths are UTF-8.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "platform/platform.h"
#include "platform/wide_path.h"

static_assert(sizeof(SysFile) == sizeof(HANDLE), "a SysFile holds a HANDLE");

// --- the encoding of paths ------------------------------------------------------
// A package without Unicode names never leaves the ANSI calls: it runs as it
// always has, on any system.
static bool utf8Paths;

void SysUseUtf8Paths() { utf8Paths = true; }
bool SysPathsAreUtf8() { return utf8Paths; }
uint32_t SysPathLimit() { return utf8Paths ? SysPathBytes : SysPathChars; }

static UINT PathCodePage() { return utf8Paths ? CP_UTF8 : CP_ACP; }

SysOk SysWidePath(const char* path, wchar_t* wide) {
  return MultiByteToWideChar(PathCodePage(), MB_ERR_INVALID_CHARS, path, -1, wide, SysPathChars) ? 1 : 0;
}

SysOk SysNarrowPath(const wchar_t* wide, char* path, uint32_t capacity) {
  return WideCharToMultiByte(PathCodePage(), 0, wide, -1, path, capacity, nullptr, nullptr) ? 1 : 0;
}

SysOk SysAnsiToUtf8(const char* text, char* out, uint32_t capacity) {
  const int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  WCHAR* wide = units ? static_cast<WCHAR*>(LocalAlloc(LMEM_FIXED, units * sizeof(WCHAR))) : nullptr;
  SysOk ok = wide && MultiByteToWideChar(CP_ACP, 0, text, -1, wide, units) &&
             WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, capacity, nullptr, nullptr);
  if (wide) LocalFree(wide);
  return ok;
}

// Exactly, or not at all: without WC_NO_BEST_FIT_CHARS the conversion
// would give a look-alike (Ｖ as V, ＼ as \) and name another file. Plain
// ASCII is held by every code page, also where the flag is refused (UTF-8 as
// the ANSI code page).
bool SysAnsiHoldsText(const wchar_t* wide) {
  const wchar_t* at = wide;
  while (*at && *at < 0x80) ++at;
  if (!*at) return true;
  BOOL usedDefault = FALSE;
  return WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, nullptr, 0, nullptr, &usedDefault) &&
         !usedDefault;
}

bool SysAnsiHoldsStartPaths() {
  WCHAR wide[SysPathChars];
  const DWORD module = GetModuleFileNameW(nullptr, wide, SysPathChars);
  if (module && module < SysPathChars && !SysAnsiHoldsText(wide)) return false;
  const DWORD temp = GetTempPathW(SysPathChars, wide);
  return !(temp && temp < SysPathChars && !SysAnsiHoldsText(wide));
}

uint32_t SysGetLastError() { return GetLastError(); }
void SysSetLastError(uint32_t code) { SetLastError(code); }

// --- heap ---------------------------------------------------------------------
void* SysAlloc(uint32_t bytes) { return LocalAlloc(LMEM_FIXED, bytes); }

void* SysReAlloc(void* block, uint32_t bytes) {
  return LocalReAlloc(block, bytes, LMEM_MOVEABLE);
}

void SysFree(void* block) {
  if (block) LocalFree(block);
}

// --- files ---------------------------------------------------------------------
SysOk SysGetModulePath(char* buffer, uint32_t capacity) {
  if (utf8Paths) {
    WCHAR wide[SysPathChars];
    const DWORD units = GetModuleFileNameW(nullptr, wide, SysPathChars);
    return units && units < SysPathChars && SysNarrowPath(wide, buffer, capacity);
  }
  DWORD length = GetModuleFileNameA(nullptr, buffer, capacity);
  if (length == 0) return 0;
  if (length >= capacity) {
    // A cut path names another file; older systems also leave it without
    // its terminating zero.
    buffer[capacity - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return 1;
}

static HANDLE OpenPath(const char* path, DWORD access, DWORD sharing, DWORD disposition, DWORD flags) {
  if (!utf8Paths) return CreateFileA(path, access, sharing, nullptr, disposition, flags, nullptr);
  WCHAR wide[SysPathChars];
  if (!SysWidePath(path, wide)) return INVALID_HANDLE_VALUE;
  return CreateFileW(wide, access, sharing, nullptr, disposition, flags, nullptr);
}

SysFile SysOpenRead(const char* path) {
  return OpenPath(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}

SysFile SysCreateOutput(const char* path) {
  return OpenPath(path, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
}

SysOk SysRead(SysFile file, void* buffer, uint32_t count, uint32_t* done) {
  DWORD got = 0;
  BOOL ok = ReadFile(file, buffer, count, &got, nullptr);
  *done = got;
  return ok ? 1 : 0;
}

SysOk SysWrite(SysFile file, const void* buffer, uint32_t count, uint32_t* done) {
  DWORD put = 0;
  BOOL ok = WriteFile(file, buffer, count, &put, nullptr);
  *done = put;
  return ok ? 1 : 0;
}

// Without a high part the distance is a signed 32-bit value. A result of
// INVALID_SET_FILE_POINTER is also a valid position; the system then sets the
// last error to NO_ERROR, which tells the two apart.
SysOk SysSeek(SysFile file, int32_t distance, SysSeekOrigin origin, uint32_t* position) {
  DWORD result = SetFilePointer(file, distance, nullptr, origin);
  if (result == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return 0;
  if (position) *position = result;
  return 1;
}

void SysClose(SysFile file) {
  if (file != SysInvalidFile) CloseHandle(file);
}

// --- names in the file system ---------------------------------------------------------
uint32_t SysGetFileAttributes(const char* path) {
  if (!utf8Paths) return GetFileAttributesA(path);
  WCHAR wide[SysPathChars];
  return SysWidePath(path, wide) ? GetFileAttributesW(wide) : INVALID_FILE_ATTRIBUTES;
}

static BOOL CreateDirectoryAt(const char* path, SECURITY_ATTRIBUTES* security) {
  if (!utf8Paths) return CreateDirectoryA(path, security);
  WCHAR wide[SysPathChars];
  return SysWidePath(path, wide) && CreateDirectoryW(wide, security);
}

SysOk SysCreateDirectory(const char* path) { return CreateDirectoryAt(path, nullptr) ? 1 : 0; }

SysOk SysRemoveDirectory(const char* path) {
  if (!utf8Paths) return RemoveDirectoryA(path) ? 1 : 0;
  WCHAR wide[SysPathChars];
  return SysWidePath(path, wide) && RemoveDirectoryW(wide) ? 1 : 0;
}

SysOk SysDeleteFile(const char* path) {
  if (!utf8Paths) return DeleteFileA(path) ? 1 : 0;
  WCHAR wide[SysPathChars];
  return SysWidePath(path, wide) && DeleteFileW(wide) ? 1 : 0;
}

// Listing access, so that the handle takes part in the sharing checks, and
// no FILE_SHARE_DELETE: nobody may rename or remove the directory while it
// is held. The name's own attributes are asked for too, once it is held: a
// system that follows a link in spite of FILE_FLAG_OPEN_REPARSE_POINT
// (Wine follows a Unix symbolic link) still shows the link.
// What a handle is, asked of the handle. The attributes alone are asked for
// where the system can (Vista on): the whole record of
// GetFileInformationByHandle also fetches the file's name and volume, which
// the 32-bit Wine under an emulator has been seen to fail on, ending the
// process.
static BOOL HeldAttributes(HANDLE held, DWORD* attributes) {
  struct AttributeTagInfo {
    DWORD fileAttributes;
    DWORD reparseTag;
  };
  constexpr int kFileAttributeTagInfo = 9;  // FILE_INFO_BY_HANDLE_CLASS
  typedef BOOL(WINAPI * GetInfoByHandleExFn)(HANDLE, int, void*, DWORD);
  auto getInfoEx = reinterpret_cast<GetInfoByHandleExFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFileInformationByHandleEx")));
  if (getInfoEx) {
    AttributeTagInfo info;
    if (!getInfoEx(held, kFileAttributeTagInfo, &info, sizeof info)) return FALSE;
    *attributes = info.fileAttributes;
    return TRUE;
  }
  BY_HANDLE_FILE_INFORMATION details;
  if (!GetFileInformationByHandle(held, &details)) return FALSE;
  *attributes = details.dwFileAttributes;
  return TRUE;
}

static SysFile OpenHeld(const char* path, DWORD access, uint32_t* attributes) {
  HANDLE held = OpenPath(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE | access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (held == INVALID_HANDLE_VALUE) return SysInvalidFile;
  DWORD heldAttributes = 0;
  if (!HeldAttributes(held, &heldAttributes)) {
    DWORD error = GetLastError();
    CloseHandle(held);
    SetLastError(error);
    return SysInvalidFile;
  }
  DWORD named = SysGetFileAttributes(path);
  *attributes = heldAttributes;
  if (named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT))
    *attributes = named;
  return held;
}

SysFile SysOpenDirectoryHeld(const char* path, uint32_t* attributes) { return OpenHeld(path, 0, attributes); }

SysFile SysClaimDirectory(const char* path, uint32_t* attributes) {
  SysFile claim = OpenHeld(path, 0, attributes);
  if (claim != SysInvalidFile) SetHandleInformation(claim, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return claim;
}

// Asking for delete access is refused while any handle on the directory
// shares no deletion (a claim, a held directory, a process's working
// directory); the test handle itself shares everything and goes at once.
SysOk SysDirectoryInUse(const char* path) {
  HANDLE probe = OpenPath(path, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (probe == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(probe);
  return 0;
}

SysOk SysRenameDirectory(const char* from, const char* to) {
  if (!utf8Paths) return MoveFileExA(from, to, 0) ? 1 : 0;
  WCHAR wideFrom[SysPathChars], wideTo[SysPathChars];
  return SysWidePath(from, wideFrom) && SysWidePath(to, wideTo) && MoveFileExW(wideFrom, wideTo, 0) ? 1 : 0;
}

static void CopyFindData(const WIN32_FIND_DATAA& data, SysFindData* found) {
  found->attributes = data.dwFileAttributes;
  lstrcpynA(found->name, data.cFileName, SysPathChars);
}

// With UTF-8 paths an entry whose name does not fit a path buffer is passed
// over: a cut name would name another entry, and no path below it fits.
static bool CopyWideFindData(HANDLE search, WIN32_FIND_DATAW* data, SysFindData* found) {
  while (!SysNarrowPath(data->cFileName, found->name, SysPathBytes))
    if (!FindNextFileW(search, data)) return false;
  found->attributes = data->dwFileAttributes;
  return true;
}

SysFind SysFindFirst(const char* pattern, SysFindData* found) {
  if (utf8Paths) {
    WCHAR wide[SysPathChars];
    WIN32_FIND_DATAW data;
    HANDLE search = SysWidePath(pattern, wide) ? FindFirstFileW(wide, &data) : INVALID_HANDLE_VALUE;
    if (search == INVALID_HANDLE_VALUE) return SysInvalidFind;
    if (CopyWideFindData(search, &data, found)) return search;
    FindClose(search);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return SysInvalidFind;
  }
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA(pattern, &data);
  if (search == INVALID_HANDLE_VALUE) return SysInvalidFind;
  CopyFindData(data, found);
  return search;
}

SysOk SysFindNext(SysFind search, SysFindData* found) {
  if (utf8Paths) {
    WIN32_FIND_DATAW data;
    return FindNextFileW(search, &data) && CopyWideFindData(search, &data, found) ? 1 : 0;
  }
  WIN32_FIND_DATAA data;
  if (!FindNextFileA(search, &data)) return 0;
  CopyFindData(data, found);
  return 1;
}

void SysFindClose(SysFind search) {
  if (search != SysInvalidFind) FindClose(search);
}

// --- temporary names and free space -------------------------------------------------------
uint32_t SysGetTempPath(char* buffer, uint32_t capacity) {
  if (!utf8Paths) return GetTempPathA(capacity, buffer);
  WCHAR wide[SysPathChars];
  const DWORD units = GetTempPathW(SysPathChars, wide);
  if (units == 0) return 0;
  // Too long for the wide buffer, or for `buffer` in UTF-8: too small.
  if (units >= SysPathChars || !SysNarrowPath(wide, buffer, capacity)) return capacity;
  return lstrlenA(buffer);
}

uint32_t SysGetTempFileName(const char* directory, const char* prefix, char* result) {
  if (!utf8Paths) return GetTempFileNameA(directory, prefix, 0, result);
  WCHAR wideDirectory[SysPathChars], widePrefix[8], wideResult[SysPathChars];
  if (!SysWidePath(directory, wideDirectory) ||
      !MultiByteToWideChar(CP_ACP, 0, prefix, -1, widePrefix, 8))
    return 0;
  const UINT unique = GetTempFileNameW(wideDirectory, widePrefix, 0, wideResult);
  if (unique && !SysNarrowPath(wideResult, result, SysPathBytes)) {
    // Made, but not to be named here: it goes again.
    DeleteFileW(wideResult);
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  return unique;
}

uint32_t SysUniqueSeed() { return GetTickCount() ^ (GetCurrentProcessId() * 0x9E3779B1u); }

SysOk SysGetDiskFreeSpace(const char* root, uint32_t* sectorsPerCluster, uint32_t* bytesPerSector,
                          uint32_t* freeClusters, uint32_t* totalClusters) {
  DWORD sectors = 0, bytes = 0, freeCount = 0, totalCount = 0;
  BOOL ok;
  if (utf8Paths) {
    WCHAR wide[SysPathChars];
    ok = SysWidePath(root, wide) && GetDiskFreeSpaceW(wide, &sectors, &bytes, &freeCount, &totalCount);
  } else {
    ok = GetDiskFreeSpaceA(root, &sectors, &bytes, &freeCount, &totalCount);
  }
  *sectorsPerCluster = sectors;
  *bytesPerSector = bytes;
  *freeClusters = freeCount;
  *totalClusters = totalCount;
  return ok ? 1 : 0;
}

// --- the process token and private directories -----------------------------------------
// TokenElevation and its record, known from Windows Vista on; older systems
// refuse the query, and their tokens are never elevated.
static const int TokenElevationClass = 20;
struct TokenElevationRecord {
  DWORD isElevated;
};

SysOk SysGetTokenIdentity(SysTokenIdentity* identity) {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return 0;
  // TOKEN_USER and its SID: SECURITY_MAX_SID_SIZE is 68 bytes.
  union {
    TOKEN_USER user;
    BYTE room[sizeof(TOKEN_USER) + 68];
  } user;
  DWORD size = 0;
  char* text = nullptr;
  SysOk ok = 0;
  if (GetTokenInformation(token, TokenUser, &user, sizeof user, &size) &&
      ConvertSidToStringSidA(user.user.User.Sid, &text)) {
    ok = lstrlenA(text) < static_cast<int>(SysSidChars);
    if (ok) lstrcpyA(identity->userSid, text);
    else SetLastError(ERROR_INSUFFICIENT_BUFFER);
    LocalFree(text);
  }
  TokenElevationRecord elevation = {0};
  if (!GetTokenInformation(token, static_cast<TOKEN_INFORMATION_CLASS>(TokenElevationClass), &elevation,
                           sizeof elevation, &size))
    elevation.isElevated = 0;
  identity->elevated = elevation.isElevated ? 1 : 0;
  CloseHandle(token);
  return ok;
}

SysOk SysCreateDirectorySecured(const char* path, const char* descriptor) {
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(descriptor, SDDL_REVISION_1,
                                                            &attributes.lpSecurityDescriptor, nullptr))
    return 0;
  BOOL made = CreateDirectoryAt(path, &attributes);
  DWORD error = GetLastError();
  LocalFree(attributes.lpSecurityDescriptor);
  SetLastError(error);
  return made ? 1 : 0;
}

// --- what a name is, and who may change a directory ------------------------------------
// The number of names of the file a handle is open on: from the standard
// record where the system has the call (Vista on), else from the whole one.
static BOOL HandleLinks(HANDLE entry, DWORD* links) {
  struct StandardInfo {
    LARGE_INTEGER allocationSize;
    LARGE_INTEGER endOfFile;
    DWORD numberOfLinks;
    BOOLEAN deletePending;
    BOOLEAN directory;
  };
  constexpr int kFileStandardInfo = 1;  // FILE_INFO_BY_HANDLE_CLASS
  typedef BOOL(WINAPI * GetInfoByHandleExFn)(HANDLE, int, void*, DWORD);
  auto getInfoEx = reinterpret_cast<GetInfoByHandleExFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFileInformationByHandleEx")));
  if (getInfoEx) {
    StandardInfo info;
    if (!getInfoEx(entry, kFileStandardInfo, &info, sizeof info)) return FALSE;
    *links = info.numberOfLinks;
    return TRUE;
  }
  BY_HANDLE_FILE_INFORMATION details;
  if (!GetFileInformationByHandle(entry, &details)) return FALSE;
  *links = details.nNumberOfLinks;
  return TRUE;
}

// Opened without following a link, with every sharing, so that asking
// disturbs nobody. The name's own attributes count as well: Wine follows a
// Unix symbolic link to a directory in spite of FILE_FLAG_OPEN_REPARSE_POINT
// but shows the link by name.
SysOk SysInspectEntry(const char* path, SysEntryFacts* facts) {
  HANDLE entry = OpenPath(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (entry == INVALID_HANDLE_VALUE) return 0;
  DWORD attributes = 0, links = 1;
  const BOOL known = HeldAttributes(entry, &attributes) && HandleLinks(entry, &links);
  const DWORD error = GetLastError();
  CloseHandle(entry);
  if (!known) {
    SetLastError(error);
    return 0;
  }
  const DWORD named = SysGetFileAttributes(path);
  if (named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT)) attributes = named;
  facts->attributes = attributes;
  facts->links = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? 1 : links;
  return 1;
}

SysFile SysCreateNewOutput(const char* path) {
  return OpenPath(path, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
}

// What the files would be put into is asked: a link's target, not the link.
SysOk SysGetSecurityText(const char* path, char** descriptor) {
  HANDLE entry = OpenPath(path, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (entry == INVALID_HANDLE_VALUE) return 0;
  const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  PSECURITY_DESCRIPTOR security = nullptr;
  const DWORD status = GetSecurityInfo(entry, SE_FILE_OBJECT, parts, nullptr, nullptr, nullptr, nullptr, &security);
  CloseHandle(entry);
  if (status != ERROR_SUCCESS) {
    SetLastError(status);
    return 0;
  }
  char* text = nullptr;
  const BOOL converted =
      ConvertSecurityDescriptorToStringSecurityDescriptorA(security, SDDL_REVISION_1, parts, &text, nullptr);
  const DWORD error = GetLastError();
  LocalFree(security);
  if (!converted) {
    SetLastError(error);
    return 0;
  }
  *descriptor = text;  // LocalAlloc'd, as SysFree expects
  return 1;
}

void SysSleep(uint32_t milliseconds) { Sleep(milliseconds); }

// --- deletion at reboot -------------------------------------------------------------------
SysOk SysMoveFileAtReboot(const char* existingPath, const char* newPath) {
  if (!utf8Paths) return MoveFileExA(existingPath, newPath, MOVEFILE_DELAY_UNTIL_REBOOT) ? 1 : 0;
  WCHAR existing[SysPathChars], renamed[SysPathChars];
  if (!SysWidePath(existingPath, existing) || (newPath && !SysWidePath(newPath, renamed))) return 0;
  return MoveFileExW(existing, newPath ? renamed : nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) ? 1 : 0;
}
