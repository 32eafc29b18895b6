#include "base/launch_options.h"

// Zero until ParseCommandLine fills it at start-up, before anything reads
// it: with no initialised data at all the stub needs no .data section.
LaunchOptions CurrentOptions;

bool RunsUnattended() { return CurrentOptions.quiet || CurrentOptions.progressOnly; }

static bool Given(const char* text) { return text && text[0]; }

const char* GivenTargetDir() {
  if (ExtractsOnly()) return Given(CurrentOptions.extractOnlyDir) ? CurrentOptions.extractOnlyDir : nullptr;
  return Given(CurrentOptions.targetDir) ? CurrentOptions.targetDir : nullptr;
}

bool ExtractsOnly() { return CurrentOptions.extractOnly != 0; }

// Each path option in UTF-8: three bytes at most for each ANSI byte; /A's
// arguments may be as long as a target's command line.
static char utf8Options[5][OptionBufferSize * 3];
static char utf8Arguments[AddedArgumentsSize * 3];

SysOk ConvertOptionPathsToUtf8() {
  const char** options[] = {&CurrentOptions.cleanupDir, &CurrentOptions.sourceDir, &CurrentOptions.sourcePackage,
                            &CurrentOptions.targetDir, &CurrentOptions.extractOnlyDir};
  for (uint32_t i = 0; i < 5; i++) {
    const char* text = *options[i];
    if (!Given(text)) continue;
    if (!SysAnsiToUtf8(text, utf8Options[i], sizeof utf8Options[i])) return 0;
    *options[i] = utf8Options[i];
  }
  if (Given(CurrentOptions.addedArguments)) {
    if (!SysAnsiToUtf8(CurrentOptions.addedArguments, utf8Arguments, sizeof utf8Arguments)) return 0;
    CurrentOptions.addedArguments = utf8Arguments;
  }
  return 1;
}
