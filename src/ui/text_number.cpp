/*
 * Reads a number from text in one forward pass, with no allocation and no error result.
 */
#include "ui/text_number.h"

static bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

uint32_t ParseDecimalNumber(const char* text) {
  while (IsBlank(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + static_cast<uint64_t>(*text - '0');
    // Checked at each digit, so the 64-bit value cannot overflow.
    if (value > 0xFFFFFFFFu) return 0xFFFFFFFFu;  // saturates, sign or not
  }
  return negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}
