/*
 * Joins path parts by measuring first and copying only when everything fits.
 */
#include "base/path_join.h"

#include <string.h>

SysOk JoinPath(char* result, const char* directory, const char* name) {
  size_t dirLength = strlen(directory);
  // An empty directory gets a separator too: "" and "a" give "\a".
  bool needsSeparator = dirLength == 0 || directory[dirLength - 1] != '\\';
  size_t nameLength = strlen(name);
  size_t total = dirLength + (needsSeparator ? 1 : 0) + nameLength;
  if (total >= SysPathLimit()) {
    result[0] = '\0';
    return 0;
  }
  memcpy(result, directory, dirLength);
  if (needsSeparator) result[dirLength++] = '\\';
  // The extra byte is the name's zero, which ends the path.
  memcpy(result + dirLength, name, nameLength + 1);
  return 1;
}

bool IsDotEntry(const char* name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }
