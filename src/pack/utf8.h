// UTF-8, as the packer takes names and texts from the file system and the
// command line.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

// Decodes one UTF-8 character at text[at]; returns its length, 0 when the
// bytes there are not UTF-8 (overlong forms, surrogates and values above
// U+10FFFF included).
size_t DecodeUtf8(const std::string& text, size_t at, uint32_t* codePoint);

// Appends the UTF-8 form of a character (up to U+10FFFF).
void AppendUtf8(std::string* out, uint32_t codePoint);
