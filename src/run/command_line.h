// The process's command line, read as Unicode and converted without best
// fit: a character the ANSI code page cannot hold is never replaced by a
// look-alike (the fullwidth Ｖ by V, ＼ by \, ＂ by ", ／ by /), which
// would send a path elsewhere or make an option of a value's text.
#pragma once

#include <stdint.h>

enum CommandLineText : uint32_t {
  // Every character held by the ANSI code page: the very text
  // GetCommandLineA gives, parsed as it always was.
  CommandLineAnsi,
  // Some character is not: the text is UTF-8, and the run makes its paths
  // in UTF-8 through the wide calls (SysUseUtf8Paths) from the start. The
  // options' letters, slashes, blanks and quotes are the same bytes in
  // both.
  CommandLineUtf8,
  // No Unicode text (a lone surrogate): nothing in it can be named exactly.
  CommandLineRefused,
};

// Converts the whole command line `wide` into a new block at *text (kept
// for the life of the process). *text is 0 when refused, or when memory
// runs out (also refused).
CommandLineText ConvertCommandLine(const wchar_t* wide, char** text);

// The process's command line (GetCommandLineW) as the options are parsed
// from: converted, the paths put in UTF-8 when it is, and the program's
// name passed over (CommandLineAfterProgramName). 0 when refused; standard
// error then says why.
char* ReadCommandLine();
