// The system's list of deletions at the next start, written as MoveFileExW
// writes one entry, but for many paths in one write: MoveFileEx reads and
// rewrites the whole list for every path, which makes a run of many files
// slow in the square of their number.
#include <windows.h>

#include "platform/platform.h"
#include "platform/wide_path.h"

static const WCHAR kSessionManagerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
static const WCHAR kPendingValue[] = L"PendingFileRenameOperations";

// Copies `text` (zero-terminated) to `out`; the units copied, without the zero.
static DWORD CopyWide(WCHAR* out, const WCHAR* text) {
  DWORD n = 0;
  for (; text[n]; n++) out[n] = text[n];
  return n;
}

// The NT path MoveFileExW registers for a path: the full path behind
// "\??\", or "\??\UNC\" for a network path; a path already in the "\\?\"
// form keeps its own. Writes it with its zero into `out`, which holds
// `room` units; the units written, 0 when the path has no full form or it
// does not fit.
static DWORD NtPathOf(const char* path, WCHAR* out, DWORD room) {
  WCHAR wide[SysPathChars], full[SysPathChars];
  if (!SysWidePath(path, wide)) return 0;
  const DWORD length = GetFullPathNameW(wide, SysPathChars, full, nullptr);
  if (length == 0 || length >= SysPathChars) return 0;
  const WCHAR* rest = full;
  const WCHAR* prefix = L"\\??\\";
  if (full[0] == '\\' && full[1] == '\\') {
    if ((full[2] == '?' || full[2] == '.') && full[3] == '\\') {
      rest = full + 4;
    } else {
      prefix = L"\\??\\UNC\\";
      rest = full + 2;
    }
  }
  if (length + 8 + 1 > room) return 0;
  DWORD n = CopyWide(out, prefix);
  n += CopyWide(out + n, rest);
  out[n++] = 0;
  return n;
}

// Our entries, formed before the list is opened, so that the list stands
// between its read and its write for as short a time as can be: per path
// its NT path and an empty new name. Units in *units; 0 on failure.
static WCHAR* FormEntries(const char* paths, uint32_t count, DWORD* units) {
  DWORD capacity = 1;
  const char* path = paths;
  for (uint32_t i = 0; i < count; i++) {
    const DWORD bytes = lstrlenA(path);
    capacity += bytes + 8 + 2;  // a path takes no more units than bytes
    path += bytes + 1;
  }
  WCHAR* entries = static_cast<WCHAR*>(LocalAlloc(LMEM_FIXED, capacity * sizeof(WCHAR)));
  if (!entries) return nullptr;
  DWORD used = 0;
  for (uint32_t i = 0; i < count; i++, paths += lstrlenA(paths) + 1) {
    const DWORD n = NtPathOf(paths, entries + used, capacity - used - 1);
    if (n == 0) {
      LocalFree(entries);
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return nullptr;
    }
    used += n;
    entries[used++] = 0;  // no new name: a deletion
  }
  *units = used;
  return entries;
}

// Where our entries go in a list of `units` units: after its last pair,
// before its closing empty text. ~0 when the list is no sequence of pairs
// of texts (a text cut short, an empty name before the end): such a list is
// left to the system's own call.
static DWORD AppendPoint(const WCHAR* list, DWORD units) {
  DWORD at = 0;
  while (at < units) {
    if (list[at] == 0) return at + 1 == units ? at : ~0u;  // the closing empty text
    for (int text = 0; text < 2; text++) {                  // the name, then the new name
      while (at < units && list[at]) at++;
      if (at == units) return ~0u;
      at++;
    }
  }
  return at;  // a list without its closing text: ours follows directly
}

// Reads the list into a block with room for `extra` more units after it.
static LONG ReadList(HKEY key, DWORD extra, WCHAR** list, DWORD* units) {
  for (;;) {
    DWORD type = REG_MULTI_SZ, size = 0;
    LONG status = RegQueryValueExW(key, kPendingValue, nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) size = 0;
    else if (status != ERROR_SUCCESS) return status;
    else if (type != REG_MULTI_SZ || size % sizeof(WCHAR)) return ERROR_INVALID_DATA;
    WCHAR* block = static_cast<WCHAR*>(LocalAlloc(LMEM_FIXED, size + extra * sizeof(WCHAR)));
    if (!block) return ERROR_NOT_ENOUGH_MEMORY;
    status = size ? RegQueryValueExW(key, kPendingValue, nullptr, &type, reinterpret_cast<BYTE*>(block), &size)
                  : ERROR_SUCCESS;
    if (status == ERROR_SUCCESS) {
      *list = block;
      *units = size / sizeof(WCHAR);
      return type == REG_MULTI_SZ ? ERROR_SUCCESS : ERROR_INVALID_DATA;
    }
    LocalFree(block);
    if (status != ERROR_MORE_DATA) return status;  // grown meanwhile: read it again
  }
}

static LONG AppendEntries(HKEY key, const WCHAR* entries, DWORD entryUnits) {
  WCHAR* list = nullptr;
  DWORD units = 0;
  LONG status = ReadList(key, entryUnits + 1, &list, &units);
  if (status != ERROR_SUCCESS) {
    if (list) LocalFree(list);
    return status;
  }
  DWORD at = AppendPoint(list, units);
  if (at == ~0u) {
    status = ERROR_INVALID_DATA;
  } else {
    for (DWORD i = 0; i < entryUnits; i++) list[at + i] = entries[i];
    at += entryUnits;
    list[at++] = 0;
    status = RegSetValueExW(key, kPendingValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list),
                            at * sizeof(WCHAR));
  }
  LocalFree(list);
  return status;
}

SysOk SysAppendRebootDeletions(const char* paths, uint32_t count) {
  DWORD entryUnits = 0;
  WCHAR* entries = FormEntries(paths, count, &entryUnits);
  if (!entries) return 0;
  HKEY key;
  LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
  if (status == ERROR_SUCCESS) {
    status = AppendEntries(key, entries, entryUnits);
    RegCloseKey(key);
  }
  LocalFree(entries);
  SetLastError(static_cast<DWORD>(status));
  return status == ERROR_SUCCESS ? 1 : 0;
}
