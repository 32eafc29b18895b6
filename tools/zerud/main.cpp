// zerud: builds, lists, tests and extracts ZeRud packages.
#include <stdio.h>
#include <string.h>

#include "commands.h"

static const char kUsage[] =
    "usage: zerud COMMAND [OPTIONS] ...\n"
    "\n"
    "Builds and inspects ZeRud self-extracting packages.\n"
    "\n"
    "Commands:\n"
    "  test PACKAGE             check the package as the stub would, extracting\n"
    "                           into a scratch directory that is removed again\n"
    "  extract PACKAGE [-C DIR] unpack the package into DIR (default: .)\n"
    "\n"
    "Exit status: 0 success, 1 a damaged or unreadable package, 2 a usage error.\n";

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
};

static const Command kCommands[] = {
    {"test", RunTestCommand},
    {"extract", RunExtractCommand},
};

int main(int argc, char** argv) {
  if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    fputs(kUsage, stdout);
    return ExitSuccess;
  }
  if (argc >= 2) {
    for (const Command& command : kCommands)
      if (strcmp(argv[1], command.name) == 0) return command.run(argc - 2, argv + 2);
    fprintf(stderr, "zerud: unknown command '%s'\n", argv[1]);
  }
  fputs(kUsage, stderr);
  return ExitUsage;
}
