/*
 * Sorts a command's words into options and operands by a table of rules. ParseCommandLine walks
 * the words once, looks names up with FindLong and letters with FindShort, and records the
 * matching rule's id with the value and spelling. Results are appended to *line, which is not
 * cleared first and on failure keeps what was read before the error.
 */
#include "command_line.h"

namespace {

const OptionRule* FindLong(const std::vector<OptionRule>& rules, const std::string& name) {
  for (const OptionRule& recipe : rules)
    if (recipe.longName && name == recipe.longName) return &recipe;
  return nullptr;
}

const OptionRule* FindShort(const std::vector<OptionRule>& rules, char name) {
  for (const OptionRule& recipe : rules)
    if (recipe.shortName && recipe.shortName == name) return &recipe;
  return nullptr;
}

}  // namespace

bool ParseCommandLine(int argc, char** argv, const std::vector<OptionRule>& rules, CommandLine* line,
                      std::string* why) {
  bool optionsEnded = false;
  for (int i = 0; i < argc; i++) {
    const std::string word = argv[i];
    // The length test makes an empty word an operand too, and lets word[1] be read below.
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      line->operands.push_back(word);  // "-" too: an operand by convention
      continue;
    }
    if (word == "--") {
      // Only the first -- is dropped; a later one is an operand.
      optionsEnded = true;
      continue;
    }
    if (word[1] == '-') {
      const size_t equals = word.find('=');
      // For --level=9 the sign is at 7, so the name is the 5 characters from 2 and the value
      // starts at 8. Only the first = splits: --level=a=b has the value a=b.
      const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      const OptionRule* recipe = FindLong(rules, name);
      const std::string spelling = "--" + name;
      if (!recipe) {
        *why = "unknown option '" + spelling + "'";
        return false;
      }
      GivenOption option{recipe->id, "", spelling};
      if (recipe->takesValue) {
        if (equals != std::string::npos) {
          option.value = word.substr(equals + 1);
        } else if (i + 1 < argc) {
          // The next word is taken whatever it looks like: --directory -q gives the value -q and
          // does not set quiet.
          option.value = argv[++i];
        } else {
          *why = "option '" + spelling + "' needs a value";
          return false;
        }
      } else if (equals != std::string::npos) {
        *why = "option '" + spelling + "' takes no value";
        return false;
      }
      line->options.push_back(option);
      continue;
    }
    // One or more short options; one that takes a value takes the rest of
    // the word, or the next word.
    for (size_t k = 1; k < word.size(); k++) {
      const OptionRule* recipe = FindShort(rules, word[k]);
      const std::string spelling = std::string("-") + word[k];
      if (!recipe) {
        *why = "unknown option '" + spelling + "'";
        return false;
      }
      GivenOption option{recipe->id, "", spelling};
      if (recipe->takesValue) {
        // -Cout gives out, while -qC out sets q and then takes the next word. No = is stripped
        // here: -C=out gives =out.
        if (k + 1 < word.size()) {
          option.value = word.substr(k + 1);
        } else if (i + 1 < argc) {
          option.value = argv[++i];
        } else {
          *why = "option '" + spelling + "' needs a value";
          return false;
        }
        line->options.push_back(option);
        break;
      }
      line->options.push_back(option);
    }
  }
  return true;
}
