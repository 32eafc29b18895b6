// Removing a directory tree: every file and sub-directory, then the
// directory itself. Nothing is made writable first, so a read-only file
// stays, and with it every directory above it.
//
// A junction or directory link inside the tree (the packaged program may
// have made one to the user's documents) is removed as a link: the walk
// never descends into it, so nothing behind it is touched. What a listing
// said of an entry is not trusted for the descent: a directory may have
// been swapped for a link since. Each directory is opened without
// following a link and held while the walk is below it; its own handle
// says what it is, and on Windows nobody can rename or replace it while it
// is held.
#include <string.h>

#include "base/path_join.h"
#include "base/reboot.h"

static bool IsLink(uint32_t attributes) {
  return attributes != SysInvalidAttributes && (attributes & SysAttributeReparsePoint);
}

// A link goes as what it stands for: a directory link with RemoveDirectory,
// a file link with DeleteFile; either removes the link alone.
static SysOk RemoveLink(const char* path, uint32_t attributes) {
  if (attributes & SysAttributeDirectory) return SysRemoveDirectory(path);
  return SysDeleteFile(path);
}

static SysOk DeleteHeldDirectory(const char* path);

static SysOk DeleteEntry(const char* path, const SysFindData& entry) {
  char child[SysPathBytes];
  // A child path that does not fit the buffer cannot be named: it stays.
  if (!JoinPath(child, path, entry.name)) return 0;
  if (IsLink(entry.attributes)) return RemoveLink(child, entry.attributes);
  if (entry.attributes & SysAttributeDirectory) return DeleteHeldDirectory(child);
  return SysDeleteFile(child);
}

// The directory's entries, then the directory itself.
static SysOk DeleteDirectory(const char* path) {
  SysOk result = 1;
  char pattern[SysPathBytes];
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
  return result;
}

// The directory at `path` as it is now, checked on its own handle: a link
// goes as a link, a file as a file, and a directory is emptied while held,
// then removed once let go.
static SysOk DeleteHeldDirectory(const char* path) {
  uint32_t attributes = SysInvalidAttributes;
  SysFile held = SysOpenDirectoryHeld(path, &attributes);
  if (held == SysInvalidFile) {
    // A system without the call: what the name itself is now, as before.
    if (SysGetLastError() != SysErrorCallNotImplemented) return 0;
    attributes = SysGetFileAttributes(path);
    if (attributes == SysInvalidAttributes) return 0;
  }
  SysOk result;
  if (IsLink(attributes)) {
    if (held != SysInvalidFile) SysClose(held);
    return RemoveLink(path, attributes);
  }
  if (!(attributes & SysAttributeDirectory)) {
    if (held != SysInvalidFile) SysClose(held);
    return SysDeleteFile(path);
  }
  result = DeleteDirectory(path);
  if (held != SysInvalidFile) SysClose(held);
  if (!SysRemoveDirectory(path)) result = 0;
  return result;
}

SysOk DeleteTree(const char* path) {
  // A drive root such as C:\ is never removed.
  if (strlen(path) < 4) return 0;
  return DeleteHeldDirectory(path);
}
