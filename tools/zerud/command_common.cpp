#include <stdint.h>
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

namespace {

// The length of the UTF-8 sequence at `at` (0 when it is none) and its
// character.
size_t Utf8Sequence(const std::string& text, size_t at, uint32_t* character) {
  const uint8_t lead = static_cast<uint8_t>(text[at]);
  size_t length = 0;
  if (lead < 0x80) length = 1;
  else if (lead >= 0xC2 && lead < 0xE0) length = 2;
  else if (lead >= 0xE0 && lead < 0xF0) length = 3;
  else if (lead >= 0xF0 && lead < 0xF5) length = 4;
  if (length == 0 || at + length > text.size()) return 0;
  uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; i++) {
    const uint8_t next = static_cast<uint8_t>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    value = value << 6 | (next & 0x3F);
  }
  // Overlong forms and surrogates are not UTF-8 either.
  static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || (value >= 0xD800 && value < 0xE000) || value > 0x10FFFF) return 0;
  *character = value;
  return length;
}

}  // namespace

std::string Printable(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    uint32_t character = 0;
    const size_t length = Utf8Sequence(text, at, &character);
    char escape[8];
    if (length == 0 || character < 0x20 || character == 0x7F) {
      snprintf(escape, sizeof escape, "\\x%02x", static_cast<uint8_t>(text[at]));
      shown += escape;
      at++;
    } else if (character >= 0x80 && character < 0xA0) {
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

int Failure(const std::string& what, const std::string& why) {
  fprintf(stderr, "zerud: %s: %s\n", Printable(what).c_str(), Printable(why).c_str());
  return ExitPackageError;
}

void Note(const std::string& what, const std::string& note) {
  fprintf(stderr, "zerud: %s: %s\n", Printable(what).c_str(), Printable(note).c_str());
}
