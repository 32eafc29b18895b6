// zerud pack -o PACKAGE [OPTIONS] INPUT...: builds a package from the stub
// and the input files, every file imploded where that makes it smaller.
#include <stdio.h>
#include <stdlib.h>

#include "base/format.h"
#include "commands.h"
#include "input_walk.h"
#include "pack/archive_writer.h"
#include "pack/implode_encoder.h"
#include "pack/pack_inputs.h"
#include "progress_bar.h"
#include "tool_system.h"

#ifndef ZERUD_DEFAULT_STUB
#define ZERUD_DEFAULT_STUB ""
#endif

namespace {

enum : int {
  OptionOutput = 1,
  OptionTitle,
  OptionDir,
  OptionTarget,
  OptionNoTarget,
  OptionInternetUrl,
  OptionBrowserUrl,
  OptionArchiveVersion,
  OptionKeepFiles,
  OptionNoRebootDelete,
  OptionHidden,
  OptionLevel,
  OptionStore,
  OptionStub,
};

const std::vector<OptionRule> kPackOptions = {
    {"output", 'o', true, OptionOutput},
    {"title", 0, true, OptionTitle},
    {"dir", 0, true, OptionDir},
    {"target", 't', true, OptionTarget},
    {"no-target", 0, false, OptionNoTarget},
    {"internet-url", 0, true, OptionInternetUrl},
    {"browser-url", 0, true, OptionBrowserUrl},
    {"archive-version", 0, true, OptionArchiveVersion},
    {"keep-files", 0, false, OptionKeepFiles},
    {"no-reboot-delete", 0, false, OptionNoRebootDelete},
    {"hidden", 0, false, OptionHidden},
    {"level", 0, true, OptionLevel},
    {"store", 0, false, OptionStore},
    {"stub", 0, true, OptionStub},
    VerboseOption,
};

struct PackOptions {
  std::string output;
  std::string title, internetUrl, browserUrl;
  std::string directory = ArchiveTempDirectoryName;
  std::vector<std::string> targets;  // as given, each distinct one once
  bool noTarget = false;
  unsigned archiveVersion = ArchiveVersionSelectiveChecks;
  uint32_t archiveFlags = 0;
  ImplodeLevel level = ImplodeLevel::Default;
  bool levelGiven = false;
  bool store = false;
  std::string stub;
  std::vector<std::string> inputs;
};

bool ParseLevel(const std::string& text, ImplodeLevel* level) {
  if (text == "default" || text == "1") *level = ImplodeLevel::Default;
  else if (text == "max" || text == "9") *level = ImplodeLevel::Maximum;
  else return false;
  return true;
}

bool ParseVersion(const std::string& text, unsigned* version) {
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *version = static_cast<unsigned>(atoi(text.c_str()));
  return *version <= 255;
}

// Fills *options; false with the usage error's reason.
bool ReadOptions(const CommandLine& line, PackOptions* options, std::string* why) {
  for (const GivenOption& option : line.options) {
    switch (option.id) {
      case OptionOutput: options->output = option.value; break;
      case OptionTitle: options->title = option.value; break;
      case OptionDir: options->directory = option.value; break;
      case OptionTarget:
        if (options->targets.empty() || options->targets.back() != option.value) options->targets.push_back(option.value);
        break;
      case OptionNoTarget: options->noTarget = true; break;
      case OptionInternetUrl: options->internetUrl = option.value; break;
      case OptionBrowserUrl: options->browserUrl = option.value; break;
      case OptionArchiveVersion:
        if (!ParseVersion(option.value, &options->archiveVersion)) {
          *why = "--archive-version takes a number from 0 to 255, not '" + option.value + "'";
          return false;
        }
        break;
      case OptionKeepFiles: options->archiveFlags |= ArchiveKeepFiles; break;
      case OptionNoRebootDelete: options->archiveFlags |= ArchiveNoRebootDelete; break;
      case OptionHidden: options->archiveFlags |= ArchiveHidden; break;
      case OptionLevel:
        if (!ParseLevel(option.value, &options->level)) {
          *why = "--level takes default (or 1) or max (or 9), not '" + option.value + "'";
          return false;
        }
        options->levelGiven = true;
        break;
      case OptionStore: options->store = true; break;
      case OptionStub: options->stub = option.value; break;
    }
  }
  options->inputs = line.operands;
  if (options->output.empty()) *why = "missing -o PACKAGE";
  else if (options->inputs.empty()) *why = "no INPUT to pack";
  else if (options->targets.empty() && !options->noTarget) *why = "missing --target NAME (or --no-target)";
  else if (!options->targets.empty() && options->noTarget) *why = "--target and --no-target exclude each other";
  else if (options->store && options->levelGiven) *why = "--store and --level exclude each other";
  else return true;
  return false;
}

int Problem(const PackProblem& problem) { return Failure(problem.what, problem.why); }

// The same, for the steps that answer with a flag.
bool Refused(const PackProblem& problem) {
  Failure(problem.what, problem.why);
  return false;
}
bool Refused(const std::string& what, const std::string& why) { return Refused(PackProblem{what, why}); }

// --stub, or the stub installed or built beside the tool.
bool FindStub(const PackOptions& options, std::string* path) {
  if (!options.stub.empty()) {
    *path = options.stub;
    return true;
  }
  std::vector<std::string> candidates;
  std::string self;
  if (ExecutablePath(&self)) {
    const std::string directory = DirectoryName(self);
    candidates.push_back(JoinPath(directory, "zerud32.exe"));
    candidates.push_back(JoinPath(JoinPath(JoinPath(directory, ".."), "win32"), "zerud32.exe"));
  }
  if (*ZERUD_DEFAULT_STUB) candidates.push_back(ZERUD_DEFAULT_STUB);
  std::string why;
  for (const std::string& candidate : candidates) {
    PathInfo info;
    if (QueryPath(candidate, &info, &why) && info.kind == PathKind::File) {
      *path = candidate;
      return true;
    }
  }
  std::string looked;
  for (const std::string& candidate : candidates) looked += "\n  " + candidate;
  Failure("no stub", "zerud32.exe is neither installed nor built beside zerud; give one with --stub PATH. "
                     "Looked for:" + looked);
  return false;
}

struct Header {
  std::string title, internetUrl, browserUrl, directory;
};

bool ConvertTexts(const PackOptions& options, Header* header, PackProblem* problem) {
  return ConvertHeaderText("--title", options.title, &header->title, problem) &&
         ConvertHeaderText("--internet-url", options.internetUrl, &header->internetUrl, problem) &&
         ConvertHeaderText("--browser-url", options.browserUrl, &header->browserUrl, problem) &&
         ConvertHeaderText("--dir", options.directory, &header->directory, problem) &&
         CheckHeaderSize({header->title, header->internetUrl, header->browserUrl, header->directory, ""}, problem);
}

uint64_t HeaderBytes(const Header& header) {
  return ArchiveHeaderBase + header.title.size() + header.internetUrl.size() + header.browserUrl.size() +
         header.directory.size();
}

// The record of every file below 2 GiB, with the data sizes as they will be
// written.
bool CheckReach(const std::string& output, size_t stubBytes, const Header& header,
                const std::vector<PackFile>& files, const std::vector<uint64_t>& dataBytes) {
  std::vector<RecordExtent> records;
  for (size_t i = 0; i < files.size(); i++) records.push_back(RecordExtent{files[i].storedName.size(), dataBytes[i]});
  uint64_t dataStart = 0;
  const size_t beyond = FirstUnreachableRecord((stubBytes + 3) / 4 * 4, HeaderBytes(header), records, &dataStart);
  if (beyond == files.size()) return true;
  Failure(output, "too large: the data of '" + files[beyond].shownName + "' would start at byte " +
                      GroupedNumber(dataStart) + ", and the stub reaches only the first 2 GiB (offsets below " +
                      GroupedNumber(MaxReachableOffset + 1) + ")");
  return false;
}

std::string Percent(uint64_t part, uint64_t whole) {
  return whole == 0 ? "" : " (" + std::to_string((part * 100 + whole / 2) / whole) + "%)";
}

// A file this large takes long enough to show the bar before it.
constexpr uint64_t kSlowFileBytes = 1 << 20;

// Reads and encodes every file: imploded at the chosen level where that is
// smaller and long enough for every decoder, stored otherwise.
bool EncodeFiles(const PackOptions& options, const std::vector<PackFile>& files, size_t target,
                 const Verbosity& verbosity, ProgressBar* bar, std::vector<PackageEntry>* entries) {
  uint64_t done = 0;
  for (size_t i = 0; i < files.size(); i++) {
    const PackFile& file = files[i];
    LabelProgress(bar, "zerud: packing " + file.shownName, file.size >= kSlowFileBytes);
    ShowProgress(bar, done);
    PackageEntry entry;
    entry.name = file.storedName;
    entry.fileFlags = i == target ? FileIsTarget : 0;
    std::string why;
    if (!ReadWholeFile(file.sourcePath, &entry.content, &why)) {
      ClearProgress(bar);
      Failure(file.sourcePath, why);
      return false;
    }
    if (entry.content.size() != file.size) {
      ClearProgress(bar);
      Failure(file.sourcePath, "changed while it was being packed");
      return false;
    }
    // A file too large for the encoder can only go stored (and only as the
    // last record, where its data may run past 2 GiB).
    if (!options.store && !entry.content.empty() && entry.content.size() <= ImplodeMaxInputSize) {
      ImplodedData imploded = ImplodeBest(entry.content.data(), entry.content.size(), options.level);
      if (ImplodedIsWorthStoring(entry.content.size(), imploded.stream.size())) entry.imploded.swap(imploded.stream);
    }
    if (verbosity.verbose) {
      ClearProgress(bar);
      const std::string how = entry.imploded.empty()
                                  ? "stored"
                                  : "imploded to " + GroupedNumber(entry.imploded.size()) +
                                        Percent(entry.imploded.size(), entry.content.size());
      Note(file.shownName, GroupedNumber(entry.content.size()) + (entry.content.size() == 1 ? " byte, " : " bytes, ") +
                               how + (i == target ? ", the target" : ""));
    }
    done += file.size;
    ShowProgress(bar, done);
    entries->push_back(std::move(entry));
  }
  ClearProgress(bar);
  return true;
}

// Where the package goes is checked before the work: its directory must
// exist, and the package must not name a directory.
bool CheckOutputPlace(const std::string& output) {
  PathInfo info;
  std::string why;
  if (QueryPath(output, &info, &why) && info.kind == PathKind::Directory) {
    Failure(output, "cannot create the package: it is a directory");
    return false;
  }
  if (!QueryPath(DirectoryName(output), &info, &why) || info.kind != PathKind::Directory) {
    Failure(output, "cannot create the package: " + (why.empty() ? std::string("Not a directory") : why));
    return false;
  }
  return true;
}

bool WriteFile(const std::string& output, const std::vector<uint8_t>& package) {
  PendingOutput pending;
  std::string why;
  if (!BeginOutput(output, &pending, &why)) {
    Failure(output, "cannot create the package: " + why);
    return false;
  }
  if (!WriteOutput(&pending, package.data(), package.size(), &why)) {
    AbandonOutput(&pending);
    Failure(output, "cannot write the package: " + why);
    return false;
  }
  if (!CommitOutput(&pending, &why)) {
    Failure(output, "cannot put the package in place: " + why);
    return false;
  }
  return true;
}

// The files to pack, in their order, and the target's index among them
// (files->size() for none): every input check happens here.
bool PlanFiles(const PackOptions& options, const Verbosity& verbosity, std::vector<PackFile>* files,
               size_t* target) {
  std::vector<PackSource> sources;
  WalkNotes notes;
  PackProblem problem;
  if (!CollectInputs(options.inputs, options.output, &sources, &notes, &problem)) return Refused(problem);
  if (!verbosity.quiet)
    for (const std::string& path : notes.skippedOutputs) Note(path, "the package being written; left out");
  if (verbosity.verbose)
    for (const std::string& path : notes.emptyDirectories)
      Note(path, "no files below it; skipped (a package holds files, not directories)");
  if (!PlanPackFiles(sources, files, &problem)) return Refused(problem);
  if (files->empty()) return Refused("inputs", "no files to pack");
  if (!CheckUnpackedTotal(*files, &problem)) return Refused(problem);
  *target = files->size();
  if (!options.noTarget && !FindTarget(*files, options.targets[0], target, &problem)) return Refused(problem);
  return true;
}

bool LoadStub(const PackOptions& options, std::vector<uint8_t>* stub) {
  std::string path, why;
  PackProblem problem;
  if (!FindStub(options, &path)) return false;
  if (!ReadWholeFile(path, stub, &why)) return Refused(path, why);
  if (!CheckStub(*stub, path, &problem)) return Refused(problem);
  return true;
}

std::vector<uint64_t> DataSizes(const std::vector<PackageEntry>& entries) {
  std::vector<uint64_t> sizes;
  for (const PackageEntry& entry : entries)
    sizes.push_back(entry.imploded.empty() ? entry.content.size() : entry.imploded.size());
  return sizes;
}

int RunPack(int argc, char** argv) {
  CommandLine line;
  Verbosity verbosity;
  int status = ExitSuccess;
  if (!ParseCommandWords(PackCommand, argc, argv, kPackOptions, &line, &verbosity, &status)) return status;
  PackOptions options;
  std::string why;
  if (!ReadOptions(line, &options, &why)) return UsageError(PackCommand, why);
  if (options.targets.size() > 1)
    return Failure("--target", "given as '" + options.targets[0] + "' and '" + options.targets[1] +
                                   "'; a package starts one target");
  PackProblem problem;
  Header header;
  if (!ConvertTexts(options, &header, &problem)) return Problem(problem);
  if (!CheckOutputPlace(options.output)) return ExitPackageError;
  std::vector<PackFile> files;
  size_t target = 0;
  PackageRecipe recipe;
  if (!PlanFiles(options, verbosity, &files, &target) || !LoadStub(options, &recipe.stub)) return ExitPackageError;

  // Stored, the sizes are known before reading: a package too large fails now.
  std::vector<uint64_t> sizes;
  uint64_t total = 0;
  for (const PackFile& file : files) sizes.push_back(file.size), total += file.size;
  if (options.store && !CheckReach(options.output, recipe.stub.size(), header, files, sizes)) return ExitPackageError;

  ProgressBar bar;
  const bool terminal = !verbosity.quiet && StderrIsTerminal();
  StartProgress(&bar, terminal, "zerud: packing " + BaseName(options.output), total);
  if (!EncodeFiles(options, files, target, verbosity, &bar, &recipe.files) ||
      !CheckReach(options.output, recipe.stub.size(), header, files, DataSizes(recipe.files)))
    return ExitPackageError;

  recipe.archiveVersion = static_cast<uint8_t>(options.archiveVersion);
  recipe.archiveFlags = options.archiveFlags;
  recipe.title = header.title;
  recipe.internetInfoUrl = header.internetUrl;
  recipe.browserInfoUrl = header.browserUrl;
  recipe.defaultDirectory = header.directory;
  std::vector<uint8_t> package;
  if (!BuildPackage(recipe, &package, &why)) return Failure(options.output, why);
  recipe.files.clear();  // the package holds a copy of everything now
  if (!WriteFile(options.output, package)) return ExitPackageError;
  if (verbosity.verbose || terminal)
    Note(options.output, std::to_string(files.size()) + " file" + (files.size() == 1 ? "" : "s") + ", " +
                             GroupedNumber(total) + " bytes, packed into " + GroupedNumber(package.size()) +
                             " with the stub");
  return ExitSuccess;
}

}  // namespace

const CommandInfo PackCommand = {
    "pack",
    "pack -o PACKAGE [OPTIONS] INPUT...",
    "build a package from the stub and the INPUT files",
    "Builds a package: the stub zerud32.exe with an archive of the INPUT files.\n\n"
    "A directory INPUT adds every file below it under its path relative to the\n"
    "directory (dist/bin/a.exe is stored as bin\\a.exe); a file INPUT is stored\n"
    "under its own name. Symbolic links are followed, to files and directories\n"
    "alike; a link that loops, or that reaches a directory packed already, is an\n"
    "error. Empty directories are left out. Files are stored in the order of\n"
    "their names, so the same inputs give the same package, byte for byte, on\n"
    "Linux and on Windows.\n\n"
    "Options:\n"
    "  -o, --output PACKAGE    the package to write (replaced only once complete)\n"
    "  -t, --target NAME       the program to start after unpacking, by its stored\n"
    "                          name (/ or \\ between directories); required\n"
    "      --no-target         a package without a program to start\n"
    "      --title TEXT        the product title shown while unpacking\n"
    "      --dir DIR           TEMP (the default): unpack into a fresh temporary\n"
    "                          directory, removed afterwards; anything else: the\n"
    "                          directory offered to the user\n"
    "      --keep-files        leave the temporary directory after the program ends\n"
    "      --no-reboot-delete  do not register the unpacked files for deletion at\n"
    "                          the next reboot\n"
    "      --hidden            keep the progress window hidden\n"
    "      --internet-url URL  shown when the Internet components are missing\n"
    "      --browser-url URL   shown when the browser components are missing\n"
    "      --archive-version N the header's version byte (default 2: below 2 both\n"
    "                          component checks run, from 2 on only the one whose\n"
    "                          address is given)\n"
    "      --level LEVEL       default (or 1): fast, within a few percent of max;\n"
    "                          max (or 9): the smallest packages, several times slower\n"
    "      --store             no compression: every file stored as it is\n"
    "  -v, --verbose           a line per file: its size and how it is stored; the\n"
    "                          directories left out as empty\n"
    "      --stub PATH         the stub to use (default: zerud32.exe beside zerud,\n"
    "                          then ../win32/zerud32.exe, then the one configured\n"
    "                          at build time)\n\n"
    "Names and texts are written in code page 1252, the stub's ANSI code page; a\n"
    "name the stub would refuse or that the code page cannot hold is an error.\n\n"
    "Common options:\n",
    RunPack,
};
