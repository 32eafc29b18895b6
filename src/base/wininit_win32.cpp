// WinInit.Ini is edited through a mapping of the file enlarged by the room
// the new line and a section header may need; the file is then cut back to
// the length the edit produced.
#include <windows.h>

#include <string.h>

#include "base/wininit_ini.h"

static const char kIniName[] = "\\WinInit.Ini";

// The short form of the path, or the path unchanged when it has none (it
// no longer exists) or the short form does not fit.
static void ShortPathOf(const char* path, char* shortPath, DWORD capacity) {
  DWORD length = GetShortPathNameA(path, shortPath, capacity);
  if (length == 0 || length >= capacity) lstrcpynA(shortPath, path, static_cast<int>(capacity));
}

static BOOL IniPath(char* iniPath) {
  UINT length = GetWindowsDirectoryA(iniPath, MAX_PATH);
  if (length == 0 || length + sizeof kIniName > MAX_PATH) return FALSE;
  memcpy(iniPath + length, kIniName, sizeof kIniName);
  return TRUE;
}

uint32_t RegisterInWinInitIni(const char* existingPath, const char* newPath) {
  char shortPath[RenameLineSize];
  ShortPathOf(existingPath, shortPath, sizeof shortPath);
  char line[RenameLineSize];
  uint32_t lineLength = FormatRenameLine(line, newPath, shortPath);
  char iniPath[MAX_PATH];
  if (lineLength == 0 || !IniPath(iniPath)) return 0;

  HANDLE file = CreateFileA(iniPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  DWORD oldSize = GetFileSize(file, nullptr);
  DWORD newEnd = oldSize;
  uint32_t result = 0;
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0,
                                      oldSize + lineLength + RenameHeaderLength, nullptr);
  if (mapping) {
    char* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    if (view) {
      newEnd = InsertRenameLine(view, oldSize, line, lineLength);
      UnmapViewOfFile(view);
      result = 1;
    }
    CloseHandle(mapping);
  }
  SetFilePointer(file, static_cast<LONG>(newEnd), nullptr, FILE_BEGIN);
  SetEndOfFile(file);
  CloseHandle(file);
  return result;
}
