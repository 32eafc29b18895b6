/*
 * Builds the error dialog's strings in caller-owned buffers and turns the dialog's raw result into
 * a choice. An error's message takes two string-table lookups, with a fixed English text as
 * fallback; the other formatters load no resources. Text assembled here grows by a running length
 * and gets its closing zero last.
 */
#include "ui/message_text.h"

#include "base/text.h"
#include "ui/resources.h"

const char InternalErrorText[] = "Internal Error";


void ComposeErrorMessage(SysModule instance, uint32_t messageBaseId, uint32_t code,
                         char* buffer) {
  uint32_t firstMessage = 0;
  if (LoadResNumber(instance, messageBaseId, &firstMessage) &&
      LoadResText(instance, firstMessage + code, buffer, MessageBufferBytes)) {
    return;
  }
  uint32_t length = 0;
  // The length starts at 0, so this overwrites whatever a failed load left in the buffer.
  AppendBounded(buffer, MessageBufferBytes, &length, InternalErrorText);
  buffer[length] = 0;
}

void FormatSystemErrorFallback(uint32_t systemError, char* buffer) {
  // The code is shown as the signed value a HRESULT-style error reads as.
  char digits[12];
  int32_t value = static_cast<int32_t>(systemError);
  if (value < 0) {
    digits[0] = '-';
    // Unsigned negation also holds for 0x80000000, giving 2147483648; sign, ten digits and zero
    // then fill the twelve bytes exactly.
    WriteDecimal(digits + 1, 0u - systemError);
  } else {
    WriteDecimal(digits, systemError);
  }
  uint32_t length = 0;
  AppendBounded(buffer, MessageBufferBytes, &length, "W32A : ");
  AppendBounded(buffer, MessageBufferBytes, &length, digits);
  buffer[length] = 0;
}

void FormatCountAndText(const char* format, uint32_t count, const char* text, char* out,
                        uint32_t capacity) {
  if (capacity == 0) return;
  char digits[12];
  WriteDecimal(digits, count);
  uint32_t length = 0;
  // Keeps one byte free for the closing zero, so a long result is cut short.
  while (*format && length + 1 < capacity) {
    if (format[0] == '%' && format[1] == 'l' && format[2] == 'u') {
      AppendBounded(out, capacity, &length, digits);
      format += 3;
    } else if (format[0] == '%' && format[1] == 's') {
      AppendBounded(out, capacity, &length, text ? text : "");
      format += 2;
    } else if (format[0] == '%' && format[1] == '%') {
      out[length++] = '%';
      format += 2;
    } else {
      out[length++] = *format++;
    }
  }
  out[length] = 0;
}

ErrorChoice ChoiceFromDialogResult(intptr_t result) {
  // Only the low 16 bits count: 0x10001 reads as 1, Retry.
  switch (static_cast<int16_t>(result)) {
    case 0: return ChoiceAbort;
    case 1: return ChoiceRetry;
    case 2: return ChoiceIgnore;
    default: return ChoiceFailed;
  }
}
