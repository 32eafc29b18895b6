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
//
// A file in use for a moment (a scanner looking at it, a console host that
// outlives the target) cannot be removed at once. Everything else goes
// first; then, while only such removals failed, what is left is walked
// again after a short wait, for a bounded time in all, before the tree is
// left as it is (what stays was registered for deletion at reboot when it
// was made).
#include <string.h>

#include "base/path_join.h"
#include "base/reboot.h"

// How long one tree's removal may wait for files in use, in all, and how
// long each wait is.
constexpr uint32_t kInUseBudgetMs = 2000;
constexpr uint32_t kInUseStepMs = 50;

// What one walk over the tree met.
struct Patience {
  bool inUseSeen;  // a removal failed in a way that waiting may mend
};

// A failure that passes once the holder lets go: a sharing violation,
// access denied to a file that is not read-only (a file being deleted, or
// mapped), and a directory that still holds a name whose deletion waits
// for its last holder. A read-only file stays denied however long one waits.
static bool MayPass(uint32_t error, uint32_t attributes) {
  if (error == SysErrorSharingViolation || error == SysErrorDirNotEmpty) return true;
  return error == SysErrorAccessDenied && !(attributes & SysAttributeReadOnly);
}

// One removal; a failure that waiting may mend is noted for the walk.
static SysOk RemoveNoting(SysOk (*remove)(const char*), const char* path, uint32_t attributes,
                          Patience* patience) {
  if (remove(path)) return 1;
  if (MayPass(SysGetLastError(), attributes)) patience->inUseSeen = true;
  return 0;
}

static bool IsLink(uint32_t attributes) {
  return attributes != SysInvalidAttributes && (attributes & SysAttributeReparsePoint);
}

// A link goes as what it stands for: a directory link with RemoveDirectory,
// a file link with DeleteFile; either removes the link alone.
static SysOk RemoveLink(const char* path, uint32_t attributes) {
  if (attributes & SysAttributeDirectory) return SysRemoveDirectory(path);
  return SysDeleteFile(path);
}

static SysOk DeleteHeldDirectory(const char* path, Patience* patience);

static SysOk DeleteEntry(const char* path, const SysFindData& entry, Patience* patience) {
  char child[SysPathBytes];
  // A child path that does not fit the buffer cannot be named: it stays.
  if (!JoinPath(child, path, entry.name)) return 0;
  if (IsLink(entry.attributes)) return RemoveLink(child, entry.attributes);
  if (entry.attributes & SysAttributeDirectory) return DeleteHeldDirectory(child, patience);
  return RemoveNoting(SysDeleteFile, child, entry.attributes, patience);
}

// The directory's entries, then the directory itself.
static SysOk DeleteDirectory(const char* path, Patience* patience) {
  SysOk result = 1;
  char pattern[SysPathBytes];
  if (!JoinPath(pattern, path, "*.*")) return 0;
  SysFindData entry;
  SysFind search = SysFindFirst(pattern, &entry);
  if (search != SysInvalidFind) {
    do {
      if (IsDotEntry(entry.name)) continue;
      if (!DeleteEntry(path, entry, patience)) result = 0;
    } while (SysFindNext(search, &entry));
    SysFindClose(search);
  }
  return result;
}

// The directory at `path` as it is now, checked on its own handle: a link
// goes as a link, a file as a file, and a directory is emptied while held,
// then removed once let go.
static SysOk DeleteHeldDirectory(const char* path, Patience* patience) {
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
    return RemoveNoting(SysDeleteFile, path, attributes, patience);
  }
  result = DeleteDirectory(path, patience);
  if (held != SysInvalidFile) SysClose(held);
  // Its own failure counts only when everything in it went; with something
  // left in it the removal fails anyway.
  if (!result) {
    SysRemoveDirectory(path);
    return 0;
  }
  return RemoveNoting(SysRemoveDirectory, path, attributes, patience);
}

SysOk DeleteTree(const char* path) {
  // A drive root such as C:\ is never removed.
  if (strlen(path) < 4) return 0;
  for (uint32_t waitedMs = 0;; waitedMs += kInUseStepMs) {
    Patience patience = {false};
    if (DeleteHeldDirectory(path, &patience)) return 1;
    if (!patience.inUseSeen || waitedMs >= kInUseBudgetMs) return 0;
    SysSleep(kInUseStepMs);
  }
}
