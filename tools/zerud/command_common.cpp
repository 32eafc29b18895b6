/*
 * Turns a command's words into options, operands and a verbosity, and gives the commands a common
 * way to report errors. Text from outside goes through Printable before it is shown, which asks
 * HiddenOrControl which characters could upset a terminal. Failure writes to stderr, or into the
 * string last given to HoldFailures, which stays in force until another call replaces it.
 */
#include <stdint.h>
#include <stdio.h>

#include "commands.h"
#include "pack/utf8.h"

const OptionRule VerboseOption = {"verbose", 'v', false, OptionVerbose};

// False means the command is over, not that it failed: --help also returns false, with ExitSuccess
// in *status. The caller returns *status as it stands.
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
  // Options apply in the order given, so the later one wins: -qv ends verbose, -vq ends quiet.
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

bool HiddenOrControl(uint32_t character) {
  return character < 0x20 || (character >= 0x7F && character < 0xA0) || character == 0x200E || character == 0x200F ||
         (character >= 0x202A && character <= 0x202E) || (character >= 0x2066 && character <= 0x2069);
}

std::string Printable(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    uint32_t character = 0;
    const size_t length = DecodeUtf8(text, at, &character);
    char escape[16];
    if (length == 0 || character < 0x20 || character == 0x7F) {
      // One byte is escaped and skipped, so decoding resumes at the next: a stray 0xFF becomes
      // \xff. The cast keeps a signed char from printing as ffffffff.
      snprintf(escape, sizeof escape, "\\x%02x", static_cast<uint8_t>(text[at]));
      shown += escape;
      at++;
    } else if (HiddenOrControl(character)) {
      snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(character));
      shown += escape;
      at += length;
    } else {
      shown.append(text, at, length);
      at += length;
    }
  }
  return shown;
}

int UsageError(const CommandInfo& command, const std::string& why) {
  fprintf(stderr, "zerud: %s: %s\nusage: zerud %s\nTry 'zerud %s --help' for more information.\n", command.name,
          Printable(why).c_str(), command.synopsis, command.name);
  return ExitUsage;
}

namespace {
std::string* heldFailures;  // see HoldFailures
}

// The string stays the caller's and must outlive its use here; null sends failures back to stderr.
void HoldFailures(std::string* held) { heldFailures = held; }

int Failure(const std::string& what, const std::string& why) {
  const std::string line = "zerud: " + Printable(what) + ": " + Printable(why) + "\n";
  if (heldFailures) *heldFailures += line;
  else fputs(line.c_str(), stderr);
  return ExitPackageError;
}

void Note(const std::string& what, const std::string& note) {
  fprintf(stderr, "zerud: %s: %s\n", Printable(what).c_str(), Printable(note).c_str());
}
