/*
 * Makes a uniquely named directory for the caller to own, and deletes a tree bottom-up.
 */
#include "scratch_directory.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

bool MakeScratchDirectory(std::string* path) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zerud-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  if (!mkdtemp(name.data())) return false;
  *path = name.data();
  return true;
}

// A nonzero result stops the walk, leaving the rest in place.
static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

bool RemoveTree(const std::string& path) {
  // FTW_DEPTH visits contents first, since remove fails on a non-empty directory; FTW_PHYS removes
  // links without following them.
  return nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}
