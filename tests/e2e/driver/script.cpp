/*
 * Turns the driver's script text into a list of steps before the program is started, so that a
 * mistake anywhere in it ends the run early. ParseScript cuts the text into numbered lines, and
 * ParseLine splits each into words and checks them against the verb's row in kVerbs. Values stay
 * plain text here: numbers, key names and the like are judged only when uidriver.cpp runs the
 * step.
 */
#include "script.h"

#include <string.h>

namespace {

struct VerbRule {
  const char* verb;
  bool needsWindow;        // whether the step waits for a matching window
  const char* required;    // keys that must be given, blank-separated
  const char* optional;    // keys and flags that may be given
};

// Filter keys every window step accepts.
const char kFilterKeys[] = " title intitle class has ctl timeout ";

// That select needs either text or index does not fit the required column, so ParseLine checks it
// apart.
const VerbRule kVerbs[] = {
    {"expect", true, "", ""},
    {"click", true, "id", "via closes force"},
    {"settext", true, "id text", "force"},
    {"key", true, "name", "id closes"},
    {"select", true, "id", "text index notify force"},
    {"close", true, "", "via closes"},
    {"hold", true, "name", ""},
    {"sleep", false, "seconds", ""},
    {"exit", false, "", "code timeout"},
};

const char* const kFlags[] = {"closes", "force"};

const VerbRule* FindVerb(const std::string& verb) {
  for (const VerbRule& rule : kVerbs)
    if (verb == rule.verb) return &rule;
  return nullptr;
}

// The blanks added on both sides make only whole words match: "id" is found in "id text", but
// "tex" is not.
bool InWordList(const char* list, const std::string& word) {
  std::string padded = std::string(" ") + list + " ";
  return padded.find(" " + word + " ") != std::string::npos;
}

bool IsFlag(const std::string& word) {
  for (const char* flag : kFlags)
    if (word == flag) return true;
  return false;
}

// Splits a line into words; a value may be written in double quotes, with
// \" and \\ inside. Returns false on an unterminated quote.
bool SplitWords(const std::string& line, std::vector<std::string>* words) {
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // A '#' starts a comment only where a word would begin; in ctl=1#2 it stays part of the word.
    if (i >= line.size() || line[i] == '#') break;
    std::string word;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
      if (line[i] != '"') {
        word += line[i++];
        continue;
      }
      // Quotes may open in mid-word, so has="a b" becomes the single word has=a b.
      ++i;
      while (i < line.size() && line[i] != '"') {
        // Other backslashes are kept as written, so "C:\dir" needs no doubling.
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) ++i;
        word += line[i++];
      }
      if (i >= line.size()) return false;
      ++i;
    }
    words->push_back(word);
  }
  return true;
}

bool ParseLine(const std::string& line, int number, std::vector<Step>* steps, std::string* error) {
  std::vector<std::string> words;
  std::string where = "line " + std::to_string(number) + ": ";
  if (!SplitWords(line, &words)) {
    *error = where + "unterminated quote";
    return false;
  }
  if (words.empty()) return true;
  Step step;
  step.line = number;
  step.verb = words[0];
  const VerbRule* rule = FindVerb(step.verb);
  if (rule == nullptr) {
    *error = where + "unknown step '" + step.verb + "'";
    return false;
  }
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Only the first '=' splits, so name=vk=0x41 gives the key name and the value vk=0x41.
    size_t eq = word.find('=');
    std::string key = eq == std::string::npos ? word : word.substr(0, eq);
    bool allowed = InWordList(rule->required, key) || InWordList(rule->optional, key) ||
                   (rule->needsWindow && InWordList(kFilterKeys, key));
    if (!allowed) {
      *error = where + "'" + key + "' does not belong to '" + step.verb + "'";
      return false;
    }
    if (eq == std::string::npos) {
      if (!IsFlag(key)) {
        *error = where + "'" + key + "' needs a value (" + key + "=...)";
        return false;
      }
      step.flags.insert(key);
    } else {
      // A key given twice keeps its last value.
      step.values[key] = word.substr(eq + 1);
    }
  }
  std::vector<std::string> required;
  SplitWords(rule->required, &required);
  for (const std::string& key : required) {
    // An empty value, as in text=, counts as given, so settext can clear a control.
    if (!step.values.count(key)) {
      *error = where + "'" + step.verb + "' needs " + key + "=...";
      return false;
    }
  }
  if (step.verb == "select" && !step.values.count("text") && !step.values.count("index")) {
    *error = where + "'select' needs text=... or index=...";
    return false;
  }
  steps->push_back(step);
  return true;
}

}  // namespace

bool StepNeedsWindow(const Step& step) {
  const VerbRule* rule = FindVerb(step.verb);
  return rule != nullptr && rule->needsWindow;
}

bool ParseScript(const std::string& text, int firstLine, std::vector<Step>* steps, std::string* error) {
  size_t start = 0;
  // A byte order mark from an editor is not part of the first step.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
  int number = firstLine;
  // Text ending in a line feed yields one more empty line, which adds no step. After the last line
  // start is one past the size, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!ParseLine(line, number, steps, error)) return false;
    ++number;
    start = end + 1;
  }
  return true;
}

std::string StepValue(const Step& step, const char* key, const std::string& fallback) {
  auto it = step.values.find(key);
  return it == step.values.end() ? fallback : it->second;
}

// True also for a key with an empty value, which StepValue with its default fallback cannot tell
// from a missing one.
bool StepHas(const Step& step, const char* key) {
  return step.values.count(key) != 0 || step.flags.count(key) != 0;
}
