#include "base/launch_options.h"

// Zero until ParseCommandLine fills it at start-up, before anything reads
// it: with no initialised data at all the stub needs no .data section.
LaunchOptions CurrentOptions;

bool RunsUnattended() { return CurrentOptions.quiet || CurrentOptions.progressOnly; }

const char* GivenTargetDir() {
  const char* dir = CurrentOptions.targetDir;
  return dir && dir[0] ? dir : nullptr;
}

// Each path option in UTF-8: three bytes at most for each ANSI byte.
static char utf8Options[4][OptionBufferSize * 3];

SysOk ConvertOptionPathsToUtf8() {
  const char** options[] = {&CurrentOptions.cleanupDir, &CurrentOptions.sourceDir, &CurrentOptions.sourcePackage,
                            &CurrentOptions.targetDir};
  for (uint32_t i = 0; i < 4; i++) {
    const char* text = *options[i];
    if (!text || !text[0]) continue;
    if (!SysAnsiToUtf8(text, utf8Options[i], sizeof utf8Options[i])) return 0;
    *options[i] = utf8Options[i];
  }
  return 1;
}
