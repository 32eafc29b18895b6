#include "base/wininit_ini.h"

#include <string.h>

static const char kHeader[] = "[Rename]\r\n";
static const char kHeaderLower[] = "[rename]\r\n";
static_assert(sizeof kHeader - 1 == RenameHeaderLength, "header length");

uint32_t FormatRenameLine(char* line, const char* newPath, const char* shortExistingPath) {
  const char* target = newPath ? newPath : "nul";
  size_t targetLength = strlen(target);
  size_t pathLength = strlen(shortExistingPath);
  size_t length = targetLength + 1 + pathLength + 2;
  if (length >= RenameLineSize) return 0;
  memcpy(line, target, targetLength);
  line[targetLength] = '=';
  memcpy(line + targetLength + 1, shortExistingPath, pathLength);
  memcpy(line + targetLength + 1 + pathLength, "\r\n", 3);
  return static_cast<uint32_t>(length);
}

uint32_t InsertRenameLine(char* content, uint32_t oldSize, const char* line, uint32_t lineLength) {
  // The old content is searched as one text; the search is case-sensitive
  // and needs the line break right after the bracket.
  content[oldSize] = '\0';
  const char* header = strstr(content, kHeader);
  if (!header) header = strstr(content, kHeaderLower);
  uint32_t insertAt;
  uint32_t newEnd;
  if (header) {
    // Just after the end of the header line; the header ends with its own
    // line feed, so the first one at or after it closes the line.
    const char* lineFeed = strchr(header, '\n');
    insertAt = static_cast<uint32_t>(lineFeed + 1 - content);
    memmove(content + insertAt + lineLength, content + insertAt, oldSize - insertAt);
    newEnd = oldSize + lineLength;
  } else {
    memcpy(content + oldSize, kHeader, RenameHeaderLength);
    insertAt = oldSize + RenameHeaderLength;
    newEnd = insertAt + lineLength;
  }
  memcpy(content + insertAt, line, lineLength);
  return newEnd;
}
