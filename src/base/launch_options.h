// The launch options given on the command line (/D, /N, /O, /S, the
// unattended ones /Q, /P, /T, /L, and /A, /X, /? for administrators), read by
// the stages and filled by the run (run/options.h).
#pragma once

#include <stdint.h>

#include "platform/platform.h"

struct LaunchOptions {
  const char* cleanupDir;     // /D: registered for deletion at reboot after the run
  uint16_t startHidden;       // /N: 1; the archive header decides while it is set
  const char* sourceDir;      // /O, or derived from sourcePackage
  const char* sourcePackage;  // /S
  // For deployment with nobody at the screen. A text that is null or empty
  // is an option not given.
  uint16_t quiet;             // /Q: no window at any time, no dialog
  uint16_t progressOnly;      // /P: the progress window as the run decides, no dialog
  const char* targetDir;      // /T: where to extract (or where a TEMP package makes its directory)
  const char* logPath;        // /L: the run's log, appended to
  // For administrators. The defaults change nothing.
  const char* addedArguments;  // /A: the rest of the line, for the target after the package's own arguments
  uint16_t extractOnly;         // /X: extract and stop: no target, no removal, no reboot registration
  const char* extractOnlyDir;  // /X's directory; empty when /X was given without one
  uint16_t showHelp;           // /? or /H: show the switches and stop
};

// Filled once at start-up (ParseCommandLine), read afterwards.
extern LaunchOptions CurrentOptions;
// What ParseCommandLine sets before it reads the command line: no
// directories, start hidden while the archive header has not decided.
constexpr LaunchOptions DefaultLaunchOptions = {"", 1, "", "", 0, 0, "", "", "", 0, "", 0};

// Registry-backed values and the derived directory live in buffers of this
// size: up to 1024 characters and the terminating zero.
constexpr uint32_t OptionBufferSize = 1025;
// /A's arguments, in UTF-8, take at most this many bytes: the room of a
// target's whole command line (launch/launch.h), which they must fit.
constexpr uint32_t AddedArgumentsSize = 4096;

// /Q or /P: every question takes its safe answer, no dialog is shown, and
// the exit code tells how the run ended.
bool RunsUnattended();
// Where to extract: the /X directory, else the /T directory; 0 when
// neither was given. /X takes the very path /T takes, so every rule for /T's
// directory holds for /X's too.
const char* GivenTargetDir();
// /X: the files are extracted into GivenTargetDir() itself (a TEMP package
// too) and nothing else is done: no target, no removal, nothing registered
// for deletion at reboot. True also for a /X without a directory, which
// then has nowhere to go and fails: it never runs the target instead.
bool ExtractsOnly();
// Once paths are UTF-8 (SysUseUtf8Paths), the path options, read in the
// ANSI code page, are used in UTF-8 too: /D, /O, /S, /T and /X, and /A's
// arguments, which join the target's command line. The log (/L) was opened
// before, by its path as the command line gave it. Not called when the
// command line itself was UTF-8 (run/command_line.h). 0 when one cannot be
// converted.
SysOk ConvertOptionPathsToUtf8();
