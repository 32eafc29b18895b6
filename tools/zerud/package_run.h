// Running the stub's own archive stages on a package file through the POSIX
// side of the seam: what `zerud test` and `zerud extract` share.
#pragma once

#include <stdint.h>

#include <string>

struct PackageRunResult {
  bool ok;
  uint32_t fileCount;
  std::string targetPath;  // as the stub would start it; empty without a target
};

// Reads the header of `packagePath`, checks the archive CRC and extracts
// every file into `extractDir` (an existing directory), exactly as the stub
// does. Failures are printed to stderr as the stub would report them.
PackageRunResult RunPackageStages(const std::string& packagePath, const std::string& extractDir);
