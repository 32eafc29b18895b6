#include <stdio.h>

#include "commands.h"

const OptionRule VerboseOption = {"verbose", 'v', false, OptionVerbose};

bool ParseCommandWords(const CommandInfo& command, int argc, char** argv, std::vector<OptionRule> rules,
                       CommandLine* line, Verbosity* verbosity, int* status) {
  rules.push_back({"help", 'h', false, OptionHelp});
  rules.push_back({"quiet", 'q', false, OptionQuiet});
  std::string why;
  if (!ParseCommandLine(argc, argv, rules, line, &why)) {
    *status = UsageError(command, why);
    return false;
  }
  *verbosity = Verbosity{false, false};
  for (const GivenOption& option : line->options) {
    if (option.id == OptionHelp) {
      printf("usage: zerud %s\n\n%s", command.synopsis, command.help);
      printf("  -q, --quiet             print nothing but errors\n"
             "  -h, --help              show this help\n");
      *status = ExitSuccess;
      return false;
    }
    if (option.id == OptionQuiet) verbosity->quiet = true, verbosity->verbose = false;
    if (option.id == OptionVerbose) verbosity->verbose = true, verbosity->quiet = false;
  }
  return true;
}

int UsageError(const CommandInfo& command, const std::string& why) {
  fprintf(stderr, "zerud: %s: %s\nusage: zerud %s\nTry 'zerud %s --help' for more information.\n", command.name,
          why.c_str(), command.synopsis, command.name);
  return ExitUsage;
}

int Failure(const std::string& what, const std::string& why) {
  fprintf(stderr, "zerud: %s: %s\n", what.c_str(), why.c_str());
  return ExitPackageError;
}

void Note(const std::string& what, const std::string& note) {
  fprintf(stderr, "zerud: %s: %s\n", what.c_str(), note.c_str());
}
