// zerud test PACKAGE: runs the stub's archive stages on the package and
// extracts it into a scratch directory that is removed again, so that every
// file's data and CRC are checked exactly as the stub would check them.
#include <stdio.h>

#include <string>

#include "commands.h"
#include "package_run.h"
#include "scratch_directory.h"

static const char kTestUsage[] = "usage: zerud test PACKAGE\n";

int RunTestCommand(int argc, char** argv) {
  if (argc != 1 || argv[0][0] == '-') {
    fputs(kTestUsage, stderr);
    return ExitUsage;
  }
  std::string package = argv[0];
  std::string scratch;
  if (!MakeScratchDirectory(&scratch)) {
    perror("zerud: cannot create a scratch directory");
    return ExitPackageError;
  }
  PackageRunResult run = RunPackageStages(package, scratch);
  RemoveTree(scratch);
  if (!run.ok) return ExitPackageError;
  printf("%s: OK, %u file%s\n", package.c_str(), run.fileCount, run.fileCount == 1 ? "" : "s");
  return ExitSuccess;
}
