// Localised resources: every string and dialog id is LanguageBase plus a
// fixed offset, and the callers add the base themselves. The offsets and
// control ids are generated from res/ids.txt and res/dialogs.txt.
#pragma once

#include <stdint.h>

#include "platform/platform.h"
#include "res/resource_ids.h"

// 0 English, 1000 French, 2000 German, 3000 Spanish, 4000 Italian.
extern int16_t LanguageBase;

// Loads string `id` into `buffer`, at most capacity - 1 characters and a
// zero; 1 when the string exists and is not empty.
SysOk LoadResText(SysModule instance, uint32_t id, char* buffer, uint32_t capacity);
// Loads string `id` and parses it as a decimal number; 0 (number untouched)
// when the string is missing.
SysOk LoadResNumber(SysModule instance, uint32_t id, uint32_t* number);

// The program's own module, set once at start-up.
SysModule GetAppInstance();
void SetAppInstance(SysModule instance);
