// The language of every resource, chosen once from the system's locale.
#pragma once

#include <stdint.h>

// LanguageBase for a locale id, by its primary language in the low eight
// bits: German 2000, Spanish 3000, French 1000, Italian 4000, else English 0.
int16_t LanguageBaseForLocale(uint32_t localeId);

// Sets LanguageBase from the system's default locale.
void SelectLanguage();
