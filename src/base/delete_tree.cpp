// Removing a directory tree: every file and sub-directory, then the
// directory itself. Nothing is made writable first, so a read-only file
// stays, and with it every directory above it.
#include <string.h>

#include "base/path_join.h"
#include "base/reboot.h"

static SysOk DeleteEntry(const char* path, const SysFindData& entry) {
  char child[SysPathChars];
  // A child path that does not fit the buffer cannot be named: it stays.
  if (!JoinPath(child, path, entry.name)) return 0;
  if (entry.attributes & SysAttributeDirectory) return DeleteTree(child);
  return SysDeleteFile(child);
}

SysOk DeleteTree(const char* path) {
  // A drive root such as C:\ is never removed.
  if (strlen(path) < 4) return 0;
  SysOk result = 1;
  char pattern[SysPathChars];
  if (!JoinPath(pattern, path, "*.*")) return 0;
  SysFindData entry;
  SysFind search = SysFindFirst(pattern, &entry);
  if (search != SysInvalidFind) {
    do {
      if (IsDotEntry(entry.name)) continue;
      if (!DeleteEntry(path, entry)) result = 0;
    } while (SysFindNext(search, &entry));
    SysFindClose(search);
  }
  if (!SysRemoveDirectory(path)) result = 0;
  return result;
}
