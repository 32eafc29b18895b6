// Localised resources: every string and dialog id is LanguageBase plus a
// fixed offset, and the callers add the base themselves.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// 0 English, 1000 French, 2000 German, 3000 Spanish, 4000 Italian.
extern int16_t LanguageBase;

// String offsets.
enum : uint32_t {
  StrCaption = 100,
  StrStatusPrefix = 102,  // "Please wait while "
  StrPleaseWait = 103,
  StrStatusSuffix = 104,  // " is unpacked and tested for integrity."
  StrFreeBytes = 105,     // "There are %lu bytes free in extraction directory %s."
  StrRequiredBytes = 106, // "This product requires %lu bytes to unpack."
  StrMessageBase = 107,   // decimal id of the message of error code 0
  StrFirstMessage = 108,  // messages of codes 0..47: 108..155
  StrWininet = 156,
  StrSchannel = 157,
  StrShdocvw = 158,
  StrMshtml = 159,
  StrUrlmon = 160,
  StrShdocvwMinimum = 161,
  StrClassName = 162,
  StrBrushIndex = 163,
  StrColourRed = 164,
  StrColourGreen = 165,
  StrColourBlue = 166,
  StrMargin = 167,
  StrBarWidth = 168,
  StrStatusHeight = 169,
  StrBarHeight = 170,
};

// Dialog template offsets.
enum : uint32_t {
  DlgError = 100,
  DlgInternetInfo = 101,
  DlgExtractionDirectory = 102,
  DlgBrowserInfo = 103,
  DlgChooseDirectory = 104,
};

// Language-neutral resource ids.
enum : uint32_t {
  BitmapProgressPattern = 103,
  CursorHand = 100,
};

// Loads string `id` into `buffer`, at most capacity - 1 characters and a
// zero; 1 when the string exists and is not empty.
SysOk LoadResText(SysModule instance, uint32_t id, char* buffer, uint32_t capacity);
// Loads string `id` and parses it as a decimal number; 0 (number untouched)
// when the string is missing.
SysOk LoadResNumber(SysModule instance, uint32_t id, uint32_t* number);

// The program's own module, set once at start-up.
SysModule GetAppInstance();
void SetAppInstance(SysModule instance);
