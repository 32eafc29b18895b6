#include <windows.h>

#include "platform/wide_path.h"
#include "run/options.h"

// The value as the run's other paths are: UTF-8 once they are, else ANSI,
// character for character. A value the ANSI code page cannot hold is
// dropped, as one too long is: RegQueryValueA would have given look-alikes
// (best fit), naming another directory.
static void StoreValue(const WCHAR* wide, char* buffer, uint32_t size) {
  const bool held = SysPathsAreUtf8() || SysAnsiHoldsText(wide);
  if (!held || !WideCharToMultiByte(SysPathsAreUtf8() ? CP_UTF8 : CP_ACP, 0, wide, -1, buffer,
                                    static_cast<int>(size), nullptr, nullptr))
    buffer[0] = '\0';
}

uint16_t ReadOptionFromRegistry(char* buffer, const char* number, uint32_t size) {
  char keyName[OptionKeyNameSize];
  FormatOptionKeyName(keyName, number);
  HKEY key;
  if (RegOpenKeyA(HKEY_CLASSES_ROOT, keyName, &key) != ERROR_SUCCESS) return 0;
  // The key's default value. A value too long for the buffer is dropped
  // rather than left without its terminating zero.
  WCHAR wide[OptionBufferSize];
  LONG length = static_cast<LONG>(sizeof wide);
  if (RegQueryValueW(key, L"", wide, &length) == ERROR_SUCCESS) {
    wide[OptionBufferSize - 1] = 0;
    StoreValue(wide, buffer, size);
  } else {
    buffer[0] = '\0';
  }
  buffer[size - 1] = '\0';
  RegCloseKey(key);
  return 1;
}
