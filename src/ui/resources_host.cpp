// The host's LoadResText: the generated string tables stand in for the
// module's string resources, with LoadStringA's rules.
#include <string.h>

#include "ui/host_strings.h"
#include "ui/resources.h"

static const char* FindHostString(uint32_t id) {
  // String resources are named by 16-bit ids; LoadStringA looks at the low
  // word only.
  uint32_t wanted = id & 0xFFFFu;
  for (uint32_t i = 0; i < HostStringCount; ++i) {
    if (HostStrings[i].id == wanted) return HostStrings[i].text;
  }
  return 0;
}

SysOk LoadResText(SysModule, uint32_t id, char* buffer, uint32_t capacity) {
  if (capacity == 0) return 0;
  const char* text = FindHostString(id);
  size_t length = text ? strlen(text) : 0;
  if (length > capacity - 1) length = capacity - 1;
  if (length) memcpy(buffer, text, length);
  buffer[length] = 0;  // LoadStringA empties the buffer of a missing string
  return length != 0;
}
