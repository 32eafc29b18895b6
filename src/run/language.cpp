/*
 * Maps a locale's low byte to a resource base: 0x0407 gives 2000.
 */
#include "run/language.h"

int16_t LanguageBaseForLocale(uint32_t localeId) {
  switch (localeId & 0xFF) {
    case 0x07: return 2000;
    case 0x0A: return 3000;
    case 0x0C: return 1000;
    case 0x10: return 4000;
    default: return 0;
  }
}
