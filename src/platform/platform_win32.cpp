// The Win32 side of the seam: a thin mapping onto the ANSI calls, keeping
// their last-error behaviour.
#include <windows.h>

#include <sddl.h>

#include "platform/platform.h"

static_assert(sizeof(SysFile) == sizeof(HANDLE), "a SysFile holds a HANDLE");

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

SysFile SysOpenRead(const char* path) {
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

SysFile SysCreateOutput(const char* path) {
  return CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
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
uint32_t SysGetFileAttributes(const char* path) { return GetFileAttributesA(path); }

SysOk SysCreateDirectory(const char* path) { return CreateDirectoryA(path, nullptr) ? 1 : 0; }

SysOk SysRemoveDirectory(const char* path) { return RemoveDirectoryA(path) ? 1 : 0; }

SysOk SysDeleteFile(const char* path) { return DeleteFileA(path) ? 1 : 0; }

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

SysFile SysOpenDirectoryHeld(const char* path, uint32_t* attributes) {
  HANDLE held = CreateFileA(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (held == INVALID_HANDLE_VALUE) return SysInvalidFile;
  DWORD heldAttributes = 0;
  if (!HeldAttributes(held, &heldAttributes)) {
    DWORD error = GetLastError();
    CloseHandle(held);
    SetLastError(error);
    return SysInvalidFile;
  }
  DWORD named = GetFileAttributesA(path);
  *attributes = heldAttributes;
  if (named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT))
    *attributes = named;
  return held;
}

static void CopyFindData(const WIN32_FIND_DATAA& data, SysFindData* found) {
  found->attributes = data.dwFileAttributes;
  lstrcpynA(found->name, data.cFileName, SysPathChars);
}

SysFind SysFindFirst(const char* pattern, SysFindData* found) {
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA(pattern, &data);
  if (search == INVALID_HANDLE_VALUE) return SysInvalidFind;
  CopyFindData(data, found);
  return search;
}

SysOk SysFindNext(SysFind search, SysFindData* found) {
  WIN32_FIND_DATAA data;
  if (!FindNextFileA(search, &data)) return 0;
  CopyFindData(data, found);
  return 1;
}

void SysFindClose(SysFind search) {
  if (search != SysInvalidFind) FindClose(search);
}

// --- temporary names and free space -------------------------------------------------------
uint32_t SysGetTempPath(char* buffer, uint32_t capacity) { return GetTempPathA(capacity, buffer); }

uint32_t SysGetTempFileName(const char* directory, const char* prefix, char* result) {
  return GetTempFileNameA(directory, prefix, 0, result);
}

SysOk SysGetDiskFreeSpace(const char* root, uint32_t* sectorsPerCluster, uint32_t* bytesPerSector,
                          uint32_t* freeClusters, uint32_t* totalClusters) {
  DWORD sectors = 0, bytes = 0, freeCount = 0, totalCount = 0;
  BOOL ok = GetDiskFreeSpaceA(root, &sectors, &bytes, &freeCount, &totalCount);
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
  BOOL made = CreateDirectoryA(path, &attributes);
  DWORD error = GetLastError();
  LocalFree(attributes.lpSecurityDescriptor);
  SetLastError(error);
  return made ? 1 : 0;
}

// --- deletion at reboot -------------------------------------------------------------------
SysOk SysMoveFileAtReboot(const char* existingPath, const char* newPath) {
  return MoveFileExA(existingPath, newPath, MOVEFILE_DELAY_UNTIL_REBOOT) ? 1 : 0;
}
