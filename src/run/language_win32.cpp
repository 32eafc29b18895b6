/*
 * Bases text lookups on the system's default locale, not the user's.
 */
#include <windows.h>

#include "run/language.h"
#include "ui/resources.h"

void SelectLanguage() { LanguageBase = LanguageBaseForLocale(GetSystemDefaultLCID()); }
