// zerud: builds, lists, tests and extracts ZeRud packages.
#include <stdio.h>
#include <string.h>

static const char kUsage[] =
    "usage: zerud COMMAND [OPTIONS] ...\n"
    "\n"
    "Builds and inspects ZeRud self-extracting packages.\n";

int main(int argc, char** argv) {
  if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    fputs(kUsage, stdout);
    return 0;
  }
  fputs(kUsage, stderr);
  return 2;
}
