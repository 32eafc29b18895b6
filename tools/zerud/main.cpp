// zerud: builds, lists, tests and extracts ZeRud packages.
#include <stdio.h>
#include <string.h>

#include <exception>
#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "tool_system.h"

#ifdef _WIN32
#include <windows.h>
#endif

#ifndef ZERUD_VERSION
#define ZERUD_VERSION "unknown"
#endif

namespace {

// Usage, `help COMMAND` and dispatch all go through this table, so a command added here appears in
// all three, in this order.
const CommandInfo* const kCommands[] = {&PackCommand, &ListCommand, &TestCommand, &ExtractCommand};

// Goes to stdout when help was asked for and to stderr after a usage error.
void PrintUsage(FILE* out) {
  fputs("usage: zerud COMMAND [OPTIONS] ...\n"
        "\n"
        "Builds and inspects ZeRud packages: self-extracting installers for Windows.\n"
        "\n"
        "Commands:\n",
        out);
  for (const CommandInfo* command : kCommands) fprintf(out, "  %-36s %s\n", command->synopsis, command->summary);
  fputs("\n"
        "'zerud COMMAND --help' tells more about a command; 'zerud --version' the version.\n"
        "Exit status: 0 success, 1 a bad package or bad inputs, 2 a usage error.\n",
        out);
}

int Main(int argc, char** argv) {
  PrepareConsole();
  if (argc < 2) {
    PrintUsage(stderr);
    return ExitUsage;
  }
  const std::string first = argv[1];
  if (first == "--help" || first == "-h" || first == "help") {
    if (first == "help" && argc >= 3) {
      for (const CommandInfo* command : kCommands) {
        if (argv[2] == std::string(command->name)) {
          // `run` takes writable words, so the literal is copied into an array. `zerud help pack`
          // thus runs as `zerud pack --help`; an unknown name falls through to the general usage.
          char help[] = "--help";
          char* words[] = {help};
          return command->run(1, words);
        }
      }
    }
    PrintUsage(stdout);
    return ExitSuccess;
  }
  if (first == "--version") {
    printf("zerud %s\n", ZERUD_VERSION);
    return ExitSuccess;
  }
  // A command gets only the words after its name: `zerud pack a b` passes 2.
  for (const CommandInfo* command : kCommands)
    if (first == command->name) return command->run(argc - 2, argv + 2);
  fprintf(stderr, "zerud: unknown command '%s'\n", first.c_str());
  PrintUsage(stderr);
  return ExitUsage;
}

// bad_alloc is itself a std::exception, so its handler has to come first.
int GuardedMain(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    fputs("\nzerud: out of memory\n", stderr);
    return ExitPackageError;
  } catch (const std::exception& failure) {
    fprintf(stderr, "\nzerud: %s\n", failure.what());
    return ExitPackageError;
  }
}

}  // namespace

#ifdef _WIN32
// The words as the wide API gives them, in UTF-8 like everything in the tool.
int wmain(int argc, wchar_t** wideArgv) {
  std::vector<std::string> words;
  for (int i = 0; i < argc; i++) {
    // The size includes the closing null: "pack" gives 5 and a word of 4 characters, the null
    // landing on the string's own terminator. An empty argument gives 1 and a failed conversion 0;
    // both leave an empty word.
    const int size = WideCharToMultiByte(CP_UTF8, 0, wideArgv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string word(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, wideArgv[i], -1, &word[0], size, nullptr, nullptr);
    words.push_back(word);
  }
  std::vector<char*> argv;
  // Taken only once `words` is complete, because growing it could move the characters these
  // pointers refer to.
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  return GuardedMain(argc, argv.data());
}
#else
int main(int argc, char** argv) { return GuardedMain(argc, argv); }
#endif
