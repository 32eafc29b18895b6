// The launch options given on the command line (/D, /N, /O, /S), read by the
// stages and filled by the run (run/options.h).
#pragma once

#include <stdint.h>

struct LaunchOptions {
  const char* cleanupDir;     // /D: registered for deletion at reboot after the run
  uint16_t startHidden;       // /N: 1; the archive header decides while it is set
  const char* sourceDir;      // /O, or derived from sourcePackage
  const char* sourcePackage;  // /S
};

// Filled once at start-up (ParseCommandLine), read afterwards.
extern LaunchOptions CurrentOptions;
// What ParseCommandLine sets before it reads the command line: no
// directories, start hidden while the archive header has not decided.
constexpr LaunchOptions DefaultLaunchOptions = {"", 1, "", ""};

// Registry-backed values and the derived directory live in buffers of this
// size: up to 1024 characters and the terminating zero.
constexpr uint32_t OptionBufferSize = 1025;
