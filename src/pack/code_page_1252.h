// Code page 1252: the ANSI code page the stub runs with on Western Windows,
// and so the encoding of every name and text in a package. The packer takes
// its names and texts as UTF-8 (on Linux as the file system gives them, on
// Windows converted from the wide API) and writes them in this code page.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

enum class Cp1252Status {
  Ok,
  InvalidUtf8,    // a byte sequence that is not UTF-8
  NotInCodePage,  // a character code page 1252 has no byte for
};

struct Cp1252Conversion {
  Cp1252Status status;
  std::string text;        // the converted text (complete only when Ok)
  size_t offset;           // where the problem starts in the UTF-8 input
  uint32_t codePoint;      // NotInCodePage: the character
};

// UTF-8 to code page 1252. Every character must have a byte of its own: the
// five bytes the code page leaves undefined are never produced, and no
// character is replaced by a look-alike.
Cp1252Conversion Utf8ToCp1252(const std::string& utf8);

// Code page 1252 to UTF-8, for showing package texts. The five undefined
// bytes become the C1 control characters of the same value, as Windows
// reads them.
std::string Cp1252ToUtf8(const std::string& text);

// The character of a byte of the code page (0x81 gives U+0081, see above).
uint32_t Cp1252CodePoint(uint8_t byte);

// Upper case as Windows' file systems fold names for comparison, for the
// letters code page 1252 has both cases of; every other byte is itself.
uint8_t Cp1252UpperCase(uint8_t byte);

// "U+00E9" for messages.
std::string CodePointName(uint32_t codePoint);
