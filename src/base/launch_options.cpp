#include "base/launch_options.h"

// Zero until ParseCommandLine fills it at start-up, before anything reads
// it: with no initialised data at all the stub needs no .data section.
LaunchOptions CurrentOptions;

bool RunsUnattended() { return CurrentOptions.quiet || CurrentOptions.progressOnly; }

const char* GivenTargetDir() {
  const char* dir = CurrentOptions.targetDir;
  return dir && dir[0] ? dir : nullptr;
}
