// The launch options given on the command line (/D, /N, /O, /S).
#pragma once

#include <stdint.h>

struct LaunchOptions {
  const char* cleanupDir;     // /D: registered for deletion at reboot after the run
  uint16_t startHidden;       // /N: 1; the archive header decides while it is set
  const char* sourceDir;      // /O, or derived from sourcePackage
  const char* sourcePackage;  // /S
};

// Filled once at start-up, read afterwards.
extern LaunchOptions CurrentOptions;

// Registry-backed values and the derived directory live in buffers of this
// size: up to 1024 characters and the terminating zero.
constexpr uint32_t OptionBufferSize = 1025;

// Splits the command line (the text after the program's name) at its slash
// options, writing zeros into it, and fills CurrentOptions. Option values
// "0001" (/D) and "0002" (/S) are read from the registry; a missing /O is
// derived from /S.
void ParseCommandLine(char* commandLine);

// Reads the default value of HKEY_CLASSES_ROOT\Vandrel\Link\Option_<number>
// into `buffer` (`size` bytes, always zero-terminated). 1 when the key could
// be opened; 0 leaves the buffer as it was.
uint16_t ReadOptionFromRegistry(char* buffer, const char* number, uint32_t size);

// Formats the registry key name of an option number into `keyName`
// (OptionKeyNameSize bytes).
constexpr uint32_t OptionKeyNameSize = 2048;
void FormatOptionKeyName(char* keyName, const char* number);
