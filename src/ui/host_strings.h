// The string tables of every language for the host build, generated at build
// time from the same sources as the stub's resources (res/lang/*.txt).
// Texts are in code page 1252, as LoadStringA hands them to the stub on a
// Western Windows.
#pragma once

#include <stdint.h>

struct HostString {
  uint32_t id;  // LanguageBase + offset
  const char* text;
};

extern const HostString HostStrings[];
extern const uint32_t HostStringCount;
