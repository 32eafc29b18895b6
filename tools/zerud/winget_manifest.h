// `zerud list --winget`: what a winget installer manifest says of the
// package, as far as the package itself can tell it.
#pragma once

#include <string>

#include "package_run.h"

// The winget manifest schema the fragment follows.
#define WingetManifestVersion "1.10.0"

// Prints the fragment of the package at `packagePath` (YAML, on stdout):
// InstallerType exe, the switches that fit it (InstallLocation for a package
// that offers a directory, UnsupportedArguments location for a TEMP
// package), the exit codes the stub and, for an installer package,
// msiexec.exe give, PackageVersion and the product's name from the version
// record's strings (no PackageVersion, and a note, without a ProductVersion
// string), the architecture and InstallerSha256 of the whole file. What
// only the vendor knows (PackageIdentifier, InstallerUrl) is left to add.
// ExitSuccess, or ExitPackageError when the file cannot be read.
int PrintWingetManifest(const std::string& packagePath, const PackageListing& listing);
