#include <windows.h>

#include "platform/log_file.h"

SysOk SysAppendToFile(const char* path, const void* bytes, uint32_t count) {
  HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  SysOk ok = 0;
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    ok = WriteFile(file, bytes, count, &written, nullptr) && written == count;
    CloseHandle(file);
  }
  return ok;
}

SysOk SysFullPathName(const char* path, char* out, uint32_t capacity) {
  DWORD length = GetFullPathNameA(path, capacity, out, nullptr);
  return length != 0 && length < capacity;
}

void SysGetLocalTime(SysLocalTime* now) {
  SYSTEMTIME time;
  GetLocalTime(&time);
  *now = {time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond};
}
