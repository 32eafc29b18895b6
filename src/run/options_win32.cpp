#include <windows.h>

#include "run/options.h"

uint16_t ReadOptionFromRegistry(char* buffer, const char* number, uint32_t size) {
  char keyName[OptionKeyNameSize];
  FormatOptionKeyName(keyName, number);
  HKEY key;
  if (RegOpenKeyA(HKEY_CLASSES_ROOT, keyName, &key) != ERROR_SUCCESS) return 0;
  // The key's default value. A value too long for the buffer is dropped
  // rather than left without its terminating zero.
  LONG length = static_cast<LONG>(size);
  if (RegQueryValueA(key, "", buffer, &length) != ERROR_SUCCESS) buffer[0] = '\0';
  buffer[size - 1] = '\0';
  RegCloseKey(key);
  return 1;
}
