// The zerud commands, one per file. Each takes the arguments after its name
// and returns the exit status: 0 success, 1 a package error, 2 a usage error.
#pragma once

enum : int {
  ExitSuccess = 0,
  ExitPackageError = 1,
  ExitUsage = 2,
};

int RunTestCommand(int argc, char** argv);     // zerud test PACKAGE
int RunExtractCommand(int argc, char** argv);  // zerud extract PACKAGE [-C DIR]
