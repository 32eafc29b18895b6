// The host has no registry; tests put the option keys in place.
#include <string.h>

#include "run/options.h"
#include "run/options_control.h"

struct HostOptionKey {
  char number[5];
  const char* value;  // 0: the key does not exist
};

static HostOptionKey hostKeys[] = {{"0001", 0}, {"0002", 0}};

void HostSetRegistryOption(const char* number, const char* value) {
  for (HostOptionKey& key : hostKeys)
    if (strcmp(key.number, number) == 0) key.value = value;
}

uint16_t ReadOptionFromRegistry(char* buffer, const char* number, uint32_t size) {
  for (const HostOptionKey& key : hostKeys) {
    if (strcmp(key.number, number) != 0 || !key.value) continue;
    size_t length = strlen(key.value);
    if (length > size - 1) {
      buffer[0] = '\0';  // too long: dropped, as on Windows
    } else {
      memcpy(buffer, key.value, length + 1);
    }
    return 1;
  }
  return 0;
}
