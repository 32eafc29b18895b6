// The Windows side of the code page conversion: the system's own tables,
// without best-fit look-alikes.
#include <windows.h>

#include "pack/code_page.h"

size_t SystemEncodeCharacter(const CodePageInfo& codePage, uint32_t codePoint, char* bytes) {
  if (codePoint > 0xFFFF) return 0;  // none of these code pages holds one beyond the first plane
  const WCHAR wide = static_cast<WCHAR>(codePoint);
  BOOL usedDefault = FALSE;
  const int size = WideCharToMultiByte(codePage.number, WC_NO_BEST_FIT_CHARS, &wide, 1, bytes, 4, nullptr,
                                       &usedDefault);
  return size > 0 && !usedDefault ? static_cast<size_t>(size) : 0;
}

size_t SystemDecodeCharacter(const CodePageInfo& codePage, const char* bytes, size_t size, uint32_t* codePoints) {
  WCHAR wide[2];
  const int count = MultiByteToWideChar(codePage.number, MB_ERR_INVALID_CHARS, bytes, static_cast<int>(size), wide, 2);
  if (count <= 0) return 0;
  for (int i = 0; i < count; i++) codePoints[i] = wide[i];
  return static_cast<size_t>(count);
}
