#include <windows.h>

#include "platform/log_file.h"
#include "platform/wide_path.h"

// FILE_STANDARD_INFO of GetFileInformationByHandleEx (Vista on).
struct StandardInfo {
  LARGE_INTEGER allocationSize;
  LARGE_INTEGER endOfFile;
  DWORD numberOfLinks;
  BOOLEAN deletePending;
  BOOLEAN directory;
};
struct AttributeTagInfo {
  DWORD fileAttributes;
  DWORD reparseTag;
};
constexpr int kFileStandardInfo = 1, kFileAttributeTagInfo = 9;  // FILE_INFO_BY_HANDLE_CLASS

// The attributes and the number of names of what the handle holds. The two
// small records are asked for where the system knows them: the whole record
// of GetFileInformationByHandle also fetches the volume, which the 32-bit
// Wine under an emulator has been seen to fail on.
static BOOL FileRecordOf(HANDLE file, DWORD* attributes, DWORD* links) {
  typedef BOOL(WINAPI * GetInfoByHandleExFn)(HANDLE, int, void*, DWORD);
  auto getInfoEx = reinterpret_cast<GetInfoByHandleExFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFileInformationByHandleEx")));
  if (getInfoEx) {
    StandardInfo standard;
    AttributeTagInfo tag;
    if (!getInfoEx(file, kFileStandardInfo, &standard, sizeof standard) ||
        !getInfoEx(file, kFileAttributeTagInfo, &tag, sizeof tag))
      return FALSE;
    *attributes = tag.fileAttributes | (standard.directory ? FILE_ATTRIBUTE_DIRECTORY : 0);
    *links = standard.numberOfLinks;
    return TRUE;
  }
  BY_HANDLE_FILE_INFORMATION details;
  if (!GetFileInformationByHandle(file, &details)) return FALSE;
  *attributes = details.dwFileAttributes;
  *links = details.nNumberOfLinks;
  return TRUE;
}

// A file on a disk with this one name: no link, no directory, no device or
// pipe, no other name through which someone chose what it is.
static bool IsPlainFile(HANDLE file) {
  DWORD attributes = 0, links = 0;
  if (GetFileType(file) != FILE_TYPE_DISK || !FileRecordOf(file, &attributes, &links)) return false;
  return !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) && links == 1;
}

// FILE_FLAG_OPEN_REPARSE_POINT opens a link at the path as itself, never
// what it leads to, so that the file can be refused before a byte reaches
// it; without FILE_FLAG_BACKUP_SEMANTICS no directory opens.
SysFile SysOpenLogFile(const char* path, SysLogOutcome* outcome) {
  *outcome = SysLogNotOpened;
  WCHAR wide[SysPathChars];
  if (!SysWidePath(path, wide)) return SysInvalidFile;
  HANDLE file = CreateFileW(wide, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return SysInvalidFile;
  if (!IsPlainFile(file)) {
    CloseHandle(file);
    *outcome = SysLogRefused;
    return SysInvalidFile;
  }
  *outcome = SysLogOpened;
  return file;
}

SysOk SysAppendToLog(SysFile log, const void* bytes, uint32_t count) {
  DWORD written = 0;
  return WriteFile(log, bytes, count, &written, nullptr) && written == count;
}

void SysCloseLogFile(SysFile log) {
  if (log != SysInvalidFile) CloseHandle(log);
}

void SysWriteStandardError(const char* text) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (!error || error == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(error, text, lstrlenA(text), &written, nullptr);
}

void SysGetLocalTime(SysLocalTime* now) {
  SYSTEMTIME time;
  GetLocalTime(&time);
  *now = {time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond};
}
