/*
 * Edits and fills caller-owned text buffers in place; CopyBounded is AppendBounded started at
 * length zero.
 */
#include "base/text.h"

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

void UpperAsciiInPlace(char* text) {
  for (; *text; ++text) *text = UpperAscii(*text);
}

bool AppendBounded(char* out, uint32_t capacity, uint32_t* length, const char* text) {
  // Without capacity not even the zero is written; only an empty text counts as fitted.
  if (capacity == 0) return *text == 0;
  while (*text && *length + 1 < capacity) out[(*length)++] = *text++;
  out[*length] = 0;
  return *text == 0;
}

void CopyBounded(char* to, const char* from, uint32_t capacity) {
  uint32_t length = 0;
  AppendBounded(to, capacity, &length, from);
}

char* WriteDecimal(char* out, uint32_t value) {
  // Ten digits hold the largest value, 4294967295; they come out lowest first.
  char reversed[10];
  int count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  while (count) *out++ = reversed[--count];
  *out = 0;
  return out;
}
