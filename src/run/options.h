// Reading the launch options from the command line and the registry.
#pragma once

#include <stdint.h>

#include "base/launch_options.h"

// The text after the program's name in the process's whole command line, as
// a C run-time's start-up hands it to WinMain: a name that begins with a
// double quote ends at the closing quote (or the end of the line), any other
// at the first blank or control character, and the blanks after it are
// skipped. Windows takes the program's name from the line the same way.
char* CommandLineAfterProgramName(char* wholeCommandLine);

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
