// The zerud commands, one per file, and what they share: exit statuses,
// help and usage texts, the common options and the form of messages.
#pragma once

#include <string>
#include <vector>

#include "command_line.h"

enum : int {
  ExitSuccess = 0,
  ExitPackageError = 1,  // a damaged or unreadable package, or bad inputs
  ExitUsage = 2,
};

struct CommandInfo {
  const char* name;
  const char* synopsis;  // after "usage: zerud "
  const char* summary;   // its line in `zerud --help`
  const char* help;      // what `zerud NAME --help` adds: the operands and options
  int (*run)(int argc, char** argv);  // the words after the name
};

extern const CommandInfo PackCommand;
extern const CommandInfo ListCommand;
extern const CommandInfo TestCommand;
extern const CommandInfo ExtractCommand;

// The options every command takes besides its own (--help, --quiet), and
// --verbose for the commands that have more to say.
enum CommonOption : int {
  OptionHelp = 1000,
  OptionQuiet,
  OptionVerbose,
};
extern const OptionRule VerboseOption;

struct Verbosity {
  bool quiet;    // no summary, no progress bar, no notes
  bool verbose;  // a line per file, notes that are otherwise left out
};

// Parses a command's words with its own options and the common ones. False
// when the command is done already: --help printed (status 0) or a usage
// error reported (status 2); *status says which.
bool ParseCommandWords(const CommandInfo& command, int argc, char** argv, std::vector<OptionRule> rules,
                       CommandLine* line, Verbosity* verbosity, int* status);

// A text as it may go to a terminal: names and titles come from packages,
// and a control character among them could recolour the screen, retitle
// the window or overwrite lines, and a direction override could make one
// name read as another. C0 controls and DEL are shown as \x1b, the C1
// controls (which some terminals obey as well) and the direction marks and
// overrides as \u009b, \u202e, and a byte that is not UTF-8 as \xe9;
// everything else as it is.
std::string Printable(const std::string& text);
// Characters that are shown escaped, in text and in JSON: the control
// characters (C0, DEL, C1), and the direction marks, embeddings, overrides
// and isolates that could make a name read as another.
bool HiddenOrControl(uint32_t character);

// "zerud: NAME: why", the synopsis and where to find help, on stderr.
int UsageError(const CommandInfo& command, const std::string& why);
// "zerud: what: why" on stderr, printable; returns ExitPackageError.
int Failure(const std::string& what, const std::string& why);
// While `held` is set, Failure adds its line to it instead of printing it
// (as HoldConsoleReports does for the stub's reports); null prints again.
void HoldFailures(std::string* held);
// "zerud: what: note" on stderr, printable.
void Note(const std::string& what, const std::string& note);
