// Texts of the error dialog and of the free-space details, composed without
// the platform: the message of an error code, the fallback for a system
// error without text, and the "%lu"/"%s" formats whose placeholders stand
// in different orders in different languages.
#pragma once

#include <stdint.h>

#include "platform/platform.h"
#include "ui/report.h"

enum : uint32_t {
  MessageBufferBytes = 255,  // every message fits in 254 characters
};

// What the error dialog shows when a message string is missing; the same in
// every language.
extern const char InternalErrorText[];

// Loads the message of `code` into `buffer` (MessageBufferBytes): the number
// in string `messageBaseId` plus the code names the message's string. When
// either string is missing the buffer receives InternalErrorText.
void ComposeErrorMessage(SysModule instance, uint32_t messageBaseId, uint32_t code,
                         char* buffer);

// "W32A : " and the code as a signed 32-bit decimal, for a system error the
// platform has no text for (0xE0000001 gives "W32A : -536870911"). The
// buffer holds MessageBufferBytes.
void FormatSystemErrorFallback(uint32_t systemError, char* buffer);

// Writes `format` into `out` (at most capacity - 1 characters and a zero),
// putting `count` in place of every "%lu" and `text` in place of every "%s".
// Each placeholder is bound by its kind, not by its position, so a
// translation may name the text before the count. "%%" gives "%"; any other
// '%' is copied as it stands.
void FormatCountAndText(const char* format, uint32_t count, const char* text, char* out,
                        uint32_t capacity);

// The error dialog's result, taken as a signed 16-bit value: 0, 1 and 2 are
// Abort, Retry and Ignore; anything else (-1: no dialog) is ChoiceFailed.
ErrorChoice ChoiceFromDialogResult(intptr_t result);
