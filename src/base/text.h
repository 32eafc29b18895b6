// Small text helpers for fixed buffers: the stub has no C++ library strings.
#pragma once

#include <stdint.h>

// ASCII letters a-z to upper case; every other byte stays as it is, as the
// ANSI code page's other letters are not the system's to fold here.
char UpperAscii(char c);
void UpperAsciiInPlace(char* text);

// Appends `text` to the *length characters in `out` (capacity bytes): what
// fits before the last byte is copied, `out` stays zero-terminated and
// *length grows by what was copied. True when the whole text fitted.
bool AppendBounded(char* out, uint32_t capacity, uint32_t* length, const char* text);

// Copies `from` into `to` (capacity bytes, at least 1), cut to fit.
void CopyBounded(char* to, const char* from, uint32_t capacity);

// The decimal digits of `value` and a zero at `out` (room for 11 bytes);
// returns the address of that zero.
char* WriteDecimal(char* out, uint32_t value);
