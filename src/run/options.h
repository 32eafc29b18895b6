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
