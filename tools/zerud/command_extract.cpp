// zerud extract PACKAGE [-C DIR]: unpacks the package into DIR (the current
// directory by default) with the stub's own archive stages.
#include <stdio.h>

#include "commands.h"
#include "package_run.h"
#include "tool_system.h"

namespace {

// ParseCommandWords looks for the help, quiet and verbose ids in the same list, so this id must
// differ from theirs.
enum : int { OptionDirectory = 1 };

// Files go through a staging directory: RunPackageStages unpacks into it, and FinishExtraction
// moves them into the target directory afterwards. A package that fails to unpack therefore never
// reaches the step that puts files in place.
int RunExtract(int argc, char** argv) {
  CommandLine line;
  Verbosity verbosity;
  int status = ExitSuccess;
  if (!ParseCommandWords(ExtractCommand, argc, argv, {{"directory", 'C', true, OptionDirectory}, VerboseOption}, &line,
                         &verbosity, &status))
    return status;
  std::string directory = ".";
  // The last -C wins when several are given.
  for (const GivenOption& option : line.options)
    if (option.id == OptionDirectory) directory = option.value;
  if (line.operands.size() != 1)
    return UsageError(ExtractCommand, line.operands.empty() ? "missing PACKAGE" : "one PACKAGE at a time");
  // Reached with --directory= or an empty word after -C; leaving the option out keeps the dot and
  // passes.
  if (directory.empty()) return UsageError(ExtractCommand, "an empty directory name");
  const std::string& package = line.operands[0];

  std::string why, staging;
  if (!EnsureDirectory(directory, &why)) return Failure(directory, "cannot create the directory: " + why);
  if (!BeginExtraction(directory, &staging, &why))
    return Failure(directory, "cannot extract into the directory: " + why);
  ProgressBar bar;
  // The bar is asked for only when stderr is a terminal, so that redirected errors are not mixed
  // with progress text.
  StartProgress(&bar, !verbosity.quiet && StderrIsTerminal(), "zerud: extracting " + Printable(BaseName(package)), 0);
  const PackageRunResult run = RunPackageStages(package, staging, &bar);
  // Staging has to be given up here because this path returns before FinishExtraction, which takes
  // it over otherwise.
  if (!run.ok) {
    AbandonExtraction(staging);
    return ExitPackageError;
  }
  std::vector<std::string> placed;
  const FinishOutcome finished = FinishExtraction(staging, directory, run.codePage, &placed, &why);
  if (verbosity.verbose)
    for (const std::string& path : placed) printf("%s\n", Printable(path).c_str());
  if (finished == FinishOutcome::Refused) return Failure(directory, "nothing extracted: " + why);
  if (finished == FinishOutcome::Failed)
    return Failure(directory, "nothing extracted, the files moved so far are back out: " + why);
  // With --verbose this summary follows the file names; --quiet drops both, since
  // ParseCommandWords never leaves the two flags set together.
  if (!verbosity.quiet)
    printf("%s: %u file%s extracted into %s\n", Printable(package).c_str(), run.fileCount,
           run.fileCount == 1 ? "" : "s", Printable(directory).c_str());
  return ExitSuccess;
}

}  // namespace

// The help ends with the option list because ParseCommandWords prints the --quiet and --help lines
// straight after it; text added at the end would split the list.
const CommandInfo ExtractCommand = {
    "extract",
    "extract PACKAGE [-C DIR] [OPTIONS]",
    "unpack a package into a directory",
    "Unpacks a package with the stub's own code: the archive CRC is checked first,\n"
    "then every file is written and checked against its CRC, and only then are the\n"
    "files moved into DIR. Files replace those of the same name. A name that is\n"
    "in the way (a file where the package has a directory, or the reverse) or a\n"
    "symbolic link where the package has a directory stops the extraction before\n"
    "anything is moved. Should a move fail, or a directory turn into a link\n"
    "meanwhile, the files moved so far go back out and those they replaced\n"
    "return. An interruption leaves either nothing or the whole package: until\n"
    "the files are moved it removes what was unpacked; while they are moved it\n"
    "waits until they all are. Nothing is registered for deletion at reboot,\n"
    "whatever the package says.\n\n"
    "Options:\n"
    "  -C, --directory DIR     unpack into DIR, created if missing (default: .)\n"
    "  -v, --verbose           name each file as it is put in place\n",
    RunExtract,
};
