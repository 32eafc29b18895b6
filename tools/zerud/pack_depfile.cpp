/*
 * Builds the text of a dependency file and writes it out: DependencyRules passes each path through
 * MakeEscaped and gives up at the first that cannot be written, and WriteDependencyFile stores the
 * finished text.
 */
#include "pack_depfile.h"

#include "tool_system.h"

bool MakeEscaped(const std::string& path, std::string* escaped) {
  escaped->clear();
  size_t backslashes = 0;  // the run of backslashes just copied
  for (char c : path) {
    switch (c) {
      case '\n':
      case '\r': return false;
      case ' ':
      // One backslash before a blank comes out as three: the one already copied, one to double it
      // and one to escape the blank.
      case '\t':
        // The run before a blank is doubled so that it stays backslashes.
        escaped->append(backslashes + 1, '\\');
        break;
      case '#': escaped->push_back('\\'); break;
      case '$': escaped->push_back('$'); break;
      default: break;
    }
    escaped->push_back(c);
    backslashes = c == '\\' ? backslashes + 1 : 0;
  }
  return true;
}

bool DependencyRules(const std::string& package, const std::vector<std::string>& inputs, std::string* text,
                     std::string* unwritable) {
  std::string escaped;
  if (!MakeEscaped(package, &escaped)) return *unwritable = package, false;
  *text = escaped + ":";
  std::string phony;
  for (const std::string& input : inputs) {
    if (!MakeEscaped(input, &escaped)) return *unwritable = input, false;
    *text += " \\\n  " + escaped;
    // Collected apart, because these rules must follow the complete list of inputs.
    phony += "\n" + escaped + ":\n";
  }
  *text += "\n" + phony;
  return true;
}

bool WriteDependencyFile(const std::string& path, const std::string& text, std::string* why) {
  PendingOutput pending;
  // Once begun, the output is either abandoned or committed.
  if (!BeginOutput(path, &pending, why)) return false;
  if (!WriteOutput(&pending, text.data(), text.size(), why)) {
    AbandonOutput(&pending);
    return false;
  }
  return CommitOutput(&pending, why);
}
