// zerud test PACKAGE: runs the stub's archive stages on the package with
// every file's data going nowhere, so that every file's data and CRC are
// checked exactly as the stub would check them, and nothing is written.
#include <stdio.h>

#include "commands.h"
#include "package_run.h"
#include "tool_system.h"

static int RunTest(int argc, char** argv) {
  CommandLine line;
  Verbosity verbosity;
  int status = ExitSuccess;
  if (!ParseCommandWords(TestCommand, argc, argv, {}, &line, &verbosity, &status)) return status;
  if (line.operands.size() != 1)
    return UsageError(TestCommand, line.operands.empty() ? "missing PACKAGE" : "one PACKAGE at a time");
  const std::string& package = line.operands[0];

  ProgressBar bar;
  StartProgress(&bar, !verbosity.quiet && StderrIsTerminal(), "zerud: testing " + Printable(BaseName(package)), 0);
  const PackageRunResult run = CheckPackageStages(package, &bar);
  if (!run.ok) return ExitPackageError;
  if (!verbosity.quiet)
    printf("%s: OK, %u file%s\n", Printable(package).c_str(), run.fileCount, run.fileCount == 1 ? "" : "s");
  return ExitSuccess;
}

const CommandInfo TestCommand = {
    "test",
    "test PACKAGE [OPTIONS]",
    "check a package as the stub would",
    "Checks a package as the stub would: the archive CRC, then every file's name,\n"
    "data and CRC, unpacked in memory on every processor; nothing is written to\n"
    "disk.\n\n"
    "Prints 'PACKAGE: OK, N files' when every check passes; otherwise the stub's\n"
    "own error message, and exit status 1.\n\n"
    "Options:\n",
    RunTest,
};
