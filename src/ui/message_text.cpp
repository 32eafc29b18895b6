#include "ui/message_text.h"

#include "ui/resources.h"

const char InternalErrorText[] = "Internal Error";

// Copies `text` to out + *length while there is room for it and a zero.
static void Append(char* out, uint32_t capacity, uint32_t* length, const char* text) {
  while (*text && *length + 1 < capacity) out[(*length)++] = *text++;
}

// Decimal digits of `value` into `digits` (at least 11 bytes).
static void UnsignedDecimal(uint32_t value, char* digits) {
  char reversed[10];
  int count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  for (int i = 0; i < count; ++i) digits[i] = reversed[count - 1 - i];
  digits[count] = 0;
}

void ComposeErrorMessage(SysModule instance, uint32_t messageBaseId, uint32_t code,
                         char* buffer) {
  uint32_t firstMessage = 0;
  if (LoadResNumber(instance, messageBaseId, &firstMessage) &&
      LoadResText(instance, firstMessage + code, buffer, MessageBufferBytes)) {
    return;
  }
  uint32_t length = 0;
  Append(buffer, MessageBufferBytes, &length, InternalErrorText);
  buffer[length] = 0;
}

void FormatSystemErrorFallback(uint32_t systemError, char* buffer) {
  // The code is shown as the signed value a HRESULT-style error reads as.
  char digits[12];
  int32_t value = static_cast<int32_t>(systemError);
  if (value < 0) {
    digits[0] = '-';
    UnsignedDecimal(0u - systemError, digits + 1);
  } else {
    UnsignedDecimal(systemError, digits);
  }
  uint32_t length = 0;
  Append(buffer, MessageBufferBytes, &length, "W32A : ");
  Append(buffer, MessageBufferBytes, &length, digits);
  buffer[length] = 0;
}

void FormatCountAndText(const char* format, uint32_t count, const char* text, char* out,
                        uint32_t capacity) {
  if (capacity == 0) return;
  char digits[12];
  UnsignedDecimal(count, digits);
  uint32_t length = 0;
  while (*format && length + 1 < capacity) {
    if (format[0] == '%' && format[1] == 'l' && format[2] == 'u') {
      Append(out, capacity, &length, digits);
      format += 3;
    } else if (format[0] == '%' && format[1] == 's') {
      Append(out, capacity, &length, text ? text : "");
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
  switch (static_cast<int16_t>(result)) {
    case 0: return ChoiceAbort;
    case 1: return ChoiceRetry;
    case 2: return ChoiceIgnore;
    default: return ChoiceFailed;
  }
}
