// The text side of the directory browser.
#include "extractdir/browse_path.h"

#include <string.h>

// Only the 26 ASCII letters are folded: the texts are in the system's ANSI
// code page, where any other byte may be a different letter elsewhere.
static unsigned char FoldLetter(char c) {
  unsigned char byte = static_cast<unsigned char>(c);
  return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

const char* FindNoCase(const char* text, const char* wanted) {
  for (const char* start = text;; ++start) {
    size_t k = 0;
    while (wanted[k] && FoldLetter(start[k]) == FoldLetter(wanted[k])) ++k;
    if (!wanted[k]) return start;
    if (!*start) return nullptr;
  }
}

// The tail is found in the returned path by its longest leading part that
// occurs there: whatever the user typed behind the shown directory is not
// in the returned path, but the directory itself is.
static const char* FindTailStart(const char* returned, const char* tail, size_t tailLength) {
  constexpr size_t kShortestProbe = 2;
  if (tailLength < kShortestProbe) return nullptr;
  char probe[SysPathChars];
  memcpy(probe, tail, tailLength + 1);
  for (size_t probeLength = tailLength;; --probeLength) {
    probe[probeLength] = '\0';
    const char* match = FindNoCase(returned, probe);
    if (match || probeLength == kShortestProbe) return match;
  }
}

SysOk ReconstructBrowsedPath(char* result, const char* shown, uint32_t size) {
  // A path box that never showed anything names no directory at all.
  if (!shown[0]) return 0;
  size_t shownLength = strlen(shown);
  const char* dots = FindNoCase(shown, "...");
  if (!dots) {
    if (shownLength >= size) return 0;
    memmove(result, shown, shownLength + 1);
    return 1;
  }

  const char* tail = strchr(dots, '\\');
  if (!tail) return 0;
  size_t tailLength = strlen(tail);
  if (tailLength >= SysPathChars) return 0;

  const char* match = FindTailStart(result, tail, tailLength);
  if (!match) return 0;
  size_t headLength = static_cast<size_t>(match - result);
  if (headLength + tailLength >= size) return 0;
  memmove(result + headLength, tail, tailLength + 1);
  return 1;
}

static bool Exists(const char* path) { return SysGetFileAttributes(path) != SysInvalidAttributes; }

void NearestExistingDirectory(char* output, const char* path) {
  size_t length = strlen(path);
  output[0] = '\0';
  if (length >= SysPathChars) return;
  memcpy(output, path, length + 1);
  while (!Exists(output)) {
    char* last = strrchr(output, '\\');
    if (!last || last == output) {
      output[0] = '\0';
      return;
    }
    // Behind "X:" the backslash stays: "X:" alone names the drive's current
    // directory, not its root.
    bool driveRoot = last == output + 2 && output[1] == ':';
    if (driveRoot && last[1] == '\0') {
      output[0] = '\0';
      return;
    }
    last[driveRoot ? 1 : 0] = '\0';
  }
}
