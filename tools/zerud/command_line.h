// Options in the usual Unix style, for every zerud command: long options
// as --name VALUE or --name=VALUE, short ones as -x VALUE or -xVALUE, flags
// grouped (-qv), options and operands in any order, "--" ending the options.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

struct OptionRule {
  const char* longName;  // without the dashes
  char shortName;        // 0: none
  bool takesValue;
  int id;
};

struct GivenOption {
  int id;
  std::string value;
  std::string spelling;  // as given, for messages: "--level", "-o"
};

struct CommandLine {
  std::vector<GivenOption> options;  // in the order given
  std::vector<std::string> operands;
};

// Parses argv[0..argc-1] (the words after the command's name). False with a
// reason in *why for an unknown option or a missing value.
bool ParseCommandLine(int argc, char** argv, const std::vector<OptionRule>& rules, CommandLine* line,
                      std::string* why);
