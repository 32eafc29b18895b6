// zerud extract PACKAGE [-C DIR]: unpacks the package into DIR (the current
// directory by default) with the stub's own archive stages.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "commands.h"
#include "package_run.h"

static const char kExtractUsage[] = "usage: zerud extract PACKAGE [-C DIR]\n";

int RunExtractCommand(int argc, char** argv) {
  std::string package, directory = ".";
  bool havePackage = false;
  for (int i = 0; i < argc; i++) {
    std::string arg = argv[i];
    if (arg == "-C" && i + 1 < argc) {
      directory = argv[++i];
    } else if (arg.size() > 2 && arg.compare(0, 2, "-C") == 0) {
      directory = arg.substr(2);
    } else if (!havePackage && !arg.empty() && arg[0] != '-') {
      package = arg;
      havePackage = true;
    } else {
      fputs(kExtractUsage, stderr);
      return ExitUsage;
    }
  }
  if (!havePackage || directory.empty()) {
    fputs(kExtractUsage, stderr);
    return ExitUsage;
  }
  if (mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) {
    fprintf(stderr, "zerud: cannot create %s: %s\n", directory.c_str(), strerror(errno));
    return ExitPackageError;
  }
  PackageRunResult run = RunPackageStages(package, directory);
  if (!run.ok) return ExitPackageError;
  printf("%s: %u file%s extracted into %s\n", package.c_str(), run.fileCount,
         run.fileCount == 1 ? "" : "s", directory.c_str());
  return ExitSuccess;
}
